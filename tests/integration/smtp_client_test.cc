// The SMTP client against the fake aiosmtpd server on loopback with the
// test CA: both connection securities, the mechanism chosen from those listed, the reply
// code in refusals, envelopes and exact bytes, time limits and cancel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/smtp/smtp.h"
#include "tests/integration/private_network_environment.h"
#include "tests/integration/support/smtp_server.h"

namespace {

using integration::SmtpPasswordMechanisms;
using integration::SmtpSecurity;
using integration::SmtpServer;
using lib::smtp::ErrorKind;
using lib::smtp::Mechanism;

// On failure the error is recorded as a non-fatal expectation and nullptr is returned for the
// caller's ASSERT_TRUE.
std::unique_ptr<SmtpServer> start(integration::SmtpServerOptions options) {
    auto s = SmtpServer::start(std::move(options));
    EXPECT_TRUE(s.ok()) << s.error();
    return s.ok() ? std::move(*s) : nullptr;
}

// A 20 s limit by default; the mechanism defaults to Password, which lets the client choose
// between PLAIN and LOGIN from the server's list.
lib::smtp::Connection connection(const SmtpServer& s, std::string user, std::string secret,
                                 Mechanism m = Mechanism::Password) {
    lib::smtp::Connection c;
    c.host = s.host();
    c.port = s.port();
    c.credentials = {std::move(user), std::move(secret), m};
    c.timeout = std::chrono::seconds(20);
    return c;
}

TEST(SmtpClient, ImplicitTlsOnPort465) {
    ZELK_SKIP_WITHOUT_SMTP_SERVER();
    // Binding port 465 needs the private network setup; without it the test is skipped with the
    // reason given.
    if (auto why = integration::private_network_unavailable()) GTEST_SKIP() << *why;
    auto s = start({.security = SmtpSecurity::ImplicitTls, .port = 465, .users = {{"alice", "secret1"}}});
    ASSERT_TRUE(s);
    auto c = connection(*s, "alice", "secret1");
    auto st = lib::smtp::verify_login(c);
    ASSERT_TRUE(st.ok()) << st.message() << s->log();
    c.port = 0;  // taken as 465
    // After a successful verify_login with the explicit port, this submit with port 0 shows the
    // default reaches the implicit-TLS server on 465.
    st = lib::smtp::submit(c, {"alice@example.test", {"bob@example.test"}}, "Subject: s\r\n\r\nover TLS\r\n");
    ASSERT_TRUE(st.ok()) << st.message() << s->log();
    ASSERT_EQ(s->messages().size(), 1u);
    EXPECT_EQ(s->messages()[0].data, "Subject: s\r\n\r\nover TLS\r\n");
}

TEST(SmtpClient, StartTlsLoginVerifiesAndSubmitsExactBytes) {
    ZELK_SKIP_WITHOUT_SMTP_SERVER();
    auto s = start({.security = SmtpSecurity::StartTls, .users = {{"alice", "secret1"}}});
    ASSERT_TRUE(s);
    auto c = connection(*s, "alice", "secret1");
    auto st = lib::smtp::verify_login(c);
    ASSERT_TRUE(st.ok()) << st.message() << s->log();

    // The lines beginning with "." and ".." exercise SMTP dot-stuffing: the client must double
    // leading dots and the server undoes that, so the received data equals the message exactly.
    std::string message =
        "From: Alice <alice@example.test>\r\nTo: bob@example.test\r\nSubject: Hi\r\n\r\n"
        "Line one\r\n.leading dot\r\n..two dots\r\nlast\r\n";
    // The duplicate bob recipient checks that the envelope keeps recipients as given, in order and
    // with repeats, instead of removing duplicates.
    st = lib::smtp::submit(c, {"alice@example.test", {"bob@example.test", "carol@example.test", "bob@example.test"}},
                           message);
    ASSERT_TRUE(st.ok()) << st.message() << s->log();
    auto got = s->messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mail_from, "alice@example.test");
    EXPECT_EQ(got[0].rcpt_tos, (std::vector<std::string>{"bob@example.test", "carol@example.test", "bob@example.test"}));
    EXPECT_EQ(got[0].data, message);
    EXPECT_EQ(got[0].login, "alice");
    // PLAIN, which the server lists besides LOGIN.
    EXPECT_EQ(got[0].mechanism, "PLAIN");
    // Every sign-in, from verify_login and from submit, must have used PLAIN.
    for (const auto& a : s->auth_attempts()) EXPECT_EQ(a.mechanism, "PLAIN");
}

// A password signs in with PLAIN where the server lists it, else LOGIN, and
// verify_login chooses as submit does.
TEST(SmtpClient, PasswordSignInFollowsTheListedMechanisms) {
    ZELK_SKIP_WITHOUT_SMTP_SERVER();
    struct Case {
        SmtpPasswordMechanisms listed;
        const char* used;
    };
    for (const Case& c : {Case{SmtpPasswordMechanisms::PlainAndLogin, "PLAIN"},
                          Case{SmtpPasswordMechanisms::PlainOnly, "PLAIN"},
                          Case{SmtpPasswordMechanisms::LoginOnly, "LOGIN"}}) {
        // Each case starts a new server that lists only the chosen mechanisms, so the counts of
        // messages and attempts cover that case alone.
        auto s = start({.security = SmtpSecurity::StartTls, .mechanisms = c.listed, .users = {{"alice", "secret1"}}});
        ASSERT_TRUE(s);
        auto conn = connection(*s, "alice", "secret1");
        auto verified = lib::smtp::verify_login(conn);
        EXPECT_TRUE(verified.ok()) << c.used << ": " << verified.message();
        auto sent = lib::smtp::submit(conn, {"alice@example.test", {"bob@example.test"}}, "Subject: m\r\n\r\nx\r\n");
        ASSERT_TRUE(sent.ok()) << c.used << ": " << sent.message() << s->log();
        auto got = s->messages();
        ASSERT_EQ(got.size(), 1u) << c.used;
        EXPECT_EQ(got[0].mechanism, c.used);
        const auto attempts = s->auth_attempts();
        // Two attempts: one from verify_login and one from submit, both with the same mechanism
        // and both accepted.
        ASSERT_EQ(attempts.size(), 2u) << c.used;
        for (const auto& a : attempts) {
            EXPECT_EQ(a.mechanism, c.used);
            EXPECT_TRUE(a.ok) << c.used;
        }
    }
}

TEST(SmtpClient, RefusalsCarryKindAndReplyCode) {
    ZELK_SKIP_WITHOUT_SMTP_SERVER();
    auto starttls = start({.security = SmtpSecurity::StartTls, .users = {{"alice", "secret1"}}});
    // XOAUTH2 alone: nothing a password can sign in with.
    auto token_only = start({.security = SmtpSecurity::StartTls,
                             .mechanisms = SmtpPasswordMechanisms::None,
                             .users = {{"alice", "secret1"}},
                             .tokens = {{"alice", "tok"}}});
    auto no_tls = start({.security = SmtpSecurity::Plain, .users = {{"alice", "secret1"}}});
    auto implicit = start({.security = SmtpSecurity::ImplicitTls, .users = {{"alice", "secret1"}}});
    ASSERT_TRUE(starttls && token_only && no_tls && implicit);
    struct Case {
        const char* name;
        const SmtpServer* server;
        const char* password;
        ErrorKind kind;
        int code;
        const char* text_part;
    } cases[] = {
        {"wrong password", starttls.get(), "wrong", ErrorKind::AuthRejected, 535, "535"},
        {"only XOAUTH2 listed", token_only.get(), "secret1", ErrorKind::NoMechanism, 0,
         "No compatible authentication mechanism was found"},
        {"no STARTTLS offered", no_tls.get(), "secret1", ErrorKind::NoStartTls, 0, "STARTTLS"},
        // A STARTTLS client (port is not 465) on a TLS-from-the-first-byte server.
        {"TLS server spoken to in plain text", implicit.get(), "secret1", ErrorKind::Timeout, 0, "timed out"},
    };
    for (const auto& c : cases) {
        auto conn = connection(*c.server, "alice", c.password);
        // The short limit keeps the implicit-TLS case brief, since that case can only end by
        // timing out.
        conn.timeout = std::chrono::seconds(3);
        auto st = lib::smtp::verify_login(conn);
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error().kind, c.kind) << c.name << ": " << lib::smtp::kind_name(st.error().kind) << " "
                                           << st.message();
        EXPECT_EQ(st.error().code, c.code) << c.name << ": " << st.message();
        EXPECT_NE(st.message().find(c.text_part), std::string::npos) << c.name << ": " << st.message();
        // The password must not appear in any error text; for the first case this means the word
        // "wrong" must be absent.
        EXPECT_EQ(st.message().find(c.password), std::string::npos) << c.name;
    }
    // Nothing was ever submitted without a sign-in.
    auto st = lib::smtp::submit(connection(*token_only, "alice", "secret1"), {"alice@example.test", {"b@example.test"}},
                                "Subject: x\r\n\r\ny\r\n");
    EXPECT_EQ(st.error().kind, ErrorKind::NoMechanism) << st.message();
    EXPECT_TRUE(token_only->messages().empty());
    EXPECT_TRUE(token_only->auth_attempts().empty());
}

TEST(SmtpClient, XOAuth2SignsInWithTheBearerToken) {
    ZELK_SKIP_WITHOUT_SMTP_SERVER();
    // This server knows only a token keyed by the full address, so the login name is the address,
    // and a token it does not know is refused with 535 as AuthRejected.
    auto s = start({.security = SmtpSecurity::StartTls, .tokens = {{"alice@example.test", "tok-123"}}});
    ASSERT_TRUE(s);
    auto good = connection(*s, "alice@example.test", "tok-123", Mechanism::XOAuth2);
    auto st = lib::smtp::submit(good, {"alice@example.test", {"bob@example.test"}}, "Subject: t\r\n\r\nbody\r\n");
    ASSERT_TRUE(st.ok()) << st.message() << s->log();
    auto got = s->messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mechanism, "XOAUTH2");
    EXPECT_EQ(got[0].login, "alice@example.test");

    auto bad = connection(*s, "alice@example.test", "expired", Mechanism::XOAuth2);
    st = lib::smtp::verify_login(bad);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, ErrorKind::AuthRejected) << st.message();
    EXPECT_EQ(st.error().code, 535) << st.message();
}

TEST(SmtpClient, RecipientRefusalNamesTheCommandAndCode) {
    ZELK_SKIP_WITHOUT_SMTP_SERVER();
    auto s = start({.security = SmtpSecurity::StartTls, .users = {{"alice", "secret1"}}});
    ASSERT_TRUE(s);
    // aiosmtpd refuses a recipient address it cannot parse with 553.
    auto st = lib::smtp::submit(connection(*s, "alice", "secret1"), {"alice@example.test", {"@"}},
                                "Subject: x\r\n\r\ny\r\n");
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, ErrorKind::Rejected) << st.message();
    // Any 5xx code is accepted because only the permanent class of the RCPT refusal is fixed.
    EXPECT_GE(st.error().code, 500) << st.message();
    EXPECT_NE(st.message().find("RCPT"), std::string::npos) << st.message();
    EXPECT_TRUE(s->messages().empty());
}

TEST(SmtpClient, SilentServerEndsAtTheLimitOrOnCancel) {
    ZELK_SKIP_WITHOUT_SMTP_SERVER();
    // The silent server never replies. A 700 ms limit must end the call well under 3 s.
    auto s = start({.security = SmtpSecurity::Silent});
    ASSERT_TRUE(s);
    auto c = connection(*s, "alice", "secret1");
    c.timeout = std::chrono::milliseconds(700);
    auto t0 = std::chrono::steady_clock::now();
    auto st = lib::smtp::verify_login(c);
    auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, ErrorKind::Timeout) << st.message();
    EXPECT_LT(took, std::chrono::seconds(3));

    std::atomic<bool> cancel{false};
    // The second call has a 60 s limit, but the other thread sets cancel after 300 ms, so
    // finishing under 1 s shows cancel ends the wait rather than the timeout. The join keeps
    // cancel alive for the whole call.
    c.timeout = std::chrono::seconds(60);
    c.cancel = &cancel;
    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        cancel = true;
    });
    t0 = std::chrono::steady_clock::now();
    st = lib::smtp::verify_login(c);
    took = std::chrono::steady_clock::now() - t0;
    setter.join();
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, ErrorKind::Cancelled) << st.message();
    EXPECT_LT(took, std::chrono::milliseconds(1000));
}

TEST(SmtpClient, UntrustedCertificateIsATlsError) {
    ZELK_SKIP_WITHOUT_SMTP_SERVER();
    auto s = start({.security = SmtpSecurity::StartTls, .users = {{"alice", "secret1"}}});
    ASSERT_TRUE(s);
    const char* saved = std::getenv("SSL_CERT_FILE");
    std::string keep = saved ? saved : "";
    ::setenv("SSL_CERT_FILE", "/etc/ssl/certs/ca-certificates.crt", 1);
    auto st = lib::smtp::verify_login(connection(*s, "alice", "secret1"));
    ::setenv("SSL_CERT_FILE", keep.c_str(), 1);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().kind, ErrorKind::Tls) << st.message();
    EXPECT_NE(st.message().find("certificate"), std::string::npos) << st.message();
}

}  // namespace
