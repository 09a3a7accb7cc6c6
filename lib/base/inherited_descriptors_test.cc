// A started program inherits only standard input, output and error and what
// is handed to it, whichever way it is started, once the rule is installed;
// before, a descriptor opened without close-on-exec leaked into it.
#include "lib/base/inherited_descriptors.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

extern char** environ;

namespace {

// The descriptors a started shell sees, started the given way with `handed`
// mapped onto descriptor 7.
std::set<int> seen_by_child(bool by_fork, int handed) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    const char* argv[] = {"/bin/sh", "-c", "ls /proc/self/fd", nullptr};
    pid_t pid = -1;
    if (by_fork) {
        pid = ::fork();
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::dup2(handed, 7);
            ::execv(argv[0], const_cast<char**>(argv));
            ::_exit(127);
        }
    } else {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, handed, 7);
        ::posix_spawnp(&pid, "sh", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    std::set<int> fds;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (!line.empty()) fds.insert(std::stoi(line));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return fds;
}

TEST(InheritedDescriptors, OnlyStandardAndHandedDescriptorsReachAStartedProgram) {
    // As a library would open them: inheritable. Numbered above what the
    // listing program opens itself.
    int made[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, made), 0);
    const int pair[2] = {::fcntl(made[0], F_DUPFD, 40), ::fcntl(made[1], F_DUPFD, 40)};
    ::close(made[0]);
    ::close(made[1]);
    ASSERT_GE(pair[0], 40);
    ASSERT_GE(pair[1], 40);
    const int handed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(handed, 0);

    // Without the rule the pair leaks into the program.
    EXPECT_TRUE(seen_by_child(false, handed).count(pair[0]));

    lib::pass_only_handed_descriptors();
    for (bool by_fork : {false, true}) {
        SCOPED_TRACE(by_fork ? "fork" : "posix_spawnp");
        const std::set<int> fds = seen_by_child(by_fork, handed);
        EXPECT_FALSE(fds.count(pair[0]));
        EXPECT_FALSE(fds.count(pair[1]));
        EXPECT_TRUE(fds.count(7));  // handed over
        EXPECT_TRUE(fds.count(0) && fds.count(1) && fds.count(2));
    }
    // This process keeps using its descriptors.
    EXPECT_EQ(::write(pair[0], "x", 1), 1);
    char c = 0;
    EXPECT_EQ(::read(pair[1], &c, 1), 1);
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(handed);
}

}  // namespace
