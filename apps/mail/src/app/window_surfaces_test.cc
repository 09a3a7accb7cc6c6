// Two surfaces open together: the one drawn on top takes a click inside it,
// a key and the wheel, and the accessibility tree names it as the dialog,
// while the surface below keeps its state. Driven off-screen through the
// window's own hooks.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "app/composer_host.h"
#include "app/mail_app.h"
#include "app/scenes.h"
#include "app/setup_sheet.h"
#include "app/scene_window_test_support.h"
#include "pane/context_menu.h"
#include "runtime/persist/document.h"
#include "runtime/ui/host/headless.h"

namespace mail::app {
namespace {

using runtime::ui::HeadlessOptions;
using runtime::ui::HeadlessSession;
using runtime::ui::KeyEvent;
using runtime::ui::Point;
using runtime::ui::Rect;
using runtime::ui::a11y::AccessNode;
using runtime::ui::a11y::Role;

struct Window : SceneWindow {
    // Whether the message of the context menu was starred when it opened.
    bool starred = false;

    Window() : SceneWindow("wide") {}

    state::MailState& st() { return *app->state()->borrow_mut(); }
    const compose::Composer& composer() const { return app->composer().composer(); }
    runtime::ui::Size size() const { return app->views().window; }

    // A draft prepared by another program, long enough for its body to scroll.
    void open_long_draft() {
        state::DraftData d;
        d.to = "ann@example.org";
        d.subject = "Rollout notes";
        for (int i = 1; i <= 80; ++i) d.body += "Line " + std::to_string(i) + "\n";
        app->open_prepared_draft(d, std::nullopt);
        session->turn();
        (void)session->render();  // lays out and draws the body
    }
    void queue(state::UiIntent intent) {
        st().queue_ui(intent);
        session->turn();
        (void)session->render();
    }
    Rect composer_body() const {
        return app->composer().panel().region(compose::ComposeHitKind::Body).value_or(Rect{});
    }
    // What the composer shows: open, focus, recipients, subject.
    std::string composer_state() const {
        const compose::Composer& c = composer();
        return std::to_string(c.open) + "|" + std::to_string(static_cast<int>(c.focus)) + "|" + c.to.text() + "|" +
               c.subject.text();
    }
};

Point centre_of_overlap(const Rect& a, const Rect& b) {
    const Rect r = a.intersect(b);
    EXPECT_GT(r.width(), 4) << "the surfaces do not overlap";
    EXPECT_GT(r.height(), 4) << "the surfaces do not overlap";
    return r.center();
}

TEST(WindowSurfaces, TheSurfaceOnTopTakesTheInputAndIsTheDialog) {
    struct Case {
        const char* name;
        // Opens both; the second one opened is on top.
        std::function<void(Window&)> open;
        bool composer_on_top;
        const char* dialog;  // the label of the tree's root, a dialog or a menu
        // The top surface's rectangle.
        std::function<Rect(Window&)> area;
        // A key the top surface acts on, and what it changes there.
        const char* key;
        std::function<std::string(Window&)> top_state;
        // What the surface below shows; neither the key, the wheel nor the
        // click may change it.
        std::function<std::string(Window&)> below_state;
        // A point inside the top surface (over the one below where they
        // overlap) and whether the press there acted on the top surface.
        std::function<Point(Window&)> click_at;
        std::function<bool(Window&, Point)> clicked;
        // The dialog once the top surface has closed.
        const char* below_dialog;
    };
    const auto sheet = [](Window& w) { return setup_layout(*w.app->setup(), w.size()).sheet; };
    const auto menu = [](Window& w) { return pane::context_menu_layout(w.st(), w.size()); };
    const auto reference = [](Window& w) {
        return pane::shortcut_reference_layout(w.size(), w.app->views().text_scale).sheet;
    };
    const Case cases[] = {
        {"composer, then the set-up sheet",
         [](Window& w) {
             w.open_long_draft();
             w.queue(state::UiIntent::of(state::UiIntent::Kind::AddAccount));
         },
         false,
         "Mail account setup",
         sheet,
         "Tab",
         [](Window& w) {
             const std::optional<validate::FormField> f = w.app->setup()->focus();
             return f ? std::to_string(static_cast<int>(*f)) : std::string("none");
         },
         [](Window& w) { return w.composer_state(); },
         [](Window& w) {
             // The address field (the key moved the focus off it), where it
             // lies over the composer panel. A press on any other field
             // would start looking the address up.
             const SetupRegion* email = setup_layout(*w.app->setup(), w.size()).field(validate::FormField::Email);
             EXPECT_NE(w.app->setup()->focus(), validate::FormField::Email);
             return email != nullptr ? centre_of_overlap(email->rect, w.composer().frame) : Point{};
         },
         [](Window& w, Point at) {
             // The pressed field has the focus.
             const std::optional<validate::FormField> f = w.app->setup()->focus();
             const SetupRegion* field = f ? setup_layout(*w.app->setup(), w.size()).field(*f) : nullptr;
             return field != nullptr && field->rect.contains(at);
         },
         "Compose email"},
        {"composer, then the context menu",
         [](Window& w) {
             w.open_long_draft();
             const Rect body = w.composer_body();
             state::UiIntent i = state::UiIntent::about(state::UiIntent::Kind::OpenContextMenu,
                                                        w.st().visible_list()[0].id);
             i.x = body.left + 20;
             i.y = body.top + 20;
             w.starred = w.st().store.get(i.message.value())->starred;
             w.queue(i);
         },
         false,
         "Message actions",
         [menu](Window& w) { return menu(w).box; },
         "Down",
         [](Window& w) { return std::to_string(w.st().overlay.highlight); },
         [](Window& w) { return w.composer_state(); },
         [menu](Window& w) {
             const pane::ContextMenuLayout m = menu(w);
             for (std::size_t i = 0; i < m.rows.size(); ++i) {
                 if (m.rows[i].kind == state::MessageActionKind::ToggleStar) return m.row_rects[i].center();
             }
             ADD_FAILURE() << "no star row";
             return m.box.center();
         },
         [](Window& w, Point) {
             // The star row acted and the menu closed.
             const state::MailMessage* m = w.st().store.get(w.st().visible_list()[0].id);
             return w.st().overlay.kind == state::Overlay::Kind::None && m != nullptr && m->starred != w.starred;
         },
         "Compose email"},
        {"the shortcut reference, then the composer",
         [](Window& w) {
             ASSERT_TRUE(w.key("question"));
             w.open_long_draft();
         },
         true,
         "Compose email",
         [](Window& w) { return w.composer().frame; },
         "Return",
         [](Window& w) { return w.composer().snapshot().body; },
         [](Window& w) {
             return std::to_string(w.app->views().reference.is_open()) + "|" +
                    std::to_string(w.app->views().reference.scroll());
         },
         [reference](Window& w) {
             const Rect subject =
                 w.app->composer().panel().region(compose::ComposeHitKind::Subject).value_or(Rect{});
             return centre_of_overlap(subject, reference(w));
         },
         [](Window& w, Point) { return w.composer().focus == compose::ComposeFocus::Subject; },
         "Mail keyboard shortcuts"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        c.open(w);
        ASSERT_TRUE(w.app->composer().is_open());
        ASSERT_FALSE(w.composer().plain_text);
        const std::string below = c.below_state(w);

        // The accessibility tree is the top surface's, with the focus in it.
        std::optional<AccessNode> tree = w.session->access_tree();
        ASSERT_TRUE(tree.has_value());
        EXPECT_EQ(tree->label, c.dialog);
        EXPECT_TRUE(tree->role == Role::dialog || tree->role == Role::menu);

        // A key.
        const std::string top_before = c.top_state(w);
        w.key(c.key);
        EXPECT_NE(c.top_state(w), top_before) << "the key did not reach the top surface";
        EXPECT_EQ(c.below_state(w), below) << "the key reached the surface below";

        // The wheel where the top surface covers the composer's body: the
        // body scrolls only when the composer is the top surface.
        compose::RichBody& body = w.app->composer_host().composer().body_rich();
        body.scroll_by(1e6);
        runtime::ui::ScrollEvent wheel;
        wheel.pos = centre_of_overlap(c.area(w), w.composer_body());
        wheel.dy = -1e6;
        w.session->scroll(wheel);
        const bool body_scrolled = !body.scroll_by(-10);
        EXPECT_EQ(body_scrolled, c.composer_on_top);
        EXPECT_EQ(c.below_state(w), below) << "the wheel reached the surface below";

        // A click inside the top surface.
        const Point at = c.click_at(w);
        EXPECT_TRUE(c.area(w).contains(at));
        w.session->click(at);
        EXPECT_TRUE(c.clicked(w, at)) << "the click did not reach the top surface";
        EXPECT_EQ(c.below_state(w), below) << "the click reached the surface below";

        // Escape closes the top surface (unless the click did); the one
        // below is the dialog again.
        if (w.session->access_tree().value_or(AccessNode{}).label == c.dialog) EXPECT_TRUE(w.key("Escape"));
        tree = w.session->access_tree();
        ASSERT_TRUE(tree.has_value());
        EXPECT_EQ(tree->label, c.below_dialog);
    }
}

}  // namespace
}  // namespace mail::app
