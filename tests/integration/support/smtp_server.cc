/*
 * Starts a Python SMTP server script (built on aiosmtpd) as a child process for tests and reads
 * back what it recorded. launch writes the user and token lists into a temporary directory and
 * picks a port. It turns the options into command-line flags and forks the script with pipes on
 * its standard input and output and standard error sent to a log file. It then waits for a "READY"
 * line. The destructor closes the script's standard input, waits for it to exit or kills its
 * process group, and removes the directory. messages and auth_attempts parse the JSON-lines record
 * files again on each call.
 */
#include "tests/integration/support/smtp_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "lib/crypto/base64.h"
#include "tests/integration/support/pki.h"
#include "tests/integration/support/process.h"

namespace integration {
namespace {

// One fixed interpreter path, used both for the availability check and for the launch.
const char kPython[] = "/usr/bin/python3";

// One tab-separated line per pair, so {"u", "p"} becomes "u\tp\n".
std::string pairs_text(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::string out;
    for (const auto& [a, b] : pairs) out += a + "\t" + b + "\n";
    return out;
}

// A missing file gives an empty list; blank lines and lines that fail to parse are skipped,
// because parse without exceptions returns a discarded value.
std::vector<nlohmann::json> json_lines(const std::string& path) {
    std::vector<nlohmann::json> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

}  // namespace

std::optional<std::string> SmtpServer::unavailable_reason() {
    if (::access(kPython, X_OK) != 0) return std::string("no /usr/bin/python3");
    // Importing the module is the check; on failure the message carries the interpreter's output.
    auto r = run_program({kPython, "-c", "import aiosmtpd"});
    if (!r) return "python3-aiosmtpd is not installed: " + r.error();
    return std::nullopt;
}

lib::Result<std::unique_ptr<SmtpServer>> SmtpServer::start(SmtpServerOptions options) {
    std::unique_ptr<SmtpServer> server(new SmtpServer());
    // The object exists before launch, so on a failed launch its destructor still stops any child
    // and removes the directory.
    if (auto st = server->launch(options); !st) return st.take_error();
    return server;
}

lib::Status SmtpServer::launch(const SmtpServerOptions& options) {
    auto pki = shared_pki();
    if (!pki) return pki.take_error();
    auto dir = TempDir::create("zelk-smtp");
    if (!dir) return dir.take_error();
    // The directory is taken out of TempDir, so removing it is left to this class's destructor;
    // dir_ is set from here on, even if a later step fails.
    dir_ = dir->release();
    // Credential files are written with mode 0600.
    if (auto w = write_file(dir_ + "/users", pairs_text(options.users), 0600); !w) return w;
    if (auto w = write_file(dir_ + "/tokens", pairs_text(options.tokens), 0600); !w) return w;
    // Port 0 means pick one through free_loopback_port.
    port_ = options.port != 0 ? options.port : free_loopback_port();

    // Unlisted enum values fall back to starttls.
    const char* security = "starttls";
    switch (options.security) {
    case SmtpSecurity::ImplicitTls: security = "implicit"; break;
    case SmtpSecurity::StartTls: security = "starttls"; break;
    case SmtpSecurity::Plain: security = "plain"; break;
    case SmtpSecurity::Silent: security = "silent"; break;
    }
    const char* mechanisms = "PLAIN,LOGIN";
    if (options.mechanisms == SmtpPasswordMechanisms::PlainOnly) mechanisms = "PLAIN";
    if (options.mechanisms == SmtpPasswordMechanisms::LoginOnly) mechanisms = "LOGIN";
    if (options.mechanisms == SmtpPasswordMechanisms::None) mechanisms = "NONE";

    // The script writes received messages to the --record file; auth_attempts reads a file next to
    // it with ".auth" added.
    std::vector<std::string> args = {kPython,  ZELK_SMTP_SERVER_SCRIPT, "--port", std::to_string(port_),
                                     "--security", security, "--cert", pki->server_cert, "--key", pki->server_key,
                                     "--mechanisms", mechanisms, "--users", dir_ + "/users",
                                     "--record", dir_ + "/received.jsonl"};
    if (!options.tokens.empty()) {
        args.push_back("--tokens");
        args.push_back(dir_ + "/tokens");
    }

    // All four ends are O_CLOEXEC; in the child only the copies made by dup2 onto 0 and 1 survive
    // exec.
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
        return lib::err("pipe: " + std::string(std::strerror(errno)));
    std::string err_path = dir_ + "/stderr.log";
    std::vector<char*> argv;
    // data() gives the non-const char* that execv needs; args lives until after the fork.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) return lib::err("fork: " + std::string(std::strerror(errno)));
    // The child gets its own process group so the destructor can kill the group with -pid_.
    // PR_SET_PDEATHSIG sends SIGTERM if the parent dies, and the getppid check covers a parent
    // that died before prctl ran.
    if (pid == 0) {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() == 1) ::_exit(1);
        ::dup2(in_pipe[0], 0);
        ::dup2(out_pipe[1], 1);
        // If the log cannot be opened, standard error stays inherited.
        int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (err >= 0) ::dup2(err, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    pid_ = pid;
    // Kept open for the server's lifetime; the destructor closes it to stop the script.
    stdin_fd_ = in_pipe[1];

    // Wait for "READY <port>".
    std::string line;
    // Overall limit of 15 s, checked in 100 ms polls. End of stream stops the wait, and the first
    // complete line must start with "READY " or startup fails.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    bool ready = false;
    while (!ready && std::chrono::steady_clock::now() < deadline) {
        pollfd p{out_pipe[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[256];
        ssize_t n = ::read(out_pipe[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<std::size_t>(n));
        // rfind with position 0 is a prefix test.
        if (line.find('\n') != std::string::npos) ready = line.rfind("READY ", 0) == 0;
        if (line.find('\n') != std::string::npos && !ready) break;
    }
    ::close(out_pipe[0]);
    // The error carries what the script printed and its standard error log.
    if (!ready) return lib::err("the fake SMTP server did not start: " + line + log());
    // setenv changes the whole test process and is not undone when the server is destroyed.
    if (options.trust_ca) ::setenv("SSL_CERT_FILE", pki->ca_cert.c_str(), 1);
    return lib::ok_status();
}

SmtpServer::~SmtpServer() {
    if (stdin_fd_ >= 0) ::close(stdin_fd_);  // the script stops when its stdin closes
    if (pid_ > 0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        int status = 0;
        // waitpid returns 0 while the child runs. After 5 s, polled every 10 ms, the whole process
        // group is killed and the child reaped.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(-pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!dir_.empty()) {
        std::error_code ec;
        // The error_code overload keeps remove_all from throwing in a destructor.
        std::filesystem::remove_all(dir_, ec);
    }
}

// Rereads the record file on every call, so the result shows everything received so far. Missing
// keys fall back to defaults, and data stays empty when the base64 does not decode.
std::vector<SmtpReceived> SmtpServer::messages() const {
    std::vector<SmtpReceived> out;
    for (const auto& j : json_lines(dir_ + "/received.jsonl")) {
        SmtpReceived r;
        r.mail_from = j.value("mail_from", "");
        for (const auto& t : j.value("rcpt_tos", nlohmann::json::array())) r.rcpt_tos.push_back(t.get<std::string>());
        auto bytes = lib::crypto::base64_decode(j.value("data_b64", ""));
        if (bytes) r.data.assign(bytes->begin(), bytes->end());
        r.login = j.value("login", "");
        r.mechanism = j.value("mechanism", "");
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<SmtpAuthAttempt> SmtpServer::auth_attempts() const {
    std::vector<SmtpAuthAttempt> out;
    // Reads the ".auth" record file; each line gives mechanism, login and whether the attempt
    // succeeded, with "", "" and false for missing keys.
    for (const auto& j : json_lines(dir_ + "/received.jsonl.auth"))
        out.push_back({j.value("mechanism", ""), j.value("login", ""), j.value("ok", false)});
    return out;
}

// Empty when the log cannot be read.
std::string SmtpServer::log() const {
    auto text = read_file(dir_ + "/stderr.log");
    return text ? *text : std::string();
}

}  // namespace integration
