// The on-screen window: one GtkApplication, one GtkApplicationWindow holding a
// GtkOverlay whose base child is the drawing area the application paints.
//
// The loop is idle unless something happens: input and wakes schedule one
// update turn (coalesced in an idle source); a timer runs turns every 50 ms
// only while the application says something is pending, otherwise once a
// minute. Drawing happens only after a redraw request.
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>

#include "lib/base/log.h"
#include "runtime/ui/access/atspi_bridge.h"
#include "runtime/ui/access/screen_origin.h"
#include "runtime/ui/core/overlay_host.h"
#include "runtime/ui/host/launch_internal.h"
#include "runtime/ui/host/window_drop.h"
#include "runtime/ui/host/window_print.h"
#include "runtime/ui/util/wake.h"

#ifdef ZELK_UI_HAS_WEB
#include "runtime/ui/web/host.h"
#include "runtime/ui/web/webkit_engine.h"
#endif

namespace runtime::ui::detail {

namespace {

// Interval of the fast timer in milliseconds, used while the application reports
// wants_fast_ticks(). Being below 1000, set_timer schedules it with the millisecond timer.
constexpr guint kFastTickMs = 50;

// GTK_A11Y=none was set by this program (not by the user) for GTK to read.
bool a11y_env_set_here = false;
// Interval of the slow timer, used at start and whenever the application wants no fast ticks.
// set_timer receives 60000 ms and, since that is at least 1000, schedules it in whole seconds.
constexpr guint kSlowTickSeconds = 60;

// Maps GDK modifier bits to the application's flags. Super and Meta both set meta, so either key
// reads the same to the application.
Modifiers modifiers_of(GdkModifierType state) {
    Modifiers m;
    m.shift = (state & GDK_SHIFT_MASK) != 0;
    m.ctrl = (state & GDK_CONTROL_MASK) != 0;
    m.alt = (state & GDK_ALT_MASK) != 0;
    m.meta = (state & (GDK_SUPER_MASK | GDK_META_MASK)) != 0;
    return m;
}

// Names come from the lowercase keyval, so Shift+A reports "a" with shift set rather than "A".
// ISO_Left_Tab, which Shift+Tab produces, folds to "Tab", and keypad and ISO Enter fold to
// "Return". A keyval with no name yields an empty string.
std::string key_name(guint keyval) {
    const guint lower = gdk_keyval_to_lower(keyval);
    const char* name = gdk_keyval_name(lower);
    std::string n = name != nullptr ? name : "";
    if (n == "ISO_Left_Tab") return "Tab";
    if (n == "KP_Enter" || n == "ISO_Enter") return "Return";
    return n;
}

class Window;

// Coalesced, thread-safe request for an update turn: the first wake queues
// one idle callback on the window thread; later wakes before it runs add
// nothing.
struct WakeTarget : Waker::Target, std::enable_shared_from_this<WakeTarget> {
    // Set by the first wake and cleared by the idle callback just before its turn. Using exchange
    // means only one of several racing threads queues a callback.
    std::atomic<bool> pending{false};
    // Cleared by shutdown. Wakes after that are dropped, and any callback already queued skips its
    // turn.
    std::atomic<bool> alive{true};
    Window* window = nullptr;  // read on the window thread only
    void wake() override;
};

// Clipboard on the default display. Reads are asynchronous and may finish after the window is
// gone, so each read carries the shared alive_ flag, which detach clears.
class GtkClipboardBridge : public Clipboard {
public:
    explicit GtkClipboardBridge(Window* w) : window_(w) {}
    void set_text(std::string text) override;
    void request_text(std::function<void(std::optional<std::string>)> done) override;
    void detach() { alive_->store(false); }

private:
    Window* window_;
    // Shared with every read still in flight. It can outlive the bridge, so a late callback can
    // still test it.
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

class Window final : public Context, public AppHandle, public OverlayHost {
public:
    // The wake target points back at this window. shutdown clears that pointer, so a target that
    // outlives the window runs no turn.
    Window(LaunchConfig& config, LaunchContext lc, AppState state)
        : config_(config), lc_(std::move(lc)), state_(std::move(state)), clipboard_(this) {
        wake_ = std::make_shared<WakeTarget>();
        wake_->window = this;
    }
    ~Window() override { shutdown(); }

    bool build(GtkApplication* gapp);
    void present() { gtk_window_present(window_); }
    // Ignored once closed, before the application exists, or for an empty list. Otherwise the
    // addresses go to the application, followed by a redraw and a scheduled turn.
    void open_uris(const std::vector<std::string>& uris) {
        if (closed_ || !app_ || uris.empty()) return;
        app_->open_uris(*this, uris);
        request_redraw();
        after_hook();
    }

    // Context
    Size window_size() const override { return size_; }
    double text_scale() const override { return text_scale_; }
    // Reports 1.0 until build has created the drawing area.
    double device_scale() const override {
        return area_ != nullptr ? gtk_widget_get_scale_factor(GTK_WIDGET(area_)) : 1.0;
    }
    bool headless() const override { return false; }
    const LaunchContext& launch() const override { return lc_; }
    Clipboard& clipboard() override { return clipboard_; }
    // Every Waker handed out shares the one target, so wakes from all of them coalesce into one
    // pending turn.
    Waker waker() override { return Waker(wake_); }
    void update_after(std::chrono::milliseconds delay) override;
    void set_window_title(std::string title) override {
        title_ = std::move(title);
        if (window_ != nullptr) gtk_window_set_title(window_, title_.c_str());
    }
    // Tells the input method where the caret is. Width and height are raised to at least 1, so a
    // zero-width caret still gives a rectangle. For example, left 10.7, top 20.2, width 0 and
    // height 14.9 become x 10, y 20, 1 wide and 14 high.
    void set_ime_cursor(const Rect& r) override {
        if (im_ == nullptr) return;
        GdkRectangle g{static_cast<int>(r.left), static_cast<int>(r.top), std::max(1, static_cast<int>(r.width())),
                       std::max(1, static_cast<int>(r.height()))};
        gtk_im_context_set_cursor_location(im_, &g);
    }
    // Takes the same close-request path as the user closing the window, so on_close runs the
    // application's closing hook.
    void quit() override {
        if (window_ != nullptr) gtk_window_close(window_);
    }
    OverlayHost* overlay_host() override { return this; }
    bool window_active() const override { return window_ != nullptr && gtk_window_is_active(window_); }
    // Sent through the default GApplication under the caller's id. withdraw_notice can then remove
    // it by that id. Activating it fires the "notice-activated" action registered in
    // install_actions, with the id as its string target. Nothing is sent when there is no default
    // application.
    void send_notice(const std::string& id, const DesktopNotice& notice) override {
        GApplication* gapp = g_application_get_default();
        if (gapp == nullptr) return;
        GNotification* note = g_notification_new(notice.title.c_str());
        if (!notice.body.empty()) g_notification_set_body(note, notice.body.c_str());
        g_notification_set_default_action_and_target(note, "app.notice-activated", "s", id.c_str());
        g_application_send_notification(gapp, id.c_str(), note);
        g_object_unref(note);
    }
    void withdraw_notice(const std::string& id) override {
        if (GApplication* gapp = g_application_get_default()) g_application_withdraw_notification(gapp, id.c_str());
    }
    // Without a window, printing returns an error status. Otherwise WindowPrinter is handed the
    // window.
    lib::Status print(const PrintDocument& doc) override {
        if (window_ == nullptr) return lib::err("Printing is unavailable");
        return printer_.print(window_, doc);
    }
    AppState& state() override { return state_; }
    ActionRegistry& actions() override { return registry_; }

    // AppHandle
    ActionRegistry& action_registry_mut() override { return registry_; }
    // Dereferences app_, so it is only valid between a successful build and shutdown.
    App& app() override { return *app_; }

    // OverlayHost
    GtkWindow* window() override { return window_; }
    GtkOverlay* overlay() override { return overlay_; }
    // Registers an overlay child with a function that gives its rectangle. on_child_position calls
    // that function during allocation, and relayout hides the child while the rectangle is empty.
    // Null children, and calls made before build, are ignored.
    void add_child(GtkWidget* child, std::function<Rect()> place) override {
        if (child == nullptr || overlay_ == nullptr) return;
        children_[child] = std::move(place);
        gtk_overlay_add_overlay(overlay_, child);
        relayout();
    }
    // Only children registered through add_child are taken off the overlay. Any other widget is
    // left alone.
    void remove_child(GtkWidget* child) override {
        if (children_.erase(child) == 0) return;
        gtk_overlay_remove_overlay(overlay_, child);
    }
    // Runs each placement function once to show or hide its child, then asks the overlay to
    // reallocate. Reallocation calls on_child_position, which runs the functions again for the
    // actual rectangles. A child with no function gets an empty rectangle and stays hidden.
    void relayout() override {
        for (auto& [w, place] : children_) {
            const Rect r = place ? place() : Rect{};
            gtk_widget_set_visible(w, !r.empty());
        }
        if (overlay_ != nullptr) gtk_widget_queue_allocate(GTK_WIDGET(overlay_));
    }

    // schedule_turn queues at most one pending turn through the wake target. run_turn performs a
    // turn immediately.
    void schedule_turn();
    void run_turn();
    void after_hook();
    void shutdown();
    // Hands the application's accessibility tree to the bridge.
    void publish_access();

private:
    static void on_draw(GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer self);
    static void on_resize(GtkDrawingArea*, int w, int h, gpointer self);
    static gboolean on_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer self);
    static void on_commit(GtkIMContext*, const char* text, gpointer self);
    static void on_preedit(GtkIMContext* im, gpointer self);
    static void on_destroy(GtkWidget*, gpointer self);
    static void on_press(GtkGestureClick* g, int n, double x, double y, gpointer self);
    static gboolean on_raw_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer self);
    static void on_motion(GtkEventControllerMotion* c, double x, double y, gpointer self);
    static void on_leave(GtkEventControllerMotion*, gpointer self);
    static gboolean on_scroll(GtkEventControllerScroll* c, double dx, double dy, gpointer self);
    static void on_focus_in(GtkEventControllerFocus*, gpointer self);
    static void on_focus_out(GtkEventControllerFocus*, gpointer self);
    static gboolean on_close(GtkWindow*, gpointer self);
    static gboolean on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer self);
    static void on_dpi_changed(GObject*, GParamSpec*, gpointer self);
    static void on_scale_changed(GObject*, GParamSpec*, gpointer self);
    static gboolean on_timer(gpointer self);
    static gboolean on_delayed_turn(gpointer self);
    static gboolean on_frame_tick(GtkWidget*, GdkFrameClock*, gpointer self);
    static gboolean on_sync_overlay(gpointer self);
    static void on_active_changed(GObject*, GParamSpec*, gpointer self);

    void update_text_scale();
    void set_timer(guint interval_ms);
    void install_actions(GtkApplication* gapp);
    void start_access();
    PointerEvent pointer_event(GtkGesture* g, double x, double y, int clicks);

    // Held by reference, so the caller's LaunchConfig must outlive the window. run_window keeps it
    // for the whole main loop.
    LaunchConfig& config_;
    LaunchContext lc_;
    AppState state_;
    GtkClipboardBridge clipboard_;
    ActionRegistry registry_;
    // Also held by every Waker and by queued idle callbacks, so it may outlive this window.
    std::shared_ptr<WakeTarget> wake_;
    // Created in build and reset in shutdown after the bridge. Every handler tests it, because it
    // is null after shutdown or a failed build.
    std::unique_ptr<App> app_;
    std::unique_ptr<access::AtspiBridge> access_;
    std::string title_;
    GtkWindow* window_ = nullptr;
    GtkOverlay* overlay_ = nullptr;
    GtkDrawingArea* area_ = nullptr;
    GtkIMContext* im_ = nullptr;
    Size size_;
    Point last_pointer_;
    double text_scale_ = 1.0;
    // GLib source ids of the repeating timer and of the single delayed turn. Zero means none, and
    // shutdown removes any that are still set.
    guint timer_id_ = 0;
    guint delayed_turn_id_ = 0;
    // When the pending delayed turn is due. update_after compares against it to keep only the
    // earliest request.
    std::chrono::steady_clock::time_point delayed_due_{};
    // Interval of the current timer, so set_timer can leave an unchanged timer running.
    guint timer_interval_ = 0;
    // Id of the frame tick callback while a next frame is wanted. At most one exists at a time.
    guint frame_tick_ = 0;
    // Ids of one-shot idles queued by on_draw. Each idle clears its own id when it runs.
    guint overlay_idle_ = 0;
    guint access_idle_ = 0;
    // Set in build from the accessibility option. The first draw clears it when queueing the
    // bridge start, so the bridge is started at most once.
    bool access_wanted_ = false;
    // Handler on the shared GtkSettings object, which outlives this window, so shutdown
    // disconnects it.
    gulong dpi_handler_ = 0;
    // Set once, by shutdown, and never cleared. Nearly every callback tests it first.
    bool closed_ = false;
    // Files dropped on the drawing area go to the application (window_drop.h).
    FileDropHandler drop_handler_;
    WindowPrinter printer_;
    // Overlay children placed by this window, keyed by widget, each with its placement function.
    std::map<GtkWidget*, std::function<Rect()>> children_;
};

// May run on any thread. The first wake since the last turn queues an idle callback on the default
// main context; later wakes stop at the pending check.
void WakeTarget::wake() {
    if (!alive.load()) return;
    if (pending.exchange(true)) return;
    // A heap-held shared_ptr keeps the target alive while the idle source exists, even after the
    // window has dropped its own reference. The destroy notify deletes it when the source goes.
    auto* hold = new std::shared_ptr<WakeTarget>(shared_from_this());
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            auto& target = *static_cast<std::shared_ptr<WakeTarget>*>(p);
            // Cleared before the turn, so a wake raised during the turn queues a new callback
            // instead of being lost.
            target->pending.store(false);
            // window is read here on the window thread, where shutdown also clears it. A target
            // that outlives its window therefore skips the turn.
            if (target->alive.load() && target->window != nullptr) target->window->run_turn();
            return G_SOURCE_REMOVE;
        },
        hold, [](gpointer p) { delete static_cast<std::shared_ptr<WakeTarget>*>(p); });
}

// ---- Clipboard ----

struct ClipboardRead {
    // Carries the callback, the bridge's alive flag and the window through one asynchronous read.
    std::function<void(std::optional<std::string>)> done;
    std::shared_ptr<std::atomic<bool>> alive;
    Window* window;
};

// Puts the text on the display's clipboard. Does nothing when there is no default display.
void GtkClipboardBridge::set_text(std::string text) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return;
    gdk_clipboard_set_text(gdk_display_get_clipboard(display), text.c_str());
}

// Without a display, done gets nullopt immediately. Otherwise the read finishes later on the main
// loop, and done receives the text, or nullopt on failure. If the bridge was detached in the
// meantime, done is not called.
void GtkClipboardBridge::request_text(std::function<void(std::optional<std::string>)> done) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) {
        done(std::nullopt);
        return;
    }
    // From here on the record is owned by the callback, which moves it into a unique_ptr so it is
    // freed on every path.
    auto* read = new ClipboardRead{std::move(done), alive_, window_};
    gdk_clipboard_read_text_async(
        gdk_display_get_clipboard(display), nullptr,
        [](GObject* source, GAsyncResult* res, gpointer p) {
            std::unique_ptr<ClipboardRead> r(static_cast<ClipboardRead*>(p));
            GError* error = nullptr;
            char* text = gdk_clipboard_read_text_finish(GDK_CLIPBOARD(source), res, &error);
            std::optional<std::string> value;
            // A failed read leaves value empty. The error is freed here and not reported.
            if (text != nullptr) value = std::string(text);
            g_free(text);
            if (error != nullptr) g_error_free(error);
            // Tested after the text and error are freed, so nothing leaks. Once the bridge is
            // detached, neither done nor the window is touched.
            if (!r->alive->load()) return;
            r->done(std::move(value));
            // The application may act on the text inside done, so a redraw and a turn follow, as
            // for any input.
            r->window->request_redraw();
            r->window->after_hook();
        },
        read);
}

// ---- Window ----

bool Window::build(GtkApplication* gapp) {
    // Background work (image loads, pickers) wakes this window; web views
    // made from here on (the application's own included) render with WebKit.
    Waker waker(wake_);
    // The lambda copies a Waker, which shares the target, so background work can hold it past the
    // window's life. shutdown replaces it with an empty function.
    set_background_wake([waker] { waker.wake(); });
#ifdef ZELK_UI_HAS_WEB
    set_web_engine_factory(webkit_engine_factory());
#endif
    std::unique_ptr<App> app;
    // A scene start uses the scene factory when one is set. In every other case the plain factory
    // is used. If neither yields an application, build fails and ensure_window records the
    // failure.
    if (lc_.scene_start() && config_.make_scene_app) app = config_.make_scene_app(lc_);
    else if (config_.make_app) app = config_.make_app();
    if (!app) {
        lib::log::error("the program built no application");
        return false;
    }
    app_ = std::move(app);

    window_ = GTK_WINDOW(gtk_application_window_new(gapp));
    // The title starts as the application id until set_window_title replaces it.
    title_ = config_.application_id;
    gtk_window_set_title(window_, title_.c_str());
    // initial_size chooses the first size from the config and the launch context. The first resize
    // reports this size; on_resize and on_draw later replace it with the real allocation.
    size_ = initial_size(config_, lc_);
    gtk_window_set_default_size(window_, static_cast<int>(size_.width), static_cast<int>(size_.height));

    overlay_ = GTK_OVERLAY(gtk_overlay_new());
    area_ = GTK_DRAWING_AREA(gtk_drawing_area_new());
    GtkWidget* area = GTK_WIDGET(area_);
    // The area fills the overlay and forms the base that overlay children are placed on.
    gtk_widget_set_hexpand(area, TRUE);
    gtk_widget_set_vexpand(area, TRUE);
    // Focusable, so key events and the input method reach the area's controllers.
    gtk_widget_set_focusable(area, TRUE);
    gtk_widget_set_can_focus(area, TRUE);
    gtk_overlay_set_child(overlay_, area);
    gtk_window_set_child(window_, GTK_WIDGET(overlay_));
    if (a11y_env_set_here) {
        // GTK reads GTK_A11Y once, when a widget first asks for its
        // accessibility context (this update does). The variable is then
        // taken back, so programs started from here (a browser for signing
        // in) keep their own accessibility.
        gtk_accessible_update_property(GTK_ACCESSIBLE(area), GTK_ACCESSIBLE_PROPERTY_LABEL, title_.c_str(), -1);
        g_unsetenv("GTK_A11Y");
        a11y_env_set_here = false;
    }
    // Draw, resize, child placement, close and destroy all call back with this window as user
    // data.
    gtk_drawing_area_set_draw_func(area_, &Window::on_draw, this, nullptr);
    g_signal_connect(area_, "resize", G_CALLBACK(&Window::on_resize), this);
    g_signal_connect(overlay_, "get-child-position", G_CALLBACK(&Window::on_child_position), this);
    g_signal_connect(window_, "close-request", G_CALLBACK(&Window::on_close), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(&Window::on_destroy), this);
    g_signal_connect(area_, "notify::scale-factor", G_CALLBACK(&Window::on_scale_changed), this);

    // The multicontext is unreffed in shutdown, after its client widget has been cleared.
    im_ = gtk_im_multicontext_new();
    gtk_im_context_set_client_widget(im_, area);
    g_signal_connect(im_, "commit", G_CALLBACK(&Window::on_commit), this);
    g_signal_connect(im_, "preedit-changed", G_CALLBACK(&Window::on_preedit), this);
    // Both preedit changes and the end of composition go to on_preedit, so the application also
    // learns when composition stops.
    g_signal_connect(im_, "preedit-end", G_CALLBACK(&Window::on_preedit), this);
    GtkEventController* keys = gtk_event_controller_key_new();
    // Through this controller, key presses are offered to the input method first. Keys it does not
    // consume reach on_key.
    gtk_event_controller_key_set_im_context(GTK_EVENT_CONTROLLER_KEY(keys), im_);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(&Window::on_key), this);
    gtk_widget_add_controller(area, keys);

    GtkGesture* click = gtk_gesture_click_new();
    // Button 0 makes the gesture answer every mouse button. pointer_event then maps buttons 1, 2
    // and 3.
    gtk_gesture_single_set_button(GTK_GESTURE_SINGLE(click), 0);
    g_signal_connect(click, "pressed", G_CALLBACK(&Window::on_press), this);
    gtk_widget_add_controller(area, GTK_EVENT_CONTROLLER(click));
    // Releases come from the raw events: the click gesture gives up on a
    // press that moves (a drag) and then reports no release at all.
    GtkEventController* raw = gtk_event_controller_legacy_new();
    g_signal_connect(raw, "event", G_CALLBACK(&Window::on_raw_event), this);
    gtk_widget_add_controller(area, raw);

    GtkEventController* motion = gtk_event_controller_motion_new();
    g_signal_connect(motion, "motion", G_CALLBACK(&Window::on_motion), this);
    g_signal_connect(motion, "leave", G_CALLBACK(&Window::on_leave), this);
    gtk_widget_add_controller(area, motion);

    GtkEventController* scroll =
        gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
    g_signal_connect(scroll, "scroll", G_CALLBACK(&Window::on_scroll), this);
    gtk_widget_add_controller(area, scroll);

    // Drops are refused after close, before the application exists, or when the application takes
    // no files.
    drop_handler_.accepts = [this] { return !closed_ && app_ && app_->accepts_files(); };
    // Reports to the drop target whether the files were taken. A redraw and a turn follow either
    // way.
    drop_handler_.take = [this](const std::vector<std::filesystem::path>& files, Point at) {
        if (closed_ || !app_) return false;
        const bool taken = app_->files_dropped(*this, files, at);
        request_redraw();
        after_hook();
        return taken;
    };
    // The handler is a member, so its address stays valid for the window's whole life.
    install_file_drop(area, &drop_handler_);

    GtkEventController* focus = gtk_event_controller_focus_new();
    g_signal_connect(focus, "enter", G_CALLBACK(&Window::on_focus_in), this);
    g_signal_connect(focus, "leave", G_CALLBACK(&Window::on_focus_out), this);
    gtk_widget_add_controller(area, focus);

    if (GtkSettings* settings = gtk_settings_get_default()) {
        // The handler id is kept so shutdown can disconnect from the shared settings object.
        dpi_handler_ = g_signal_connect(settings, "notify::gtk-xft-dpi", G_CALLBACK(&Window::on_dpi_changed), this);
    }
    update_text_scale();

    install_actions(gapp);

    // The optional setup hook sees the built window, with its actions installed, before the
    // application's first resize.
    if (config_.setup) config_.setup(*this);
    // The accessibility bridge starts once the first frame is drawn (see
    // on_draw): nothing on the bus can reach the window before it shows.
    access_wanted_ = config_.options.accessibility;
    // The first resize uses the requested size, before GTK has allocated anything.
    app_->resize(*this, size_);
    gtk_widget_grab_focus(area);
    // This flushes any redraw asked for during setup and resize, and schedules the first turn. The
    // second call, after request_redraw, queues the draw; the pending flag keeps the two calls to
    // one turn.
    after_hook();
    request_redraw();
    after_hook();
    // Starts with the slow timer. The first turn switches to the fast one if the application wants
    // it.
    set_timer(kSlowTickSeconds * 1000);
    return true;
}

// Binds keyboard accelerators and registers the app-scoped actions, each with this window as user
// data. quit and notice-activated are always added. The control and dispatch actions are added
// only with the automation option, and the tree dump only with accessibility.
void Window::install_actions(GtkApplication* gapp) {
    for (const Accelerator& a : config_.accelerators) {
        // One binding per action, null-terminated as the GTK call expects.
        const char* accels[] = {a.accelerator.c_str(), nullptr};
        gtk_application_set_accels_for_action(gapp, a.action.c_str(), accels);
    }
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                         static_cast<Window*>(self)->quit();
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(quit));
    // The action map takes its own reference, so the local one is dropped.
    g_object_unref(quit);
    GSimpleAction* notice = g_simple_action_new("notice-activated", G_VARIANT_TYPE_STRING);
    // Fired by a notification click with the notice id. Brings the window forward, tells the
    // application which notice it was, then redraws and runs a turn.
    g_signal_connect(notice, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* param, gpointer p) {
                         auto* self = static_cast<Window*>(p);
                         if (self->closed_) return;
                         self->present();
                         self->app_->notice_activated(*self, g_variant_get_string(param, nullptr));
                         self->request_redraw();
                         self->after_hook();
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(notice));
    g_object_unref(notice);
    if (config_.options.automation) {
        // Lets another process invoke a control by identifier with a verb and a value, passed as
        // three strings. It is refused after close or unless the application's permission context
        // allows external controls.
        GSimpleAction* invoke = g_simple_action_new("invoke-control", G_VARIANT_TYPE("(sss)"));
        g_signal_connect(invoke, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* param, gpointer p) {
                             auto* self = static_cast<Window*>(p);
                             if (self->closed_ || !self->app_->permission_context().external_controls) return;
                             const char* id = nullptr;
                             const char* verb = nullptr;
                             const char* value = nullptr;
                             // The &s format borrows the strings from param, so they are valid
                             // only during this call.
                             g_variant_get(param, "(&s&s&s)", &id, &verb, &value);
                             const std::optional<ControlVerb> v = parse_control_verb(verb);
                             // A verb that does not parse is logged and never reaches the
                             // application.
                             if (!v) {
                                 lib::log::warn("unknown control verb", {{"verb", verb}});
                                 return;
                             }
                             self->app_->invoke_control(*self, id, ControlAction{*v, value});
                             self->after_hook();
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(invoke));
        g_object_unref(invoke);
        // Passes a kind and a payload straight to the action registry. It is refused unless
        // external actions are permitted. A failed dispatch is only logged, and the redraw and
        // turn still follow.
        GSimpleAction* dispatch = g_simple_action_new("dispatch-action", G_VARIANT_TYPE("(ss)"));
        g_signal_connect(dispatch, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* param, gpointer p) {
                             auto* self = static_cast<Window*>(p);
                             if (self->closed_ || !self->app_->permission_context().external_actions) return;
                             const char* kind = nullptr;
                             const char* payload = nullptr;
                             g_variant_get(param, "(&s&s)", &kind, &payload);
                             const lib::Status st = self->registry_.dispatch(kind, payload);
                             if (!st) lib::log::warn("action was not applied", {{"kind", kind}, {"error", st.error()}});
                             self->request_redraw();
                             self->after_hook();
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(dispatch));
        g_object_unref(dispatch);
    }
    if (config_.options.accessibility) {
        // Writes the application's accessibility tree as JSON, indented by 2, to the given path,
        // or the word null when there is no tree. Any existing file is truncated. A failed write
        // is only logged.
        GSimpleAction* tree = g_simple_action_new("access-tree", G_VARIANT_TYPE_STRING);
        g_signal_connect(tree, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* param, gpointer p) {
                             auto* self = static_cast<Window*>(p);
                             if (self->closed_) return;
                             const char* path = g_variant_get_string(param, nullptr);
                             const std::optional<a11y::AccessNode> root = self->app_->access_tree(*self);
                             std::ofstream out(path, std::ios::binary | std::ios::trunc);
                             out << (root ? a11y::to_json(*root, 2) : std::string("null")) << "\n";
                             if (!out) lib::log::warn("could not write the accessibility tree", {{"path", path}});
                         }),
                         this);
        g_action_map_add_action(G_ACTION_MAP(gapp), G_ACTION(tree));
        g_object_unref(tree);
    }
}

// Builds the host callbacks and starts the bridge. It is called only from the idle queued by the
// first draw.
void Window::start_access() {
    access::AtspiBridge::Host host;
    const char* prgname = g_get_prgname();
    // The program name registered with GLib, or the application id when none is set.
    host.application_name = prgname != nullptr ? prgname : config_.application_id;
    // The same road as the "invoke-control" action: the control's handler,
    // then a redraw and an update turn (which publishes the new tree).
    host.invoke = [this](const std::string& identifier, const ControlAction& action) {
        if (closed_ || !app_ || !app_->permission_context().external_controls) return;
        app_->invoke_control(*this, identifier, action);
        request_redraw();
        after_hook();
    };
    // Gives the bridge the area's position on screen, or nothing once the area is gone.
    host.screen_origin = [this]() -> std::optional<Point> {
        return area_ != nullptr ? access::screen_origin(GTK_WIDGET(area_)) : std::nullopt;
    };
    access_ = access::AtspiBridge::start(std::move(host));
    // Connected only once the bridge exists. An activation that happened earlier is picked up by
    // the idle in on_draw.
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(&Window::on_active_changed), this);
}

// Every activation change schedules a turn. If the bridge is running, it also gets the new state,
// and the tree is republished.
void Window::on_active_changed(GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_) return;
    self->after_hook();  // the application sees the change in its next turn
    if (!self->access_) return;
    self->access_->set_active(gtk_window_is_active(self->window_));
    self->publish_access();
}

// Publishes the title, size and current tree. Does nothing after close or before the bridge
// exists. With frame stats enabled, the elapsed time and the bridge's node count are logged.
void Window::publish_access() {
    if (closed_ || !app_ || !access_) return;
    const auto start = std::chrono::steady_clock::now();
    access_->publish(title_, size_, app_->access_tree(*this));
    if (config_.options.frame_stats) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        lib::log::debug("accessibility tree", {{"us", std::to_string(us.count())},
                                               {"nodes", std::to_string(access_->stats().nodes)}});
    }
}

// The launch context's override wins when set. Otherwise gtk-xft-dpi, in 1024ths of a dot per
// inch, is measured against 96 dpi: 147456 gives 147456/1024/96 = 1.5. A value of zero or less
// leaves 1.0. The result is clamped to 0.5..4, so 393216 (4.0) stays and 491520 (5.0) becomes 4.0.
void Window::update_text_scale() {
    double scale = 1.0;
    if (lc_.text_scale) {
        scale = *lc_.text_scale;
    } else if (GtkSettings* settings = gtk_settings_get_default()) {
        int dpi = -1;
        g_object_get(settings, "gtk-xft-dpi", &dpi, nullptr);
        if (dpi > 0) scale = dpi / 1024.0 / 96.0;
    }
    // A non-finite override, such as NaN, falls back to 1.0 before clamping.
    if (!std::isfinite(scale)) scale = 1.0;
    text_scale_ = std::clamp(scale, 0.5, 4.0);
}

void Window::schedule_turn() { wake_->wake(); }

// One update turn. The application updates, a pending redraw is queued, the timer speed is chosen
// from what the application now wants, and the tree is published. Every wake, timer tick, delayed
// turn and bridge start that runs a turn ends here.
void Window::run_turn() {
    if (closed_ || !app_) return;
    const auto start = std::chrono::steady_clock::now();
    app_->update(*this);
    if (config_.options.frame_stats) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        lib::log::debug("update turn", {{"us", std::to_string(us.count())}});
    }
    // Either redraw flag queues one draw. on_draw itself calls both take functions after painting.
    if (take_redraw() || app_->take_redraw_request()) gtk_widget_queue_draw(GTK_WIDGET(area_));
    // Calling set_timer every turn keeps an unchanged timer counting. Switching between 50 ms and
    // 60 s replaces the timer.
    set_timer(app_->wants_fast_ticks() ? kFastTickMs : kSlowTickSeconds * 1000);
    // Every input, wake, resize and invocation ends in a turn: the tree is
    // compared here, and only a changed one costs more than the comparison.
    publish_access();
}

// After an input hook: draw if asked, and run an update turn soon.
void Window::after_hook() {
    // Input hooks never update the application directly. They only schedule a turn, so a burst of
    // input shares one turn.
    if (closed_ || !app_) return;
    if (take_redraw() || app_->take_redraw_request()) gtk_widget_queue_draw(GTK_WIDGET(area_));
    schedule_turn();
}

// The timer is recreated only when the interval changes, because removing and re-adding it would
// restart the countdown every turn. Intervals of 1000 ms or more go to g_timeout_add_seconds in
// whole seconds, so 60000 becomes 60 and 1500 would become 1. Shorter intervals use the
// millisecond timer.
void Window::set_timer(guint interval_ms) {
    if (timer_id_ != 0 && timer_interval_ == interval_ms) return;
    if (timer_id_ != 0) g_source_remove(timer_id_);
    timer_interval_ = interval_ms;
    if (interval_ms >= 1000) timer_id_ = g_timeout_add_seconds(interval_ms / 1000, &Window::on_timer, this);
    else timer_id_ = g_timeout_add(interval_ms, &Window::on_timer, this);
}

// Asks for one extra turn after delay. Only the earliest request is kept: with one due in 100 ms,
// a request for 500 ms is dropped, while a request for 20 ms replaces it.
void Window::update_after(std::chrono::milliseconds delay) {
    if (closed_) return;
    // Negative delays become 0 and anything above an hour becomes 3,600,000 ms, which keeps the
    // value within guint.
    const auto ms = static_cast<guint>(std::clamp<std::int64_t>(delay.count(), 0, 3'600'000));
    const auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (delayed_turn_id_ != 0) {
        if (delayed_due_ <= due) return;
        g_source_remove(delayed_turn_id_);
    }
    delayed_due_ = due;
    delayed_turn_id_ = g_timeout_add(ms, &Window::on_delayed_turn, this);
}

gboolean Window::on_delayed_turn(gpointer p) {
    auto* self = static_cast<Window*>(p);
    // The id is cleared before the turn, so an update_after made during the turn schedules a fresh
    // delayed turn.
    self->delayed_turn_id_ = 0;
    if (!self->closed_) self->run_turn();
    return G_SOURCE_REMOVE;
}

// Repeats with every interval. After close, the source removes itself and clears its id.
gboolean Window::on_timer(gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_) {
        self->timer_id_ = 0;
        return G_SOURCE_REMOVE;
    }
    self->run_turn();
    return G_SOURCE_CONTINUE;
}

// Called by GTK when the area must be painted. If the painted size differs from the last known
// one, the application is resized first, so it never draws at a stale size. For example, with
// 800x600 known and w of 801, it is resized to 801x600, then drawn.
void Window::on_draw(GtkDrawingArea*, cairo_t* cr, int w, int h, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_ || !self->app_) return;
    const auto start = std::chrono::steady_clock::now();
    if (w != static_cast<int>(self->size_.width) || h != static_cast<int>(self->size_.height)) {
        self->size_ = {static_cast<double>(w), static_cast<double>(h)};
        self->app_->resize(*self, self->size_);
    }
#ifdef ZELK_UI_HAS_WEB
    web::host::begin_frame();
#endif
    bool again = false;
    {
        // The canvas is scoped to this block. Whether it asked for another frame is read before it
        // goes.
        Canvas canvas(cr, self->device_scale(), true);
        self->app_->draw(canvas, *self);
        again = canvas.next_frame_requested();
    }
    // A draw may itself ask for more (hover states found while drawing).
    self->take_redraw();
    self->app_->take_redraw_request();
    // A requested next frame is served by one tick callback on the area's frame clock. That
    // callback queues a draw on the next frame, and frame_tick_ keeps it to a single callback.
    if (again && self->frame_tick_ == 0) {
        self->frame_tick_ = gtk_widget_add_tick_callback(GTK_WIDGET(self->area_), &Window::on_frame_tick, self, nullptr);
    }
    // After a draw, web views and overlay children are synced in a high-priority idle, queued once
    // per batch of draws.
    if (self->overlay_idle_ == 0) {
        self->overlay_idle_ = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &Window::on_sync_overlay, self, nullptr);
    }
    // The first draw after build queues the bridge start. access_wanted_ is cleared so the start
    // is queued only once.
    if (self->access_wanted_ && self->access_idle_ == 0) {
        self->access_wanted_ = false;
        self->access_idle_ = g_idle_add(
            [](gpointer p) -> gboolean {
                auto* w = static_cast<Window*>(p);
                w->access_idle_ = 0;
                if (w->closed_) return G_SOURCE_REMOVE;
                w->start_access();
                // The window may have become active before the bridge was
                // there to hear it.
                if (w->access_) w->access_->set_active(gtk_window_is_active(w->window_));
                w->publish_access();
                return G_SOURCE_REMOVE;
            },
            self);
    }
    if (self->config_.options.frame_stats) {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        lib::log::debug("frame", {{"us", std::to_string(us.count())}});
    }
}

// Lines overlay widgets up with what was just drawn: web views through the web host, then
// registered children through relayout.
gboolean Window::on_sync_overlay(gpointer p) {
    auto* self = static_cast<Window*>(p);
    self->overlay_idle_ = 0;
    if (self->closed_) return G_SOURCE_REMOVE;
#ifdef ZELK_UI_HAS_WEB
    web::host::sync_overlay(self->overlay_);
#endif
    if (!self->children_.empty()) self->relayout();
    return G_SOURCE_REMOVE;
}

// One draw per request. The callback removes itself, and on_draw adds it again for as long as the
// canvas keeps asking for frames.
gboolean Window::on_frame_tick(GtkWidget* widget, GdkFrameClock*, gpointer p) {
    auto* self = static_cast<Window*>(p);
    self->frame_tick_ = 0;
    gtk_widget_queue_draw(widget);
    return G_SOURCE_REMOVE;
}

// The area's real allocation. Size, application layout, redraw and a scheduled turn follow in that
// order.
void Window::on_resize(GtkDrawingArea*, int w, int h, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_ || !self->app_) return;
    self->size_ = {static_cast<double>(w), static_cast<double>(h)};
    self->app_->resize(*self, self->size_);
    self->request_redraw();
    self->after_hook();
}

// Returning TRUE ends GTK's handling of a key the application used. After close, or before the
// application exists, every key is passed on.
gboolean Window::on_key(GtkEventControllerKey*, guint keyval, guint, GdkModifierType state, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_ || !self->app_) return FALSE;
    KeyEvent ev;
    ev.key = key_name(keyval);
    ev.mods = modifiers_of(state);
    const bool used = self->app_->key_pressed(*self, ev);
    self->after_hook();
    return used ? TRUE : FALSE;
}

void Window::on_commit(GtkIMContext*, const char* text, gpointer p) {
    auto* self = static_cast<Window*>(p);
    // Committed text from the input method, as a UTF-8 string. Null is ignored.
    if (self->closed_ || !self->app_ || text == nullptr) return;
    self->app_->text_input(*self, text);
    self->after_hook();
}

// GTK gives the preedit cursor in characters, but the application gets a byte offset. The cursor
// is clamped to the string's character length. For "né" with cursor 2, the pointer lands after
// "é", giving byte offset 3.
void Window::on_preedit(GtkIMContext* im, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_ || !self->app_) return;
    char* str = nullptr;
    int cursor = 0;
    gtk_im_context_get_preedit_string(im, &str, nullptr, &cursor);
    const std::string text = str != nullptr ? str : "";
    g_free(str);
    const char* at = g_utf8_offset_to_pointer(text.c_str(), std::clamp<glong>(cursor, 0, g_utf8_strlen(text.c_str(), -1)));
    self->app_->text_preedit(*self, text, static_cast<std::size_t>(at - text.c_str()));
    self->request_redraw();
    // Like pointer moves, preedit changes queue a draw without an update turn.
    if (self->take_redraw() || self->app_->take_redraw_request()) gtk_widget_queue_draw(GTK_WIDGET(self->area_));
}

void Window::on_destroy(GtkWidget*, gpointer p) {
    // Widgets are going: stop everything that would touch them. The window
    // itself is gone too, so a later close request (a second SIGTERM while
    // the application is still letting go of its bus name) finds none.
    auto* self = static_cast<Window*>(p);
    self->shutdown();
    // Cleared after shutdown, so quit and window() find no window from here on.
    self->window_ = nullptr;
}

// Builds a pointer event from the click gesture: a click count of at least 1, the button currently
// pressed, and the modifiers of the current event.
PointerEvent Window::pointer_event(GtkGesture* g, double x, double y, int clicks) {
    PointerEvent ev;
    ev.pos = {x, y};
    ev.clicks = std::max(1, clicks);
    switch (gtk_gesture_single_get_current_button(GTK_GESTURE_SINGLE(g))) {
        case 1: ev.button = PointerButton::primary; break;
        case 2: ev.button = PointerButton::middle; break;
        case 3: ev.button = PointerButton::secondary; break;
        default: ev.button = PointerButton::none; break;
    }
    ev.mods = modifiers_of(gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(g)));
    return ev;
}

// A press anywhere in the area takes keyboard focus before the application sees it, so typing that
// follows goes to the area. n is GTK's click count, 2 for a double click.
void Window::on_press(GtkGestureClick* g, int n, double x, double y, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_ || !self->app_) return;
    gtk_widget_grab_focus(GTK_WIDGET(self->area_));
    self->app_->pointer_down(*self, self->pointer_event(GTK_GESTURE(g), x, y, n));
    self->after_hook();
}

// Watches every raw event but acts only on button releases. Returning FALSE leaves each event to
// the other controllers.
gboolean Window::on_raw_event(GtkEventControllerLegacy*, GdkEvent* event, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_ || !self->app_ || gdk_event_get_event_type(event) != GDK_BUTTON_RELEASE) return FALSE;
    PointerEvent ev;
    // Falls back to the last motion position when the event has no position or the translation
    // fails.
    ev.pos = self->last_pointer_;
    double sx = 0;
    double sy = 0;
    if (gdk_event_get_position(event, &sx, &sy)) {
        // Surface coordinates to the drawing area's.
        GtkNative* native = gtk_widget_get_native(GTK_WIDGET(self->area_));
        double nx = 0;
        double ny = 0;
        // Event positions are relative to the surface. Subtracting the native's surface transform
        // gives the native widget's own coordinates, which are then translated into the area's.
        gtk_native_get_surface_transform(native, &nx, &ny);
        double ax = 0;
        double ay = 0;
        // The translate call is deprecated, so deprecation warnings are silenced only around it.
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (gtk_widget_translate_coordinates(GTK_WIDGET(native), GTK_WIDGET(self->area_), sx - nx, sy - ny, &ax, &ay)) {
            ev.pos = {ax, ay};
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    switch (gdk_button_event_get_button(event)) {
        case 1: ev.button = PointerButton::primary; break;
        case 2: ev.button = PointerButton::middle; break;
        case 3: ev.button = PointerButton::secondary; break;
        default: ev.button = PointerButton::none; break;
    }
    ev.mods = modifiers_of(gdk_event_get_modifier_state(event));
    self->app_->pointer_up(*self, ev);
    self->after_hook();
    return FALSE;
}

void Window::on_motion(GtkEventControllerMotion* c, double x, double y, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_ || !self->app_) return;
    PointerEvent ev;
    ev.pos = {x, y};
    // Stored for releases and scrolls, which take their positions from it.
    self->last_pointer_ = ev.pos;
    ev.mods = modifiers_of(gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(c)));
    self->app_->pointer_move(*self, ev);
    // Moves are frequent: only a redraw, no update turn.
    if (self->take_redraw() || self->app_->take_redraw_request()) gtk_widget_queue_draw(GTK_WIDGET(self->area_));
}

void Window::on_leave(GtkEventControllerMotion*, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_ || !self->app_) return;
    // The pointer left the area. The application is told, and a draw is queued if asked for, with
    // no turn.
    self->app_->pointer_leave(*self);
    if (self->take_redraw() || self->app_->take_redraw_request()) gtk_widget_queue_draw(GTK_WIDGET(self->area_));
}

// Scroll events are always consumed, and their position is the last motion position. Wheel deltas
// are multiplied by 48, so one notch of dy 1 gives 48. Deltas in other units pass through
// unchanged.
gboolean Window::on_scroll(GtkEventControllerScroll* c, double dx, double dy, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_ || !self->app_) return FALSE;
    ScrollEvent ev;
    ev.pos = self->last_pointer_;
    const bool wheel = gtk_event_controller_scroll_get_unit(c) == GDK_SCROLL_UNIT_WHEEL;
    ev.dx = wheel ? dx * 48 : dx;
    ev.dy = wheel ? dy * 48 : dy;
    ev.mods = modifiers_of(gtk_event_controller_get_current_event_state(GTK_EVENT_CONTROLLER(c)));
    self->app_->scroll(*self, ev);
    self->after_hook();
    return TRUE;
}

void Window::on_focus_in(GtkEventControllerFocus*, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_ || !self->app_) return;
    // The input method follows the area's focus, along with the application, so composition starts
    // and stops with it.
    gtk_im_context_focus_in(self->im_);
    self->app_->focus_changed(*self, true);
    self->after_hook();
}

// Mirrors on_focus_in for focus loss.
void Window::on_focus_out(GtkEventControllerFocus*, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_ || !self->app_) return;
    gtk_im_context_focus_out(self->im_);
    self->app_->focus_changed(*self, false);
    self->after_hook();
}

// The font DPI setting changed. The text scale is recomputed and the application is laid out again
// at its current size.
void Window::on_dpi_changed(GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_ || !self->app_) return;
    self->update_text_scale();
    self->app_->resize(*self, self->size_);
    self->request_redraw();
    self->after_hook();
}

// Device scale is read at draw time, so a scale change only needs a repaint.
void Window::on_scale_changed(GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (self->closed_) return;
    gtk_widget_queue_draw(GTK_WIDGET(self->area_));
}

// Places a registered child from its placement function. Edges are rounded outward: left 10.4 and
// right 50.2 give x 10 and width 51 - 10 = 41. A rectangle whose right edge lies before its left
// gets width 0.
gboolean Window::on_child_position(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer p) {
    auto* self = static_cast<Window*>(p);
    auto it = self->children_.find(child);
    if (it == self->children_.end()) return FALSE;  // another handler's child
    const Rect r = it->second ? it->second() : Rect{};
    out->x = static_cast<int>(std::floor(r.left));
    out->y = static_cast<int>(std::floor(r.top));
    out->width = std::max(0, static_cast<int>(std::ceil(r.right)) - out->x);
    out->height = std::max(0, static_cast<int>(std::ceil(r.bottom)) - out->y);
    return TRUE;
}

// Runs the application's closing hook once, while the application still exists, then tears down.
gboolean Window::on_close(GtkWindow*, gpointer p) {
    auto* self = static_cast<Window*>(p);
    if (!self->closed_ && self->app_) self->app_->closing(*self);
    self->shutdown();
    return FALSE;  // let GTK destroy the window
}

// Idempotent, so later calls return at once. Removes every source and handler that could call back
// and detaches the wake target and the clipboard. It then frees the bridge, the application and
// the input method, in that order. Runs from close, destroy and the destructor.
void Window::shutdown() {
    if (closed_) return;
    closed_ = true;
    // Done first, so wakes from other threads stop queueing turns.
    wake_->alive.store(false);
    wake_->window = nullptr;
    // Background work can no longer reach this window.
    set_background_wake({});
    clipboard_.detach();
    if (timer_id_ != 0) g_source_remove(timer_id_);
    timer_id_ = 0;
    if (delayed_turn_id_ != 0) g_source_remove(delayed_turn_id_);
    delayed_turn_id_ = 0;
    if (overlay_idle_ != 0) g_source_remove(overlay_idle_);
    overlay_idle_ = 0;
    if (access_idle_ != 0) g_source_remove(access_idle_);
    access_idle_ = 0;
    if (frame_tick_ != 0 && area_ != nullptr) gtk_widget_remove_tick_callback(GTK_WIDGET(area_), frame_tick_);
    frame_tick_ = 0;
    if (dpi_handler_ != 0) {
        if (GtkSettings* settings = gtk_settings_get_default()) g_signal_handler_disconnect(settings, dpi_handler_);
        dpi_handler_ = 0;
    }
    // The bridge stops asking the application before it goes, and the
    // application goes before the widgets it may hold natives of.
    access_.reset();
    app_.reset();
    if (im_ != nullptr) {
        // The input method lets go of the area before its last reference is dropped.
        gtk_im_context_set_client_widget(im_, nullptr);
        g_object_unref(im_);
        im_ = nullptr;
    }
}

// State shared by the application's signal handlers and the signal sources for one run. It lives
// on run_window's stack for the whole main loop.
struct Run {
    LaunchConfig* config;
    const LaunchContext* lc;
    std::unique_ptr<Window> window;
    // Set when build fails, so later activations and opens do not try again.
    bool failed = false;
};

// Builds the window on the first call; false when it could not be built.
bool ensure_window(GtkApplication* gapp, Run* run) {
    if (run->window) return true;
    if (run->failed) return false;
    // open_state supplies the initial application state from the config and the launch context.
    run->window = std::make_unique<Window>(*run->config, *run->lc, open_state(*run->config, *run->lc));
    if (!run->window->build(gapp)) {
        run->failed = true;
        run->window.reset();
        return false;
    }
    return true;
}

// Builds the window at most once and brings it to the front on each activation.
void on_activate(GtkApplication* gapp, gpointer p) {
    auto* run = static_cast<Run*>(p);
    if (ensure_window(gapp, run)) run->window->present();
}

// Addresses from this start's command line or handed over by a later one
// (GApplication's Open over the session bus). Only the program's schemes are
// taken; another program's files are not this window's to open.
void on_open(GApplication* gapp, GFile** files, gint n, const gchar*, gpointer p) {
    auto* run = static_cast<Run*>(p);
    std::vector<std::string> uris;
    // A URI is kept only when its scheme is non-empty and listed in the config's uri_schemes. The
    // others are logged by scheme and dropped.
    for (gint i = 0; i < n; ++i) {
        char* uri = g_file_get_uri(files[i]);
        if (uri == nullptr) continue;
        const std::string scheme = uri_scheme(uri);
        const auto& schemes = run->config->uri_schemes;
        if (!scheme.empty() && std::find(schemes.begin(), schemes.end(), scheme) != schemes.end()) uris.emplace_back(uri);
        else lib::log::warn("an address of another scheme was not opened", {{"scheme", scheme}});
        g_free(uri);
    }
    // The window is built and shown even when no address was accepted. open_uris then ignores the
    // empty list.
    if (!ensure_window(GTK_APPLICATION(gapp), run)) return;
    run->window->present();
    run->window->open_uris(uris);
}

// Whether another process owns the application's name on the session bus
// and does not answer on its main loop within a second: one that is stopped,
// hung, or past its main loop on the way out. A hand-over to it would be
// lost, so this start goes on with a window of its own. No bus, no owner, or
// an answer: false.
bool owner_is_unresponsive(const char* id) {
    // Each bus call waits at most one second, so this check can delay a start by up to two
    // seconds.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    GVariant* owner = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", id),
                                                  G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    bool unresponsive = false;
    if (owner != nullptr) {
        const gchar* unique = nullptr;
        g_variant_get(owner, "(&s)", &unique);
        // The application's object path, as GApplication derives it.
        std::string path = "/";
        // Dots become slashes and dashes become underscores, so an id a.b-c gives the path /a/b_c.
        for (const char* c = id; *c != '\0'; ++c) path += *c == '.' ? '/' : *c == '-' ? '_' : *c;
        // Answered by the owner's main loop, unlike the bus's own Ping.
        GError* error = nullptr;
        // NO_AUTO_START keeps the bus from launching a service to answer; only the current owner
        // is asked.
        GVariant* listed = g_dbus_connection_call_sync(bus, unique, path.c_str(), "org.gtk.Actions", "List", nullptr,
                                                       G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000,
                                                       nullptr, &error);
        // Any reply, even an empty list, counts as an answer.
        if (listed != nullptr) {
            g_variant_unref(listed);
        } else {
            unresponsive = true;
            lib::log::warn("the running instance does not answer, starting another",
                           {{"error", error != nullptr ? error->message : "no answer"}});
            g_clear_error(&error);
        }
        g_variant_unref(owner);
    }
    g_object_unref(bus);
    return unresponsive;
}

}  // namespace

// Runs the GTK application for one launch and returns its exit status. The window is built on the
// first activate or open signal, and SIGTERM or SIGINT closes it.
int run_window(LaunchConfig& config, const LaunchContext& lc, const char* argv0) {
    // The bridge publishes the window's own tree; GTK's would be a second,
    // empty copy of the same window.
    if (config.options.accessibility && g_getenv("GTK_A11Y") == nullptr) {
        // Set only when the user left GTK_A11Y unset. build takes it back once GTK has read it.
        g_setenv("GTK_A11Y", "none", TRUE);
        a11y_env_set_here = true;
    }
    // An id GLib rejects is replaced by none, and the application runs without an id.
    const char* id = g_application_id_is_valid(config.application_id.c_str()) ? config.application_id.c_str() : nullptr;
    // A scene start, or an owner that does not answer, makes this start non-unique so it keeps a
    // window of its own. Otherwise a second start hands over to the first.
    const bool own_window = lc.scene_start() || (id != nullptr && owner_is_unresponsive(id));
    GApplicationFlags flags = own_window ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
    // Open is accepted only when the program claims URI schemes.
    if (!config.uri_schemes.empty()) flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_HANDLES_OPEN);
    GtkApplication* gapp = gtk_application_new(id, flags);
    // Passed by address to both handlers and both signal sources. The sources are removed before
    // the function returns.
    Run run{&config, &lc, nullptr};
    g_signal_connect(gapp, "activate", G_CALLBACK(on_activate), &run);
    g_signal_connect(gapp, "open", G_CALLBACK(on_open), &run);
    // SIGTERM and SIGINT close the window like the user would, so the
    // application gets its closing hook and the loop ends normally.
    auto close_on_signal = +[](gpointer p) -> gboolean {
        auto* r = static_cast<Run*>(p);
        if (r->window) r->window->quit();
        // The source stays installed, so a second signal tries again. After destroy, quit finds no
        // window and does nothing.
        return G_SOURCE_CONTINUE;
    };
    const guint term = g_unix_signal_add(SIGTERM, close_on_signal, &run);
    const guint intr = g_unix_signal_add(SIGINT, close_on_signal, &run);
    // The addresses go to GApplication as files: it opens them here, or
    // hands them to the running instance and this start ends.
    std::vector<char*> args{const_cast<char*>(argv0)};
    // argv0 comes first, then one argument per address. The null terminator is not counted in the
    // argument count.
    for (const std::string& uri : lc.uris) args.push_back(const_cast<char*>(uri.c_str()));
    args.push_back(nullptr);
    int status = g_application_run(G_APPLICATION(gapp), static_cast<int>(args.size() - 1), args.data());
    // The signal sources are removed before run leaves scope.
    g_source_remove(term);
    g_source_remove(intr);
    // The window is torn down while gapp still exists.
    run.window.reset();
    g_object_unref(gapp);
    // A failed build exits with status 1 even when the loop itself ended with 0.
    if (run.failed && status == 0) status = 1;
    return status;
}

}  // namespace runtime::ui::detail
