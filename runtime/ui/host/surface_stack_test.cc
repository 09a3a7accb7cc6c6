// The surface stack: which surface an event reaches, in which order surfaces
// draw, and which one the accessibility tree names as the dialog, with
// surfaces that record what they were offered.
#include "runtime/ui/core/surface_stack.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/ui/host/headless.h"

namespace runtime::ui {
namespace {

using Log = std::vector<std::string>;

// A surface named `name` covering `area`: it takes presses, moves and the
// wheel inside its area, and the keys and text listed in `takes`.
struct Recorder : Surface {
    // A recorder that logs every hook it is offered into a shared Log. A "*" suffix marks a hook
    // it took, so tests can see both how far an event travelled and where it stopped.
    Recorder(std::string name, Modality modality, Rect area, Log& log)
        : name(std::move(name)), modality_(modality), area(area), log(log) {}

    std::string name;
    Modality modality_;
    Rect area;
    // A reference: the Log must outlive the recorder.
    Log& log;
    // Drives shown(). A surface set closed stays in the stack until the stack drops it, as the
    // closed-surface case and the draw steps show.
    bool open = true;
    std::vector<std::string> takes;  // key names and texts it uses
    std::optional<Rect> caret;

    bool shown() const override { return open; }
    Modality modality() const override { return modality_; }
    void draw(Canvas&, Context&) override { log.push_back(name + " draw"); }
    std::optional<Rect> ime_cursor() const override { return caret; }
    // Positional hooks take the event only inside `area`. A press at {300, 200} is taken by a
    // kPanel recorder and logs "panel down*".
    bool pointer_down(Context&, const PointerEvent& ev) override { return note("down", area.contains(ev.pos)); }
    bool pointer_move(Context&, const PointerEvent& ev) override { return note("move", area.contains(ev.pos)); }
    // Release and leave never take, so the log lists every surface they reached.
    void pointer_up(Context&, const PointerEvent&) override { note("up", false); }
    void pointer_leave(Context&) override { note("leave", false); }
    bool scroll(Context&, const ScrollEvent& ev) override { return note("scroll", area.contains(ev.pos)); }
    bool key(Context&, const KeyEvent& ev) override { return note("key", uses(ev.key)); }
    bool text_input(Context&, std::string_view text) override { return note("text", uses(std::string(text))); }
    // Takes an id that begins with its own name: "base:open" is taken by "base" and passed on by
    // "panel" and "sheet".
    bool invoke(Context&, std::string_view id, const ControlAction&) override {
        return note("invoke", id.substr(0, name.size()) == name);
    }
    std::optional<a11y::AccessNode> access(Context&) override {
        // Any modality other than none reports a dialog role. The label is the name, which the
        // draw-order test reads from the tree's root.
        return a11y::AccessNode(modality_ == Modality::none ? a11y::Role::application : a11y::Role::dialog, name);
    }

    bool uses(const std::string& what) const { return std::find(takes.begin(), takes.end(), what) != takes.end(); }
    bool note(const char* event, bool taken) {
        log.push_back(name + " " + event + (taken ? "*" : ""));
        return taken;
    }
};

// An application that is nothing but its stack, as a window hosts it.
struct StackApp : App {
    // Forwards every App hook to the stack, so events reach the surfaces just as in a window.
    SurfaceStack stack;
    void update(Context&) override {}
    void draw(Canvas& c, Context& ctx) override { stack.draw(c, ctx); }
    bool key_pressed(Context& ctx, const KeyEvent& ev) override { return stack.key(ctx, ev); }
    void text_input(Context& ctx, std::string_view text) override { stack.text_input(ctx, text); }
    void pointer_down(Context& ctx, const PointerEvent& ev) override { stack.pointer_down(ctx, ev); }
    void pointer_up(Context& ctx, const PointerEvent& ev) override { stack.pointer_up(ctx, ev); }
    void pointer_move(Context& ctx, const PointerEvent& ev) override { stack.pointer_move(ctx, ev); }
    void pointer_leave(Context& ctx) override { stack.pointer_leave(ctx); }
    void scroll(Context& ctx, const ScrollEvent& ev) override { stack.scroll(ctx, ev); }
    bool invoke_control(Context& ctx, std::string_view id, const ControlAction& a) override {
        return stack.invoke(ctx, id, a);
    }
    std::optional<a11y::AccessNode> access_tree(Context& ctx) override { return stack.access_tree(ctx); }
};

// Rects here are left, top, right, bottom, as the Canvas cases show. kPanel and kSheet overlap in
// 200..300 by 150..250. So {250, 200} lies in both, {300, 200} lies only in the panel, and {20,
// 20} lies in neither.
constexpr Size kWindow{400, 300};
const Rect kWhole = Rect::from_size(kWindow);
const Rect kPanel{200, 150, 380, 280};  // a floating panel in the lower right
const Rect kSheet{100, 50, 300, 250};   // a centred sheet

KeyEvent key(const char* name) {
    KeyEvent ev;
    ev.key = name;
    return ev;
}

// The events of one log that name a surface's hook, in order.
Log only(const Log& log, const std::string& event) {
    // Drops everything up to the first space, so surface names must not contain spaces. It keeps
    // lines whose remainder is `event` or `event*`: with "down", "panel down*" stays and "panel
    // draw" goes.
    Log out;
    for (const std::string& line : log) {
        const std::string base = line.substr(line.find(' ') + 1);
        if (base == event || base == event + "*") out.push_back(line);
    }
    return out;
}

// A surface that covers its area and notes what each draw was told is
// covered above it.
struct Covering : Recorder {
    using Recorder::Recorder;
    // One entry per draw: the rectangles the canvas reported as covered above this surface.
    std::vector<std::vector<Rect>> seen;
    // Reports its own area whatever the window size.
    std::optional<Rect> covers(Size) const override { return area; }
    void draw(Canvas& c, Context& ctx) override {
        seen.push_back(c.covered());
        Recorder::draw(c, ctx);
    }
};

// Covers are listed from the nearest surface above upward. Once the sheet is pushed, the base sees
// the panel and then the sheet's whole-window cover, while the panel sees only the sheet. Closing
// both, without popping them, leaves the base uncovered.
TEST(SurfaceStack, EachSurfaceDrawsKnowingWhatTheSurfacesAboveCover) {
    Log log;
    StackApp app;
    Covering base("base", Modality::none, kWhole, log);
    Covering panel("panel", Modality::keyboard, kPanel, log);
    Recorder sheet("sheet", Modality::window, kSheet, log);  // covers the whole window by default
    HeadlessSession session(app, kWindow);
    app.stack.push(base);
    app.stack.push(panel);
    (void)session.render();
    EXPECT_EQ(base.seen.back(), (std::vector<Rect>{kPanel}));
    EXPECT_EQ(panel.seen.back(), (std::vector<Rect>{}));
    app.stack.push(sheet);
    (void)session.render();
    EXPECT_EQ(base.seen.back(), (std::vector<Rect>{kPanel, kWhole}));
    EXPECT_EQ(panel.seen.back(), (std::vector<Rect>{kWhole}));
    sheet.open = false;
    panel.open = false;
    (void)session.render();
    EXPECT_EQ(base.seen.back(), (std::vector<Rect>{}));
}

// uncovered gives the largest rectangle of the page that no cover touches. For the menu case {80,
// 200, 200, 260}, the part right of it is 300x300 = 90000. The part above is 400x100 = 40000 and
// the part below is 400x140 = 56000, so the right part wins.
TEST(Canvas, UncoveredIsTheLargestPartLeftBesideEveryCover) {
    struct Case {
        const char* name;
        std::vector<Rect> covers;
        Rect clear;
    };
    const Rect page{100, 100, 500, 400};
    const std::vector<Case> cases = {
        {"nothing covers", {}, page},
        {"a cover elsewhere", {{0, 0, 50, 50}}, page},
        {"a panel over the right part", {{350, 0, 600, 600}}, {100, 100, 350, 400}},
        {"a panel over the lower right", {{300, 300, 600, 600}}, {100, 100, 500, 300}},
        {"a menu in the middle of the left side", {{80, 200, 200, 260}}, {200, 100, 500, 400}},
        {"two covers", {{350, 0, 600, 600}, {0, 300, 600, 600}}, {100, 100, 350, 300}},
        {"the whole window", {{0, 0, 800, 600}}, {}},
    };
    // The 8x8 image only gives Canvas a cairo context; nothing is drawn. The inner block ends the
    // Canvas before the context and surface are destroyed.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(surface);
    {
        Canvas canvas(cr);
        for (const Case& c : cases) {
            canvas.set_covered(c.covers);
            const Rect clear = canvas.uncovered(page);
            // Any empty result passes, because a page covered whole has no single expected
            // rectangle.
            if (c.clear.empty()) EXPECT_TRUE(clear.empty()) << c.name;
            else EXPECT_EQ(clear, c.clear) << c.name;
        }
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(SurfaceStack, RoutesTopDownUntilTakenOrStopped) {
    struct Case {
        const char* name;
        // Surfaces over the base ("base", none, whole window, takes "x").
        std::vector<std::tuple<const char*, Modality, Rect>> over;
        std::function<void(HeadlessSession&)> input;
        const char* event;
        Log expected;
    };
    ScrollEvent wheel_at_panel;
    wheel_at_panel.pos = {300, 200};
    wheel_at_panel.dy = 30;
    ScrollEvent wheel_outside_panel = wheel_at_panel;
    wheel_outside_panel.pos = {20, 20};
    // The cases pin these rules. Positional events go top-down until a surface takes them. A
    // keyboard-modal surface stops keys and text, but not presses outside its area. A window-modal
    // surface stops every positional event. Releases and control invocations pass modal surfaces.
    const Case cases[] = {
        {"a press on a floating panel stays there",
         {{"panel", Modality::keyboard, kPanel}},
         [](HeadlessSession& s) { s.click({300, 200}); },
         "down",
         {"panel down*"}},
        {"a press beside a keyboard-modal panel reaches the base",
         {{"panel", Modality::keyboard, kPanel}},
         [](HeadlessSession& s) { s.click({20, 20}); },
         "down",
         {"panel down", "base down*"}},
        {"a press beside a window-modal sheet stops at it",
         {{"panel", Modality::keyboard, kPanel}, {"sheet", Modality::window, kSheet}},
         [](HeadlessSession& s) { s.click({20, 20}); },
         "down",
         {"sheet down"}},
        {"a press on the sheet where it covers the panel is the sheet's",
         {{"panel", Modality::keyboard, kPanel}, {"sheet", Modality::window, kSheet}},
         [](HeadlessSession& s) { s.click({250, 200}); },
         "down",
         {"sheet down*"}},
        {"a non-modal layer passes what it does not take",
         {{"hint", Modality::none, kPanel}},
         [](HeadlessSession& s) { s.click({20, 20}); },
         "down",
         {"hint down", "base down*"}},
        {"a key the keyboard-modal panel does not use goes no further",
         {{"panel", Modality::keyboard, kPanel}},
         [](HeadlessSession& s) { s.key(key("x")); },
         "key",
         {"panel key"}},
        {"a key passes a non-modal layer",
         {{"hint", Modality::none, kPanel}},
         [](HeadlessSession& s) { s.key(key("x")); },
         "key",
         {"hint key", "base key*"}},
        {"typed text stops at the top modal surface",
         {{"panel", Modality::keyboard, kPanel}, {"menu", Modality::window, kSheet}},
         [](HeadlessSession& s) { s.text("x"); },
         "text",
         {"menu text"}},
        {"the wheel over the panel is the panel's",
         {{"panel", Modality::keyboard, kPanel}},
         [&](HeadlessSession& s) { s.scroll(wheel_at_panel); },
         "scroll",
         {"panel scroll*"}},
        {"the wheel beside the panel scrolls the base",
         {{"panel", Modality::keyboard, kPanel}},
         [&](HeadlessSession& s) { s.scroll(wheel_outside_panel); },
         "scroll",
         {"panel scroll", "base scroll*"}},
        {"the wheel over the panel beside a window-modal sheet stops at the sheet",
         {{"panel", Modality::keyboard, kPanel}, {"sheet", Modality::window, kSheet}},
         [&](HeadlessSession& s) { s.scroll(wheel_at_panel); },
         "scroll",
         {"sheet scroll"}},
        {"a release reaches every surface, top first",
         {{"panel", Modality::keyboard, kPanel}, {"sheet", Modality::window, kSheet}},
         [](HeadlessSession& s) { s.click({20, 20}); },
         "up",
         {"sheet up", "panel up", "base up"}},
        {"a control goes past modal surfaces to the one that knows it",
         {{"panel", Modality::keyboard, kPanel}, {"sheet", Modality::window, kSheet}},
         [](HeadlessSession& s) { s.invoke_control("base:open"); },
         "invoke",
         {"sheet invoke", "panel invoke", "base invoke*"}},
        {"a closed surface is dropped before the event",
         {{"closed", Modality::window, kWhole}},
         [](HeadlessSession& s) { s.key(key("x")); },
         "key",
         {"base key*"}},
    };
    // Each case builds a fresh stack. The base sits at the bottom, covers the window and takes
    // only "x". The surfaces of `over` follow in order.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log log;
        StackApp app;
        std::vector<std::unique_ptr<Recorder>> surfaces;
        surfaces.push_back(std::make_unique<Recorder>("base", Modality::none, kWhole, log));
        surfaces.back()->takes = {"x"};
        for (const auto& [name, modality, area] : c.over) {
            surfaces.push_back(std::make_unique<Recorder>(name, modality, area, log));
            // The name "closed" is the only thing that makes a recorder start closed.
            surfaces.back()->open = std::string(name) != "closed";
        }
        // Pushed bottom first, so the last entry of `over` ends up on top.
        for (auto& s : surfaces) app.stack.push(*s);
        HeadlessSession session(app, kWindow);
        // Cleared after the session is built, so only the case's input is compared, filtered to
        // one event.
        log.clear();
        c.input(session);
        EXPECT_EQ(only(log, c.event), c.expected);
    }
}

// All steps share one stack and one set of recorders, so each change builds on the ones before it.
TEST(SurfaceStack, DrawsBottomUpAndTheTopModalIsTheDialog) {
    Log log;
    StackApp app;
    Recorder base("base", Modality::none, kWhole, log);
    Recorder panel("panel", Modality::keyboard, kPanel, log);
    Recorder sheet("sheet", Modality::window, kSheet, log);
    Recorder hint("hint", Modality::none, kPanel, log);
    HeadlessSession session(app, kWindow);

    struct Step {
        const char* name;
        std::function<void()> change;
        Log drawn;
        const char* dialog;  // the tree's root label
    };
    const Step steps[] = {
        {"the base alone", [&] { app.stack.push(base); }, {"base draw"}, "base"},
        {"a panel over it", [&] { app.stack.push(panel); }, {"base draw", "panel draw"}, "panel"},
        {"a sheet over the panel", [&] { app.stack.push(sheet); }, {"base draw", "panel draw", "sheet draw"}, "sheet"},
        {"a non-modal hint on top: the sheet stays the dialog",
         [&] { app.stack.push(hint); },
         {"base draw", "panel draw", "sheet draw", "hint draw"},
         "sheet"},
        {"the panel pushed again rises to the top",
         [&] { app.stack.push(panel); },
         {"base draw", "sheet draw", "hint draw", "panel draw"},
         "panel"},
        {"the panel closed: the sheet is the dialog again",
         [&] { panel.open = false; },
         {"base draw", "sheet draw", "hint draw"},
         "sheet"},
        {"the sheet closed: the base's tree",
         [&] { sheet.open = false; },
         {"base draw", "hint draw"},
         "base"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // After each change the draw log must run bottom-up. The tree's root must be labelled by
        // the topmost shown modal surface, or by the base when none is left.
        step.change();
        log.clear();
        (void)session.render();
        EXPECT_EQ(only(log, "draw"), step.drawn);
        std::optional<a11y::AccessNode> tree = session.access_tree();
        ASSERT_TRUE(tree.has_value());
        EXPECT_EQ(tree->label, step.dialog);
        EXPECT_TRUE(tree->flags.focused);  // none of the recorders chose a node
    }
    // Keys go to the top modal surface, else to the bottom one.
    EXPECT_EQ(app.stack.keyboard_holder(), &base);
    // Pushed while closed and then reopened. The holder is checked only after reopening.
    app.stack.push(panel);
    panel.open = true;
    EXPECT_EQ(app.stack.keyboard_holder(), &panel);
    // Unlike push, adopt refuses a closed surface.
    app.stack.adopt(sheet);  // closed: not adopted
    EXPECT_FALSE(app.stack.contains(sheet));
    sheet.open = true;
    app.stack.adopt(sheet);
    // Unlike push, which raised the panel to the top in the steps above, adopt leaves a surface
    // that is already in place where it is. So the sheet, adopted last, stays on top and holds the
    // keyboard.
    app.stack.adopt(panel);  // already in: stays below the sheet
    EXPECT_EQ(app.stack.top(), &sheet);
    EXPECT_EQ(app.stack.keyboard_holder(), &sheet);
}

}  // namespace
}  // namespace runtime::ui
