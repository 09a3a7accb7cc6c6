/*
 * Process and file helpers for integration tests. They wrap a temporary directory, look up and run
 * programs with their output captured, probe loopback ports, read and write files, run shell
 * commands through popen and quote shell words.
 */
#include "tests/integration/support/process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/loopback.h"

namespace integration {

lib::Result<TempDir> TempDir::create(const std::string& prefix) {
    // The directory name is prefix plus "-", created with mode 0755.
    lib::Result<lib::TempDir> made = lib::TempDir::create(prefix + "-", 0755);
    if (!made) return made.take_error();
    TempDir d;
    // The path is copied before the value is moved out, since the move leaves made empty.
    d.path_ = made->str();
    d.dir_ = std::move(made).value();
    return d;
}

std::string TempDir::release() {
    dir_.release();
    return path_;
}

std::string find_program(const std::string& name) {
    // A name containing '/' is checked as given with no PATH search, and yields "" unless it is
    // executable.
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
    std::string dirs = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The fixed directories are searched after PATH. Example: with PATH="/opt/bin", "ip" tries
    // /opt/bin/ip and then /usr/sbin/ip and so on; empty entries are skipped.
    dirs += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::stringstream ss(dirs);
    std::string dir;
    while (std::getline(ss, dir, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

lib::Result<std::string> run_program(const std::vector<std::string>& argv) {
    if (argv.empty()) return lib::err("no program to run");
    std::string path = find_program(argv[0]);
    if (path.empty()) return lib::err(argv[0] + " is not installed");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return lib::err("pipe: " + std::string(std::strerror(errno)));
    std::vector<char*> args;
    // execv takes non-const pointers; the strings belong to the caller's argv, which outlives the
    // fork.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return lib::err("fork: " + std::string(std::strerror(errno)));
    // The pipe is O_CLOEXEC, but the copies made by dup2 are not, so only descriptors 0, 1 and 2
    // reach the program. If exec fails, exit code 127 is reported as a failure.
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        ::execv(path.c_str(), args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    // The write end was closed just above; while this process still held it, the read below would
    // never see end of stream. All output is read before waitpid, so a child that fills the pipe
    // cannot block.
    std::string out;
    char buf[4096];
    while (true) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0) {
            out.append(buf, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // The number shown is the raw waitpid status, so an exit code of 1 appears as 256.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return lib::err(argv[0] + " failed (status " + std::to_string(status) + "): " + out);
    return out;
}

std::uint16_t free_loopback_port() { return test_support::closed_loopback_port(); }

// True only if connect succeeds; the connection is closed at once.
bool port_accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// open applies mode only when it creates the file, and filtered by umask; fchmod sets exactly
// mode, so writing 0600 over an existing 0644 file also tightens it.
lib::Status write_file(const std::string& path, const std::string& content, unsigned mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return lib::err("cannot write " + path + ": " + std::strerror(errno));
    ::fchmod(fd, mode);
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return lib::err("cannot write " + path + ": " + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return lib::ok_status();
}

lib::Result<std::string> read_file(const std::string& path) {
    // Binary mode, so the bytes come back unchanged.
    std::ifstream in(path, std::ios::binary);
    if (!in) return lib::err("cannot read " + path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

ShellOutcome run_shell(const std::string& command) {
    ShellOutcome r;
    // "2>&1" merges standard error into the captured output. If popen fails, code stays -1 and out
    // stays empty.
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int status = ::pclose(p);
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Each quote becomes '\'' inside the single-quoted word, so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}  // namespace integration
