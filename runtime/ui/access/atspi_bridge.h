// The window's accessibility tree on the desktop's AT-SPI bus, so screen
// readers and automation read and drive it.
//
// The bridge asks the session bus for the accessibility bus's address, opens
// a private connection to it, serves the application object at
// /org/a11y/atspi/accessible/root and one object per node below it, and
// embeds itself in the registry. All of this is asynchronous: start() and
// publish() never wait for the bus. Without a bus the bridge stays quiet and
// publish() only keeps the tree.
//
// Nodes serve Accessible and Component; nodes with an identifier Action
// ("activate", and "focus" for text fields); nodes with a value Text (and
// Value when the value is a number). Each node keeps its object path across
// updates (see PublishedTree); changes go out as the usual events, removed
// nodes a client has seen as "defunct".
//
// Actions never run inside the bus call: the host's invoke callback runs
// from the main loop afterwards. Runs on the thread of the default GLib main
// context (the window thread).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "runtime/ui/core/app.h"
#include "runtime/ui/util/a11y.h"

namespace runtime::ui::access {

struct BridgeStats {
    // Duration of the last publish() that found a change, and its node count.
    double last_publish_us = 0;
    std::size_t nodes = 0;
    bool connected = false;
    bool embedded = false;
};

class AtspiBridge {
public:
    struct Host {
        // The application's name on the bus (the desktop lists it so).
        std::string application_name;
        // Invokes a control by identifier; called from the main loop.
        std::function<void(const std::string& identifier, const ControlAction& action)> invoke;
        // Screen position of window coordinate (0, 0), when the platform
        // knows it (X11); window coordinates stand in otherwise.
        std::function<std::optional<Point>()> screen_origin;
    };

    // Starts connecting; never blocks.
    static std::unique_ptr<AtspiBridge> start(Host host);
    virtual ~AtspiBridge() = default;

    // The window's title and size and the application's tree as it is now.
    // Cheap when nothing changed.
    virtual void publish(const std::string& title, Size size, std::optional<a11y::AccessNode> tree) = 0;
    // The window became active or inactive.
    virtual void set_active(bool active) = 0;
    virtual BridgeStats stats() const = 0;
};

}  // namespace runtime::ui::access
