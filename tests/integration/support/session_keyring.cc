/*
 * Runs a private dbus-daemon and, when asked, a gnome-keyring-daemon attached to it. start checks
 * both programs, makes a temporary directory and forks the bus daemon. It reads the bus address
 * from a pipe the daemon prints to. start_keyring forks the keyring with its environment pointed
 * at that bus and at directories inside the temporary one. It writes the login password to the
 * keyring's standard input, then polls the bus until org.freedesktop.secrets has an owner, the
 * child exits or 10 s pass. end stops either child, and the destructor stops the keyring before
 * the bus.
 */
#include "tests/integration/support/session_keyring.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace integration {
namespace {

// Sends SIGTERM, then checks 50 times at 20 ms intervals (about 1 s) before SIGKILL and a blocking
// wait. Setting pid to -1 makes a second call, such as stop_keyring followed by the destructor, do
// nothing.
void end(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
}

bool name_has_owner(const std::string& address, const char* name) {
    // Opens a new client connection on every call; if connecting fails, the name counts as
    // unowned.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus == nullptr) return false;
    // The call has a 1000 ms timeout; a failed call leaves owned FALSE.
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    // The connection is closed and released on every call, so polling leaves no connections open.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return owned;
}

}  // namespace

std::optional<std::string> SessionKeyring::unavailable_reason() {
    for (const char* p : {"dbus-daemon", "gnome-keyring-daemon"}) {
        // Reports the first program that find_program cannot locate.
        if (find_program(p).empty()) return std::string(p) + " is not installed";
    }
    return std::nullopt;
}

lib::Result<std::unique_ptr<SessionKeyring>> SessionKeyring::start() {
    if (auto why = unavailable_reason()) return lib::err(*why);
    auto dir = TempDir::create("zelk-keyring");
    if (!dir) return dir.take_error();
    std::unique_ptr<SessionKeyring> s(new SessionKeyring());
    s->dir_ = std::make_unique<TempDir>(std::move(*dir));
    int out[2];
    // No O_CLOEXEC here: the daemon must keep out[1] open across exec to print into it, and its
    // number is passed on the command line, so descriptor 5 gives "--print-address=5".
    if (::pipe(out) != 0) return lib::err("pipe: " + std::string(std::strerror(errno)));
    const std::string program = find_program("dbus-daemon");
    const std::string print = "--print-address=" + std::to_string(out[1]);
    pid_t pid = ::fork();
    if (pid < 0) return lib::err("fork: " + std::string(std::strerror(errno)));
    if (pid == 0) {
        ::close(out[0]);
        ::execl(program.c_str(), program.c_str(), "--session", "--nofork", print.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    // Recorded before the address is read, so if reading fails the destructor still ends the
    // daemon.
    s->bus_pid_ = pid;
    // Read one byte at a time up to the first newline; if the daemon exits first, read returns 0
    // and an empty line becomes an error.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.empty()) return lib::err("dbus-daemon printed no address");
    s->address_ = line;
    return s;
}

lib::Status SessionKeyring::start_keyring() {
    // When a keyring is already running, the call succeeds without starting a second one.
    if (keyring_pid_ > 0) return {};
    // Both directories are made with mode 0700; mkdir errors are ignored, so an existing directory
    // is reused.
    const std::string home = dir_->path() + "/home";
    const std::string runtime = dir_->path() + "/run";
    ::mkdir(home.c_str(), 0700);
    ::mkdir(runtime.c_str(), 0700);
    int in[2];
    if (::pipe(in) != 0) return lib::err("pipe: " + std::string(std::strerror(errno)));
    const std::string program = find_program("gnome-keyring-daemon");
    pid_t pid = ::fork();
    if (pid < 0) return lib::err("fork: " + std::string(std::strerror(errno)));
    // The child moves the pipe's read end to standard input and sets its environment after the
    // fork, so the test process's own environment is left unchanged.
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::close(in[0]);
        ::close(in[1]);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::execl(program.c_str(), program.c_str(), "--foreground", "--components=secrets", "--unlock", nullptr);
        ::_exit(127);
    }
    ::close(in[0]);
    // The login keyring's password on standard input, created with it.
    const char password[] = "test-login";
    (void)!::write(in[1], password, sizeof password - 1);
    ::close(in[1]);
    // Set before waiting, so a timeout still leaves the daemon for stop_keyring or the destructor
    // to end.
    keyring_pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (name_has_owner(address_, "org.freedesktop.secrets")) return {};
        int status = 0;
        // A child that has exited is reaped here, and clearing the pid keeps end from signalling a
        // pid that no longer belongs to it.
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            keyring_pid_ = -1;
            return lib::err("gnome-keyring-daemon ended");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lib::err("gnome-keyring-daemon did not take its name within 10 s");
}

void SessionKeyring::stop_keyring() { end(keyring_pid_); }

// The keyring is ended first, while the bus it uses is still running.
SessionKeyring::~SessionKeyring() {
    end(keyring_pid_);
    end(bus_pid_);
}

}  // namespace integration
