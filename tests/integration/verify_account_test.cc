// Account verification against a real Dovecot and the fake SMTP server on
// loopback with the test CA, in this binary's own network namespace (so the
// SMTP server can listen on 465): both SMTP securities, the refusals and
// failures the user can meet with their exact messages, OAuth with a stored
// token, the time limit, and cancel against servers that never answer.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "runtime/accounts/vault.h"
#include "tests/integration/private_network_environment.h"
#include "tests/integration/support/dovecot.h"
#include "tests/integration/support/http_server.h"
#include "tests/integration/support/process.h"
#include "tests/integration/support/smtp_server.h"
#include "validate/verify.h"
#include "validate/verify_job.h"
#include "tests/support/loopback.h"

namespace mail::validate {
// Lets GoogleTest print a VerificationResult as its kind and message when an EXPECT_EQ fails;
// kinds is indexed by the kind's integer value, so its order must match that enum's values.
void PrintTo(const VerificationResult& r, std::ostream* out) {
    static const char* kinds[] = {"Invalid", "Verified", "Failed"};
    *out << kinds[static_cast<int>(r.kind)] << " \"" << r.message << "\"";
}
}  // namespace mail::validate

namespace {

using integration::SmtpPasswordMechanisms;
using integration::SmtpSecurity;
using integration::SmtpServer;
using mail::state::AuthMethod;
using mail::state::StoredConfig;
using mail::validate::VerificationResult;

// The user-facing texts, compared byte for byte with what verification returns; each is used after
// a step prefix such as "IMAP login failed: ".
const std::string kAuthFailed = "authentication failed \xE2\x80\x94 check the username and password";
const std::string kTls = "TLS/certificate error \xE2\x80\x94 the server's certificate wasn't trusted";
const std::string kRefused = "connection refused \xE2\x80\x94 check the host and port";
const std::string kHostNotFound = "host not found \xE2\x80\x94 check the server address";

// Whether a thread of this process has that (system-shortened) name.
bool thread_named(const std::string& name) {
    // Linux lists each thread of the process under /proc/self/task, and each comm file holds the
    // thread's name followed by a newline.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        auto comm = integration::read_file((task.path() / "comm").string());
        if (comm.ok() && *comm == name + "\n") return true;
    }
    return false;
}

// One Dovecot, one introspection endpoint and several fake SMTP servers are started once for the
// suite and shared by every test.
class VerifyAccount : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // With a prerequisite missing nothing starts; SetUp then skips each test for the same
        // reason.
        if (integration::Dovecot::unavailable_reason() || integration::SmtpServer::unavailable_reason() ||
            integration::private_network_unavailable())
            return;
        // Only the token "good-token" is reported active, as olga; any other token, such as
        // "expired-token" in the OAuth test, is inactive. If this server fails to start, http_
        // stays null and only the OAuth test skips.
        auto http = integration::HttpServer::start([](const integration::HttpRequest& r) {
            if (r.path == "/introspect" && integration::form_value(r.body, "token") == "good-token")
                return integration::HttpReply{200, R"({"active":true,"username":"olga@example.test"})"};
            return integration::HttpReply{200, R"({"active":false})"};
        });
        if (http) http_ = std::move(*http);
        integration::DovecotOptions options;
        options.users = {{"alice", "secret1"}, {"olga@example.test", "unused-password"}};
        if (http_) options.oauth2_introspection_url = http_->url("/introspect");
        // Gives Dovecot a second port that starts plain, used as starttls_port() by the
        // TLS-mismatch test.
        options.starttls = true;
        auto d = integration::Dovecot::start(options);
        ASSERT_TRUE(d.ok()) << d.error();
        dovecot_ = std::move(*d);
        // Every SMTP server gets the same password user and token, so one config works against
        // each; a failed start is reported here and leaves a null pointer, which SetUp's ASSERT
        // then reports for every test.
        auto start = [](integration::SmtpServerOptions o) {
            o.users = {{"alice", "secret1"}};
            o.tokens = {{"olga@example.test", "good-token"}};
            auto s = SmtpServer::start(std::move(o));
            EXPECT_TRUE(s.ok()) << s.error();
            return s.ok() ? std::move(*s) : nullptr;
        };
        // Fixed ports 465 and 587 need the private network; config sets only the SMTP port, so the
        // client's choice of TLS follows from that port.
        implicit_ = start({.security = SmtpSecurity::ImplicitTls, .port = 465});
        starttls_ = start({.security = SmtpSecurity::StartTls, .port = 587});
        no_tls_ = start({.security = SmtpSecurity::Plain});
        // These three test which password mechanism verification picks; token_only_ lists none, so
        // a password account must fail there without any sign-in attempt.
        plain_only_ = start({.security = SmtpSecurity::StartTls, .mechanisms = SmtpPasswordMechanisms::PlainOnly});
        login_only_ = start({.security = SmtpSecurity::StartTls, .mechanisms = SmtpPasswordMechanisms::LoginOnly});
        token_only_ = start({.security = SmtpSecurity::StartTls, .mechanisms = SmtpPasswordMechanisms::None});
        // Accepts connections and never answers, for the cancel and time-limit cases on both IMAP
        // and SMTP.
        silent_ = start({.security = SmtpSecurity::Silent});
    }
    // Releasing each pointer stops its server process at the end of the suite.
    static void TearDownTestSuite() {
        implicit_.reset();
        starttls_.reset();
        no_tls_.reset();
        plain_only_.reset();
        login_only_.reset();
        token_only_.reset();
        silent_.reset();
        dovecot_.reset();
        http_.reset();
    }
    void SetUp() override {
        ZELK_SKIP_WITHOUT_DOVECOT();
        ZELK_SKIP_WITHOUT_SMTP_SERVER();
        if (auto why = integration::private_network_unavailable()) GTEST_SKIP() << *why;
        // The prerequisites are present at this point, so a null server means its start failed,
        // and the test stops rather than skips.
        ASSERT_TRUE(dovecot_ && implicit_ && starttls_ && no_tls_ && plain_only_ && login_only_ && token_only_ &&
                    silent_);
    }

    // A password account for alice against the suite's Dovecot; the SMTP port alone chooses which
    // fake server is reached on localhost.
    static mail::state::StoredConfig config(std::uint16_t smtp_port, std::string password = "secret1") {
        mail::state::StoredConfig c;
        c.email = "alice@example.test";
        c.username = "alice";
        c.password = std::move(password);
        c.imap_host = dovecot_->host();
        c.imap_port = dovecot_->port();
        c.smtp_host = "localhost";
        c.smtp_port = smtp_port;
        return c;
    }

    // Static inline members let the static suite hooks and every test share one set of processes.
    static inline std::unique_ptr<integration::HttpServer> http_;
    static inline std::unique_ptr<integration::Dovecot> dovecot_;
    static inline std::unique_ptr<SmtpServer> implicit_, starttls_, no_tls_, plain_only_, login_only_, token_only_,
        silent_;
};

// Each case runs the full verify_account, IMAP against Dovecot and SMTP against a fixture server;
// an expected failure carries the prefix of the step that failed.
TEST_F(VerifyAccount, OutcomesWithTheirMessages) {
    std::atomic<bool> never{false};
    auto wrong_imap = config(465, "wrong");
    // One refusing port serves both the refused IMAP and the refused SMTP case.
    const test_support::RefusingPort refusing;
    const std::uint16_t closed = refusing.port();
    auto refused = config(465);
    refused.imap_port = closed;
    auto unresolvable = config(465);
    // Names under .invalid never resolve, so the lookup fails without any server.
    unresolvable.imap_host = "imap.nowhere.invalid";
    auto smtp_unresolvable = config(465);
    smtp_unresolvable.smtp_host = "smtp.nowhere.invalid";
    auto smtp_refused = config(closed);

    struct Case {
        const char* name;
        mail::state::StoredConfig config;
        std::string expected;  // "" for Verified
    } cases[] = {
        {"implicit TLS on 465", config(465), ""},
        {"STARTTLS on 587", config(587), ""},
        {"server without STARTTLS", config(no_tls_->port()),
         "SMTP handshake failed: connection failed: the server does not offer STARTTLS"},
        {"wrong IMAP password", wrong_imap, "IMAP login failed: " + kAuthFailed},
        {"SMTP offers only PLAIN", config(plain_only_->port()), ""},
        {"SMTP offers only LOGIN", config(login_only_->port()), ""},
        {"SMTP offers no password sign-in", config(token_only_->port()),
         "SMTP handshake failed: connection failed: No compatible authentication mechanism was found"},
        {"refused IMAP port", refused, "IMAP login failed: " + kRefused},
        {"refused SMTP port", smtp_refused, "SMTP handshake failed: " + kRefused},
        {"unresolvable IMAP host", unresolvable, "IMAP login failed: " + kHostNotFound},
        {"unresolvable SMTP host", smtp_unresolvable, "SMTP handshake failed: " + kHostNotFound},
    };
    // A port of 0 passes no validation, but the check alone takes it as 465
    // with TLS from the first byte.
    EXPECT_TRUE(mail::validate::check_smtp(config(0), never, {}).ok());
    // never is never set, so no case is cancelled and each runs to its own result.
    for (const auto& c : cases) {
        auto got = mail::validate::verify_account(c.config, never);
        if (c.expected.empty())
            EXPECT_EQ(got, VerificationResult::verified()) << c.name << ": " << got.message;
        else
            EXPECT_EQ(got, VerificationResult::failed(c.expected)) << c.name;
    }
    // Verification signs in as sending does: PLAIN where listed, else LOGIN.
    for (const auto& [server, used] : {std::pair{plain_only_.get(), "PLAIN"}, std::pair{login_only_.get(), "LOGIN"}}) {
        // The PLAIN-only and LOGIN-only servers were each reached by a verified case above, and
        // each attempt recorded on them used the one mechanism listed.
        const auto attempts = server->auth_attempts();
        ASSERT_FALSE(attempts.empty()) << used;
        for (const auto& a : attempts) EXPECT_EQ(a.mechanism, used);
    }
    // With no password mechanism listed, verification gives up before any AUTH command, so nothing
    // is recorded.
    EXPECT_TRUE(token_only_->auth_attempts().empty());
}

TEST_F(VerifyAccount, WrongSmtpPasswordIs535) {
    // Dovecot accepts alice's password; the SMTP server knows her with another.
    auto s = SmtpServer::start({.security = SmtpSecurity::StartTls, .users = {{"alice", "other"}}});
    ASSERT_TRUE(s.ok()) << s.error();
    std::atomic<bool> never{false};
    auto got = mail::validate::verify_account(config((*s)->port()), never);
    EXPECT_EQ(got, VerificationResult::failed("SMTP handshake failed: " + kAuthFailed)) << got.message;
    auto attempts = (*s)->auth_attempts();
    // Exactly one attempt: the rejected PLAIN is not retried with LOGIN.
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].mechanism, "PLAIN");
    EXPECT_FALSE(attempts[0].ok);
}

TEST_F(VerifyAccount, UntrustedCertificate) {
    std::string keep = std::getenv("SSL_CERT_FILE") ? std::getenv("SSL_CERT_FILE") : "";
    ::setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
    std::atomic<bool> never{false};
    // The 465 sets only the SMTP port; IMAP goes to Dovecot, while the SMTP check goes to the
    // STARTTLS server on 587.
    auto imap = mail::validate::check_imap(config(465), never, {});
    auto smtp = mail::validate::check_smtp(config(587), never, {});
    ::setenv("SSL_CERT_FILE", keep.c_str(), 1);
    EXPECT_EQ(imap.error(), kTls);
    EXPECT_EQ(smtp.error(), kTls);
}

// OAuth sign-in for olga on Dovecot and on starttls_ (587), with tokens read from a vault in a
// temporary directory named by options.vault_dir.
TEST_F(VerifyAccount, OAuthUsesTheStoredTokenOnBothServers) {
    if (!http_) GTEST_SKIP() << "no introspection endpoint";
    auto dir = integration::TempDir::create("zelk-verify-vault");
    ASSERT_TRUE(dir.ok()) << dir.error();
    mail::validate::VerifyOptions options;
    options.vault_dir = dir->path();
    // Writes the given access token into the vault under olga's account and saves it to disk for
    // the next verification to read.
    auto store = [&](const std::string& token) {
        auto vault = runtime::accounts::SecretVault::open_in(dir->path());
        vault.put(runtime::accounts::AccountId("olga@example.test"),
                  {"", mail::validate::encode_tokens({token, "", 3600, 1})});
        ASSERT_TRUE(vault.try_save().ok());
    };
    // No password: with OAuth, signing in must use the stored token.
    mail::state::StoredConfig c = config(587, "");
    c.email = "olga@example.test";
    c.username = "olga@example.test";
    c.auth = mail::state::AuthMethod::OAuth;
    std::atomic<bool> never{false};

    // With no token stored yet, the IMAP check fails first and its message is the one reported.
    auto got = mail::validate::verify_account(c, never, options);
    EXPECT_EQ(got, VerificationResult::failed("IMAP login failed: sign in first \xE2\x80\x94 no OAuth token stored yet"));
    store("good-token");
    got = mail::validate::verify_account(c, never, options);
    EXPECT_EQ(got, VerificationResult::verified()) << got.message;
    // XOAUTH2 although the server lists PLAIN and LOGIN too.
    auto attempts = starttls_->auth_attempts();
    ASSERT_FALSE(attempts.empty());
    EXPECT_EQ(attempts.back().mechanism, "XOAUTH2");
    EXPECT_EQ(attempts.back().login, "olga@example.test");
    EXPECT_TRUE(attempts.back().ok);
    // The endpoint reports this token inactive, so Dovecot rejects it and the ordinary
    // authentication failure is reported.
    store("expired-token");
    got = mail::validate::verify_account(c, never, options);
    EXPECT_EQ(got, VerificationResult::failed("IMAP login failed: " + kAuthFailed)) << got.message;
}

// silent_ accepts and never answers, so only cancel or the time limit can end a check against it,
// on IMAP or on SMTP.
TEST_F(VerifyAccount, CancelAndLimitAgainstServersThatNeverAnswer) {
    auto imap_silent = config(465);
    imap_silent.imap_host = "localhost";
    imap_silent.imap_port = silent_->port();
    // This case keeps Dovecot for IMAP, so IMAP passes and the SMTP check is the one left waiting.
    auto smtp_silent = config(silent_->port());
    struct Case {
        const char* name;
        mail::state::StoredConfig config;
        const char* step;
    } cases[] = {
        {"IMAP never answers", imap_silent, "IMAP login failed: "},
        {"SMTP never answers", smtp_silent, "SMTP handshake failed: "},
    };
    for (const auto& c : cases) {
        // Cancel through the job, as the set-up flow discards it.
        auto job = mail::validate::VerificationJob::start(c.config);
        ASSERT_TRUE(job.ok()) << job.error();
        // Gives the job's thread time to start and block on the silent server before it is
        // cancelled.
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        // The expected name is the job's thread name cut to the 15 bytes Linux keeps.
        EXPECT_TRUE(thread_named("mail-account-va")) << "the system keeps 15 bytes of a thread name";
        auto t0 = std::chrono::steady_clock::now();
        (*job)->discard();
        mail::validate::OneShotPoll<VerificationResult> got;
        // Polls every 5 ms for up to 5 s; a result still Empty then fails the ASSERT below.
        while (got.state == mail::validate::OneShotPoll<VerificationResult>::State::Empty &&
               std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            got = (*job)->try_receive();
        }
        auto took = std::chrono::steady_clock::now() - t0;
        ASSERT_EQ(got.state, mail::validate::OneShotPoll<VerificationResult>::State::Value) << c.name;
        EXPECT_EQ(*got.value, VerificationResult::failed(std::string(c.step) + "Account verification cancelled"))
            << c.name << ": " << got.value->message;
        // Cancel must end a blocked check within 300 ms, far below the time limit.
        EXPECT_LT(took, std::chrono::milliseconds(300)) << c.name;

        // The limit of each check.
        std::atomic<bool> never{false};
        mail::validate::VerifyOptions short_limit;
        // With an 800 ms limit for each check, the silent check must report "timed out" and the
        // whole verification end within 4 s.
        short_limit.check_limit = std::chrono::milliseconds(800);
        t0 = std::chrono::steady_clock::now();
        auto timed = mail::validate::verify_account(c.config, never, short_limit);
        took = std::chrono::steady_clock::now() - t0;
        EXPECT_EQ(timed, VerificationResult::failed(std::string(c.step) + "Account verification timed out"))
            << c.name << ": " << timed.message;
        EXPECT_LT(took, std::chrono::seconds(4)) << c.name;
    }
}

// A TLS switch that does not match what the port speaks is named, with the
// port to try, within seconds (a plain start on a TLS port would otherwise
// wait for a greeting until the limit).
TEST_F(VerifyAccount, TlsSettingsThatDoNotMatchThePortAreNamed) {
    // A second implicit-TLS server on a free port, so the SMTP mismatch case does not depend on
    // port 465.
    auto implicit_elsewhere = SmtpServer::start({.security = SmtpSecurity::ImplicitTls, .users = {{"alice", "secret1"}}});
    ASSERT_TRUE(implicit_elsewhere.ok()) << implicit_elsewhere.error();
    // Dovecot's port() speaks TLS from the first byte and its starttls_port() starts plain, as the
    // expected messages show.
    const std::uint16_t tls_port = dovecot_->port(), plain_port = dovecot_->starttls_port();
    const std::uint16_t smtp_tls_port = (*implicit_elsewhere)->port();
    auto imap_tls_on_plain_port = config(465);
    imap_tls_on_plain_port.imap_port = plain_port;
    auto imap_starttls_on_tls_port = config(465);
    // With TLS off the client asks for STARTTLS, here on the port that expects TLS from the start.
    imap_starttls_on_tls_port.imap_tls = false;
    auto imap_starttls_matching = config(465);
    imap_starttls_matching.imap_tls = false;
    imap_starttls_matching.imap_port = plain_port;
    // On a port other than 465 the client starts plain, while this server expects TLS from the
    // first byte; the message suggests 587.
    auto smtp_plain_start_on_tls_port = config(smtp_tls_port);
    // The expected texts name the actual ports, so they are built at run time.
    const std::string p = std::to_string(plain_port), t = std::to_string(tls_port), s = std::to_string(smtp_tls_port);
    struct Case {
        const char* name;
        mail::state::StoredConfig config;
        std::string expected;  // "" for Verified
    } cases[] = {
        {"IMAP TLS on a port that starts plain", imap_tls_on_plain_port,
         "IMAP login failed: the server on port " + p + " did not start TLS \xE2\x80\x94 try port 993 or switch TLS"},
        {"IMAP STARTTLS on a TLS port", imap_starttls_on_tls_port,
         "IMAP login failed: the server on port " + t +
             " expects TLS from the start \xE2\x80\x94 try port 143 or switch TLS"},
        {"IMAP STARTTLS where the port starts plain", imap_starttls_matching, ""},
        {"SMTP plain start on a TLS port", smtp_plain_start_on_tls_port,
         "SMTP handshake failed: the server on port " + s +
             " expects TLS from the start \xE2\x80\x94 try port 587 or switch TLS"},
    };
    std::atomic<bool> never{false};
    for (const auto& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        auto got = mail::validate::verify_account(c.config, never);
        const auto took = std::chrono::steady_clock::now() - t0;
        if (c.expected.empty())
            EXPECT_EQ(got, VerificationResult::verified()) << c.name << ": " << got.message;
        else
            EXPECT_EQ(got, VerificationResult::failed(c.expected)) << c.name;
        // A mismatch must be named within 5 s instead of waiting for a greeting until the limit.
        EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
    }

    // Port 465 is TLS from the first byte: a server there that starts plain.
    implicit_.reset();
    auto plain_on_465 = SmtpServer::start({.security = SmtpSecurity::StartTls, .port = 465, .users = {{"alice", "secret1"}}});
    ASSERT_TRUE(plain_on_465.ok()) << plain_on_465.error();
    const auto t0 = std::chrono::steady_clock::now();
    auto got = mail::validate::verify_account(config(465), never);
    // On 465 the message suggests no other port, only switching TLS.
    EXPECT_EQ(got, VerificationResult::failed("SMTP handshake failed: the server on port 465 did not start TLS "
                                              "\xE2\x80\x94 switch TLS"));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    // The plain server must release 465 before the implicit-TLS one can bind it again.
    plain_on_465->reset();
    // Same users and tokens as the fixture's own start in SetUpTestSuite.
    auto again = SmtpServer::start({.security = SmtpSecurity::ImplicitTls, .port = 465, .users = {{"alice", "secret1"}},
                                    .tokens = {{"olga@example.test", "good-token"}}});
    ASSERT_TRUE(again.ok()) << again.error();
    implicit_ = std::move(*again);
}

}  // namespace
