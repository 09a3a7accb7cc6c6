/*
 * Tests the navigation shell, the modal frame, the empty state, tooltip placement, avatars and the
 * hover delay against fixed window sizes and worked numbers. Each NavShell test builds a fresh
 * Shell whose three Probe panes record the rectangles they are drawn in and the presses that reach
 * them, and hand back whatever token and request the test sets. A test can then drive layout,
 * pointer_down, sync or invoke_control and read what each pane saw. Tables of cases carry a
 * SCOPED_TRACE or a streamed label so a failing row can be identified.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "runtime/ui/core/widgets/basic.h"
#include "runtime/ui/core/widgets/hover_delay.h"
#include "runtime/ui/core/widgets/nav_shell.h"

namespace runtime::ui {
namespace {

// A pane that records what reached it.
class Probe : public NavPane {
public:
    // The pair is returned unchanged; the three-column cases below show its first value acting as
    // the minimum and the second as the preferred width.
    Probe(PaneWidths w) : widths_(w) {}
    PaneWidths widths() const override { return widths_; }
    void draw(Canvas&, const Rect& r) override { drawn.push_back(r); }
    // Always claims the press, so the shell's routing alone decides which pane gets it; the point
    // and rectangle are kept to check both the pane and the geometry it was given.
    bool pointer_down(const PointerEvent& ev, const Rect& r) override {
        downs.push_back({ev.pos, r});
        return true;
    }
    std::uint64_t content_token() const override { return token; }
    // Hands out the pending request once and resets it, so a request a test sets is applied by a
    // single sync.
    NavRequest take_request() override { return std::exchange(request, NavRequest::none); }
    void navigated_back() override { ++backs; }

    PaneWidths widths_;
    std::vector<Rect> drawn;
    std::vector<std::pair<Point, Rect>> downs;
    std::uint64_t token = 0;
    NavRequest request = NavRequest::none;
    int backs = 0;
};

// The same widths as the demo's panes, with the sidebar column switched on; each test makes its
// own, so no layout or navigation state carries over between tests.
struct Shell {
    std::shared_ptr<Probe> sidebar = std::make_shared<Probe>(PaneWidths{200, 248});
    std::shared_ptr<Probe> list = std::make_shared<Probe>(PaneWidths{280, 360});
    std::shared_ptr<Probe> detail = std::make_shared<Probe>(PaneWidths{360, 520});
    NavShell shell{sidebar, list, detail};
    Shell() { shell.with_sidebar(true); }
};

PointerEvent press(double x, double y) {
    PointerEvent ev;
    ev.pos = {x, y};
    ev.button = PointerButton::primary;
    return ev;
}

TEST(NavShell, WideWindowsPlaceThreeColumns) {
    struct Case {
        double width;
        double sidebar_right;
        double list_right;
    };
    // Worked at 900: the sidebar keeps 248 and the detail, held at its 360 minimum, takes 540 to
    // 900, so the list shrinks from 360 to 292. At 860 the list sits at 280 and the detail at 360,
    // leaving the sidebar 220, still above its 200 minimum.
    const std::vector<Case> cases = {
        {1280, 248, 608},  // preferred widths, detail takes the rest
        {1000, 248, 608},
        {900, 248, 540},   // the list gives way first, down to its minimum
        {860, 220, 500},   // list at its minimum (280), then the sidebar gives way
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        Shell s;
        const NavLayout& l = s.shell.layout({0, 0, c.width, 800});
        EXPECT_FALSE(l.collapsed);
        EXPECT_TRUE(l.shows(PaneKind::sidebar) && l.shows(PaneKind::list) && l.shows(PaneKind::detail));
        EXPECT_EQ(l.rect(PaneKind::sidebar), (Rect{0, 0, c.sidebar_right, 800}));
        EXPECT_EQ(l.rect(PaneKind::list), (Rect{c.sidebar_right, 0, c.list_right, 800}));
        EXPECT_EQ(l.rect(PaneKind::detail), (Rect{c.list_right, 0, c.width, 800}));
        EXPECT_EQ(l.sidebar_button, Rect::from_xywh(12, 12, 32, 32));
        EXPECT_TRUE(l.back_button.empty());
    }
}

TEST(NavShell, NarrowWindowShowsOneColumn) {
    Shell s;
    const NavLayout& l = s.shell.layout({0, 0, 560, 860});
    EXPECT_TRUE(l.collapsed);
    EXPECT_FALSE(l.reader_first);
    EXPECT_FALSE(l.shows(PaneKind::sidebar));
    EXPECT_TRUE(l.shows(PaneKind::list));
    EXPECT_FALSE(l.shows(PaneKind::detail));
    EXPECT_EQ(l.rect(PaneKind::list), (Rect{0, 0, 560, 860}));
    EXPECT_EQ(l.sidebar_button, Rect::from_xywh(12, 12, 32, 32));
    EXPECT_TRUE(l.back_button.empty());
    EXPECT_EQ(s.shell.pane_at({300, 300}), PaneKind::list);
}

TEST(NavShell, BreakpointIsTheCollapseWidth) {
    Shell s;
    // The breakpoint belongs to the wide side: 860 lays out three columns, 859 collapses.
    EXPECT_TRUE(s.shell.layout({0, 0, 859, 600}).collapsed);
    EXPECT_FALSE(s.shell.layout({0, 0, 860, 600}).collapsed);
    // At a text scale of 2 the program asks for a wider breakpoint.
    s.shell.set_collapse_width(1720);
    EXPECT_TRUE(s.shell.layout({0, 0, 1280, 800}).collapsed);
}

TEST(NavShell, SnapShowsTheDetailWithABackControl) {
    Shell s;
    s.shell.snap();  // before the first layout, as a start-up scene does
    const NavLayout& l = s.shell.layout({0, 0, 560, 860});
    EXPECT_TRUE(l.reader_first);
    EXPECT_TRUE(l.shows(PaneKind::detail));
    EXPECT_FALSE(l.shows(PaneKind::list));
    // The back control spans x 12 to 106, so the press at (40, 28) lands on it; it takes the place
    // of the sidebar button, and no animation runs because the snap came before any layout.
    EXPECT_EQ(l.back_button, Rect::from_xywh(12, 12, 94, 32));
    EXPECT_TRUE(l.sidebar_button.empty());
    EXPECT_FALSE(s.shell.animating());

    // The back control returns to the list and tells the detail pane.
    EXPECT_TRUE(s.shell.pointer_down(press(40, 28)));
    EXPECT_FALSE(s.shell.current().reader_first);
    EXPECT_TRUE(s.shell.current().shows(PaneKind::list));
    EXPECT_EQ(s.detail->backs, 1);
    EXPECT_TRUE(s.detail->downs.empty());
}

TEST(NavShell, DrawerOpensOverTheListAndItsScrimClosesIt) {
    Shell s;
    s.shell.snap_sidebar();
    const NavLayout& l = s.shell.layout({0, 0, 560, 860});
    EXPECT_TRUE(l.sidebar_visible);
    EXPECT_EQ(l.rect(PaneKind::sidebar), (Rect{0, 0, 248, 860}));
    // The scrim covers the list beside the 248-wide drawer and belongs to no pane; a press on it
    // closes the drawer without reaching the list.
    EXPECT_EQ(l.scrim, (Rect{248, 0, 560, 860}));
    EXPECT_EQ(s.shell.pane_at({100, 400}), PaneKind::sidebar);
    EXPECT_EQ(s.shell.pane_at({400, 400}), std::nullopt);

    EXPECT_TRUE(s.shell.pointer_down(press(400, 400)));
    EXPECT_FALSE(s.shell.current().sidebar_visible);
    EXPECT_TRUE(s.list->downs.empty());

    // A very narrow window leaves a strip of the list beside the drawer.
    s.shell.snap_sidebar();
    // At 280 wide the drawer shrinks from 248 to 224, leaving a 56-wide strip of the list.
    EXPECT_EQ(s.shell.layout({0, 0, 280, 600}).rect(PaneKind::sidebar), (Rect{0, 0, 224, 600}));
}

TEST(NavShell, SidebarButtonTogglesTheColumnOnWideWindows) {
    Shell s;
    s.shell.layout({0, 0, 1280, 800});
    // (20, 20) lies inside the 32-square button at (12, 12); hiding the sidebar column gives the
    // list its preferred 360 from the left edge.
    ASSERT_TRUE(s.shell.pointer_down(press(20, 20)));
    const NavLayout& l = s.shell.current();
    EXPECT_FALSE(l.sidebar_visible);
    EXPECT_EQ(l.rect(PaneKind::list), (Rect{0, 0, 360, 800}));
    EXPECT_EQ(l.sidebar_button, Rect::from_xywh(12, 12, 32, 32));  // now over the list
    ASSERT_TRUE(s.shell.pointer_down(press(20, 20)));
    EXPECT_TRUE(s.shell.current().sidebar_visible);
}

TEST(NavShell, PressesReachThePaneUnderThePointerWithItsRectangle) {
    Shell s;
    s.shell.layout({0, 0, 1280, 800});
    // 700 falls in the detail column (608 onward) and 300 in the list (248 to 608); each pane
    // receives exactly one press, together with its own column rectangle.
    s.shell.pointer_down(press(700, 300));
    s.shell.pointer_down(press(300, 300));
    ASSERT_EQ(s.detail->downs.size(), 1u);
    EXPECT_EQ(s.detail->downs[0].second, (Rect{608, 0, 1280, 800}));
    ASSERT_EQ(s.list->downs.size(), 1u);
    EXPECT_EQ(s.list->downs[0].second, (Rect{248, 0, 608, 800}));
}

TEST(NavShell, SyncFollowsTheDetailContent) {
    Shell s;
    // A token present at the first sync is taken as the starting content and does not switch a
    // collapsed window to the reader.
    s.detail->token = 7;  // something shown at start stays put
    s.shell.layout({0, 0, 560, 860});
    s.shell.sync();
    EXPECT_FALSE(s.shell.reader_first());

    // A new non-zero token opens the reader with an animation and makes sync return true; an
    // unchanged token makes it return false, and a token of 0 returns to the list.
    s.detail->token = 8;  // another message opened
    EXPECT_TRUE(s.shell.sync());
    EXPECT_TRUE(s.shell.current().reader_first);
    EXPECT_TRUE(s.shell.animating());

    EXPECT_FALSE(s.shell.sync());  // nothing new

    s.detail->token = 0;  // the message went away
    EXPECT_TRUE(s.shell.sync());
    EXPECT_FALSE(s.shell.current().reader_first);
}

TEST(NavShell, SyncAppliesPaneRequests) {
    Shell s;
    s.shell.layout({0, 0, 560, 860});
    s.list->request = NavRequest::open_sidebar;
    EXPECT_TRUE(s.shell.sync());
    EXPECT_TRUE(s.shell.current().sidebar_visible);
    s.sidebar->request = NavRequest::close_sidebar;  // a folder was chosen
    EXPECT_TRUE(s.shell.sync());
    EXPECT_FALSE(s.shell.current().sidebar_visible);
    s.list->request = NavRequest::show_detail;
    s.shell.sync();
    EXPECT_TRUE(s.shell.current().shows(PaneKind::detail));
}

TEST(NavShell, WideningPutsTheDrawerAway) {
    Shell s;
    s.shell.layout({0, 0, 560, 860});
    s.shell.open_sidebar();
    EXPECT_TRUE(s.shell.current().sidebar_visible);
    // Passing through a wide layout closes the drawer, so narrowing again shows the list without
    // it.
    s.shell.layout({0, 0, 1280, 860});
    s.shell.layout({0, 0, 560, 860});
    EXPECT_FALSE(s.shell.current().sidebar_visible);
}

TEST(NavShell, ControlsByIdentifier) {
    Shell s;
    s.shell.layout({0, 0, 560, 860});
    EXPECT_FALSE(s.shell.invoke_control("nav.back"));  // nothing to go back from
    s.shell.snap();
    EXPECT_TRUE(s.shell.invoke_control("nav.back"));
    EXPECT_FALSE(s.shell.reader_first());
    EXPECT_TRUE(s.shell.invoke_control("nav.sidebar"));
    EXPECT_TRUE(s.shell.current().sidebar_visible);
    EXPECT_FALSE(s.shell.invoke_control("nav.unknown"));
}

TEST(ModalFrame, FrameIsLimitedByTheWindowAndCentred) {
    struct Case {
        Size window;
        Size desired;
        double margin;
        Rect frame;
    };
    // Each frame is the desired size cut to the window less the margin on every side, then
    // centred: at 1280 by 800 a 420 by 206 frame gets left (1280 − 420) / 2 = 430 and top (800 −
    // 206) / 2 = 297, while at 560 wide the width is cut to 560 − 48 = 512. A window smaller than
    // twice the margin shrinks the frame to its centre point.
    const std::vector<Case> cases = {
        {{300, 200}, {420, 206}, 20, {20, 20, 280, 180}},
        {{1280, 800}, {420, 206}, 20, {430, 297, 850, 503}},
        {{1100, 780}, {660, 500}, 24, {220, 140, 880, 640}},
        {{560, 860}, {660, 500}, 24, {24, 180, 536, 680}},
        {{30, 30}, {660, 500}, 24, {15, 15, 15, 15}},
    };
    for (const auto& c : cases) {
        const ModalLayout l = ModalFrame::layout(c.window, c.desired, c.margin);
        EXPECT_EQ(l.frame, c.frame);
    }
}

TEST(ModalFrame, OnlyPressesOutsideTheFrameDismiss) {
    const ModalLayout l = ModalFrame::layout({1280, 800}, {420, 206}, 20);
    struct Case {
        Point p;
        bool dismisses;
    };
    // The frame is half-open: its left and top edges (430, 297) count as inside, while x 850 and y
    // 503, its right and bottom, already dismiss.
    const std::vector<Case> cases = {
        {{640, 400}, false}, {{430, 297}, false}, {{849.9, 502.9}, false},
        {{850, 400}, true},  {{640, 503}, true},  {{429.9, 400}, true}, {{5, 5}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(l.dismisses(c.p), c.dismisses) << c.p.x << "," << c.p.y;
}

TEST(EmptyState, ButtonHitReturnsTheAction) {
    TextRenderer text;
    EmptyState e{IconId::connect, "Welcome to Mail", "Add your email account to start reading and sending mail.",
                 "Add account", "mail.add-account"};
    const Rect area{0, 0, 1100, 780};
    // Checks order and centring rather than exact positions: the button is centred in the
    // 1100-wide area below the body, the body sits below the title, and only the button hits with
    // its action; an empty state built without a label and action has no button.
    const EmptyState::Layout l = e.layout(text, area);
    ASSERT_TRUE(l.button.has_value());
    EXPECT_NEAR(l.button->center().x, 550, 0.5);
    EXPECT_GT(l.button->top, l.body.bottom);
    EXPECT_GT(l.body.top, l.title.bottom - 0.5);
    EXPECT_EQ(e.hit(text, area, l.button->center()), std::optional<std::string>("mail.add-account"));
    EXPECT_EQ(e.hit(text, area, l.title.center()), std::nullopt);
    EmptyState quiet{IconId::inbox, "No messages in this folder", "Messages moved here will appear in this list."};
    EXPECT_FALSE(quiet.layout(text, area).button.has_value());
    EXPECT_EQ(quiet.hit(text, area, {550, 400}), std::nullopt);
}

TEST(Tooltip, StaysInsideTheWindowAndFlipsAboveNearTheBottom) {
    TextRenderer text;
    const Size window{400, 300};
    struct Case {
        Rect anchor;
        bool above;
    };
    // The last anchor ends at y 298 of a 300-high window, leaving no room below, so that tooltip
    // must flip above; the others must sit below their anchor, and all must stay inside the
    // window.
    for (const Case c : {Case{{180, 20, 212, 52}, false}, Case{{0, 0, 20, 20}, false}, Case{{380, 100, 400, 120}, false},
                         Case{{180, 270, 212, 298}, true}}) {
        const Rect r = tooltip::layout(text, window, c.anchor, "Select messages for bulk actions (X)");
        EXPECT_GE(r.left, 0);
        EXPECT_LE(r.right, window.width);
        EXPECT_GE(r.top, 0);
        EXPECT_LE(r.bottom, window.height);
        EXPECT_EQ(r.bottom <= c.anchor.top, c.above);
        if (!c.above) {
            EXPECT_GE(r.top, c.anchor.bottom);
        }
    }
    // Wider than the window: cut to it.
    const Rect wide = tooltip::layout(text, {120, 300}, {10, 10, 30, 30}, "A very long tooltip that cannot fit at all");
    EXPECT_LE(wide.width(), 120 - 8 + 1e-9);
}

TEST(Avatar, InitialsAndColour) {
    struct Case {
        const char* name;
        const char* address;
        const char* initials;
    };
    // Initials come from the name when it holds non-blank text, else from the address's local part
    // split at a dot or underscore; a hyphenated word gives one letter, an accented initial is
    // capitalised, a single word gives one letter, and with nothing usable the result is "?".
    const std::vector<Case> cases = {
        {"Jean-Luc Picard", "jl@example.org", "JP"},
        {"", "ada.lovelace@example.org", "AL"},
        {"  ", "grace_hopper@example.org", "GH"},
        {"émile zola", "", "ÉZ"},
        {"", "", "?"},
        {"Cher", "cher@example.org", "C"},
    };
    for (const auto& c : cases) EXPECT_EQ(Avatar::initials_of(c.name, c.address), c.initials) << c.name;

    const Theme t = Theme::dark();
    // h = b + h * 31 over the bytes: "ab" from seed 0 is 97 * 31 + 98 = 3105; 3105 mod 6 = 3.
    EXPECT_EQ(Avatar::color_for("ab", 0, t.palette), t.palette[3]);
    // With seed 1: 31 * 31 + 97 * 31 + 98 = 4066; 4066 mod 6 = 4.
    EXPECT_EQ(Avatar::color_for("ab", 1, t.palette), t.palette[4]);
    // An empty palette falls back to opaque mid-grey.
    EXPECT_EQ(Avatar::color_for("x", 0, {}), (Color{0.5, 0.5, 0.5, 1}));
}

}  // namespace
}  // namespace runtime::ui

namespace runtime::ui {
namespace {

// The tooltip waits for the pointer to rest on one control, restarts on
// another, and stays away after a click until another control is entered.
TEST(HoverDelay, ShowsAfterRestingOnOneControl) {
    using std::chrono::milliseconds;
    using Clock = tooltip::HoverDelay::Clock;
    const Clock::time_point t0{std::chrono::seconds(100)};
    struct Step {
        enum Kind { Hover, Dismiss } kind;
        const char* key;  // Hover: the control ("" for none)
        int at_ms;
        std::optional<int> wait_ms;  // what hover() returns
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int check_ms;
        bool shown;
        std::optional<int> remaining_ms;
    };
    // Each case replays its steps on a fresh delay: a Hover step's wait_ms is what hover() must
    // return (none when no new wait starts), then shown and remaining are checked at check_ms. In
    // "another control restarts it", hovering b at 300 restarts the 500 ms wait, so at 700 nothing
    // is shown and 100 ms remain.
    const Case cases[] = {
        {"not yet", {{Step::Hover, "a", 0, 500}}, 499, false, 1},
        {"due", {{Step::Hover, "a", 0, 500}}, 500, true, std::nullopt},
        {"moving within the control keeps the wait", {{Step::Hover, "a", 0, 500}, {Step::Hover, "a", 300, {}}}, 500, true, {}},
        {"another control restarts it", {{Step::Hover, "a", 0, 500}, {Step::Hover, "b", 300, 500}}, 700, false, 100},
        {"over nothing", {{Step::Hover, "a", 0, 500}, {Step::Hover, "", 100, {}}}, 900, false, {}},
        {"a click hides it", {{Step::Hover, "a", 0, 500}, {Step::Dismiss, "", 600, {}}}, 900, false, {}},
        {"until another control", {{Step::Hover, "a", 0, 500}, {Step::Dismiss, "", 600, {}}, {Step::Hover, "b", 700, 500}},
         1200, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tooltip::HoverDelay d;
        for (const Step& s : c.steps) {
            // Dismiss steps do not call hover(), so their key and time are unused.
            if (s.kind == Step::Dismiss) {
                d.dismiss();
                continue;
            }
            const std::optional<milliseconds> wait = d.hover(s.key, t0 + milliseconds(s.at_ms));
            EXPECT_EQ(wait.has_value(), s.wait_ms.has_value());
            if (wait && s.wait_ms) {
                EXPECT_EQ(wait->count(), *s.wait_ms);
            }
        }
        const Clock::time_point at = t0 + milliseconds(c.check_ms);
        EXPECT_EQ(d.shown(at), c.shown);
        const std::optional<milliseconds> left = d.remaining(at);
        EXPECT_EQ(left.has_value(), c.remaining_ms.has_value());
        if (left && c.remaining_ms) {
            EXPECT_EQ(left->count(), *c.remaining_ms);
        }
        // Falling due is reported once.
        EXPECT_EQ(d.take_due(at), c.shown);
        EXPECT_FALSE(d.take_due(at));
    }
}

}  // namespace
}  // namespace runtime::ui
