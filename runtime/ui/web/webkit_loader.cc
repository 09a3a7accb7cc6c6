// The program's side of the WebKit engine: create_webkit_engine() loads the
// WebKit module on first use (from the program's own folder, else from where
// the build put it) and the hosting helpers forward to it once it is loaded.
// Before that no web view can exist, so they have nothing to do. A module
// that cannot be loaded is reported once; web views then fall back to the
// engine that displays nothing.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "lib/base/log.h"
#include "runtime/ui/web/webkit_engine.h"
#include "runtime/ui/web/webkit_module.h"

namespace runtime::ui {

namespace {

constexpr const char* kModuleFile = "libzelk_ui_webkit.so";

struct Loaded {
    bool tried = false;
    const web::WebKitModule* module = nullptr;
};

Loaded& loaded() {
    static Loaded l;
    return l;
}

std::string own_folder() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

const web::WebKitModule* try_open(const std::string& path, std::string& why) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* e = dlerror();
        why = e != nullptr ? e : "cannot be opened";
        return nullptr;
    }
    auto entry = reinterpret_cast<web::WebKitModuleEntry>(dlsym(handle, web::kWebKitModuleEntry));
    const web::WebKitModule* m = entry != nullptr ? entry() : nullptr;
    if (m == nullptr || m->version != web::kWebKitModuleVersion) {
        why = path + " is not a matching web engine module";
        dlclose(handle);
        return nullptr;
    }
    // Kept loaded for the life of the program: its engines and widgets may
    // outlive any one caller.
    return m;
}

// The module, loading it on the first call. Window thread only.
const web::WebKitModule* module() {
    Loaded& l = loaded();
    if (l.tried) return l.module;
    l.tried = true;
    std::string why;
    std::vector<std::string> candidates;
    if (const std::string folder = own_folder(); !folder.empty()) candidates.push_back(folder + "/" + kModuleFile);
#ifdef ZELK_UI_WEBKIT_MODULE
    candidates.emplace_back(ZELK_UI_WEBKIT_MODULE);
#endif
    for (const std::string& path : candidates) {
        if (access(path.c_str(), R_OK) != 0) {
            if (why.empty()) why = path + " is missing";
            continue;
        }
        l.module = try_open(path, why);
        if (l.module != nullptr) return l.module;
    }
    lib::log::warn("the web engine could not be loaded; pages show as text", {{"error", why}});
    return nullptr;
}

// The module when something has loaded it already; never loads it.
const web::WebKitModule* module_if_loaded() { return loaded().module; }

}  // namespace

std::unique_ptr<WebEngine> create_webkit_engine() {
    const web::WebKitModule* m = module();
    return m != nullptr ? m->create_engine() : nullptr;
}

std::function<std::unique_ptr<WebEngine>()> webkit_engine_factory() {
    return [] { return create_webkit_engine(); };
}

namespace web::host {

void begin_frame() {
    if (const WebKitModule* m = module_if_loaded()) m->begin_frame();
}

std::vector<Placement> placements() {
    const WebKitModule* m = module_if_loaded();
    return m != nullptr ? m->placements() : std::vector<Placement>{};
}

bool child_position(GtkWidget* child, GdkRectangle* out) {
    const WebKitModule* m = module_if_loaded();
    return m != nullptr && m->child_position(child, out);
}

void sync_overlay(GtkOverlay* overlay) {
    if (const WebKitModule* m = module_if_loaded()) m->sync_overlay(overlay);
}

void snapshot(GtkWidget* web_view, std::function<void(GdkTexture*)> done) {
    const WebKitModule* m = module_if_loaded();
    if (m == nullptr) {
        done(nullptr);
        return;
    }
    auto* held = new std::function<void(GdkTexture*)>(std::move(done));
    m->snapshot(
        web_view,
        [](GdkTexture* texture, void* p) {
            std::unique_ptr<std::function<void(GdkTexture*)>> f(static_cast<std::function<void(GdkTexture*)>*>(p));
            (*f)(texture);
        },
        held);
}

}  // namespace web::host

}  // namespace runtime::ui
