// Hearing from the desktop that the network is available again: GIO's
// network monitor (NetworkManager, netlink or the portal, whichever the
// desktop has) reports a change after which the network is available. The
// callback runs on the GLib main loop of the thread that made the watch.
#pragma once

#include <functional>
#include <memory>

namespace runtime::ui::portal {

class NetworkWatch {
public:
    // Calls `available` after each reported change that leaves the network
    // available (also a change from one network to another).
    explicit NetworkWatch(std::function<void()> available);
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace runtime::ui::portal
