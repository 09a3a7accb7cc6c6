// The loadable WebKit module: hands the loader the engine and the hosting
// helpers of webkit_engine.cc. Everything here is hidden except the entry.
#include "runtime/ui/web/webkit_module.h"

#include <webkit/webkit.h>

#include "runtime/ui/web/webkit_engine.h"

namespace {

// Takes an asynchronous snapshot of the visible region of a WebKit web view and hands the texture
// to done together with the caller's data. The callback is invoked once. It receives nullptr right
// away when the widget is null or is not a web view, and also when the snapshot finish call fails,
// because that call's error is discarded.
void snapshot_visible(GtkWidget* web_view, void (*done)(GdkTexture*, void*), void* data) {
    if (web_view == nullptr || !WEBKIT_IS_WEB_VIEW(web_view)) {
        done(nullptr, data);
        return;
    }
    // Carries the plain C callback and its data through the async call, because the lambda handed
    // over as the GAsyncReadyCallback cannot capture. It is allocated per call and deleted in the
    // lambda right after done has run.
    struct Pending {
        void (*done)(GdkTexture*, void*);
        void* data;
    };
    webkit_web_view_get_snapshot(
        WEBKIT_WEB_VIEW(web_view), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer p) {
            auto* pending = static_cast<Pending*>(p);
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr);
            pending->done(texture, pending->data);
            delete pending;
        },
        new Pending{done, data});
}

// The table returned to the loader. Its initializers follow the field order of WebKitModule.
// version is the header's constant, so the loader can reject a module built against a table of
// another shape.
const runtime::ui::web::WebKitModule kModule{
    runtime::ui::web::kWebKitModuleVersion,
    &runtime::ui::create_webkit_engine,
    &runtime::ui::web::host::begin_frame,
    &runtime::ui::web::host::placements,
    &runtime::ui::web::host::child_position,
    &runtime::ui::web::host::sync_overlay,
    &snapshot_visible,
};

}  // namespace

// The only symbol made visible from the module. Its name must equal kWebKitModuleEntry, and extern
// "C" keeps it unmangled so it can be found by that string. kModule has static storage, so the
// pointer stays valid while the module stays loaded.
extern "C" __attribute__((visibility("default"))) const runtime::ui::web::WebKitModule* zelk_ui_webkit_module() {
    return &kModule;
}
