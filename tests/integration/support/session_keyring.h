// A session bus of the test's own (dbus-daemon) and, on demand, a GNOME
// keyring daemon on it with an unlocked login keyring, both under a
// temporary folder and ended with the object. Programs reach them through
// the environment assignment of bus_env().
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "lib/base/result.h"
#include "tests/integration/support/process.h"

namespace integration {

class SessionKeyring {
public:
    // Why the test cannot run here (a program is missing), or nothing.
    static std::optional<std::string> unavailable_reason();
    // Starts the bus only.
    static lib::Result<std::unique_ptr<SessionKeyring>> start();
    ~SessionKeyring();

    // "DBUS_SESSION_BUS_ADDRESS=…"
    std::string bus_env() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_; }
    const std::string& address() const { return address_; }
    // Starts gnome-keyring-daemon (secrets only) and waits until it owns
    // org.freedesktop.secrets on the bus.
    lib::Status start_keyring();
    void stop_keyring();

private:
    SessionKeyring() = default;
    std::unique_ptr<TempDir> dir_;
    std::string address_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
};

}  // namespace integration
