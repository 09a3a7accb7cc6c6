// Verification steps that end before the network: the cancel flag, the
// form rules, the credentials (password and stored OAuth token), host
// checks; the job's thread and its one-result channel. Checks against real
// servers are in tests/integration/verify_account_test.cc.
#include "validate/verify.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "runtime/accounts/vault.h"
#include "validate/one_shot.h"
#include "validate/verify_job.h"

namespace mail::validate {
namespace {

namespace fs = std::filesystem;
namespace ra = runtime::accounts;

// A temporary directory for a real vault. mkdtemp replaces the trailing XXXXXX and creates the
// directory, and remove_all clears it with errors ignored.
struct ScratchVault {
    fs::path dir;
    ScratchVault() {
        std::string t = (fs::temp_directory_path() / "zelk-verify-XXXXXX").string();
        // mkdtemp writes the chosen name into the buffer in place, which is why `t.data()` is
        // passed.
        dir = ::mkdtemp(t.data());
    }
    ~ScratchVault() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Passes validation as a password account; each test changes one field from here.
state::StoredConfig good_config() {
    state::StoredConfig c;
    c.email = "ann@example.org";
    c.imap_host = "imap.example.org";
    c.smtp_host = "smtp.example.org";
    c.username = "ann";
    c.password = "pw";
    return c;
}

// Every case stops before any connection is made: the cancel flag, validation, the credentials, or
// the host-name check.
TEST(VerifyAccount, EndsBeforeTheNetwork) {
    std::atomic<bool> set{true}, clear{false};
    auto no_at = good_config();
    no_at.email = "ann.example.org";
    auto blank_user = good_config();
    blank_user.username = "  ";
    auto no_password = good_config();
    no_password.password = "";
    auto spaces_imap = good_config();
    spaces_imap.imap_host = "   ";
    auto bad_imap_name = good_config();
    bad_imap_name.imap_host = "imap example.org";
    using Kind = VerificationResult::Kind;
    struct Case {
        const char* name;
        state::StoredConfig config;
        const std::atomic<bool>* cancel;
        Kind kind;
        std::string message_start;  // the whole message unless it ends in ": "
    } cases[] = {
        {"already cancelled", good_config(), &set, Kind::Failed, "Account verification cancelled"},
        {"address without at sign", no_at, &clear, Kind::Invalid, "Enter a valid email address"},
        {"blank user name", blank_user, &clear, Kind::Invalid, "Username is required"},
        {"no password", no_password, &clear, Kind::Failed,
         "IMAP login failed: enter a password to verify the account"},
        // Validation trims too, so a blank host is caught there first.
        {"blank IMAP host", spaces_imap, &clear, Kind::Invalid, "IMAP host is required"},
        {"IMAP host with a space", bad_imap_name, &clear, Kind::Failed, "IMAP login failed: invalid IMAP host name: "},
    };
    for (const auto& c : cases) {
        auto got = verify_account(c.config, *c.cancel);
        EXPECT_EQ(got.kind, c.kind) << c.name << ": " << got.message;
        // A starts-with test (rfind at 0) is used when the expected text ends in ": ", because
        // what follows, such as the host-name checker's reason, is not fixed here.
        if (c.message_start.size() >= 2 && c.message_start.substr(c.message_start.size() - 2) == ": ")
            EXPECT_EQ(got.message.rfind(c.message_start, 0), 0u) << c.name << ": " << got.message;
        else
            EXPECT_EQ(got.message, c.message_start) << c.name;
    }
}

// The password is empty too, so these errors prove that host checks run before credentials are
// read.
TEST(VerifyAccount, HostChecksComeBeforeCredentials) {
    std::atomic<bool> clear{false};
    auto c = good_config();
    c.password = "";
    c.imap_host = " ";
    EXPECT_EQ(check_imap(c, clear, {}).error(), "no IMAP host");
    c.smtp_host = "\t";
    EXPECT_EQ(check_smtp(c, clear, {}).error(), "no SMTP host");
}

// Seeds a real vault on disk with good, undecodable, empty and token-less entries.
TEST(CheckCredentials, PasswordAndStoredToken) {
    ScratchVault scratch;
    {
        auto vault = ra::SecretVault::open_in(scratch.dir);
        vault.put(ra::AccountId("tok@example.org"),
                  {"", encode_tokens({"access-1", "refresh-1", 3600, 1700000000})});
        // Does not decode as tokens, so it gives "stored credential is not an OAuth token".
        vault.put(ra::AccountId("junk@example.org"), {"", std::string("not json")});
        // Decodes, but with an empty access token.
        vault.put(ra::AccountId("empty@example.org"), {"", encode_tokens({"", "r", 0, 0})});
        // Has a secret but no token, so OAuth treats it like a missing entry.
        vault.put(ra::AccountId("pw-only@example.org"), {"secret", std::nullopt});
        // The block ends before checking, so check_credentials opens its own vault and reads what
        // was saved.
        ASSERT_TRUE(vault.try_save().ok());
    }
    VerifyOptions options;
    options.vault_dir = scratch.dir;
    struct Case {
        const char* email;
        const char* username;
        state::AuthMethod auth;
        const char* password;
        const char* error;   // "" when it reads
        const char* login;
        const char* secret;
    } cases[] = {
        {"ann@example.org", "ann", state::AuthMethod::Password, "pw", "", "ann", "pw"},
        {"ann@example.org", "  ", state::AuthMethod::Password, "pw", "", "ann@example.org", "pw"},
        {"ann@example.org", "ann", state::AuthMethod::Password, "", "enter a password to verify the account", "", ""},
        {"tok@example.org", "", state::AuthMethod::OAuth, "", "", "tok@example.org", "access-1"},
        {"nobody@example.org", "", state::AuthMethod::OAuth, "", "sign in first — no OAuth token stored yet", "", ""},
        {"pw-only@example.org", "", state::AuthMethod::OAuth, "", "sign in first — no OAuth token stored yet", "", ""},
        {"junk@example.org", "", state::AuthMethod::OAuth, "", "stored credential is not an OAuth token", "", ""},
        {"empty@example.org", "", state::AuthMethod::OAuth, "", "stored OAuth token is empty; sign in again", "", ""},
    };
    for (const auto& c : cases) {
        state::StoredConfig config = good_config();
        config.email = c.email;
        config.username = c.username;
        config.auth = c.auth;
        config.password = c.password;
        auto got = check_credentials(config, options);
        // An empty expected error means the credentials must read successfully.
        if (*c.error) {
            EXPECT_EQ(got.error(), c.error) << c.email;
            continue;
        }
        ASSERT_TRUE(got.ok()) << c.email << ": " << got.error();
        EXPECT_EQ(got->login, c.login);
        EXPECT_EQ(got->secret, c.secret);
        EXPECT_EQ(got->oauth, c.auth == state::AuthMethod::OAuth);
    }
}

// Covers a value then Closed, a sender dropped without sending, and a send after the receiver is
// gone.
TEST(OneShot, ValueThenClosedAndSenderGoneWithoutValue) {
    {
        auto [tx, rx] = make_one_shot<int>();
        EXPECT_EQ(rx.try_receive().state, OneShotPoll<int>::State::Empty);
        tx.send(7);
        // The first send resets the sender's shared pointer, so this call returns at once.
        tx.send(8);  // only the first counts
        auto got = rx.try_receive();
        ASSERT_EQ(got.state, OneShotPoll<int>::State::Value);
        EXPECT_EQ(*got.value, 7);
        // Once the value is taken and the sender has closed, every later poll sees Closed.
        EXPECT_EQ(rx.try_receive().state, OneShotPoll<int>::State::Closed);
    }
    {
        auto pair = make_one_shot<int>();
        auto rx = std::move(pair.second);
        { auto tx = std::move(pair.first); }  // the worker ended without sending
        // The sender's destructor alone marks the channel closed.
        EXPECT_EQ(rx.try_receive().state, OneShotPoll<int>::State::Closed);
    }
    {
        // A send after the receiver is gone is dropped without harm.
        auto pair = make_one_shot<int>();
        auto tx = std::move(pair.first);
        { auto rx = std::move(pair.second); }
        // The sender's own shared pointer keeps the channel state alive, so the value is simply
        // stored and never read.
        tx.send(1);
    }
}

// The address without "@" makes verify_account stop at validation, so the thread never reaches the
// network.
TEST(VerificationJob, DeliversOneResultFromItsThread) {
    auto config = good_config();
    config.email = "no-at-sign";
    auto job = VerificationJob::start(config);
    ASSERT_TRUE(job.ok()) << job.error();
    EXPECT_EQ((*job)->config(), config);
    OneShotPoll<VerificationResult> got;
    // Polls up to 200 times 10 ms, about 2 s, before giving up.
    for (int i = 0; i < 200 && got.state == OneShotPoll<VerificationResult>::State::Empty; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        got = (*job)->try_receive();
    }
    ASSERT_EQ(got.state, OneShotPoll<VerificationResult>::State::Value);
    EXPECT_EQ(*got.value, VerificationResult::invalid("Enter a valid email address"));
}

}  // namespace
}  // namespace mail::validate
