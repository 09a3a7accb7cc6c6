// The table of entry points that the separately loaded WebKit module hands
// the program. The program itself never links WebKit: the module (built from
// webkit_engine.cc and webkit_module.cc) is loaded the first time a web view
// needs the WebKit engine, so a window that shows no web page pays nothing
// for it. Include only from the loader and the module (this header pulls in
// GTK).
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "runtime/ui/web/host.h"
#include "runtime/ui/web/web_view.h"

namespace runtime::ui::web {

// Raised whenever the table changes shape; the loader refuses a module whose
// version differs.
inline constexpr int kWebKitModuleVersion = 1;

struct WebKitModule {
    int version = 0;
    std::unique_ptr<WebEngine> (*create_engine)() = nullptr;
    void (*begin_frame)() = nullptr;
    std::vector<host::Placement> (*placements)() = nullptr;
    bool (*child_position)(GtkWidget* child, GdkRectangle* out) = nullptr;
    void (*sync_overlay)(GtkOverlay* overlay) = nullptr;
    void (*snapshot)(GtkWidget* web_view, void (*done)(GdkTexture* texture, void* data), void* data) = nullptr;
};

// The one symbol the module exports.
inline constexpr const char* kWebKitModuleEntry = "zelk_ui_webkit_module";
using WebKitModuleEntry = const WebKitModule* (*)();

}  // namespace runtime::ui::web
