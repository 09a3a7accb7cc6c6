/*
 * Runs the default GLib main context until a condition holds or a time limit passes.
 */
#include "runtime/ui/util/pump.h"

#include <glib.h>

namespace runtime::ui {

bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The empty 10 ms timer wakes the blocking iteration below, so done() and the deadline are
    // rechecked at least that often.
    const guint tick = g_timeout_add(10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok;
}

}  // namespace runtime::ui
