// The network watch hears the desktop's monitor: a change that leaves the
// network available calls back, one that leaves it unavailable does not,
// and a watch that is gone hears nothing.
#include "runtime/ui/portal/network_watch.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace {

using runtime::ui::portal::NetworkWatch;

TEST(NetworkWatch, CallsBackWhenTheNetworkIsAvailableAgain) {
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    ASSERT_NE(monitor, nullptr);
    int calls = 0;
    {
        NetworkWatch watch([&] { ++calls; });
        struct Case {
            gboolean available;
            int calls_after;
        };
        const Case cases[] = {{FALSE, 0}, {TRUE, 1}, {FALSE, 1}, {TRUE, 2}, {TRUE, 3}};
        for (const Case& c : cases) {
            g_signal_emit_by_name(monitor, "network-changed", c.available);
            EXPECT_EQ(calls, c.calls_after) << "after a change to " << (c.available ? "available" : "unavailable");
        }
    }
    g_signal_emit_by_name(monitor, "network-changed", TRUE);
    EXPECT_EQ(calls, 3);
}

}  // namespace
