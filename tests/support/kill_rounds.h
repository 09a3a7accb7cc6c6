// Starting a writer process and killing it with SIGKILL at a chosen moment,
// for crash tests (header-only; test code only).
//
// The child is started with its standard output on a pipe. It writes
// "opened" on a line of its own once its file is open, then one line
// "<number> <text>" for each change it has committed. The round lets it run
// for `run_for` (counted from its "opened" line when `after_open`, else from
// its start), kills it and gives back the committed changes it reported.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

struct KillRound {
    std::map<std::int64_t, std::string> acked;  // change number -> the text reported with it
    int status = 0;                              // the wait status of the killed child
    bool opened = false;                         // the child reported its file open
};

inline KillRound run_and_kill(const std::string& child, std::vector<std::string> args,
                              std::chrono::microseconds run_for, bool after_open) {
    KillRound round;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return round;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string program = child;
    std::vector<char*> argv{program.data()};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        ADD_FAILURE() << "could not start " << child;
        return round;
    }

    std::string out;
    char buf[4096];
    using clock = std::chrono::steady_clock;
    // Slow starts (sanitizer builds) get up to ten seconds to open.
    auto deadline = after_open ? clock::now() + std::chrono::seconds(10) : clock::now() + run_for;
    bool opened = !after_open, eof = false;
    // Drain the pipe while the child runs so that it never blocks on output.
    while (!eof) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - clock::now());
        if (left.count() < 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>((left.count() + 999) / 1000)) <= 0) continue;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            eof = true;
        } else {
            out.append(buf, static_cast<std::size_t>(n));
        }
        if (!opened && out.find("opened\n") != std::string::npos) {
            opened = true;
            deadline = clock::now() + run_for;
        }
    }
    round.opened = opened;
    kill(pid, SIGKILL);
    waitpid(pid, &round.status, 0);
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);

    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        auto space = line.find(' ');
        if (space == std::string::npos) continue;
        round.acked[std::stoll(line.substr(0, space))] = line.substr(space + 1);
    }
    return round;
}

// Whether the child ended by the kill rather than by itself.
inline bool killed_by_the_round(const KillRound& round) {
    return WIFSIGNALED(round.status) && WTERMSIG(round.status) == SIGKILL;
}

}  // namespace test_support
