// Runs the built zelk-mail-cli mailbox command against documents in
// temporary folders.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/action_json.h"
#include "lib/json/strict.h"
#include "state/message_id.h"

namespace {

namespace fs = std::filesystem;
using lib::json::Json;

// The built binary under the build folder; every test runs it as a separate process.
const std::string kCli = std::string(ZELK_BINARY_DIR) + "/bin/zelk-mail-cli";

// code stays -1 when the pipes could not be made or the child did not exit normally.
struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs the CLI with exactly these argument bytes (no shell in between).
CliRun run_cli(const std::vector<std::string>& args) {
    int out_pipe[2], err_pipe[2];
    // The pipes are close-on-exec so the CLI inherits none of their ends; dup2 gives the
    // duplicated stdout and stderr descriptors no such flag.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(err_pipe[1], STDERR_FILENO);
        // Standard input comes from /dev/null, so a "-" argument reads empty input instead of
        // waiting.
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        // argv[0] is the binary path and each argument is passed byte for byte, NUL-terminated by
        // the trailing nullptr.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(kCli.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kCli.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    CliRun run;
    // Both pipes are polled together so that a child filling stderr cannot block while the test
    // waits on stdout, or the reverse.
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.out, &run.err};
    int open_fds = 2;
    while (open_fds > 0) {
        if (::poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP counts as readable so a closed pipe is seen through read returning 0.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buffer[65536];
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // A read of 0 or an error closes that pipe. The entry gets fd -1, which poll ignores,
            // and the loop ends once both pipes are closed.
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal reports -1, not an exit status.
    run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Each instance names its folder by process id and a per-process counter, so tests and parallel
// test processes do not share folders. Leftovers from an earlier run are removed first.
class TempDir {
public:
    TempDir() {
        path_ = fs::temp_directory_path() / ("mailbox-cli-" + std::to_string(::getpid()) + "-" +
                                             std::to_string(counter_++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // The "mail" subfolder is never created here, so tests can check whether the CLI created it.
    std::string dir() const { return (path_ / "mail").string(); }
    const fs::path& path() const { return path_; }

private:
    static inline int counter_ = 0;
    fs::path path_;
};

std::string fixture(const char* name) { return std::string(ZELK_SOURCE_DIR) + "/tools/testdata/" + name; }

// Expected ids are computed with the library's own MessageId, not written out by hand.
std::string id_of(const char* message_id) { return mail::state::MessageId::from_message_id(message_id).text(); }

// Checks that output ends in a newline and strictly parses only the first line. Empty output is
// recorded as a failure and yields a null Json.
Json parse_line(const std::string& out) {
    if (out.empty()) {
        ADD_FAILURE() << "no output";
        return Json();
    }
    EXPECT_EQ(out.back(), '\n');
    auto parsed = lib::json::parse_strict(out.substr(0, out.find('\n')));
    EXPECT_TRUE(parsed.ok()) << parsed.error() << ": " << out;
    return parsed.ok() ? *parsed : Json();
}

Json apply_payload(const std::string& dir, const std::string& payload) {
    // apply exits 0 whether or not the action succeeded; success is read from the JSON line.
    const CliRun r = run_cli({"mailbox", dir, "apply", payload});
    EXPECT_EQ(r.code, 0) << r.err;
    return parse_line(r.out);
}

std::string dump(const std::string& dir) {
    const CliRun r = run_cli({"mailbox", dir, "dump"});
    EXPECT_EQ(r.code, 0) << r.err;
    return r.out;
}

// Whether a process of the process group has `file` open.
bool group_holds_file(pid_t group, const fs::path& file) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long parent = 0, pgrp = 0;
        // After the closing parenthesis the fields run state, parent pid, process group.
        fields >> state >> parent >> pgrp;
        if (pgrp != group) continue;
        std::error_code fd_ec;
        // Each fd link target is compared exactly with file. Processes that vanish mid-scan only
        // produce error codes, which are ignored.
        for (const auto& fd : fs::directory_iterator(entry.path() / "fd", fd_ec)) {
            std::error_code link_ec;
            if (fs::read_symlink(fd.path(), link_ec) == file) return true;
        }
    }
    return false;
}

// A missing pointer yields null Json rather than throwing, so EXPECT_EQ reports a mismatch instead
// of aborting.
Json at(const Json& value, const char* pointer) {
    const auto p = Json::json_pointer(pointer);
    return value.contains(p) ? value.at(p) : Json();
}

TEST(MailboxCli, SeedApplyDump) {
    TempDir tmp;
    const std::string dir = tmp.dir();
    // dump on a folder with no document prints {} and must not create the folder.
    EXPECT_EQ(dump(dir), "{}\n");
    EXPECT_FALSE(fs::exists(dir)) << "dump creates nothing";

    const std::string lunch = id_of("<lunch-2@example.com>");
    const std::string report = id_of("<report@example.com>");
    const CliRun seeded = run_cli({"mailbox", dir, "seed", fixture("alternative.eml"), fixture("rfc2231_filename.eml")});
    ASSERT_EQ(seeded.code, 0) << seeded.err;
    // ids come back in the order the files were given.
    EXPECT_EQ(parse_line(seeded.out), Json::parse(R"({"ok":true,"ids":[")" + lunch + R"(",")" + report + R"("]})"));

    EXPECT_EQ(apply_payload(dir, R"({"SetRead":{"ids":[")" + lunch + R"("],"read":true}})"), Json::parse(R"({"ok":true})"));
    // The id and label carry surrounding spaces, yet the action succeeds, and the dump later shows
    // the label as "work".
    EXPECT_EQ(apply_payload(dir, R"({"AddLabel":{"ids":[" )" + lunch + R"( "],"label":" work "}})")["ok"], true);
    // Purge is refused while the message is outside Trash; after the Move to trash it succeeds and
    // the dump shows present false, purged true.
    EXPECT_EQ(apply_payload(dir, R"({"Purge":{"ids":[")" + report + R"("]}})"),
              Json::parse(R"({"ok":false,"error":"every message must still be present in Trash before permanent deletion"})"));
    EXPECT_EQ(apply_payload(dir, R"({"Move":{"ids":[")" + report + R"("],"folder":"trash"}})")["ok"], true);
    EXPECT_EQ(apply_payload(dir, R"({"Purge":{"ids":[")" + report + R"("]}})")["ok"], true);
    EXPECT_EQ(apply_payload(dir, R"({"CreateFolder":{"id":"f1","name":"Projects"}})")["ok"], true);
    EXPECT_EQ(apply_payload(dir, R"({"SaveDraft":{"to":"a@example.com","cc":"","bcc":"","subject":"Hi","body":"x","attachments":[]}})")["ok"], true);

    // Seeding again (a refetch) changes no local decision and brings nothing back.
    ASSERT_EQ(run_cli({"mailbox", dir, "seed", fixture("alternative.eml"), fixture("rfc2231_filename.eml")}).code, 0);

    const std::string text = dump(dir);
    const Json doc = parse_line(text);
    EXPECT_EQ(at(doc, ("/flags/" + lunch + "/read").c_str()), true);
    EXPECT_EQ(at(doc, ("/flags/" + lunch + "/starred").c_str()), false);
    EXPECT_EQ(at(doc, ("/flags/" + lunch + "/folder").c_str()), "inbox");
    EXPECT_EQ(at(doc, ("/flags/" + lunch + "/labels").c_str()), Json::parse(R"(["work"])"));
    EXPECT_EQ(at(doc, ("/messages/" + lunch).c_str()), Json::parse(R"({"present":true})"));
    EXPECT_EQ(at(doc, ("/messages/" + report).c_str()), Json::parse(R"({"present":false,"purged":true})"));
    EXPECT_EQ(at(doc, "/folders"), Json::parse(R"({"f1":"Projects"})"));
    EXPECT_EQ(at(doc, "/draft/subject"), "Hi");
    // The dump holds the draft's attachments as the string "[]", not as an array.
    EXPECT_EQ(at(doc, "/draft/attachments"), "[]");
    // Keys in byte order at every level.
    std::vector<std::string> top;
    // items() yields keys in the dump's order, which must be byte order.
    for (const auto& item : doc.items()) top.push_back(item.key());
    EXPECT_EQ(top, (std::vector<std::string>{"draft", "flags", "folders", "messages"}));
}

TEST(MailboxCli, MalformedPayloadsChangeNothing) {
    TempDir tmp;
    const std::string dir = tmp.dir();
    ASSERT_EQ(run_cli({"mailbox", dir, "seed", fixture("alternative.eml")}).code, 0);
    const std::string id = id_of("<lunch-2@example.com>");
    const std::string before = dump(dir);

    std::string many_ids = R"({"SetRead":{"ids":[)";
    // Short ids keep the argument within the kernel's limit for one argument.
    for (int i = 0; i < 10'001; ++i) many_ids += std::string(i ? "," : "") + "\"a\"";
    many_ids += R"(],"read":true}})";
    // 200 levels of nesting at the top; the next payload nests 40 levels under ids.
    std::string deep = std::string(200, '[') + std::string(200, ']');
    std::string deep_in_ids = R"({"SetRead":{"ids":)" + std::string(40, '[') + std::string(40, ']') + R"(,"read":true}})";

    const std::vector<std::string> payloads = {
        R"({"SetRead":{"ids":")" + id + R"(","read":true}})",                 // ids not an array
        R"({"SetRead":{"ids":[")" + id + R"("],"read":"true"}})",             // read not a boolean
        R"({"SetRead":{"ids":[1],"read":true}})",                              // id not a string
        R"({"Move":{"ids":[")" + id + R"("]}})",                              // missing folder
        R"({"SetStarred":{"starred":true}})",                                  // missing ids
        R"({"Archive":{"ids":[")" + id + R"("]}})",                           // unknown variant
        R"("Purge")",                                                          // fields missing
        R"({"DiscardDraft":null})",                                            // unit variant as object
        R"({"SaveDraft":{"to":"","cc":"","bcc":"","subject":"","body":"x"}})",  // missing attachments
        R"({"SetRead":{"ids":[")" + id + R"("],"read":true,"read":false}})",  // duplicate key
        R"({"SetRead":{"ids":[")" + id + R"("],"read":true}} x)",             // trailing bytes
        R"({"SetRead":{"ids":[")" + id + R"("],"read":true}, "Purge":{"ids":[]}})",  // two variants
        "{\"AddLabel\":{\"ids\":[\"" + id + "\"],\"label\":\"\xff\xfe\"}}",    // invalid UTF-8
        "{\"AddLabel\":{\"ids\":[\"" + id + "\"],\"label\":\"\xed\xa0\x80\"}}", // encoded surrogate
        many_ids,                                                              // huge array
        deep,                                                                  // deep nesting
        deep_in_ids,
        "",
        "null",
        "[]",
        "not json",
    };
    for (const std::string& payload : payloads) {
        // Each payload is decoded in-process first: it must be rejected, and the CLI must report
        // the very same error text while exiting 0. Messages are cut to 120 bytes because of the
        // huge payloads.
        const auto expected = mail::actions::decode_mail_action(payload);
        ASSERT_FALSE(expected.ok()) << payload.substr(0, 120);
        const CliRun r = run_cli({"mailbox", dir, "apply", payload});
        ASSERT_EQ(r.code, 0) << r.err;
        const Json result = parse_line(r.out);
        EXPECT_EQ(result["ok"], false) << payload.substr(0, 120);
        EXPECT_EQ(result["error"], expected.error()) << payload.substr(0, 120);
        EXPECT_FALSE(expected.error().empty());
    }
    // After all the rejected payloads, the document dumps byte for byte as before.
    EXPECT_EQ(dump(dir), before);
}

TEST(MailboxCli, UnusableArguments) {
    TempDir tmp;
    const std::string dir = tmp.dir();
    const std::vector<std::vector<std::string>> cases = {
        {"mailbox"},
        {"mailbox", dir},
        {"mailbox", "", "dump"},
        {"mailbox", dir, "apply"},
        {"mailbox", dir, "apply", "\"DiscardDraft\"", "\"DiscardDraft\""},
        {"mailbox", dir, "dump", "extra"},
        {"mailbox", dir, "seed"},
        {"mailbox", dir, "frobnicate"},
    };
    // Every case must exit 2, print the usage text on stderr and write nothing on stdout.
    for (const auto& args : cases) {
        const CliRun r = run_cli(args);
        EXPECT_EQ(r.code, 2) << args.size();
        EXPECT_NE(r.err.find("usage: zelk-mail-cli mailbox"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // None of the rejected argument lists created the mailbox folder.
    EXPECT_FALSE(fs::exists(dir));

    // A file that cannot be read, or is no message, seeds nothing.
    for (const std::string& file : {fixture("missing.eml"), fixture("garbage.bin")}) {
        // A valid file precedes the bad one, and the whole seed still fails with exit 1. The dump
        // below then shows the valid message was not stored either.
        const CliRun r = run_cli({"mailbox", dir, "seed", fixture("alternative.eml"), file});
        EXPECT_EQ(r.code, 1) << file;
        EXPECT_EQ(parse_line(r.out)["ok"], false) << file;
    }
    EXPECT_EQ(dump(dir), "{}\n");
}

// Applies numbered CreateFolder actions in a loop of CLI runs, SIGKILLs the
// whole loop while one run has the document open, and checks that every
// action reported ok is in the document, round after round.
TEST(MailboxCli, ActionsReportedOkSurviveKill) {
    TempDir tmp;
    const std::string dir = tmp.dir();
    // The log lives beside the mailbox folder, not inside it.
    const std::string log = (tmp.path() / "applied.log").string();
    ASSERT_EQ(run_cli({"mailbox", dir, "seed", fixture("alternative.eml")}).code, 0);

    const auto count_lines = [&] {
        std::ifstream in(log);
        std::size_t n = 0;
        for (std::string l; std::getline(in, l);) ++n;
        return n;
    };
    // The document file whose open descriptors mark a run in the middle of a change.
    const fs::path file = fs::path(dir) / "mailbox.sqlite";
    // next is the first folder number a round applies. previous_ok is the ok count of the last
    // round. killed_holding counts kills that met a run with the file open.
    int next = 1, previous_ok = 0, killed_holding = 0;
    for (int round = 0; round < 4; ++round) {
        const std::size_t lines_before = count_lines();
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child becomes leader of its own process group so kill(-pid) reaches the shell and
        // its CLI run. The parent also calls setpgid so the group exists even if it kills before
        // the child's own call.
        if (pid == 0) {
            ::setpgid(0, 0);
            // After -c, $0, $1 and $2 are the binary, the folder and the log. Each run appends "i
            // output", for example "7 {"ok":true}", and i then counts up.
            const std::string script =
                "i=" + std::to_string(next) +
                "; while :; do "
                "out=$(\"$0\" mailbox \"$1\" apply \"{\\\"CreateFolder\\\":{\\\"id\\\":\\\"f$i\\\",\\\"name\\\":\\\"Folder $i\\\"}}\"); "
                "echo \"$i $out\" >> \"$2\"; i=$((i+1)); done";
            ::execl("/bin/sh", "sh", "-c", script.c_str(), kCli.c_str(), dir.c_str(), log.c_str(),
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::setpgid(pid, pid);
        // Let some runs complete, then kill at a moment that varies by round.
        const auto wait_until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // Wait up to 20 seconds for at least 15 new log lines this round.
        while (std::chrono::steady_clock::now() < wait_until && count_lines() < lines_before + 15)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Wait for a run that holds the document, then kill a little later
        // each round so the kill meets different moments of the change.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool holding = false;
        // Spins for up to 5 seconds until some process in the group has the document open; holding
        // records whether one was seen.
        while (!(holding = group_holds_file(pid, file)) && std::chrono::steady_clock::now() < give_up) {
        }
        // The extra delay is 0, 2, 4 and 6 ms across rounds 0 to 3.
        std::this_thread::sleep_for(std::chrono::microseconds(2000 * round));
        ASSERT_EQ(::kill(-pid, SIGKILL), 0);
        killed_holding += holding ? 1 : 0;
        int status = 0;
        ::waitpid(pid, &status, 0);

        // The killed run may still be going away; its lock goes with it.
        CliRun dumped;
        // Up to 200 dump attempts 20 ms apart, about 4 seconds, while the killed run's lock is
        // released.
        for (int attempt = 0; attempt < 200; ++attempt) {
            dumped = run_cli({"mailbox", dir, "dump"});
            if (dumped.code == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(dumped.code, 0) << dumped.err;
        const Json doc = parse_line(dumped.out);

        std::ifstream in(log);
        int reported_ok = 0, highest = 0;
        // The log accumulates across rounds, so every action ever reported ok is checked against
        // the current document.
        for (std::string line; std::getline(in, line);) {
            const auto space = line.find(' ');
            ASSERT_NE(space, std::string::npos) << line;
            // highest covers every logged number, ok or not.
            const int i = std::stoi(line.substr(0, space));
            highest = std::max(highest, i);
            if (line.substr(space + 1) != R"({"ok":true})") continue;
            ++reported_ok;
            EXPECT_EQ(at(doc, ("/folders/f" + std::to_string(i)).c_str()), "Folder " + std::to_string(i))
                << "round " << round << ", action " << i;
        }
        // Each round must add at least 15 ok actions to the previous total.
        EXPECT_GE(reported_ok, previous_ok + 15) << "round " << round;
        previous_ok = reported_ok;
        // Nothing beyond the action that was running when the kill came.
        EXPECT_LE(doc["folders"].size(), static_cast<std::size_t>(highest + 1));
        // The seeded message is untouched by the kills.
        EXPECT_EQ(at(doc, ("/messages/" + id_of("<lunch-2@example.com>") + "/present").c_str()), true);
        // With highest 40, f41 may have been committed without a log line, so the next round
        // starts at 42 and never reuses 41.
        next = highest + 2;  // skip the number that may have been cut short
    }
    // At least one of the four kills must have landed while a run held the document open.
    EXPECT_GT(killed_holding, 0) << "no kill met a run holding the document";
}

}  // namespace
