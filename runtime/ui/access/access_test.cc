// The published tree without a bus: which nodes are new, changed or gone,
// which keep their numbers, and how nodes read as AT-SPI roles and states.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "runtime/ui/access/atspi_map.h"
#include "runtime/ui/access/published_tree.h"
#include "runtime/ui/access/text_units.h"

namespace runtime::ui::access {
namespace {

using a11y::AccessNode;
using a11y::Role;

// Every row is a list item with identifier "msg:" + id and the same bounds, so rows differ only by
// identifier and label.
AccessNode row(const std::string& id, const std::string& label) {
    return AccessNode(Role::list_item, label).with_identifier("msg:" + id).with_bounds({0, 0, 100, 20});
}

// A window like the client's: status text, folder tree, message list, reader.
AccessNode sample(std::vector<AccessNode> rows, bool status = false) {
    // The application node gets three children, folder tree, message list and reader document, or
    // four when `status` puts an "Offline" text in front; the folder items and the Reply button
    // carry identifiers, the containers do not.
    AccessNode app(Role::application, "Mail");
    app.description = "Current view: everything";
    if (status) app.children.push_back(AccessNode(Role::text, "Offline"));
    app.children.push_back(AccessNode(Role::tree, "Mail folders")
                               .with_child(AccessNode(Role::tree_item, "Inbox").with_identifier("folder:inbox"))
                               .with_child(AccessNode(Role::tree_item, "Sent").with_identifier("folder:sent")));
    app.children.push_back(AccessNode(Role::list, "Inbox messages").with_children(std::move(rows)));
    app.children.push_back(AccessNode(Role::document, "Reading: Hello")
                               .with_child(AccessNode(Role::button, "Reply").with_identifier("reader:reply")));
    return app;
}

// Number of the first node (tree order) with this label.
NodeId id_of(const PublishedTree& t, const std::string& label) {
    // Depth-first in child order, so the first match in tree order wins; 0 means not found, a
    // number the tests treat as never given to a node (the root reads 0 once there is no tree).
    std::function<NodeId(NodeId)> walk = [&](NodeId id) -> NodeId {
        const PublishedNode* n = t.get(id);
        if (n == nullptr) return 0;
        if (n->node.label == label) return id;
        for (NodeId c : n->children) {
            if (NodeId f = walk(c)) return f;
        }
        return 0;
    };
    return walk(t.root());
}

TEST(PublishedTree, FirstTreeIsAllNewAndTheSameTreeAgainChangesNothing) {
    PublishedTree t;
    const AccessNode tree = sample({row("a", "Ada: Hi"), row("b", "Bob: Yo")});
    // The first update of a fresh tree must report every node as added, as many as node_count
    // counts, and nothing else.
    const TreeDiff first = t.update(tree);
    EXPECT_EQ(first.added.size(), a11y::node_count(tree));
    EXPECT_TRUE(first.changed.empty() && first.children.empty() && first.removed.empty());
    EXPECT_EQ(t.size(), a11y::node_count(tree));
    // An identical tree must give an empty diff.
    EXPECT_TRUE(t.update(tree).empty());
    // No tree at all: every node is gone.
    const TreeDiff none = t.update(std::nullopt);
    EXPECT_EQ(none.removed.size(), a11y::node_count(tree));
    EXPECT_EQ(t.root(), 0u);
}

// Each case rebuilds row "b" with one property changed and expects exactly one changed entry, for
// b, flagging that property, with nothing added, removed or reordered.
TEST(PublishedTree, OneChangedPropertyIsReportedOnThatNodeAlone) {
    struct Case {
        const char* name;
        std::function<void(AccessNode&)> change;  // applied to row "b"
        std::function<bool(const PropertyChanges&)> flagged;
    };
    const std::vector<Case> cases = {
        {"label", [](AccessNode& n) { n.label = "Bob: Re: Yo"; }, [](const PropertyChanges& c) { return c.label; }},
        {"description", [](AccessNode& n) { n.description = "2 messages in this conversation"; },
         [](const PropertyChanges& c) { return c.description; }},
        {"value", [](AccessNode& n) { n.value = "excerpt"; },
         [](const PropertyChanges& c) { return c.value && !c.value_before.has_value(); }},
        {"caret", [](AccessNode& n) { n.text = a11y::TextState{.caret = 3}; },
         [](const PropertyChanges& c) { return c.text && !c.value && !c.text_before.has_value(); }},
        {"bounds", [](AccessNode& n) { n.bounds = a11y::Bounds{0, 20, 100, 20}; },
         [](const PropertyChanges& c) { return c.bounds; }},
        {"selected", [](AccessNode& n) { n.flags.selected = true; },
         [](const PropertyChanges& c) { return c.flags && !c.flags_before.selected; }},
        {"role", [](AccessNode& n) { n.role = Role::menu_item; }, [](const PropertyChanges& c) { return c.role; }},
    };
    // A fresh tree per case, so one case's change cannot carry into the next.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        PublishedTree t;
        t.update(sample({row("a", "Ada: Hi"), row("b", "Bob: Yo")}));
        const NodeId b = id_of(t, "Bob: Yo");
        AccessNode changed = row("b", "Bob: Yo");
        k.change(changed);
        const TreeDiff d = t.update(sample({row("a", "Ada: Hi"), changed}));
        ASSERT_EQ(d.changed.size(), 1u);
        EXPECT_EQ(d.changed[0].id, b);
        EXPECT_TRUE(k.flagged(d.changed[0]));
        EXPECT_TRUE(d.added.empty() && d.removed.empty() && d.children.empty());
    }
}

TEST(PublishedTree, AControlWithANewIdentifierInTheSamePlaceStaysTheSameObject) {
    // Replaces the document's children with Reply and Archive buttons whose identifiers name the
    // message being read.
    auto reader = [](const std::string& message, std::vector<AccessNode> rows) {
        AccessNode app = sample(std::move(rows));
        AccessNode& doc = app.children.back();
        doc.children.clear();
        doc.children.push_back(AccessNode(Role::button, "Reply").with_identifier("reader:" + message + ":reply"));
        doc.children.push_back(AccessNode(Role::button, "Archive").with_identifier("reader:" + message + ":archive"));
        return app;
    };
    PublishedTree t;
    t.update(reader("a", {row("a", "Ada: Hi"), row("b", "Bob: Yo")}));
    const NodeId reply = id_of(t, "Reply");
    const NodeId archive = id_of(t, "Archive");
    const NodeId doc = id_of(t, "Reading: Hello");
    // Seen nodes that were replaced would show in d.defunct, which must stay empty below.
    t.mark_seen(reply);
    t.mark_seen(doc);
    // The next message: the same buttons with its identifiers, no removals
    // or additions to announce, only the identifiers changed.
    const TreeDiff d = t.update(reader("b", {row("a", "Ada: Hi"), row("b", "Bob: Yo")}));
    EXPECT_EQ(id_of(t, "Reply"), reply);
    EXPECT_EQ(id_of(t, "Archive"), archive);
    EXPECT_TRUE(d.added.empty() && d.removed.empty() && d.defunct.empty() && d.children.empty());
    ASSERT_EQ(d.changed.size(), 2u);
    // The first changed entry flags its identifier but not its label, which stayed "Reply".
    EXPECT_TRUE(d.changed[0].identifier && !d.changed[0].label);
    EXPECT_EQ(*t.get(reply)->node.identifier, "reader:b:reply");
    // A control whose identifier lives on elsewhere is not taken over: the
    // row that moved into the place of another row keeps its own number.
    const NodeId ada = id_of(t, "Ada: Hi");
    const NodeId bob = id_of(t, "Bob: Yo");
    // Rows go from {a, b} to {b, c}: Bob moves from index 1 to 0 and keeps his number; Cy takes
    // index 1, Bob's old place, yet gets a new number because Bob's identifier lives on; Ada's
    // number is dropped.
    t.update(reader("b", {row("b", "Bob: Yo"), row("c", "Cy: Hey")}));
    EXPECT_EQ(id_of(t, "Bob: Yo"), bob);
    EXPECT_NE(id_of(t, "Cy: Hey"), ada);  // Ada's row is gone, but it was not in Cy's place
    EXPECT_EQ(t.get(ada), nullptr);
}

TEST(PublishedTree, RowsKeepTheirNumbersWhenOthersComeAndGo) {
    PublishedTree t;
    t.update(sample({row("a", "Ada: Hi"), row("b", "Bob: Yo"), row("c", "Cy: Hey")}));
    const NodeId a = id_of(t, "Ada: Hi");
    const NodeId c = id_of(t, "Cy: Hey");
    const NodeId list = id_of(t, "Inbox messages");
    const NodeId b = id_of(t, "Bob: Yo");
    // Only b is marked seen, so it alone of the removed nodes may become defunct.
    t.mark_seen(b);
    // A new row on top, "b" gone, "c" before "a".
    const TreeDiff d = t.update(sample({row("n", "New: Mail"), row("c", "Cy: Hey"), row("a", "Ada: Hi")}));
    EXPECT_EQ(id_of(t, "Ada: Hi"), a);
    EXPECT_EQ(id_of(t, "Cy: Hey"), c);
    const NodeId n = id_of(t, "New: Mail");
    EXPECT_EQ(d.added, std::vector<NodeId>{n});
    EXPECT_EQ(d.removed, std::vector<NodeId>{b});
    EXPECT_EQ(d.defunct, std::vector<NodeId>{b});
    ASSERT_EQ(d.children.size(), 1u);
    EXPECT_EQ(d.children[0].parent, list);
    EXPECT_EQ(d.children[0].before, (std::vector<NodeId>{a, b, c}));
    EXPECT_EQ(d.children[0].after, (std::vector<NodeId>{n, c, a}));
    EXPECT_TRUE(d.changed.empty());
    EXPECT_EQ(t.get(n)->parent, list);
    // a is third in {n, c, a}, so its index is 2.
    EXPECT_EQ(t.index_in_parent(a), 2);
    // Numbers are never handed out twice: "b" returning is a new node.
    t.update(sample({row("b", "Bob: Yo")}));
    EXPECT_NE(id_of(t, "Bob: Yo"), b);
}

TEST(PublishedTree, OnlyNodesAClientHasSeenBecomeDefunct) {
    PublishedTree t;
    t.update(sample({row("a", "Ada: Hi"), row("b", "Bob: Yo")}));
    const NodeId a = id_of(t, "Ada: Hi");
    const NodeId b = id_of(t, "Bob: Yo");
    t.mark_seen(a);
    t.update(sample({row("a", "Ada: Hi"), row("b", "Bob: Yo"), row("c", "Cy: Hey")}));
    // The seen mark set before an update must still be there after it.
    EXPECT_TRUE(t.get(a)->seen);  // seen survives updates
    // With no rows, a, b and c are all removed, and only a, the seen one, is defunct.
    const TreeDiff d = t.update(sample({}));
    EXPECT_EQ(d.removed.size(), 3u);
    EXPECT_EQ(d.defunct, std::vector<NodeId>{a});
    EXPECT_EQ(t.get(b), nullptr);
}

TEST(PublishedTree, NodesWithoutIdentifierAreKeyedByRoleAndPosition) {
    PublishedTree t;
    t.update(sample({row("a", "Ada: Hi")}));
    const NodeId tree = id_of(t, "Mail folders");
    const NodeId doc = id_of(t, "Reading: Hello");
    // A status text before the tree (another role) moves nothing; a new
    // document label is the same document renamed.
    AccessNode next = sample({row("a", "Ada: Hi")}, true);
    next.children.back().label = "Reading: Other";
    const TreeDiff d = t.update(next);
    EXPECT_EQ(id_of(t, "Mail folders"), tree);
    EXPECT_EQ(id_of(t, "Reading: Other"), doc);
    // Only the Offline node is new.
    EXPECT_EQ(d.added, std::vector<NodeId>{id_of(t, "Offline")});
    ASSERT_EQ(d.changed.size(), 1u);
    EXPECT_TRUE(d.changed[0].label);
}

TEST(PublishedTree, RepeatedIdentifiersStillGiveEveryNodeItsOwnStableNumber) {
    PublishedTree t;
    // Both rows carry the identifier "msg:a".
    auto tree = [] { return sample({row("a", "first"), row("a", "second")}); };
    t.update(tree());
    const NodeId first = id_of(t, "first");
    const NodeId second = id_of(t, "second");
    EXPECT_NE(first, second);
    EXPECT_NE(second, 0u);
    AccessNode again = tree();
    // Only the root's description changes, so both rows must keep their numbers with nothing added
    // or removed.
    again.description = "changed";
    const TreeDiff d = t.update(again);
    EXPECT_EQ(id_of(t, "first"), first);
    EXPECT_EQ(id_of(t, "second"), second);
    EXPECT_TRUE(d.added.empty() && d.removed.empty());
}

TEST(PublishedTree, FocusedIsTheFirstFocusedNode) {
    PublishedTree t;
    t.update(sample({row("a", "Ada: Hi"), row("b", "Bob: Yo").with_focused()}));
    EXPECT_EQ(t.focused(), id_of(t, "Bob: Yo"));
    // Without a focused node, focused() gives 0.
    t.update(sample({row("a", "Ada: Hi"), row("b", "Bob: Yo")}));
    EXPECT_EQ(t.focused(), 0u);
}

TEST(WindowTree, AnApplicationNodeMergesIntoTheWindowAndADialogBecomesItsChild) {
    // The application node must take the window's place: title as label, its description and
    // children, bounds at the origin with the given width and height.
    const AccessNode merged = window_tree("Mail", 800, 600, sample({row("a", "Ada: Hi")}));
    EXPECT_EQ(merged.role, Role::window);
    EXPECT_EQ(merged.label, "Mail");
    EXPECT_EQ(merged.description, "Current view: everything");
    EXPECT_EQ(merged.bounds, (a11y::Bounds{0, 0, 800, 600}));
    ASSERT_EQ(merged.children.size(), 3u);
    EXPECT_EQ(merged.children[0].role, Role::tree);

    // A dialog is not merged: it becomes the one child and its description does not move to the
    // window.
    const AccessNode dialog = window_tree("Mail", 800, 600, AccessNode(Role::dialog, "Delete permanently?"));
    ASSERT_EQ(dialog.children.size(), 1u);
    EXPECT_EQ(dialog.children[0].label, "Delete permanently?");
    EXPECT_FALSE(dialog.description.has_value());

    // No tree gives a window without children.
    EXPECT_TRUE(window_tree("Mail", 10, 10, std::nullopt).children.empty());
}

// Each case checks only the states it lists as set or unset; unlisted states are not checked.
TEST(AtspiMap, StatesFollowFlagsRolesAndWindowActivity) {
    namespace S = atspi_state;
    struct Case {
        const char* name;
        AccessNode node;
        bool active;
        std::vector<int> set;
        std::vector<int> unset;
    };
    const std::vector<Case> cases = {
        {"plain group", AccessNode(Role::group, "g"), true, {S::enabled, S::sensitive, S::visible, S::showing},
         {S::focusable, S::focused, S::selectable, S::defunct}},
        {"disabled button", AccessNode(Role::button, "b").with_identifier("x").with_disabled(), true,
         {S::focusable, S::visible, S::showing}, {S::enabled, S::sensitive}},
        {"selected row", AccessNode(Role::list_item, "r").with_identifier("r").with_selected(), true,
         {S::selectable, S::selected, S::focusable}, {S::checkable}},
        {"focused while active", AccessNode(Role::text_field, "Search").with_focused(), true,
         {S::focused, S::focusable, S::editable, S::single_line}, {}},
        {"focused while inactive", AccessNode(Role::text_field, "Search").with_focused(), false, {S::focusable},
         {S::focused}},
        {"checked switch", AccessNode(Role::switch_button, "TLS").with_checked(), true, {S::checkable, S::checked}, {}},
        {"expanded account", AccessNode(Role::tree_item, "me").with_expanded(), true, {S::expanded, S::expandable}, {}},
        {"busy indicator", AccessNode(Role::busy_indicator, "Syncing mail").with_busy(), true, {S::busy}, {}},
        {"active window", AccessNode(Role::window, "Mail"), true, {S::active, S::resizable}, {}},
        {"inactive window", AccessNode(Role::window, "Mail"), false, {S::resizable}, {S::active}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StateSet s = atspi_states(c.node, false, c.active);
        for (int bit : c.set) EXPECT_TRUE(s.has(bit)) << bit;
        for (int bit : c.unset) EXPECT_FALSE(s.has(bit)) << bit;
    }
    // The checkable state sits in the second word.
    StateSet high;
    high.set(S::checkable);
    EXPECT_EQ(high.words[0], 0u);
    EXPECT_EQ(high.words[1], 1u << (S::checkable - 32));
}

TEST(AtspiMap, RolesAndActions) {
    EXPECT_EQ(atspi_role_name(Role::button), "push button");
    EXPECT_EQ(atspi_role(Role::list_item), 32u);
    EXPECT_EQ(atspi_role_name(Role::document), "document frame");
    EXPECT_EQ(atspi_role_name(Role::busy_indicator), "progress bar");
    EXPECT_EQ(atspi_role(Role::window), 23u);
    // A node without identifier has no actions; a button with one gets "activate", a text field
    // also "focus".
    EXPECT_TRUE(atspi_actions(AccessNode(Role::button, "no id")).empty());
    EXPECT_EQ(atspi_actions(AccessNode(Role::button, "Reply").with_identifier("r")),
              std::vector<std::string_view>{"activate"});
    EXPECT_EQ(atspi_actions(AccessNode(Role::text_field, "Search").with_identifier("s")),
              (std::vector<std::string_view>{"activate", "focus"}));
}

// Each expected edit takes the longest common start, then the longest common end of what remains:
// "hello" to "help" shares "hel", giving offset 3, "lo" removed and "p" inserted.
TEST(AtspiMap, TextEditsKeepTheCommonStartAndEndOut) {
    struct Case {
        const char* before;
        const char* after;
        TextEdit edit;
    };
    const Case cases[] = {
        {"", "a", {0, "", "a"}},
        {"ab", "abc", {2, "", "c"}},
        {"abc", "ac", {1, "b", ""}},
        {"hello", "help", {3, "lo", "p"}},
        {"aaa", "aaaa", {3, "", "a"}},  // a repeated letter: the insertion is at the end
        {"same", "same", {4, "", ""}},
        {"J’accuse", "J’ai", {3, "ccuse", "i"}},         // offsets count characters, not bytes
        {"caf\xc3\xa9", "caf\xc3\xa8", {3, "\xc3\xa9", "\xc3\xa8"}},  // é → è share their first byte
        {"\xf0\x9f\x93\x8e", "\xf0\x9f\x94\x97", {0, "\xf0\x9f\x93\x8e", "\xf0\x9f\x94\x97"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        // Offsets count characters: the ’ in "J’accuse" is one character of three bytes, so the
        // edit offset is 3.
        const TextEdit e = text_edit(c.before, c.after);
        EXPECT_EQ(e.offset, c.edit.offset);
        EXPECT_EQ(e.removed, c.edit.removed);
        EXPECT_EQ(e.inserted, c.edit.inserted);
    }
}

TEST(TextUnits, EachUnitAtAnOffsetReadsAsAssistiveTechnologyExpects) {
    // "Hi there. Café ok?\nNext line" — characters: H0 i1 _2 t3..e7 .8 _9
    // C10 a11 f12 é13 _14 o15 k16 ?17 \n18 N19 e20 x21 t22 _23 l24..e27 (28 in all).
    const std::string text = "Hi there. Caf\xc3\xa9 ok?\nNext line";
    struct Case {
        long offset;
        TextUnit unit;
        TextRange at;
        const char* reads;
    };
    // The cases show word_start ranges running from a word's start to the next word's start,
    // taking the trailing space and punctuation ("there. "), and word_end ranges running from one
    // word end to the next, taking the leading space (" there.").
    const Case cases[] = {
        {0, TextUnit::character, {0, 1}, "H"},
        {13, TextUnit::character, {13, 14}, "\xc3\xa9"},  // offsets count characters
        {28, TextUnit::character, {28, 28}, ""},
        {4, TextUnit::word_start, {3, 10}, "there. "},
        {2, TextUnit::word_start, {0, 3}, "Hi "},          // the space after a word is its own
        {12, TextUnit::word_start, {10, 15}, "Caf\xc3\xa9 "},
        {17, TextUnit::word_start, {15, 19}, "ok?\n"},
        {28, TextUnit::word_start, {24, 28}, "line"},       // the end reads the last word
        {4, TextUnit::word_end, {2, 9}, " there."},
        {0, TextUnit::word_end, {0, 2}, "Hi"},
        {5, TextUnit::sentence_start, {0, 10}, "Hi there. "},
        {12, TextUnit::sentence_start, {10, 19}, "Caf\xc3\xa9 ok?\n"},
        {20, TextUnit::sentence_start, {19, 28}, "Next line"},  // a line break ends a sentence
        {12, TextUnit::sentence_end, {9, 18}, " Caf\xc3\xa9 ok?"},
        {3, TextUnit::line_start, {0, 19}, "Hi there. Caf\xc3\xa9 ok?\n"},
        {18, TextUnit::line_start, {0, 19}, "Hi there. Caf\xc3\xa9 ok?\n"},
        {19, TextUnit::line_start, {19, 28}, "Next line"},
        {28, TextUnit::line_start, {19, 28}, "Next line"},  // the caret at the end is on the last line
        {22, TextUnit::line_end, {18, 28}, "\nNext line"},
        {-5, TextUnit::word_start, {0, 3}, "Hi "},          // offsets are clamped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.offset) + " unit " + std::to_string(static_cast<int>(c.unit)));
        const TextRange r = text_unit_at(text, c.offset, c.unit);
        EXPECT_EQ(r, c.at) << r.start << ".." << r.end;
        // text_slice takes character offsets, so the range {13, 14} reads both bytes of é.
        EXPECT_EQ(text_slice(text, r.start, r.end), c.reads);
    }
    EXPECT_EQ(text_length(text), 28);
    // Empty text gives an empty range; a text of spaces alone is one sentence.
    EXPECT_EQ(text_unit_at("", 0, TextUnit::word_start), (TextRange{0, 0}));
    EXPECT_EQ(text_unit_at("   ", 1, TextUnit::sentence_start), (TextRange{0, 3}));
}

TEST(TextUnits, TheUnitsBeforeAndAfterStepThroughTheTextWithoutGapsOrRepeats) {
    // "\n\n" puts an empty line between "Five six" and "Seven".
    const std::string text = "One two. Three four!\nFive six\n\nSeven";
    const long n = text_length(text);
    for (TextUnit unit : {TextUnit::character, TextUnit::word_start, TextUnit::sentence_start, TextUnit::line_start}) {
        SCOPED_TRACE(static_cast<int>(unit));
        // Forward from the start: each unit begins where the one before ended
        // and the units cover the text exactly once.
        std::string joined;
        TextRange r = text_unit_at(text, 0, unit);
        joined += text_slice(text, r.start, r.end);
        // The guard of 100 steps stops a unit that fails to advance from looping forever;
        // ASSERT_GT catches an empty unit.
        for (int guard = 0; r.end < n && guard < 100; ++guard) {
            // Given the start of the current unit, the next unit must begin where the current one
            // ends.
            const TextRange next = text_unit_after(text, r.start, unit);
            ASSERT_EQ(next.start, r.end);
            ASSERT_GT(next.end, next.start);
            joined += text_slice(text, next.start, next.end);
            r = next;
        }
        EXPECT_EQ(joined, text);
        // Backward from the last unit gives the same units in reverse.
        TextRange back = text_unit_at(text, n, unit);
        // Stepping back must end exactly at 0, each earlier unit ending where the later one
        // starts.
        while (back.start > 0) {
            const TextRange prev = text_unit_before(text, back.start, unit);
            ASSERT_EQ(prev.end, back.start);
            back = prev;
        }
        EXPECT_EQ(back.start, 0);
    }
    // Past the end and before the start, the units are empty ranges at that edge.
    EXPECT_EQ(text_unit_after(text, n, TextUnit::word_start), (TextRange{n, n}));
    EXPECT_EQ(text_unit_before(text, 0, TextUnit::word_start), (TextRange{0, 0}));
    EXPECT_EQ(unit_of_boundary(5), TextUnit::line_start);
    EXPECT_EQ(unit_of_granularity(1), TextUnit::word_start);
    EXPECT_FALSE(unit_of_boundary(7).has_value());
}

TEST(PublishedTree, DiffingAThreeHundredNodeTreeTakesWellUnderAFrame) {
    // 300 rows, each with a value, and the row numbered `selected` marked selected.
    auto tree = [](int selected) {
        std::vector<AccessNode> rows;
        for (int i = 0; i < 300; ++i) {
            rows.push_back(row(std::to_string(i), "Sender " + std::to_string(i) + ": Subject " + std::to_string(i))
                               .with_value("A short excerpt of the body of message " + std::to_string(i))
                               .with_selected(i == selected));
        }
        return sample(std::move(rows));
    };
    PublishedTree t;
    t.update(tree(0));
    ASSERT_GE(t.size(), 300u);
    constexpr int kRounds = 200;
    std::vector<AccessNode> trees;
    // The trees are built before the clock starts and moved into update, so only the diffing is
    // timed.
    for (int i = 1; i <= kRounds; ++i) trees.push_back(tree(i % 300));
    const auto start = std::chrono::steady_clock::now();
    std::size_t changed = 0;
    for (AccessNode& next : trees) changed += t.update(std::move(next)).changed.size();
    const double per_update_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kRounds;
    // Each round moves the selection by one row: tree(0) to tree(1) deselects row 0 and selects
    // row 1, two changed nodes per round.
    EXPECT_EQ(changed, 2u * kRounds);  // one row deselected, one selected
    // Unchanged trees cost one comparison.
    const AccessNode same = tree(0);
    // `same` goes in by const reference, so each timed update includes copying it, as the printout
    // says.
    t.update(same);
    const auto start_same = std::chrono::steady_clock::now();
    for (int i = 0; i < kRounds; ++i) EXPECT_TRUE(t.update(same).empty());
    const double per_same_us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start_same).count() / kRounds;
    std::printf("diffing %zu nodes: %.0f us per update with a selection change, %.0f us unchanged (copy included)\n",
                t.size(), per_update_us, per_same_us);
    // 16000 µs is about one frame at 60 frames per second.
    EXPECT_LT(per_update_us, 16000);
}

}  // namespace
}  // namespace runtime::ui::access
