/*
 * Lets the mail program act as a read-only viewer for one message file named on its command line.
 * run_open_file_if_asked parses the arguments and returns to its caller when no file is asked for;
 * otherwise it ends the process with std::exit, with status 2 for bad arguments and otherwise the
 * status of run_open_file. run_open_file loads and parses the file, then either writes a PNG of
 * the message (--screenshot) or launches a window. A file that cannot be loaded brings up the
 * error window instead, unless a screenshot was asked for. parse_open_request makes two passes:
 * the first only decides whether this is an open request, the second builds and checks it.
 */
#include "app/open_file.h"

#include <cairo.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "app/message_file_app.h"
#include "app/message_file_error.h"
#include "runtime/ui/core/canvas.h"
#include "runtime/ui/host/launch.h"
#include "runtime/ui/util/pump.h"
#include "runtime/ui/web/host.h"
#include "runtime/ui/web/web_view.h"
#include "runtime/ui/web/webkit_engine.h"
#include "state/raw_message.h"

namespace mail::app {
namespace {

using runtime::ui::pump_until;

// Files over 64 MiB are refused while being read, before any parsing.
constexpr std::size_t kMaxMessageFileBytes = 64u << 20;
// Size of the viewer window and of every screenshot.
constexpr int kWidth = 900;
constexpr int kHeight = 760;
constexpr std::string_view kViewerAppId = "app.zelk.mail.message";

// The launcher's options that take a value: a word after one is its value.
const std::set<std::string> kValueOptions = {"--scene", "--screenshot", "--text-scale", "--access-tree"};

lib::Result<state::MailMessage> load_message(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return lib::err("cannot read " + path);
    std::string bytes;
    char buffer[65536];
    // read fails on a short last chunk, but gcount still holds that chunk's byte count, so the
    // loop appends it before stopping; a file of 70000 bytes is read as 65536 then 4464.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
        // Checked after each chunk, so at most one chunk past the limit is held before the file is
        // refused.
        if (bytes.size() > kMaxMessageFileBytes) return lib::err(path + ": message too large");
    }
    // bad() separates a real read error from the end of file that also ends the loop.
    if (in.bad()) return lib::err("cannot read " + path);
    auto parsed = state::parse_raw_message(bytes);
    if (!parsed) return lib::err(path + ": " + parsed.error());
    // Only the parsed message is kept from parse_raw_message's result.
    return std::move(parsed->message);
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// Renders the app into a fresh kWidth by kHeight ARGB image at scale 1. The Canvas lives in its
// own block so it is destroyed before cairo_destroy releases the context it draws with.
SurfacePtr draw_surface(MessageFileApp& app) {
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight), &cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    {
        runtime::ui::Canvas canvas(cr, 1.0, false);
        app.draw_at(canvas, runtime::ui::Size{kWidth, kHeight});
    }
    cairo_destroy(cr);
    return surface;
}

// The visible part of the web view, painted over `surface` at `where`.
bool paint_web_snapshot(GtkWidget* widget, const runtime::ui::WebViewport& where, cairo_surface_t* surface) {
    // Filled in by the snapshot callback. pump_until runs the event loop until done or until 10
    // seconds pass; on a timeout texture stays null and false is returned.
    struct Shot {
        GdkTexture* texture = nullptr;
        bool done = false;
    } shot;
    runtime::ui::web::host::snapshot(widget, [&shot](GdkTexture* texture) {
        shot.texture = texture;
        shot.done = true;
    });
    pump_until([&] { return shot.done; }, std::chrono::seconds(10));
    if (!shot.texture) return false;
    const int w = gdk_texture_get_width(shot.texture), h = gdk_texture_get_height(shot.texture);
    SurfacePtr page(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h), &cairo_surface_destroy);
    // Cairo needs a flush before its image data is written directly and mark_dirty after, or later
    // drawing may not see the downloaded pixels.
    cairo_surface_flush(page.get());
    gdk_texture_download(shot.texture, cairo_image_surface_get_data(page.get()),
                         static_cast<gsize>(cairo_image_surface_get_stride(page.get())));
    cairo_surface_mark_dirty(page.get());
    g_object_unref(shot.texture);
    cairo_t* cr = cairo_create(surface);
    // The clip keeps the page inside the viewport the app laid out, and the page's top-left corner
    // is placed at the viewport's corner.
    cairo_rectangle(cr, where.x, where.y, where.width, where.height);
    cairo_clip(cr);
    cairo_set_source_surface(cr, page.get(), where.x, where.y);
    cairo_paint(cr);
    cairo_destroy(cr);
    return true;
}

// Returns a process status: 0 on success, or 1 after a message on stderr.
int write_png(cairo_surface_t* surface, const std::string& out, const std::string& program) {
    if (cairo_surface_write_to_png(surface, out.c_str()) != CAIRO_STATUS_SUCCESS) {
        std::fprintf(stderr, "%s: could not write %s\n", program.c_str(), out.c_str());
        return 1;
    }
    return 0;
}

int run_screenshot(const OpenFileRequest& request, state::MailMessage message, const std::string& program) {
    const std::string out = *request.screenshot;
    // FALSE keeps any value already in the environment; these turn off GTK's accessibility support
    // and have GSettings use an in-memory backend instead of stored settings.
    g_setenv("GTK_A11Y", "none", FALSE);
    g_setenv("GSETTINGS_BACKEND", "memory", FALSE);
    if (!gtk_init_check()) {
        // No display: the web view cannot show anything, so the message is
        // rendered as its safe text version.
        MessageFileApp app(std::move(message), request.load_remote_images);
        SurfacePtr surface = draw_surface(app);
        return write_png(surface.get(), out, program);
    }
    // A WebKit engine is installed only on this path, after GTK has found a display.
    runtime::ui::set_web_engine_factory(runtime::ui::webkit_engine_factory());
    auto app = std::make_unique<MessageFileApp>(std::move(message), request.load_remote_images);
    GtkWindow* window = GTK_WINDOW(gtk_window_new());
    gtk_window_set_default_size(window, kWidth, kHeight);
    // The web view is hosted in an overlay above a drawing area, and sync_overlay places it after
    // each frame.
    GtkOverlay* overlay = GTK_OVERLAY(gtk_overlay_new());
    gtk_overlay_set_child(overlay, gtk_drawing_area_new());
    gtk_window_set_child(window, GTK_WIDGET(overlay));
    gtk_window_present(window);

    // One frame: the host's frame begins, the app is drawn and the picture thrown away, then the
    // overlay is synced with the host.
    auto frame = [&] {
        runtime::ui::web::host::begin_frame();
        SurfacePtr ignored = draw_surface(*app);
        runtime::ui::web::host::sync_overlay(overlay);
    };
    frame();
    int status = 0;
    // Only a message with an HTML body waits for the web engine; otherwise the picture is taken at
    // once.
    if (app->message().html_body) {
        // Wait for the engine to say whether it can display and for the
        // document to finish loading.
        bool heard = false;
        // heard requires at least one event from the view first, so a loading() that is still
        // false because nothing has started yet does not end the wait early; the wait gives up
        // after 20 seconds.
        const bool loaded = pump_until(
            [&] {
                if (app->poll()) {
                    heard = true;
                    frame();
                }
                return heard && !app->body().loading();
            },
            std::chrono::seconds(20));
        if (!loaded) {
            std::fprintf(stderr, "%s: the message did not finish loading\n", program.c_str());
            status = 1;
        }
        // Content reaches the screen a little after the load finishes.
        pump_until([&] { if (app->poll()) frame(); return false; }, std::chrono::milliseconds(700));
    }
    if (status == 0) {
        SurfacePtr surface = draw_surface(*app);
        // When the rich body is shown, the web view's pixels are not part of the cairo drawing, so
        // a snapshot of the last placed view is painted over its viewport; no placement or a
        // failed snapshot fails the run.
        if (app->body().state().rich_available) {
            const auto placed = runtime::ui::web::host::placements();
            if (placed.empty() || !paint_web_snapshot(placed.back().widget, placed.back().viewport, surface.get())) {
                std::fprintf(stderr, "%s: could not take a picture of the message\n", program.c_str());
                status = 1;
            }
        }
        if (status == 0) status = write_png(surface.get(), out, program);
    }
    // The app is destroyed before the window, then the loop runs for 50 ms so the pending
    // destruction is processed before returning.
    app.reset();
    gtk_window_destroy(window);
    pump_until([] { return false; }, std::chrono::milliseconds(50));
    return status;
}

int run_window(const OpenFileRequest& request, state::MailMessage message, const std::string& program) {
    using namespace runtime::ui;
    // An empty subject uses state::kNoSubject in the title.
    const std::string title = (message.subject.empty() ? std::string(state::kNoSubject) : message.subject) + " — Mail";
    // The message is held in a shared_ptr so make can build a new app as often as the launcher
    // asks; each app gets its own copy, since MessageFileApp takes the message by value.
    auto shared = std::make_shared<state::MailMessage>(std::move(message));
    const bool remote = request.load_remote_images;
    LaunchConfig config;
    config.application_id = std::string(kViewerAppId);
    auto make = [shared, remote] { return std::unique_ptr<App>(new MessageFileApp(*shared, remote)); };
    config.make_app = make;
    config.make_scene_app = [make](const LaunchContext&) { return make(); };
    config.setup = [title](AppHandle& handle) { handle.set_window_title(title); };
    config.window_size = [](const LaunchContext&) { return Size{kWidth, kHeight}; };
    // No saved state is opened: every launch starts from an empty AppState.
    config.open_state = [](const LaunchContext&) -> lib::Result<AppState> { return AppState{}; };
    config.options.accessibility = true;
    config.options.automation = false;
    // Only --text-scale is passed on to the launcher; the other arguments of this run are not.
    std::vector<std::string> argv = {program};
    if (request.text_scale) {
        argv.push_back("--text-scale");
        argv.push_back(std::to_string(*request.text_scale));
    }
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    run_or_exit(std::move(config), static_cast<int>(argv.size()), raw.data());
}

void run_error_window(const OpenFileRequest& request, const std::string& reason, const std::string& program) {
    using namespace runtime::ui;
    const std::string file = request.file;
    LaunchConfig config;
    config.application_id = std::string(kViewerAppId);
    // Both strings are captured by value, so each app the launcher makes gets the same file name
    // and reason.
    auto make = [file, reason] { return std::unique_ptr<App>(new MessageFileErrorApp(file, reason)); };
    config.make_app = make;
    config.make_scene_app = [make](const LaunchContext&) { return make(); };
    // A temporary MessageFileErrorApp builds the heading, so the title always matches the heading
    // the window draws.
    const std::string title = MessageFileErrorApp(file, reason).heading() + " \u2014 Mail";
    config.setup = [title](AppHandle& handle) { handle.set_window_title(title); };
    config.window_size = [](const LaunchContext&) { return Size{440, 180}; };
    config.open_state = [](const LaunchContext&) -> lib::Result<AppState> { return AppState{}; };
    config.options.accessibility = true;
    config.options.automation = false;
    std::vector<std::string> argv = {program};
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    run_or_exit(std::move(config), static_cast<int>(argv.size()), raw.data());
}

}  // namespace

std::optional<lib::Result<OpenFileRequest>> parse_open_request(const std::vector<std::string>& args) {
    bool open = false;
    // First pass: "--open", or any bare word that is not a mailto: address, marks an open request.
    // The word after a value-taking option is skipped, so "--screenshot out.png" on its own is not
    // taken for a file.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--open") {
            open = true;
        } else if (kValueOptions.count(args[i])) {
            ++i;
        } else if (!args[i].empty() && args[i].front() != '-' && runtime::ui::uri_scheme(args[i]) != "mailto") {
            open = true;
        }
    }
    // nullopt tells the caller to start normally; from here on every argument must be understood
    // or the request is an error.
    if (!open) return std::nullopt;

    OpenFileRequest request;
    bool have_file = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Consumes the next argument as this option's value; a missing or empty one is an error
        // that names what was wanted.
        auto value = [&](const char* what) -> lib::Result<std::string> {
            if (i + 1 >= args.size() || args[i + 1].empty()) return lib::err(a + " needs " + what);
            return args[++i];
        };
        if (a == "--open") {
            auto v = value("a message file");
            if (!v) return lib::Result<OpenFileRequest>(v.take_error());
            if (have_file) return lib::Result<OpenFileRequest>(lib::err("only one message file can be opened"));
            request.file = *v;
            have_file = true;
        } else if (a == "--screenshot") {
            auto v = value("a file name");
            if (!v) return lib::Result<OpenFileRequest>(v.take_error());
            request.screenshot = *v;
        } else if (a == "--text-scale") {
            auto v = value("a number");
            if (!v) return lib::Result<OpenFileRequest>(v.take_error());
            char* end = nullptr;
            const double f = std::strtod(v->c_str(), &end);
            // The whole value must parse and lie from 0.5 to 4, and the negated test also rejects
            // NaN: "2" is accepted, "2x" and "5" are not.
            if (end == v->c_str() || *end != '\0' || !(f >= 0.5 && f <= 4))
                return lib::Result<OpenFileRequest>(lib::err("--text-scale needs a number from 0.5 to 4"));
            request.text_scale = f;
        } else if (a == "--load-remote-images") {
            request.load_remote_images = true;
        } else if (!a.empty() && a.front() != '-') {
            if (have_file) return lib::Result<OpenFileRequest>(lib::err("only one message file can be opened"));
            request.file = a;
            // A file: URI is replaced by its local path; one with a host other than localhost is
            // refused.
            if (runtime::ui::uri_scheme(a) == "file") {
                // The desktop hands files over as file: addresses.
                gchar* host = nullptr;
                gchar* path = g_filename_from_uri(a.c_str(), &host, nullptr);
                const bool local = path != nullptr && (host == nullptr || std::string_view(host) == "localhost");
                if (local) request.file = path;
                g_free(path);
                g_free(host);
                if (!local) return lib::Result<OpenFileRequest>(lib::err("\"" + a + "\" names no local file"));
            }
            have_file = true;
        } else {
            // Every other option lands here, including --scene and --access-tree, which the first
            // pass only skipped over.
            return lib::Result<OpenFileRequest>(lib::err("unknown argument \"" + a + "\" with a message file"));
        }
    }
    if (!have_file) return lib::Result<OpenFileRequest>(lib::err("--open needs a message file"));
    return lib::Result<OpenFileRequest>(std::move(request));
}

int run_open_file(const OpenFileRequest& request, const std::string& program) {
    auto message = load_message(request.file);
    if (!message) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), message.error().c_str());
        // Someone who opened the file from a file manager sees no terminal.
        if (!request.screenshot) run_error_window(request, message.error(), program);
        // Status 1 for a load failure, whether or not the error window was shown.
        return 1;
    }
    if (request.screenshot) return run_screenshot(request, std::move(*message), program);
    return run_window(request, std::move(*message), program);
}

void run_open_file_if_asked(int argc, char** argv) {
    std::vector<std::string> args;
    // A null argv entry becomes an empty string, which the first pass ignores but the second
    // rejects as an unknown argument.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
    auto request = parse_open_request(args);
    if (!request) return;
    // program names the binary in error messages and is the argv[0] handed on to the launcher.
    const std::string program = argc > 0 && argv[0] ? argv[0] : "zelk-mail";
    // An argument error exits with 2; run_open_file's own failures return 1.
    if (!*request) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), request->error().c_str());
        std::exit(2);
    }
    std::exit(run_open_file(**request, program));
}

}  // namespace mail::app
