/*
 * Checks the stops read from a three-pane test window and the chain's moves and keys over them.
 * window() builds sidebar, list and document panes whose stops are compose, inbox, sent; search,
 * list, more; reply, star, with inbox and list as the homes. The table-driven cases use a fresh
 * FocusChain each, so no focus carries over between cases; the final block of the key test reuses
 * one chain to show how its remembered stop is used. The last test maps raw key names and
 * modifiers to a FocusMove and to activation.
 */
#include "runtime/ui/core/focus_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace runtime::ui {
namespace {

using a11y::AccessNode;
using a11y::Role;

// Passes the same string as the label argument and as the identifier, and gives a 100 by 20 box at
// height y.
AccessNode control(Role role, const std::string& id, double y) {
    return AccessNode(role, id).with_identifier(id).with_bounds({0, y, 100, 20});
}

// Three panes: a button and a tree; a list with a search field, rows and
// a button; a document with a disabled button, one without bounds and a
// text without identifier.
AccessNode window() {
    AccessNode sidebar(Role::group, "sidebar");
    sidebar.children.push_back(control(Role::button, "compose", 0));
    AccessNode tree(Role::tree, "folders");
    // Selected and childless, so it becomes the sidebar group's home.
    tree.children.push_back(control(Role::tree_item, "inbox", 30).with_selected());
    tree.children.push_back(control(Role::tree_item, "sent", 60));
    sidebar.children.push_back(std::move(tree));
    AccessNode list = control(Role::list, "list", 0);
    // Comes before the rows, so its stop precedes the list's.
    list.children.push_back(control(Role::text_field, "search", 0));
    list.children.push_back(control(Role::list_item, "row", 30));
    list.children.push_back(control(Role::list_item, "row 2", 60));
    list.children.push_back(control(Role::button, "more", 90));
    AccessNode doc(Role::document, "reader");
    doc.children.push_back(control(Role::button, "reply", 0));
    // This line and the next two test the three ways a node is left out: the disabled flag, no
    // bounds, no identifier.
    doc.children.push_back(control(Role::button, "save", 30).with_disabled());
    doc.children.push_back(AccessNode(Role::button, "hidden").with_identifier("hidden"));
    doc.children.emplace_back(Role::text, "body");
    doc.children.push_back(control(Role::switch_button, "star", 60));
    AccessNode root(Role::application, "app");
    // The child order fixes the groups: sidebar 0, list 1, document 2.
    root.children = {std::move(sidebar), std::move(list), std::move(doc)};
    return root;
}

std::vector<std::string> ids(const std::vector<FocusStop>& stops) {
    std::vector<std::string> out;
    for (const FocusStop& s : stops) out.push_back(s.id);
    return out;
}

TEST(FocusStops, ReadingOrderOneStopPerListNoDisabledOrUnplacedControls) {
    const std::vector<FocusStop> stops = focus_stops(window());
    EXPECT_EQ(ids(stops),
              (std::vector<std::string>{"compose", "inbox", "sent", "search", "list", "more", "reply", "star"}));
    EXPECT_EQ(stops[0].group, 0u);
    // stops[3] is search, which lies inside the list pane.
    EXPECT_EQ(stops[3].group, 1u);
    EXPECT_EQ(stops[7].group, 2u);
    EXPECT_TRUE(stops[1].home);   // the tree's current item
    EXPECT_FALSE(stops[2].home);
    EXPECT_TRUE(stops[4].home);   // the list, where its rows begin
    EXPECT_EQ(stops[1].rect, Rect::from_xywh(0, 30, 100, 20));
}

TEST(FocusStops, TextFieldsTakeTyping) {
    AccessNode root(Role::dialog, "d");
    root.children.push_back(control(Role::text_field, "to", 0));
    root.children.push_back(control(Role::button, "send", 30));
    const std::vector<FocusStop> stops = focus_stops(root);
    ASSERT_EQ(stops.size(), 2u);
    EXPECT_TRUE(stops[0].text_entry);
    EXPECT_FALSE(stops[1].text_entry);
}

TEST(FocusChain, MovesWrapAndJumpBetweenGroups) {
    const std::vector<FocusStop> stops = focus_stops(window());
    struct Case {
        const char* name;
        std::vector<FocusMove> moves;
        const char* lands_on;
    };
    // Four Tabs pass compose, inbox and sent to reach search; F6 from nothing picks group 0's
    // home, inbox; three F6 reach group 2, which has no home, so its first stop, reply.
    const Case cases[] = {
        {"Tab from nothing: the first stop", {FocusMove::next}, "compose"},
        {"Shift+Tab from nothing: the last stop", {FocusMove::previous}, "star"},
        {"Tab in order", {FocusMove::next, FocusMove::next, FocusMove::next, FocusMove::next}, "search"},
        {"Tab wraps", {FocusMove::previous, FocusMove::next}, "compose"},
        {"Shift+Tab wraps", {FocusMove::next, FocusMove::previous}, "star"},
        {"F6 from nothing: the first group's home", {FocusMove::next_group}, "inbox"},
        {"F6 to the next group's home", {FocusMove::next, FocusMove::next_group}, "list"},
        {"F6 to a group without home: its first stop", {FocusMove::next_group, FocusMove::next_group,
                                                         FocusMove::next_group}, "reply"},
        {"F6 wraps", {FocusMove::previous, FocusMove::next_group}, "inbox"},
        {"Shift+F6 back", {FocusMove::previous, FocusMove::previous_group}, "list"},
        {"Shift+F6 wraps", {FocusMove::next, FocusMove::previous_group}, "reply"},
    };
    for (const Case& c : cases) {
        FocusChain chain;
        const FocusStop* at = nullptr;
        // move returns where each step lands; only the last landing is checked.
        for (FocusMove m : c.moves) at = chain.move(stops, m);
        ASSERT_NE(at, nullptr) << c.name;
        EXPECT_EQ(at->id, c.lands_on) << c.name;
        EXPECT_EQ(chain.current(), c.lands_on) << c.name;
        // move always focuses with by_keyboard true, so the ring shows.
        EXPECT_TRUE(chain.ring_shown()) << c.name;
    }
}

TEST(FocusChain, RingOnlyAfterKeyboardAndGoneControlsLoseTheFocus) {
    std::vector<FocusStop> stops = focus_stops(window());
    FocusChain chain;
    // With no stops nothing moves and current stays empty.
    EXPECT_EQ(chain.move({}, FocusMove::next), nullptr);
    EXPECT_FALSE(chain.ring_shown());
    // A pointer-style focus: current is set but no ring shows.
    chain.focus("reply", false);
    EXPECT_FALSE(chain.ring_shown());
    ASSERT_NE(chain.find(stops), nullptr);
    // reply is stop 6, so Tab lands on star.
    chain.move(stops, FocusMove::next);
    EXPECT_EQ(chain.current(), "star");
    EXPECT_TRUE(chain.ring_shown());
    chain.pointer_pressed();
    EXPECT_FALSE(chain.ring_shown());
    EXPECT_EQ(chain.current(), "star");
    // Removes star, the current stop, as if its control went away.
    stops.pop_back();
    EXPECT_EQ(chain.find(stops), nullptr);
    // Tab from a control that is gone starts over at the first stop.
    EXPECT_EQ(chain.move(stops, FocusMove::next)->id, "compose");
    chain.clear();
    EXPECT_FALSE(chain.current().has_value());
}

KeyEvent key(const char* name, bool shift = false) {
    KeyEvent ev;
    ev.key = name;
    ev.mods.shift = shift;
    return ev;
}

// The tree with the node of identifier `id` focused.
AccessNode focused_at(AccessNode n, const std::string& id) {
    // An identifier compares unequal to the string when it is absent, so nodes without one are
    // never marked.
    if (n.identifier == id) n.flags.focused = true;
    for (AccessNode& c : n.children) c = focused_at(std::move(c), id);
    return n;
}

TEST(FocusChain, KeysStartAtTheFocusedNodeAndActivateControlsOnly) {
    struct Case {
        const char* focused;
        KeyEvent ev;
        const char* moved_to;  // nullptr: no move
        const char* activates;  // nullptr: nothing
    };
    // row 2 and row are no stops, so the walk up reaches list: Tab then goes to more and Shift+Tab
    // to search; from sent, F6 goes to group 1's home, list; "none" names no node, so the fresh
    // chain starts at compose.
    const Case cases[] = {
        {"row 2", key("Tab"), "more", nullptr},  // from a row: from its list
        {"row", key("Tab", true), "search", nullptr},
        {"sent", key("F6"), "list", nullptr},
        {"none", key("Tab"), "compose", nullptr},
        {"reply", key("Return"), nullptr, "reply"},
        {"inbox", key("space"), nullptr, "inbox"},
        {"search", key("space"), nullptr, nullptr},  // a text field takes its Space
        {"row", key("Return"), nullptr, nullptr},    // the list's own Enter
        {"reply", key("a"), nullptr, nullptr},
    };
    for (const Case& c : cases) {
        FocusChain chain;
        // A fresh chain per case, so a move starts only from the tree's focused node or from no
        // stop at all.
        const FocusKeyResult r = chain.key(focused_at(window(), c.focused), c.ev);
        EXPECT_EQ(r.moved, c.moved_to != nullptr) << c.focused << " " << c.ev.key;
        if (c.moved_to != nullptr) {
            ASSERT_TRUE(r.stop.has_value()) << c.focused;
            EXPECT_EQ(r.stop->id, c.moved_to) << c.focused << " " << c.ev.key;
        }
        EXPECT_EQ(r.activate, c.activates ? std::optional<std::string>(c.activates) : std::nullopt) << c.focused;
    }
    // The tree's focused node wins over the chain's stop; without one the
    // chain moves from its own.
    FocusChain chain;
    chain.focus("compose", true);
    // The tree's focused search wins over the chain's compose, so Tab lands on list, which move
    // also stores as current.
    EXPECT_EQ(chain.key(focused_at(window(), "search"), key("Tab")).stop->id, "list");
    // No node is focused now, so Tab starts from the stored list and lands on more.
    EXPECT_EQ(chain.key(window(), key("Tab")).stop->id, "more");
    // control() used "reply" as the label too.
    EXPECT_EQ(focused_node(focused_at(window(), "reply"))->label, "reply");
    EXPECT_EQ(focused_node(window()), nullptr);
}

TEST(FocusKeys, TabF6EnterSpace) {
    struct Case {
        const char* key;
        Modifiers mods;
        FocusMove move;
        bool activates;
    };
    const Case cases[] = {
        {"Tab", {}, FocusMove::next, false},
        {"Tab", {.shift = true}, FocusMove::previous, false},
        {"ISO_Left_Tab", {.shift = true}, FocusMove::previous, false},
        {"Tab", {.ctrl = true}, FocusMove::none, false},
        {"F6", {}, FocusMove::next_group, false},
        {"F6", {.shift = true}, FocusMove::previous_group, false},
        {"Return", {}, FocusMove::none, true},
        {"space", {}, FocusMove::none, true},
        {"Return", {.ctrl = true}, FocusMove::none, false},
        {"space", {.shift = true}, FocusMove::none, false},
        {"a", {}, FocusMove::none, false},
    };
    for (const Case& c : cases) {
        KeyEvent ev;
        ev.key = c.key;
        ev.mods = c.mods;
        EXPECT_EQ(focus_move(ev), c.move) << c.key;
        EXPECT_EQ(activates_focused(ev), c.activates) << c.key;
    }
}

}  // namespace
}  // namespace runtime::ui
