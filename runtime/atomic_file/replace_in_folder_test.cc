// Replacing a chosen file: links and non-files are refused wherever they sit,
// the folder is never created or followed, failures and kills leave the old
// file (or none) and never a part of the new one.
#include "runtime/atomic_file/replace_in_folder.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using runtime::atomic_file::replace_in_folder;
using runtime::atomic_file::ReplaceFault;

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Names in the folder other than the ones given.
std::vector<std::string> others(const fs::path& dir, const std::vector<std::string>& known) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string n = e.path().filename().string();
        if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
    }
    return out;
}

TEST(ReplaceInFolder, WritesNewAndReplacesRegularFiles) {
    lib::ScratchDir dir;
    const fs::path target = dir.path() / "report.pdf";
    ASSERT_TRUE(replace_in_folder(target, std::string_view("first")).ok());
    EXPECT_EQ(read(target), "first");
    ::chmod(target.c_str(), 0640);
    const auto r = replace_in_folder(target, std::string_view("second, longer"));
    ASSERT_TRUE(r.ok()) << r.detail;
    EXPECT_EQ(read(target), "second, longer");
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced file keeps its permission bits";
    // None at all included.
    ::chmod(target.c_str(), 0);
    ASSERT_TRUE(replace_in_folder(target, std::string_view("third")).ok());
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0u) << "a file without permission bits stays without";
    ::chmod(target.c_str(), 0600);
    EXPECT_EQ(read(target), "third");
    EXPECT_EQ(others(dir.path(), {"report.pdf"}), std::vector<std::string>{});
    // Empty content and a relative path inside the working folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(dir.path());
    EXPECT_TRUE(replace_in_folder("relative.txt", std::string_view("")).ok());
    fs::current_path(cwd);
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "relative.txt"));
}

TEST(ReplaceInFolder, RefusesLinksDirectoriesAndMissingFolders) {
    lib::ScratchDir dir;
    const fs::path real = dir.path() / "real";
    fs::create_directory(real);
    put(real / "victim", "keep me");
    fs::create_symlink(real / "victim", dir.path() / "link-to-file");
    fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
    fs::create_symlink(real, dir.path() / "link-to-folder");
    fs::create_directory(dir.path() / "a-folder");
    put(dir.path() / "plain-file", "x");
    ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);

    struct Case {
        std::string name;
        fs::path target;
        ReplaceFault fault;
    };
    const std::vector<Case> cases = {
        {"link to a regular file", dir.path() / "link-to-file", ReplaceFault::destination_is_link},
        {"dangling link", dir.path() / "dangling", ReplaceFault::destination_is_link},
        {"existing directory", dir.path() / "a-folder", ReplaceFault::destination_not_regular},
        {"pipe", dir.path() / "fifo", ReplaceFault::destination_not_regular},
        {"folder is a link", dir.path() / "link-to-folder" / "new", ReplaceFault::folder_not_directory},
        {"folder is a link, file exists", dir.path() / "link-to-folder" / "victim", ReplaceFault::folder_not_directory},
        {"folder is a file", dir.path() / "plain-file" / "new", ReplaceFault::folder_not_directory},
        // Spellings that name the link's target rather than the link.
        {"folder is a link spelled link/.", dir.path() / "link-to-folder" / "." / "victim",
         ReplaceFault::folder_not_directory},
        {"folder is a link spelled link//", fs::path(dir.path().string() + "/link-to-folder//victim"),
         ReplaceFault::folder_not_directory},
        {"climbing back through a link", dir.path() / "link-to-folder" / ".." / "real" / "victim",
         ReplaceFault::folder_not_directory},
        {"climbing into a link", dir.path() / "real" / ".." / "link-to-folder" / "victim",
         ReplaceFault::folder_not_directory},
        {"folder missing", dir.path() / "missing" / "new", ReplaceFault::inspect_folder},
        {"root", fs::path("/"), ReplaceFault::no_parent},
        {"dot-dot", dir.path() / "..", ReplaceFault::no_parent},
        {"empty", fs::path(), ReplaceFault::no_parent},
    };
    for (const Case& c : cases) {
        const auto r = replace_in_folder(c.target, std::string_view("evil"));
        EXPECT_EQ(r.fault, c.fault) << c.name << ": " << r.detail;
    }
    EXPECT_EQ(read(real / "victim"), "keep me");
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    EXPECT_TRUE(fs::is_directory(dir.path() / "a-folder"));
    EXPECT_EQ(others(real, {"victim"}), std::vector<std::string>{});
    EXPECT_EQ(others(dir.path(), {"real", "link-to-file", "dangling", "link-to-folder", "a-folder", "plain-file",
                                  "fifo"}),
              std::vector<std::string>{});
}

// Runs `body` in a child process and returns its exit status.
template <class F>
int in_child(F body) {
    const pid_t pid = ::fork();
    if (pid == 0) _exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

TEST(ReplaceInFolder, ReadOnlyFolderFailsAndLeavesTheOldFile) {
    lib::ScratchDir dir;
    const fs::path folder = dir.path() / "ro";
    fs::create_directory(folder);
    put(folder / "f", "old");
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(folder.c_str(), 0555);
    // Root ignores permission bits: the writer then runs as nobody.
    const int code = in_child([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 90;
        const auto r = replace_in_folder(folder / "f", std::string_view("new"));
        if (r.fault != ReplaceFault::write) return 91;
        return r.detail == "Permission denied" ? 0 : 92;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read(folder / "f"), "old");
    EXPECT_EQ(others(folder, {"f"}), std::vector<std::string>{});
    ::chmod(folder.c_str(), 0755);
}

// A write that runs out of room (here: the file size limit, which fails the
// write the way a full disk does) removes its temporary file.
TEST(ReplaceInFolder, FailedWriteLeavesTheOldFileAndNoTemporary) {
    lib::ScratchDir dir;
    const fs::path target = dir.path() / "big.bin";
    put(target, "old content");
    const int code = in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit lim{1 << 20, 1 << 20};
        if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 90;
        const std::string big(4 << 20, 'n');
        const auto r = replace_in_folder(target, std::string_view(big));
        return r.fault == ReplaceFault::write && r.detail == "File too large" ? 0 : 91;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(read(target), "old content");
    EXPECT_EQ(others(dir.path(), {"big.bin"}), std::vector<std::string>{});
}

// Kills a writer at many moments: the destination always holds the old bytes
// or all of the new ones (or, for a first save, nothing at all).
TEST(ReplaceInFolder, KilledWriterLeavesOldOrNewNeverPart) {
    lib::ScratchDir dir;
    const std::string fresh(8 << 20, 'N');
    int saw_old = 0, saw_new = 0, saw_none = 0;
    // Kills spread over the first 60 ms; should no writer have finished by
    // then (a loaded machine), later rounds wait longer, up to seconds.
    for (int round = 0; round < 24 || (saw_new == 0 && round < 36); ++round) {
        const fs::path target = dir.path() / ("t" + std::to_string(round % 2));
        const bool first_save = round % 4 < 2;
        std::error_code ec;
        fs::remove(target, ec);
        if (!first_save) put(target, "old");
        const pid_t pid = ::fork();
        if (pid == 0) {
            const auto r = replace_in_folder(target, std::string_view(fresh));
            _exit(r.ok() ? 0 : 1);
        }
        const auto wait = round < 24 ? std::chrono::microseconds(round * 2500)
                                     : std::chrono::microseconds(60'000) * (1 << std::min(round - 24, 7));
        std::this_thread::sleep_for(wait);
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!fs::exists(target)) {
            EXPECT_TRUE(first_save) << round;
            ++saw_none;
            continue;
        }
        const std::string now = read(target);
        if (now == "old") {
            EXPECT_FALSE(first_save);
            ++saw_old;
        } else {
            EXPECT_EQ(now.size(), fresh.size()) << "round " << round;
            EXPECT_TRUE(now == fresh) << "round " << round;
            ++saw_new;
        }
    }
    // The rounds span a kill before, during and after the write.
    EXPECT_GT(saw_old + saw_none, 0);
    EXPECT_GT(saw_new, 0);
}

}  // namespace
