// The keyboard focus of the main window, driven off-screen through the
// window's own hooks: Tab and F6 move it through the panes' controls in
// reading order, Enter and Space activate the focused control, the
// single-key shortcuts stay on outside text fields, and the focus ring is
// drawn after keyboard use only.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "app/scene_window_test_support.h"
#include "runtime/ui/core/focus_chain.h"
#include "runtime/ui/images/image.h"

namespace mail::app {
namespace {

using runtime::ui::a11y::AccessNode;
using runtime::ui::a11y::Role;

struct Window : SceneWindow {
    explicit Window(const std::string& scene) : SceneWindow(scene) {}

    AccessNode tree() { return *session->access_tree(); }
    const AccessNode& focused_in(const AccessNode& t) {
        const AccessNode* n = runtime::ui::focused_node(t);
        EXPECT_NE(n, nullptr);
        return *n;
    }
    // The focused node's identifier (a row: "mail.message:…").
    std::string focused() {
        const AccessNode t = tree();
        const AccessNode* n = runtime::ui::focused_node(t);
        return n != nullptr && n->identifier ? *n->identifier : std::string();
    }
    // Presses Tab until the focused identifier passes `pred`; the number of
    // presses, or -1 after `limit`.
    int tab_until(const std::function<bool(const std::string&)>& pred, int limit = 80) {
        for (int i = 1; i <= limit; ++i) {
            key("Tab");
            session->turn();
            if (pred(focused())) return i;
        }
        return -1;
    }
    state::MailState& st() { return *app->state()->borrow_mut(); }
};

bool starts(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

TEST(WindowFocus, TabVisitsTheControlsInReadingOrderAndWraps) {
    Window w("wide");
    EXPECT_TRUE(starts(w.focused(), "mail.message:"));
    // From the row shown, Tab goes on through the reader, wraps to the
    // sidebar and comes back through the list.
    const std::vector<std::function<bool(const std::string&)>> order = {
        [](const std::string& id) { return starts(id, "mail.reader:") && id.ends_with(":reply"); },
        [](const std::string& id) { return id == "mail.sidebar:compose"; },
        [](const std::string& id) { return id == "mail.folder:0:inbox"; },
        [](const std::string& id) { return id == "mail.search:field"; },
        [](const std::string& id) { return starts(id, "mail.message:"); },
    };
    std::vector<std::string> seen;
    for (int i = 0; i < 80 && seen.size() < 40; ++i) {
        w.key("Tab");
        w.session->turn();
        seen.push_back(w.focused());
    }
    std::size_t next = 0;
    for (const std::string& id : seen) {
        if (next < order.size() && order[next](id)) ++next;
    }
    EXPECT_EQ(next, order.size()) << "the order broke at step " << next;
    // Exactly one node is focused at each step, and Shift+Tab walks back.
    w.key("Tab");
    const std::string here = w.focused();
    w.key("Tab");
    w.key("Tab", true);
    EXPECT_EQ(w.focused(), here);
    // The search field takes the typing only while the focus is on it.
    ASSERT_GT(w.tab_until([](const std::string& id) { return id == "mail.search:field"; }), 0);
    EXPECT_TRUE(w.app->views().list->search_focused());
    w.key("Tab");
    EXPECT_FALSE(w.app->views().list->search_focused());
}

TEST(WindowFocus, EnterAndSpaceActivateTheFocusedControl) {
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> control;
        const char* key;
        std::function<bool(Window&)> done;
    };
    const Case cases[] = {
        {"Enter on Compose opens the composer", [](const std::string& id) { return id == "mail.sidebar:compose"; },
         "Return", [](Window& w) { return w.app->composer().composer().open; }},
        {"Space on a folder shows it", [](const std::string& id) { return id == "mail.folder:0:sent"; }, "space",
         [](Window& w) { return w.st().folder == state::FolderRole::Sent; }},
        {"Enter on Refresh syncs the folder", [](const std::string& id) { return id == "mail.list:refresh"; },
         "Return", [](Window& w) { return w.st().status == "Syncing Inbox\u2026"; }},
        {"Space on the selection toggle", [](const std::string& id) { return id == "mail.bulk:toggle"; }, "space",
         [](Window& w) { return w.st().bulk_mode; }},
        {"Enter on Add account opens the set-up sheet",
         [](const std::string& id) { return id == "mail.sidebar:add-account"; }, "Return",
         [](Window& w) { return w.app->setup() != nullptr; }},
        {"Space on an earlier message's header opens it",
         [](const std::string& id) { return id.ends_with(":header"); }, "space",
         [](Window& w) {
             const AccessNode t = w.tree();
             const AccessNode& n = w.focused_in(t);
             return n.identifier->ends_with(":header") && n.flags.expanded;
         }},
    };
    for (const Case& c : cases) {
        Window w("wide");
        ASSERT_GT(w.tab_until(c.control), 0) << c.name;
        EXPECT_FALSE(c.done(w)) << c.name;
        EXPECT_TRUE(w.key(c.key)) << c.name;
        w.session->turn();
        EXPECT_TRUE(c.done(w)) << c.name;
    }
}

TEST(WindowFocus, EnterAndSpaceOnTheWelcomeStateAddAnAccount) {
    for (const char* key : {"Return", "space"}) {
        Window w("firstrun");
        EXPECT_EQ(w.focused(), "mail.add-account");
        EXPECT_TRUE(w.key(key));
        w.session->turn();
        EXPECT_NE(w.app->setup(), nullptr) << key;
    }
}

TEST(WindowFocus, F6MovesBetweenThePanes) {
    Window w("wide");
    // From the row shown: the reader's first control, then (wrapping) the
    // sidebar's current folder, then the list's row again.
    w.key("F6");
    EXPECT_TRUE(w.focused().ends_with(":reply")) << w.focused();
    w.key("F6");
    EXPECT_EQ(w.focused(), "mail.folder:0:inbox");
    w.key("F6");
    EXPECT_TRUE(starts(w.focused(), "mail.message:")) << w.focused();
    w.key("F6", true);
    EXPECT_EQ(w.focused(), "mail.folder:0:inbox");
    // Up and Down in the sidebar move among its folders.
    w.key("Down");
    EXPECT_EQ(w.focused(), "mail.folder:0:starred");
    w.key("Up");
    EXPECT_EQ(w.focused(), "mail.folder:0:inbox");
    w.key("F6", true);
    EXPECT_TRUE(w.focused().ends_with(":reply")) << w.focused();
}

TEST(WindowFocus, ShortcutsStayOnOutsideTextFields) {
    Window w("wide");
    ASSERT_GT(w.tab_until([](const std::string& id) { return id == "mail.sidebar:compose"; }), 0);
    const bool star = w.st().shown_message()->starred;
    w.session->text("s");
    EXPECT_NE(w.st().shown_message()->starred, star) << "S stars with a button focused";
    ASSERT_GT(w.tab_until([](const std::string& id) { return id == "mail.search:field"; }), 0);
    w.session->text("s");
    EXPECT_NE(w.st().shown_message()->starred, star) << "S is typed into the search field";
    EXPECT_EQ(w.st().search_query, "s");
    // The arrow keys on a toolbar button go back to the list.
    ASSERT_GT(w.tab_until([](const std::string& id) { return id == "mail.list:refresh"; }), 0);
    const std::optional<state::MessageId> before = w.st().selected;
    w.key("Down");
    EXPECT_NE(w.st().selected, before);
    EXPECT_TRUE(starts(w.focused(), "mail.message:"));
}

TEST(WindowFocus, TabChoosesTheConfirmationsButton) {
    struct Case {
        std::vector<const char*> keys;
        const char* focused_before_last;
        bool purged;
    };
    const Case cases[] = {
        {{"Return"}, "mail.bulk-purge:confirm", true},
        {{"Tab", "space"}, "mail.bulk-purge:cancel", false},
        {{"Tab", "Return"}, "mail.bulk-purge:cancel", false},
        {{"Tab", "Tab", "Return"}, "mail.bulk-purge:confirm", true},
        {{"Tab", "Escape"}, "mail.bulk-purge:cancel", false},
    };
    for (const Case& c : cases) {
        Window w("bulk_purge_confirmation");
        for (std::size_t i = 0; i + 1 < c.keys.size(); ++i) w.key(c.keys[i]);
        EXPECT_EQ(w.focused(), c.focused_before_last) << c.keys.size();
        w.key(c.keys.back());
        w.session->turn();
        EXPECT_NE(w.st().overlay.kind, state::Overlay::Kind::PurgeConfirmation);
        EXPECT_EQ(starts(w.st().status, "Permanently deleted"), c.purged)
            << c.focused_before_last << " " << c.keys.back();
    }
}

// The accent pixels just outside a rectangle's left edge.
bool ring_at(const runtime::ui::Image& img, const runtime::ui::Rect& r, runtime::ui::Color accent) {
    const int x = static_cast<int>(r.left) - 1;
    const int y = static_cast<int>(r.center().y);
    std::uint32_t px;
    std::memcpy(&px, img.pixels.data() + y * img.stride + x * 4, 4);
    const auto channel = [&](int shift, double want) {
        return std::abs(static_cast<int>((px >> shift) & 0xff) - static_cast<int>(want * 255)) < 40;
    };
    return channel(16, accent.r) && channel(8, accent.g) && channel(0, accent.b);
}

TEST(WindowFocus, TheRingShowsAfterKeyboardUseAndHidesOnAPress) {
    Window w("wide");
    const runtime::ui::Color accent = w.app->views().env->theme.accent;
    runtime::ui::Rect sent;
    for (const pane::PaneRegion& r : w.app->views().sidebar->regions()) {
        if (r.kind == pane::RegionKind::FolderRow && r.account == 0 && r.role == state::FolderRole::Sent) sent = r.rect;
    }
    ASSERT_FALSE(sent.empty());
    EXPECT_FALSE(ring_at(w.session->render(), sent, accent));
    ASSERT_GT(w.tab_until([](const std::string& id) { return id == "mail.folder:0:sent"; }), 0);
    EXPECT_TRUE(ring_at(w.session->render(), sent, accent));
    // A press (here on the sidebar's empty foot) hides it.
    runtime::ui::PointerEvent press;
    press.pos = {sent.center().x, static_cast<double>(w.app->views().window.height) - 10};
    press.button = runtime::ui::PointerButton::primary;
    w.session->pointer_down(press);
    w.session->pointer_up(press);
    EXPECT_FALSE(ring_at(w.session->render(), sent, accent));
}

}  // namespace
}  // namespace mail::app
