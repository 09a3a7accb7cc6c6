// The running client driven from outside: a scene start of the sample
// mailbox under Xvfb and a private session bus, reached through
// `zelk-mail-cli actions` and `gdbus call` exactly as other programs reach it.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/json/strict.h"
#include "tests/integration/support/process.h"
#include "tests/support/xvfb_reexec.h"

// Passed to posix_spawn so the client inherits this process's environment, including the HOME set
// just before the spawn.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using lib::json::Json;

using Outcome = integration::ShellOutcome;
using integration::run_shell;
using integration::shell_quote;

const std::string kCli = std::string(ZELK_BINARY_DIR) + "/bin/zelk-mail-cli";
const std::string kClient = std::string(ZELK_BINARY_DIR) + "/bin/zelk-mail";

// One client process for the fixture's life.
class Client {
public:
    // Each client gets its own home, named from the pid and a counter, so two clients made in one
    // test never share a folder. The client's stdout and stderr go to client.log there. The
    // constructor then polls ready() up to 150 times at 100 ms, about 15 s, and returns either
    // way; callers check ready() themselves.
    explicit Client(const std::string& scene) {
        static int made = 0;
        home_ = fs::temp_directory_path() /
                ("mail-actions-bus-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
        fs::create_directories(home_);
        const std::string log = (home_ / "client.log").string();
        std::vector<std::string> args = {kClient, "--scene", scene};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Fd 1 is opened on the log, then duplicated onto fd 2, so stderr lands in the same file.
        posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        ::setenv("HOME", home_.c_str(), 1);
        posix_spawn(&pid_, kClient.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        // Stops early as soon as the CLI gets an answer from the client.
        for (int i = 0; i < 150 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Sends SIGTERM and then waitpid reaps the child before its home is deleted. The error_code
    // overload keeps remove_all from throwing inside a destructor.
    ~Client() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    // The client counts as ready once the CLI can list mail.mailbox, meaning it answers on the
    // bus.
    bool ready() const { return run_shell(shell_quote(kCli) + " actions list mail.mailbox >/dev/null").code == 0; }
    std::string log() const {
        std::ifstream in(home_ / "client.log");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    const fs::path& home() const { return home_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    fs::path home_;
};

// With no address the CLI lists from the root. A failed run or parse is recorded as a test failure
// and yields an empty Json, so callers keep running.
Json list(const std::string& address = "") {
    Outcome r = run_shell(shell_quote(kCli) + " actions list " + (address.empty() ? "" : shell_quote(address)));
    EXPECT_EQ(r.code, 0) << r.out;
    lib::Result<Json> j = lib::json::parse_strict(r.out, 512);
    EXPECT_TRUE(j) << r.out;
    return j ? *j : Json();
}

// extra is appended unquoted, so callers pass --arg or --args text that is already shell-quoted.
Outcome invoke(const std::string& address, const std::string& action, const std::string& extra = "") {
    return run_shell(shell_quote(kCli) + " actions invoke " + shell_quote(address) + " " + shell_quote(action) + " " + extra);
}

// Searches direct children only; returns nullptr when none has the address.
const Json* child(const Json& r, const std::string& address) {
    for (const Json& c : r["children"]) {
        if (c["address"] == address) return &c;
    }
    return nullptr;
}

const Json* action(const Json& r, const std::string& name) {
    for (const Json& a : r["actions"]) {
        if (a["name"] == name) return &a;
    }
    return nullptr;
}

// Every message address under a resource, in tree order.
void messages_under(const Json& r, std::vector<std::string>& out) {
    if (r["kind"] == "mail.message") out.push_back(r["address"]);
    if (r.contains("children")) {
        for (const Json& c : r["children"]) messages_under(c, out);
    }
}

// Only messages below the Inbox folder; an empty vector when the root has no mail.folder:inbox
// child.
std::vector<std::string> inbox_messages() {
    std::vector<std::string> out;
    const Json root = list();
    if (const Json* inbox = child(root, "mail.folder:inbox")) messages_under(*inbox, out);
    return out;
}

bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Expects an address beginning with "mail.message:" and returns what follows it, the form that
// ids[] arguments take.
std::string id_of(const std::string& address) { return address.substr(std::string("mail.message:").size()); }

// Each test gets a fresh client on the "wide" scene, so actions invoked in one test never carry
// into the next.
class ActionsBus : public ::testing::Test {
protected:
    void SetUp() override {
        client_ = std::make_unique<Client>("wide");
        ASSERT_TRUE(client_->ready()) << client_->log();
    }
    void TearDown() override { client_.reset(); }
    std::unique_ptr<Client> client_;
};

TEST_F(ActionsBus, ListGivesTheTreeInOrderWithTitles) {
    const Json root = list();
    EXPECT_EQ(root["address"], "mail.mailbox");
    EXPECT_NE(root["title"], "Mailbox");  // the active sample account's address
    std::vector<std::string> titles;
    for (const Json& c : root["children"]) titles.push_back(c["title"]);
    // The first eight top-level children, in order; further children may follow.
    ASSERT_GE(titles.size(), 8u);
    EXPECT_EQ(std::vector<std::string>(titles.begin(), titles.begin() + 8),
              (std::vector<std::string>{"Accounts", "Inbox", "Starred", "Sent", "Drafts", "Archive", "Junk", "Trash"}));
    // The Accounts node holds exactly two children.
    EXPECT_EQ(root["children"][0]["children"].size(), 2u);
    const Json* purge = action(root, "purge-trashed-messages");
    ASSERT_NE(purge, nullptr);
    EXPECT_EQ((*purge)["destructive"], true);
    // The schema's limit of 256 is the one the refusal tests exceed with 257 ids.
    EXPECT_EQ((*purge)["params"][0]["schema"]["maxItems"], 256);
    EXPECT_EQ((*action(root, "compose"))["destructive"], false);
    ASSERT_FALSE(inbox_messages().empty());
    // One resource by address: a message with its actions, "delete" marked.
    const Json m = list(inbox_messages().front());
    EXPECT_EQ(m["kind"], "mail.message");
    EXPECT_EQ((*action(m, "delete"))["destructive"], true);
}

// Uses four distinct Inbox messages so that each step acts on a message that no earlier step has
// moved.
TEST_F(ActionsBus, InvokedActionsChangeTheNextList) {
    std::vector<std::string> inbox = inbox_messages();
    ASSERT_GE(inbox.size(), 4u);
    const std::string a = inbox[0], b = inbox[1], c = inbox[2], d = inbox[3];

    // star: the title gains or loses the star
    const bool starred = list(a)["title"].get<std::string>().rfind("★ ", 0) == 0;
    ASSERT_EQ(invoke(a, "star").code, 0);
    EXPECT_EQ(list(a)["title"].get<std::string>().rfind("★ ", 0) == 0, !starred);
    // label: a removal action appears
    ASSERT_EQ(invoke(a, "add-label", "--arg value=' Travel '").code, 0);
    const Json labelled = list(a);
    const Json* remove = action(labelled, "remove-label-0");
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ((*remove)["label"], "Remove label \u201cTravel\u201d");
    // archive: out of the Inbox
    ASSERT_EQ(invoke(a, "archive").code, 0);
    EXPECT_FALSE(contains(inbox_messages(), a));
    // move (to Trash): deleting now means deleting permanently
    ASSERT_EQ(invoke(b, "delete").code, 0);
    EXPECT_EQ((*action(list(b), "delete"))["label"], "Delete permanently");

    // The five bulk actions.
    const std::string ids_c = "--arg 'ids[]=" + id_of(c) + "'";
    // Marking a message as it already is changes nothing and is refused:
    // first the other way, then back.
    const bool c_read = (*action(list(c), "read"))["label"] == "Mark unread";
    // Marking c as it already is counts as a refusal, exit 1. The two calls after it flip c and
    // then flip it back.
    ASSERT_EQ(invoke("mail.mailbox", c_read ? "mark-messages-read" : "mark-messages-unread", ids_c).code, 1);
    ASSERT_EQ(invoke("mail.mailbox", c_read ? "mark-messages-unread" : "mark-messages-read", ids_c).code, 0);
    EXPECT_EQ((*action(list(c), "read"))["label"], c_read ? "Mark read" : "Mark unread");
    ASSERT_EQ(invoke("mail.mailbox", c_read ? "mark-messages-read" : "mark-messages-unread", ids_c).code, 0);
    EXPECT_EQ((*action(list(c), "read"))["label"], c_read ? "Mark unread" : "Mark read");
    ASSERT_EQ(invoke("mail.mailbox", "archive-messages", "--args '{\"ids\":[\"" + id_of(d) + "\"]}'").code, 0);
    EXPECT_FALSE(contains(inbox_messages(), d));
    ASSERT_EQ(invoke("mail.mailbox", "move-messages-to-trash", ids_c).code, 0);
    EXPECT_EQ((*action(list(c), "delete"))["label"], "Delete permanently");
    // b and c are both in Trash by now. After the purge, listing either address fails with
    // zelk.unknown_resource.
    ASSERT_EQ(invoke("mail.mailbox", "purge-trashed-messages", ids_c + " --arg 'ids[]=" + id_of(b) + "'").code, 0);
    for (const std::string& gone : {b, c}) {
        Outcome r = run_shell(shell_quote(kCli) + " actions list " + shell_quote(gone));
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.out.find("zelk.unknown_resource"), std::string::npos) << r.out;
    }
}

// Each case must exit 1, print its code followed by ": ", and leave the tree unchanged; the dump
// taken first is compared against one taken at the end.
TEST_F(ActionsBus, RefusalsAreErrorsWithCodesAndChangeNothing) {
    const std::string before = lib::json::dump(list());
    const std::string id = id_of(inbox_messages().front());
    std::string many = "[";
    // Builds a JSON array of 257 copies of one id, one more than the schema's maxItems of 256.
    for (int i = 0; i < 257; ++i) many += std::string(i ? "," : "") + "\"" + id + "\"";
    many += "]";
    struct Case {
        const char* name;
        std::string address;
        std::string action;
        std::string extra;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"no ids", "mail.mailbox", "archive-messages", "", "zelk.invalid_arguments"},
        {"257 ids", "mail.mailbox", "move-messages-to-trash", "--args " + shell_quote("{\"ids\":" + many + "}"),
         "zelk.invalid_arguments"},
        {"an id of 129 characters", "mail.mailbox", "archive-messages", "--arg 'ids[]=" + std::string(129, 'a') + "'",
         "zelk.invalid_arguments"},
        {"a list where a text is expected", "mail.mailbox", "new-folder", "--args '{\"value\":[\"x\"]}'",
         "zelk.invalid_arguments"},
        {"unknown address", "mail.message:00000000-0000-4000-8000-000000000000", "star", "", "zelk.unknown_resource"},
        {"unknown action", "mail.mailbox", "explode", "", "zelk.unknown_action"},
        {"offline refresh", "mail.mailbox", "refresh", "", "account_offline"},
        // Made whole or not at all.
        {"archive of a known and an unknown id", "mail.mailbox", "archive-messages",
         "--arg 'ids[]=" + id + "' --arg 'ids[]=00000000-0000-4000-8000-000000000000'", "zelk.refused"},
        {"purge of an Inbox message", "mail.mailbox", "purge-trashed-messages", "--arg 'ids[]=" + id + "'",
         "zelk.refused"},
    };
    // SCOPED_TRACE attaches the case name to any failure inside this iteration.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome r = invoke(c.address, c.action, c.extra);
        EXPECT_EQ(r.code, 1) << r.out;
        EXPECT_NE(r.out.find(c.code + ": "), std::string::npos) << r.out;
    }
    // Malformed JSON straight over the bus.
    Outcome raw = run_shell("gdbus call --session --dest app.zelk.mail --object-path /app/zelk/mail/Actions --method "
                 "app.zelk.mail.Actions.Invoke mail.mailbox archive-messages '{\"ids\":'");
    // The bus error name is the client's error prefix followed by the code.
    EXPECT_NE(raw.out.find("app.zelk.mail.Error.zelk.invalid_json"), std::string::npos) << raw.out;
    // The tree is unchanged even after the mixed known-and-unknown archive, which shows a refused
    // call applies none of its ids.
    EXPECT_EQ(lib::json::dump(list()), before);
}

TEST_F(ActionsBus, SearchProviderFindsRevealsAndForgetsTrashedMessages) {
    const std::string call = "gdbus call --session --dest app.zelk.mail --object-path /app/zelk/mail/SearchProvider "
                             "--method org.gnome.Shell.SearchProvider2.";
    // The catalogue is built off the window thread: it answers shortly after the start.
    Outcome initial;
    std::vector<std::string> found;
    // Polls up to 50 times at 100 ms until at least two message ids appear. The ids are cut from
    // gdbus's text output, each one taken from just after a quote to the next quote.
    for (int i = 0; i < 50 && found.size() < 2; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        initial = run_shell(call + "GetInitialResultSet \"['spatial']\"");
        ASSERT_EQ(initial.code, 0) << initial.out;
        found.clear();
        for (std::size_t at = initial.out.find("'mail.message:"); at != std::string::npos;
             at = initial.out.find("'mail.message:", at + 1)) {
            found.push_back(initial.out.substr(at + 1, initial.out.find('\'', at + 1) - at - 1));
        }
    }
    ASSERT_GE(found.size(), 2u) << initial.out;
    Outcome folders = run_shell(call + "GetInitialResultSet \"['trash']\"");
    EXPECT_NE(folders.out.find("'mail.folder:trash'"), std::string::npos) << folders.out;

    // Asks for metadata on one message and the Trash folder in a single call.
    Outcome metas = run_shell(call + "GetResultMetas \"['" + found[0] + "', 'mail.folder:trash']\"");
    ASSERT_EQ(metas.code, 0) << metas.out;
    const std::string title = list(found[0])["title"];
    // The listing title may start with a star marker, but the search metadata name does not, so
    // the marker is stripped before comparing.
    std::string plain_title = title.rfind("★ ", 0) == 0 ? title.substr(std::string("★ ").size()) : title;
    EXPECT_NE(metas.out.find("'name': <'" + plain_title + "'>"), std::string::npos) << metas.out;
    EXPECT_NE(metas.out.find("'name': <'Trash'>"), std::string::npos) << metas.out;
    EXPECT_NE(metas.out.find("'description': <'Mail folder'>"), std::string::npos) << metas.out;

    // Moved to Trash: gone from the results shortly after (the next update
    // turn hands the change to the catalogue's worker, which installs it).
    ASSERT_EQ(invoke(found[0], "delete").code, 0);
    // Polls up to 50 times at 100 ms until the deleted message no longer shows up in results.
    bool gone = false;
    for (int i = 0; i < 50 && !gone; ++i) {
        gone = run_shell(call + "GetInitialResultSet \"['spatial']\"").out.find(found[0]) == std::string::npos;
        if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(gone);

    // Activating a result reveals the message in the window.
    Outcome activate = run_shell(call + "ActivateResult " + shell_quote(found[1]) + " \"['spatial']\" 0");
    ASSERT_EQ(activate.code, 0) << activate.out;
    const std::string reveal_title = list(found[1])["title"];
    // The access-tree action writes the window's tree to a file in the client's home. It is
    // triggered repeatedly, up to 30 times, until the dump contains "Reading: ".
    const fs::path dump = client_->home() / "tree.json";
    std::string tree;
    for (int i = 0; i < 30 && tree.find("Reading: ") == std::string::npos; ++i) {
        run_shell("gdbus call --session --dest app.zelk.mail --object-path /app/zelk/mail --method org.gtk.Actions.Activate "
           "access-tree \"[<" + shell_quote(dump.string()) + ">]\" '{}'");
        std::ifstream in(dump);
        std::stringstream ss;
        ss << in.rdbuf();
        tree = ss.str();
        if (tree.find("Reading: ") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(tree.find("Reading: "), std::string::npos) << tree.substr(0, 2000);
    // An unknown identifier makes ActivateResult fail, so gdbus exits nonzero.
    Outcome bad = run_shell(call + "ActivateResult 'mail.message:nope' \"['x']\" 0");
    EXPECT_NE(bad.code, 0);
}

// A second client on the same scene starts while the first one runs. The starred title still comes
// back both during its two seconds and after it is gone, so the first client kept answering
// throughout.
TEST_F(ActionsBus, ASecondSceneStartNeverTakesTheName) {
    const std::string m = inbox_messages().front();
    const std::string title = list(m)["title"];
    ASSERT_EQ(invoke(m, "star").code, 0);
    const std::string changed = list(m)["title"];
    ASSERT_NE(changed, title);
    {
        Client second("wide");
        std::this_thread::sleep_for(std::chrono::seconds(2));
        EXPECT_EQ(list(m)["title"], changed);  // still the first client answering
    }
    EXPECT_EQ(list(m)["title"], changed);
}

// A call straight over the bus from this process, timed; "" or the D-Bus error name.
struct BusAnswer {
    std::string error;
    std::chrono::milliseconds took{0};
};

// Waits up to 60000 ms. A remote D-Bus error name is preferred, and a local failure such as a
// timeout falls back to the GError message. params is usually a floating reference, which the call
// consumes.
BusAnswer call_bus(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                   GVariant* params) {
    const auto start = std::chrono::steady_clock::now();
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "app.zelk.mail", path, interface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 60000, nullptr, &error);
    BusAnswer a;
    a.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (reply != nullptr) g_variant_unref(reply);
    if (error != nullptr) {
        gchar* remote = g_dbus_error_get_remote_error(error);
        a.error = remote != nullptr ? remote : error->message;
        g_free(remote);
        g_error_free(error);
    }
    return a;
}

// Builds a floating "as" variant from the strings.
GVariant* terms(std::vector<std::string> list) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const std::string& t : list) g_variant_builder_add(&b, "s", t.c_str());
    return g_variant_builder_end(&b);
}

// The processor time the client's window thread (its main thread) has used,
// in milliseconds at the kernel's tick.
long window_thread_cpu_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    return (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// Over-large calls are answered with zelk.too_large by the bus thread: the
// window thread spends no time on them (it spent tens of seconds parsing a
// 10 MB term or a 100 MB invocation). The time such a call takes is the bus
// carrying its bytes.
TEST_F(ActionsBus, OverLargeCallsAreRefusedAtTheBusWithoutWindowWork) {
    // Connects to the session bus named in this process's environment, the same bus the client
    // uses.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(bus, nullptr) << (error ? error->message : "");
    const std::string too_large = "app.zelk.mail.Error.zelk.too_large";
    const char* kSearch = "org.gnome.Shell.SearchProvider2";
    const char* kActions = "app.zelk.mail.Actions";
    const std::string mib(1024 * 1024, 'a');
    const std::string mb100(100 * 1000 * 1000, 'x');
    struct Case {
        const char* name;
        const char* path;
        const char* interface;
        const char* method;
        std::function<GVariant*()> params;
        std::string error;  // "" when the call is answered normally
    };
    // Boundaries: a single term of 4096 bytes is answered and 4097 is refused. 64 terms of 64
    // bytes, 4096 in all, are answered, yet two terms of 2049 bytes, 4098 in all, are refused even
    // though each is shorter. 65 terms and 1025 identifiers are refused. The last case shows that
    // an ordinary invocation still reaches the mailbox and gets its own refusal.
    const std::vector<Case> cases = {
        {"10 MB search term", "/app/zelk/mail/SearchProvider", kSearch, "GetInitialResultSet",
         [] { return g_variant_new_tuple(std::array{terms({std::string(10 * 1000 * 1000, 's')})}.data(), 1); },
         too_large},
        {"search term of 4097 bytes", "/app/zelk/mail/SearchProvider", kSearch, "GetInitialResultSet",
         [] { return g_variant_new_tuple(std::array{terms({std::string(4097, 's')})}.data(), 1); }, too_large},
        {"search term of 4096 bytes", "/app/zelk/mail/SearchProvider", kSearch, "GetInitialResultSet",
         [] { return g_variant_new_tuple(std::array{terms({std::string(4096, 's')})}.data(), 1); }, ""},
        {"64 search terms of 64 bytes", "/app/zelk/mail/SearchProvider", kSearch, "GetInitialResultSet",
         [] { return g_variant_new_tuple(std::array{terms(std::vector<std::string>(64, std::string(64, 't')))}.data(), 1); },
         ""},
        {"two terms of 4096 bytes together", "/app/zelk/mail/SearchProvider", kSearch, "GetInitialResultSet",
         [] { return g_variant_new_tuple(std::array{terms(std::vector<std::string>(2, std::string(2049, 't')))}.data(), 1); },
         too_large},
        {"65 search terms", "/app/zelk/mail/SearchProvider", kSearch, "LaunchSearch",
         [] { return g_variant_new("(@asu)", terms(std::vector<std::string>(65, "a")), 0u); }, too_large},
        {"sub-search with a long term", "/app/zelk/mail/SearchProvider", kSearch, "GetSubsearchResultSet",
         [] { return g_variant_new("(@as@as)", terms({}), terms({std::string(5000, 'q')})); }, too_large},
        {"1025 result identifiers", "/app/zelk/mail/SearchProvider", kSearch, "GetResultMetas",
         [] { return g_variant_new_tuple(std::array{terms(std::vector<std::string>(1025, "mail.folder:inbox"))}.data(), 1); },
         too_large},
        {"activation of a long identifier", "/app/zelk/mail/SearchProvider", kSearch, "ActivateResult",
         [] { return g_variant_new("(s@asu)", std::string(5000, 'i').c_str(), terms({}), 0u); }, too_large},
        {"100 MB invocation", "/app/zelk/mail/Actions", kActions, "Invoke",
         [&] { return g_variant_new("(sss)", "mail.mailbox", "archive-messages", mb100.c_str()); }, too_large},
        {"invocation of 1 MiB and a little", "/app/zelk/mail/Actions", kActions, "Invoke",
         [&] { return g_variant_new("(sss)", "mail.mailbox", "archive-messages", mib.c_str()); }, too_large},
        {"1 MiB address to list", "/app/zelk/mail/Actions", kActions, "ListResources",
         [&] { return g_variant_new("(s)", mib.c_str()); }, too_large},
        {"a normal invocation still reaches the mailbox", "/app/zelk/mail/Actions", kActions, "Invoke",
         [] { return g_variant_new("(sss)", "mail.mailbox", "archive-messages", "{\"ids\":[\"nope\"]}"); },
         "app.zelk.mail.Error.zelk.refused"},
    };
    // The window thread's processor time is sampled around each call and must grow by less than
    // 100 ms. The printed line only reports timings.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const long cpu_before = window_thread_cpu_ms(client_->pid());
        // Parameters are built just before each call, so the large strings are only sent while
        // their case runs.
        GVariant* params = c.params();
        const BusAnswer a = call_bus(bus, c.path, c.interface, c.method, params);
        const long cpu = window_thread_cpu_ms(client_->pid()) - cpu_before;
        EXPECT_EQ(a.error, c.error);
        EXPECT_GE(cpu_before, 0);
        EXPECT_LT(cpu, 100) << "the window thread worked " << cpu << " ms";
        std::printf("%s: answered after %ld ms; window thread busy %ld ms\n", c.name,
                    static_cast<long>(a.took.count()), cpu);
    }
    g_object_unref(bus);
}

// Runs without the fixture, so no client owns the name; the CLI must exit 1 with a clear message.
TEST(ActionsBusWithoutClient, SaysSoClearly) {
    Outcome r = run_shell(shell_quote(kCli) + " actions list");
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("no Mail client is running"), std::string::npos) << r.out;
}

}  // namespace

// Runs again under Xvfb and a private session bus (listing runs as is).
int main(int argc, char** argv) {
    // Called before InitGoogleTest, which removes the flags it recognizes from argv, so any re-run
    // still receives the full original arguments.
    test_support::reexec_under_xvfb(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
