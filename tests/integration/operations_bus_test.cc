// Operations other programs ask the running client to perform, over the
// session bus exactly as they reach it (`zelk-mail-cli actions invoke`): a
// normal start with one account on a local Dovecot, under Xvfb and a private
// session bus. Refreshing, saving an attachment through the save picker's
// test answer, preparing a calendar invitation and reopening the draft each
// change what the window shows.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/json/strict.h"
#include "tests/integration/support/dovecot.h"
#include "tests/integration/support/process.h"
#include "tests/support/xvfb_reexec.h"
#include "validate/account_config.h"
#include "validate/account_list.h"

// posix_spawn below passes environ, so the client inherits the HOME, XDG and picker variables set
// just before it starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using lib::json::Json;

using Outcome = integration::ShellOutcome;
using integration::run_shell;
using integration::shell_quote;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Both binaries come from the build tree named by ZELK_BINARY_DIR.
const std::string kCli = std::string(ZELK_BINARY_DIR) + "/bin/zelk-mail-cli";
const std::string kClient = std::string(ZELK_BINARY_DIR) + "/bin/zelk-mail";

// Bytes no text conversion would leave alone: NUL, CR LF, high bytes.
const std::string kAttachmentBytes = std::string("PK\x03\x04\x00\x01\r\n\xff\xfe minutes of the review\n", 33);
// Placed verbatim as the attachment part's base64 body. The save test compares the written file
// with kAttachmentBytes.
const std::string kAttachmentBase64 = "UEsDBAABDQr//iBtaW51dGVzIG9mIHRoZSByZXZpZXcK";

// The message carries a single attachment part, so it is addressed as index 0 and index 1 is
// unknown.
std::string message_with_attachment() {
    return "From: Sender <sender@example.test>\r\n"
           "To: alice@example.test\r\n"
           "Subject: Review minutes\r\n"
           "Message-ID: <minutes-1@example.test>\r\n"
           "Date: Tue, 14 Nov 2023 22:13:20 +0000\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=\"b1\"\r\n"
           "\r\n"
           "--b1\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "\r\n"
           "The minutes are attached.\r\n"
           "--b1\r\n"
           "Content-Type: application/octet-stream; name=\"minutes.bin\"\r\n"
           "Content-Disposition: attachment; filename=\"minutes.bin\"\r\n"
           "Content-Transfer-Encoding: base64\r\n"
           "\r\n" +
           kAttachmentBase64 +
           "\r\n"
           "--b1--\r\n";
}

// A short calendar with METHOD:REQUEST and one event. Passing only "BEGIN:VCALENDAR" is the
// refused case.
const std::string kIcs =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:review-1\r\n"
    "SUMMARY:Quarterly review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

// The mail server, the client's folders and the client, shared by the tests.
class Operations : public ::testing::Test {
protected:
    // When Dovecot is unavailable this returns early and leaves dovecot_ null, so each SetUp then
    // skips. The two messages are seeded before the client starts, so its first sync finds them.
    static void SetUpTestSuite() {
        if (integration::Dovecot::unavailable_reason()) return;
        auto d = integration::Dovecot::start({.users = {{"alice", "secret1"}}});
        ASSERT_TRUE(d.ok()) << d.error();
        dovecot_ = std::move(*d);
        ASSERT_TRUE(dovecot_->seed("alice", "INBOX",
                                   {{integration::make_message("Agenda", "<agenda-1@example.test>", "Agenda body"), "",
                                     1700000000},
                                    {message_with_attachment(), "", 1700000060}})
                        .ok());
        // The process id in the name keeps concurrent runs apart, and remove_all clears what an
        // earlier run with the same id left behind.
        home_ = fs::temp_directory_path() / ("mail-operations-bus-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_ / "config");
        fs::create_directories(home_ / "data");
        saved_ = home_ / "saved" / "minutes.bin";
        fs::create_directories(saved_.parent_path());
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("ZELK_MAIL_TEST_PICKER_SAVE", saved_.c_str(), 1);

        // The account is written to the config directory before the spawn, so the client starts
        // with one account.
        mail::state::StoredConfig config;
        config.display_name = "Alice";
        config.email = "alice@example.test";
        config.imap_host = dovecot_->host();
        config.imap_port = dovecot_->port();
        config.imap_tls = true;
        config.smtp_host = "localhost";
        config.smtp_port = integration::free_loopback_port();
        config.smtp_tls = false;
        config.username = "alice";
        config.password = "secret1";
        auto entry = mail::validate::make_account_entry(config);
        ASSERT_TRUE(entry.ok()) << entry.error();
        ASSERT_TRUE(mail::validate::save_accounts(home_ / "config" / "zelk-mail", {*entry}, 0).ok());

        // dup2 sends stderr to the same file as stdout, so one log holds both. Failing assertions
        // print that log.
        const std::string log = (home_ / "client.log").string();
        std::vector<std::string> args = {kClient};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        posix_spawn(&pid_, kClient.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // Ready once the initial sync has brought both messages.
        for (int i = 0; i < 200 && inbox_subjects().size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // waitpid reaps the client after SIGTERM. The error_code overload keeps a failed removal from
    // throwing during teardown.
    static void TearDownTestSuite() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        dovecot_.reset();
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    void SetUp() override {
        ZELK_SKIP_WITHOUT_DOVECOT();
        ASSERT_TRUE(dovecot_);
        ASSERT_GE(inbox_subjects().size(), 2u) << slurp(home_ / "client.log");
    }

    // The address and action are quoted here, but extra is appended as given, so callers must
    // quote their own arguments.
    static Outcome invoke(const std::string& address, const std::string& action, const std::string& extra = "") {
        return run_shell(shell_quote(kCli) + " actions invoke " + shell_quote(address) + " " + shell_quote(action) + " " + extra);
    }
    // Invokes until the client is done with earlier engine requests.
    static Outcome invoke_when_idle(const std::string& address, const std::string& action) {
        Outcome r;
        for (int i = 0; i < 100; ++i) {
            r = invoke(address, action);
            if (r.out.find("a mail operation is already running") == std::string::npos) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return r;
    }
    static Json parsed(const Outcome& r) {
        // If parsing fails, the failure is recorded and a default Json is returned, so later
        // lookups compare unequal instead of crashing.
        lib::Result<Json> j = lib::json::parse_strict(r.out, 512);
        EXPECT_TRUE(j) << r.out;
        return j ? *j : Json();
    }
    static Json list(const std::string& address) {
        Outcome r = run_shell(shell_quote(kCli) + " actions list " + shell_quote(address));
        // A nonzero exit gives a default Json. The draft check compares against this to mean
        // "nothing listed".
        if (r.code != 0) return Json();
        return parsed(r);
    }
    // Messages of the Inbox: subject → address.
    static std::map<std::string, std::string> inbox_subjects() {
        std::map<std::string, std::string> out;
        const Json inbox = list("mail.folder:inbox");
        if (!inbox.is_object() || !inbox.contains("children")) return out;
        // Inbox children are threads and their children are messages. A repeated title keeps the
        // last address seen.
        for (const Json& thread : inbox["children"]) {
            for (const Json& m : thread["children"]) out[m["title"].get<std::string>()] = m["address"];
        }
        return out;
    }
    // The window's accessibility tree as JSON text.
    static std::string access_tree() {
        // The old dump is removed first so a stale tree is never read. The wait then lasts up to
        // 20 × 50 ms = 1 s for the new file.
        const fs::path dump = home_ / "tree.json";
        fs::remove(dump);
        run_shell("gdbus call --session --dest app.zelk.mail --object-path /app/zelk/mail --method "
           "org.gtk.Actions.Activate access-tree \"[<" + shell_quote(dump.string()) + ">]\" '{}'");
        for (int i = 0; i < 20 && !fs::exists(dump); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return slurp(dump);
    }
    // Waits until the tree shows (or no longer shows) a dialog holding `text`.
    static bool dialog_with(const std::string& text, bool shown) {
        for (int i = 0; i < 40; ++i) {
            const std::string tree = access_tree();
            const std::size_t at = tree.find("\"dialog\"");
            const bool has = at != std::string::npos && tree.find(text, at) != std::string::npos;
            if (has == shown) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // These are static members, so the server, folders and client process are shared by every test
    // in the suite.
    static inline std::unique_ptr<integration::Dovecot> dovecot_;
    static inline fs::path home_;
    static inline fs::path saved_;
    static inline pid_t pid_ = -1;
};

// A third message is seeded while the client runs. "Synced 3 messages" counts it along with the
// two from setup.
TEST_F(Operations, RefreshBringsNewMailAndAnswersWithTheStatus) {
    ASSERT_TRUE(dovecot_->seed("alice", "INBOX",
                               {{integration::make_message("Late news", "<late-1@example.test>", "Arrived later"), "",
                                 1700000120}})
                    .ok());
    const Outcome r = invoke_when_idle("mail.mailbox", "refresh");
    ASSERT_EQ(r.code, 0) << r.out;
    const Json j = parsed(r);
    EXPECT_EQ(j["operation_type"], "effect");
    // Answered once the engine has fetched the folder.
    EXPECT_EQ(j["result"]["status"], "Synced 3 messages") << r.out;
    EXPECT_TRUE(inbox_subjects().count("Late news"));
}

TEST_F(Operations, SaveWritesTheAttachmentsBytesWhereThePickerAnswers) {
    const std::string message = inbox_subjects()["Review minutes"];
    ASSERT_FALSE(message.empty());
    // The message id is the address with its "mail.message:" prefix removed, and the attachment
    // address adds ":0".
    const std::string id = message.substr(std::string("mail.message:").size());
    const std::string attachment = "mail.attachment:" + id + ":0";
    const Outcome r = invoke(attachment, "save");
    ASSERT_EQ(r.code, 0) << r.out << slurp(home_ / "client.log");
    const Json j = parsed(r);
    EXPECT_EQ(j["result"]["address"], attachment) << r.out;
    EXPECT_EQ(j["result"]["status"], "Saved minutes.bin to " + saved_.string()) << r.out;
    EXPECT_EQ(slurp(saved_), kAttachmentBytes);

    // Refusals come back as errors and write nothing.
    fs::remove(saved_);
    struct Case {
        std::string address;
        std::string error;
    };
    // One case uses an index past the single attachment, the other an id that is not a message's.
    // Both must exit 1 with a zelk.unknown_resource error.
    const std::vector<Case> cases = {
        {"mail.attachment:" + id + ":1", "zelk.unknown_resource"},
        {"mail.attachment:not-an-id:0", "zelk.unknown_resource"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        const Outcome bad = invoke(c.address, "save");
        EXPECT_EQ(bad.code, 1);
        EXPECT_NE(bad.out.find(c.error + ": "), std::string::npos) << bad.out;
    }
    EXPECT_FALSE(fs::exists(saved_));
}

TEST_F(Operations, InvitationOpensTheComposerAndTheDraftReopens) {
    // A refused invitation changes nothing.
    const Outcome bad = invoke("mail.mailbox", "prepare-calendar-invitation",
                               "--arg to=bob@example.test --arg subject='Quarterly review' --arg body=Hi "
                               "--arg calendar_ics='BEGIN:VCALENDAR'");
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.out.find("zelk.refused: calendar invitation is not a bounded METHOD:REQUEST VCALENDAR"),
              std::string::npos)
        << bad.out;
    // No draft may be listed after the refusal.
    EXPECT_EQ(list("mail.draft:current"), Json());

    const std::string args = "--args " + shell_quote(lib::json::dump(Json{{"to", " bob@example.test "},
                                                                    {"subject", "Quarterly review"},
                                                                    {"body", "Agenda attached."},
                                                                    {"calendar_ics", kIcs}}));
    const Outcome r = invoke("mail.mailbox", "prepare-calendar-invitation", args);
    ASSERT_EQ(r.code, 0) << r.out;
    const Json j = parsed(r);
    EXPECT_EQ(j["result"]["status"], "Invitation prepared \u2014 review it before sending");
    EXPECT_EQ(j["result"]["changed_kind"], "mail.draft");
    EXPECT_TRUE(dialog_with("Quarterly review", true)) << access_tree();
    // The stored draft is offered to other programs.
    const Json draft = list("mail.draft:current");
    ASSERT_TRUE(draft.is_object());
    EXPECT_EQ(draft["title"], "Current draft");

    // Closed, then reopened from outside: the composer shows the draft again.
    run_shell("gdbus call --session --dest app.zelk.mail --object-path /app/zelk/mail --method org.gtk.Actions.Activate "
       "invoke-control \"[<('mail.compose:discard', 'activate', '')>]\" '{}'");
    ASSERT_TRUE(dialog_with("Quarterly review", false)) << access_tree();
    const Outcome reopened = invoke("mail.draft:current", "open");
    ASSERT_EQ(reopened.code, 0) << reopened.out;
    EXPECT_TRUE(dialog_with("Quarterly review", true)) << access_tree();
    EXPECT_TRUE(dialog_with("bob@example.test", true)) << access_tree();
}

}  // namespace

// Runs again under Xvfb and a private session bus (listing runs as is).
int main(int argc, char** argv) {
    // This comes before InitGoogleTest, so the tests run again under Xvfb and a private session
    // bus.
    test_support::reexec_under_xvfb(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
