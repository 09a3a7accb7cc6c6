/*
 * Adapts GIO's default network monitor to a plain callback: the constructor takes a reference on
 * the monitor and connects "network-changed" with the Impl as user data. The handler passes on
 * only changes that leave the network available.
 */
#include "runtime/ui/portal/network_watch.h"

#include <gio/gio.h>

namespace runtime::ui::portal {

struct NetworkWatch::Impl {
    std::function<void()> available;
    GNetworkMonitor* monitor = nullptr;
    gulong handler = 0;

    static void on_changed(GNetworkMonitor*, gboolean is_available, gpointer self) {
        auto* impl = static_cast<Impl*>(self);
        if (is_available && impl->available) impl->available();
    }
};

NetworkWatch::NetworkWatch(std::function<void()> available) : impl_(std::make_unique<Impl>()) {
    impl_->available = std::move(available);
    impl_->monitor = g_network_monitor_get_default();
    if (impl_->monitor != nullptr) {
        // g_network_monitor_get_default hands out a borrowed reference; this one keeps the monitor
        // alive for the watch's lifetime.
        g_object_ref(impl_->monitor);
        impl_->handler =
            g_signal_connect(impl_->monitor, "network-changed", G_CALLBACK(&Impl::on_changed), impl_.get());
    }
}

NetworkWatch::~NetworkWatch() {
    if (impl_->monitor == nullptr) return;
    // Disconnecting before impl_ is freed stops later signals from reaching a dead Impl.
    if (impl_->handler != 0) g_signal_handler_disconnect(impl_->monitor, impl_->handler);
    g_object_unref(impl_->monitor);
}

}  // namespace runtime::ui::portal
