// Small process and file helpers for tests that start real peers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "lib/base/temp_dir.h"

namespace integration {

// A fresh directory under TMPDIR (or /tmp), removed with its contents when
// the object goes away. Mode 0755 so that unprivileged server processes
// can reach what is placed inside.
class TempDir {
public:
    static lib::Result<TempDir> create(const std::string& prefix = "zelk-test");
    const std::string& path() const { return path_; }
    // Gives up ownership: the directory stays; its path is returned.
    std::string release();

private:
    TempDir() = default;
    lib::TempDir dir_;
    std::string path_;
};

// Runs argv[0] (looked up on PATH, then in /usr/sbin and /sbin), waits, and
// gives its standard output and error together; a non-zero exit is an error
// carrying that output.
lib::Result<std::string> run_program(const std::vector<std::string>& argv);

// Where the program would be found as in run_program, or "" if nowhere.
std::string find_program(const std::string& name);

// A loopback TCP port that was free a moment ago.
std::uint16_t free_loopback_port();

// Whether something accepts TCP connections on 127.0.0.1:port.
bool port_accepts(std::uint16_t port);

// What a shell command printed (standard output and error together) and its
// exit status (-1 when it could not start or did not exit normally).
struct ShellOutcome {
    int code = -1;
    std::string out;
};
ShellOutcome run_shell(const std::string& command);
// `text` as one single-quoted shell word.
std::string shell_quote(const std::string& text);

lib::Status write_file(const std::string& path, const std::string& content, unsigned mode = 0644);
lib::Result<std::string> read_file(const std::string& path);

}  // namespace integration
