// The window's accessibility tree in each scene, and the keys and control
// identifiers that change it, driven off-screen through the headless session.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/mail_app.h"
#include "app/scene_window_test_support.h"
#include "app/scenes.h"
#include "lib/base/temp_dir.h"
#include "runtime/persist/document.h"
#include "runtime/ui/host/headless.h"
#include "state/reading_conversation.h"

namespace mail::app {
namespace {

using runtime::ui::HeadlessOptions;
using runtime::ui::HeadlessSession;
using runtime::ui::KeyEvent;
using runtime::ui::a11y::AccessNode;
using runtime::ui::a11y::Role;

struct Window : SceneWindow {
    using SceneWindow::SceneWindow;
    // Records a failure when the session gives no tree but still returns an empty node. The
    // caller's lookups then fail as not found instead of reading an empty optional.
    AccessNode tree() {
        std::optional<AccessNode> t = session->access_tree();
        EXPECT_TRUE(t.has_value());
        return t.value_or(AccessNode{});
    }
};

// Depth-first and pre-order: a node is tested before its children, and earlier children before
// later ones, so the first match in that order wins. The returned pointer points into n and is
// valid only while n lives.
const AccessNode* find(const AccessNode& n, const std::function<bool(const AccessNode&)>& pred) {
    if (pred(n)) return &n;
    for (const AccessNode& c : n.children) {
        if (const AccessNode* hit = find(c, pred)) return hit;
    }
    return nullptr;
}

// Role and label must both match exactly; a label differing only in case or punctuation is not
// found.
const AccessNode* by_label(const AccessNode& root, Role role, std::string_view label) {
    return find(root, [&](const AccessNode& n) { return n.role == role && n.label == label; });
}

// Counts the node itself and every descendant with the role.
std::size_t count(const AccessNode& root, Role role) {
    std::size_t n = root.role == role ? 1 : 0;
    for (const AccessNode& c : root.children) n += count(c, role);
    return n;
}

// Each case opens one scene and checks four things: the root's role, label and description; that
// no identifier repeats; that every listed node exists with its role and label; and that none of
// the absent identifiers appears anywhere in the tree.
TEST(WindowAccessTree, EveryScenesTree) {
    struct Node {
        Role role;
        const char* label;
        const char* description;  // nullptr: not checked
        const char* identifier;   // nullptr: not checked
    };
    struct Case {
        const char* scene;
        Role root_role;
        const char* root_label;
        const char* root_description;  // nullptr: none
        std::vector<Node> present;
        std::vector<const char*> absent_identifiers;
    };
    const Case cases[] = {
        {"wide",
         Role::application,
         "Mail",
         "Current view: folders, message list, and reading pane",
         {{Role::tree, "Mail folders", nullptr, nullptr},
          {Role::tree_item, "Inbox", nullptr, "mail.folder:0:inbox"},
          {Role::list, "Inbox messages", nullptr, nullptr},
          {Role::toggle, "Select messages for bulk actions", nullptr, "mail.bulk:toggle"},
          {Role::list_item, "Maya Chen: Planning the spatial index rollout",
           "Unread, starred, has attachments, 3 messages in this conversation, 11:47", nullptr},
          {Role::document, "Reading: Planning the spatial index rollout",
           "Current message from Maya Chen; 3 messages in this conversation", nullptr},
          {Role::toolbar, "Message actions", nullptr, nullptr}},
         {"mail.bulk:archive"}},
        {"narrow", Role::application, "Mail", "Current view: message list",
         {{Role::list, "Inbox messages", nullptr, nullptr}, {Role::button, "Folders", nullptr, "nav.sidebar"}},
         {"mail.account:0", "nav.back"}},
        {"narrow_detail", Role::application, "Mail", "Current view: reading pane",
         {{Role::document, "Reading: Planning the spatial index rollout", nullptr, nullptr},
          {Role::button, "Back", nullptr, "nav.back"}},
         {"mail.account:0", "mail.bulk:toggle"}},
        {"narrow_drawer", Role::application, "Mail", "Current view: folder drawer",
         {{Role::tree, "Mail folders", nullptr, nullptr}},
         {}},
        {"search", Role::application, "Mail", "Current view: folders, message list, and reading pane",
         {{Role::list, "Search results in Inbox", nullptr, nullptr},
          {Role::text_field, "Search mail", nullptr, "mail.search:field"},
          {Role::button, "Clear search", nullptr, "mail.search:clear"}},
         {}},
        {"bulk", Role::application, "Mail", "Current view: folders, message list, and reading pane",
         {{Role::toggle, "Done selecting messages", nullptr, "mail.bulk:toggle"},
          {Role::toolbar, "2 selected", nullptr, nullptr},
          {Role::button, "Select all visible messages", nullptr, "mail.bulk:select-all"},
          {Role::button, "Move selected messages to Trash", nullptr, "mail.bulk:delete"},
          {Role::group, "2 selected",
           "Choose a batch action in the message list. Individual message actions are paused while selecting.",
           nullptr}},
         {"mail.bulk:purge"}},
        {"bulk_purge_confirmation", Role::dialog, "Delete permanently?",
         "2 trashed messages will be removed from this mailbox and cannot be recovered from the server.",
         {{Role::button, "Cancel", nullptr, "mail.bulk-purge:cancel"},
          {Role::button, "Delete permanently", nullptr, "mail.bulk-purge:confirm"}},
         {"mail.bulk:toggle"}},
        {"context_menu", Role::menu, "Message actions",
         "Use Up and Down Arrow to choose an action, Enter to activate, or Escape to close.",
         {{Role::menu_item, "Reply", "Shortcut: R", nullptr}, {Role::menu_item, "Delete", "Shortcut: Del", nullptr}},
         {}},
        {"loading", Role::application, "Mail", "Current view: folders, message list, and reading pane",
         {{Role::busy_indicator, "Syncing mail", nullptr, nullptr}, {Role::text, "Syncing Inbox\u2026", nullptr, nullptr}},
         {}},
        {"empty", Role::application, "Mail", "Current view: folders, message list, and reading pane",
         {{Role::list, "Inbox messages", "No messages in Inbox", nullptr},
          {Role::group, "No conversation selected", "Select a conversation to read", nullptr}},
         {}},
        {"offline", Role::application, "Mail", "Current view: folders, message list, and reading pane",
         {{Role::text, "You\u2019re offline \u00b7 Showing downloaded mail", nullptr, nullptr}},
         {}},
        {"firstrun", Role::application, "Mail", nullptr,
         {{Role::text, "Welcome to Mail", nullptr, nullptr}, {Role::button, "Add account", nullptr, "mail.add-account"}},
         {"mail.bulk:toggle"}},
        {"setup", Role::dialog, "Mail account setup", nullptr,
         {{Role::button, "Save and verify", nullptr, "mail.setup:save"},
          {Role::button, "Remove account", nullptr, "mail.setup:remove"},
          {Role::switch_button, "IMAP TLS", nullptr, "mail.setup:imap-tls"}},
         {}},
        {"setup_add", Role::dialog, "Mail account setup", nullptr,
         {{Role::radio_button, "Password sign-in", nullptr, "mail.setup:auth-password"}},
         {"mail.setup:remove"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scene);
        Window w(c.scene);
        const AccessNode root = w.tree();
        EXPECT_EQ(root.role, c.root_role);
        EXPECT_EQ(root.label, c.root_label);
        // A missing description and an empty one compare equal here, so a null root_description
        // accepts either.
        EXPECT_EQ(root.description.value_or(""), c.root_description ? c.root_description : "");
        // Controls are addressed by identifier through invoke_control, so each identifier must
        // name a single node.
        EXPECT_TRUE(runtime::ui::a11y::duplicate_identifiers(root).empty());
        for (const Node& n : c.present) {
            const AccessNode* hit = by_label(root, n.role, n.label);
            // On a miss, the whole tree is printed as JSON to show what the scene has instead.
            ASSERT_NE(hit, nullptr) << n.label << "\n" << runtime::ui::a11y::to_json(root, 1);
            if (n.description) {
                EXPECT_EQ(hit->description.value_or(""), n.description) << n.label;
            }
            if (n.identifier) {
                EXPECT_EQ(hit->identifier.value_or(""), n.identifier) << n.label;
            }
        }
        // An absent identifier shows a control is not offered in that scene. For example, the
        // narrow list has no back button, and the purge confirmation hides the bulk toggle.
        for (const char* id : c.absent_identifiers) {
            EXPECT_EQ(runtime::ui::a11y::find_by_identifier(root, id), nullptr) << id;
        }
    }
}

TEST(WindowAccessTree, ListItemsAreTheVisibleRowsOnly) {
    Window w("wide");
    const AccessNode root = w.tree();
    const AccessNode* list = by_label(root, Role::list, "Inbox messages");
    ASSERT_NE(list, nullptr);
    // Only list_item nodes count; other kinds of children under the list are ignored.
    const std::size_t items = count(*list, Role::list_item);
    const std::size_t listed = w.app->state()->borrow()->visible_list().size();
    // 800 high: rows of 78 from 56 down to the bottom.
    EXPECT_EQ(items, std::min<std::size_t>(listed, 10));
    for (const AccessNode& n : list->children) {
        if (n.role != Role::list_item) continue;
        ASSERT_TRUE(n.bounds.has_value());
        // Every item starts inside the 800-pixel window, so rows below the bottom are not in the
        // tree.
        EXPECT_LT(n.bounds->y, 800);
        // rfind at position 0 is a starts-with test: each item carries a message identifier.
        EXPECT_EQ(n.identifier->rfind("mail.message:", 0), 0u);
    }
}

// Collects every node flagged as focused, in the same pre-order as find; the tests below require
// exactly one.
std::vector<const AccessNode*> focused_nodes(const AccessNode& n) {
    std::vector<const AccessNode*> out;
    if (n.flags.focused) out.push_back(&n);
    for (const AccessNode& c : n.children) {
        for (const AccessNode* f : focused_nodes(c)) out.push_back(f);
    }
    return out;
}

// The node keys act on carries the focused flag, exactly one at a time, and
// it follows the keys: a screen reader announces what it lands on.
TEST(WindowAccessTree, FocusFollowsTheKeys) {
    struct Case {
        const char* scene;
        std::vector<const char*> keys;
        Role role;
        const char* label;  // nullptr: not checked
    };
    // "Down, Down, Up" ends on the same row as one Down, and "slash, Escape" returns the focus
    // from the search field to the first row. "x" enters selection mode and leaves the focus on
    // the first row.
    const Case cases[] = {
        {"wide", {}, Role::list_item, "Maya Chen: Planning the spatial index rollout"},
        {"wide", {"Down"}, Role::list_item, "Priya Natarajan: Question about the tax calculations"},
        {"wide", {"Down", "Down", "Up"}, Role::list_item, "Priya Natarajan: Question about the tax calculations"},
        {"wide", {"Up"}, Role::list_item, "Spatial Weekly: This week in spatial computing: maps, meshes and more"},
        {"wide", {"slash"}, Role::text_field, "Search mail"},
        {"wide", {"slash", "Escape"}, Role::list_item, "Maya Chen: Planning the spatial index rollout"},
        {"wide", {"x"}, Role::list_item, "Maya Chen: Planning the spatial index rollout"},
        {"wide", {"question"}, Role::dialog, "Mail keyboard shortcuts"},
        {"narrow", {}, Role::list_item, "Maya Chen: Planning the spatial index rollout"},
        {"narrow_detail", {}, Role::document, "Reading: Planning the spatial index rollout"},
        {"context_menu", {}, Role::menu_item, "Reply"},
        {"context_menu", {"Down", "Down"}, Role::menu_item, "Forward"},
        {"context_menu", {"Up"}, Role::menu_item, "Mark as junk"},
        {"bulk_purge_confirmation", {}, Role::button, "Delete permanently"},
        {"firstrun", {}, Role::button, "Add account"},
        {"setup", {}, Role::text_field, nullptr},
    };
    for (const Case& c : cases) {
        std::string keys;
        // The keys joined with spaces name the case in the trace, e.g. "wide after Down Down Up ".
        for (const char* k : c.keys) keys += std::string(k) + " ";
        SCOPED_TRACE(std::string(c.scene) + " after " + keys);
        Window w(c.scene);
        for (const char* k : c.keys) w.key(k);
        const AccessNode root = w.tree();
        const std::vector<const AccessNode*> focused = focused_nodes(root);
        // ASSERT returns from the whole test, so a case with zero or two focused nodes skips every
        // case after it.
        ASSERT_EQ(focused.size(), 1u);
        EXPECT_EQ(focused[0]->role, c.role) << focused[0]->label;
        // A null label checks only the role, as for the set-up scene, whose focused text field is
        // not named here.
        if (c.label != nullptr) {
            EXPECT_EQ(focused[0]->label, c.label);
        }
    }
}

// Every scene's tree has exactly one focused node.
TEST(WindowAccessTree, EverySceneHasOneFocus) {
    // Runs over every name in the scene table, including scenes the key cases above leave out.
    for (std::string_view name : kSceneNames) {
        const std::string scene(name);
        SCOPED_TRACE(scene);
        Window w(scene);
        EXPECT_EQ(focused_nodes(w.tree()).size(), 1u);
    }
}

TEST(WindowKeys, ShortcutReferenceOpensAndClosesAndTakesKeys) {
    Window w("wide");
    EXPECT_TRUE(w.key("question"));
    AccessNode root = w.tree();
    EXPECT_EQ(root.role, Role::dialog);
    EXPECT_EQ(root.label, "Mail keyboard shortcuts");
    // The reference's rows are the dialog root's direct children, exactly 15. The fixed positions
    // checked pin their order and wording.
    ASSERT_EQ(root.children.size(), 15u);
    EXPECT_EQ(root.children[0].label, "Open selected message (marks it read): Enter");
    EXPECT_EQ(root.children[10].label, "Print open message: Cmd/Ctrl-P");
    EXPECT_EQ(root.children[12].label, "Send message (in the composer): Cmd/Ctrl-Enter");
    EXPECT_EQ(root.children[13].label, "Save draft (in the composer): Cmd/Ctrl-S");
    // The rows that show read where they show, inside the sheet and each
    // below the one before; the first rows show.
    ASSERT_TRUE(root.bounds);
    // Rows scrolled out of the sheet carry no bounds; rows 0 and 5 must have them.
    ASSERT_TRUE(root.children[0].bounds && root.children[5].bounds);
    // -1 lies above any real top, so the first row with bounds passes the ordering check; each
    // later row must start strictly lower.
    double last_top = -1;
    for (const AccessNode& row : root.children) {
        if (!row.bounds) continue;
        const runtime::ui::a11y::Bounds& b = *row.bounds;
        const runtime::ui::a11y::Bounds& sheet = *root.bounds;
        EXPECT_GT(b.height, 0) << row.label;
        EXPECT_GT(b.y, last_top) << row.label;
        EXPECT_TRUE(b.x >= sheet.x && b.y >= sheet.y && b.x + b.width <= sheet.x + sheet.width &&
                    b.y + b.height <= sheet.y + sheet.height)
            << row.label;
        last_top = b.y;
    }
    EXPECT_TRUE(w.key("e"));  // taken by the reference: nothing is archived
    EXPECT_TRUE(w.key("Escape"));
    // After Escape the root is the application again, and the same message is still open, which
    // also shows "e" archived nothing.
    root = w.tree();
    EXPECT_EQ(root.role, Role::application);
    EXPECT_NE(by_label(root, Role::document, "Reading: Planning the spatial index rollout"), nullptr);
}

TEST(WindowKeys, MapActsOnTheOpenMessageAndTheSelection) {
    Window w("wide");
    // Label of the first document node in the tree, or empty when no message is open.
    auto shown = [&]() {
        const AccessNode root = w.tree();
        const AccessNode* doc = find(root, [](const AccessNode& n) { return n.role == Role::document; });
        return doc ? doc->label : std::string();
    };
    const std::string first = shown();
    // Down opens another message, and Up returns to the first one.
    EXPECT_TRUE(w.key("Down"));
    const std::string second = shown();
    EXPECT_NE(second, first);
    EXPECT_TRUE(w.key("Up"));
    EXPECT_EQ(shown(), first);
    // S toggles the star of the open message.
    auto starred = [&]() {
        auto s = w.app->state()->borrow();
        return s->shown_message()->starred;
    };
    const bool before = starred();
    EXPECT_TRUE(w.key("s"));
    EXPECT_NE(starred(), before);
    // P previews and says so.
    EXPECT_TRUE(w.key("p"));
    EXPECT_NE(find(w.tree(),
                   [](const AccessNode& n) {
                       return n.role == Role::document && n.description &&
                              n.description->find("; previewing without changing its read state") != std::string::npos;
                   }),
              nullptr);
    // X enters selection mode; Ctrl+A selects every visible row; Esc leaves.
    EXPECT_TRUE(w.key("x"));
    // Ctrl+A goes through session->key as one event with the ctrl modifier set.
    KeyEvent all;
    all.key = "a";
    all.mods.ctrl = true;
    EXPECT_TRUE(w.session->key(all));
    const std::size_t listed = w.app->state()->borrow()->visible_list().size();
    // The toolbar label carries the count: with 6 visible rows it reads "6 selected", which shows
    // every visible row was taken.
    EXPECT_NE(by_label(w.tree(), Role::toolbar, std::to_string(listed) + " selected"), nullptr);
    EXPECT_TRUE(w.key("Escape"));
    // Escape both leaves selection mode and empties the selection.
    EXPECT_FALSE(w.app->state()->borrow()->bulk_mode);
    EXPECT_TRUE(w.app->state()->borrow()->bulk.empty());
}

TEST(WindowKeys, SearchFieldTakesTypingAndEscape) {
    Window w("wide");
    // slash moves the focus into the search field; text() then types into it, and the query
    // follows.
    EXPECT_TRUE(w.key("slash"));
    w.session->text("Spatial");
    EXPECT_EQ(w.app->state()->borrow()->search_query, "Spatial");
    EXPECT_NE(by_label(w.tree(), Role::list, "Search results in Inbox"), nullptr);
    // Typed letters go to the field, not to the shortcuts.
    const bool star = w.app->state()->borrow()->shown_message()->starred;
    w.session->text("s");
    EXPECT_EQ(w.app->state()->borrow()->shown_message()->starred, star);
    // The letter was appended to the query ("Spatial" + "s") instead of toggling the star.
    EXPECT_EQ(w.app->state()->borrow()->search_query, "Spatials");
    EXPECT_TRUE(w.key("Escape"));
    // Escape empties the query and leaves the field.
    EXPECT_EQ(w.app->state()->borrow()->search_query, "");
    // With the field left, the same letter is a shortcut again.
    w.session->text("s");
    // Compared with the value before the first "s", which did not toggle. This "s" toggles once,
    // so the star now differs.
    EXPECT_NE(w.app->state()->borrow()->shown_message()->starred, star);
}

// A control's tooltip shows once the pointer has rested on it for the usual
// moment: one delayed turn is asked for (no ticking meanwhile), the text is
// drawn when it falls due, and a key hides it again.
TEST(WindowTooltips, ShowAfterTheDelayAndHideOnAKey) {
    Window w("wide");
    runtime::ui::Rect button;
    // The refresh button's rectangle from the list pane's regions; if several regions had that
    // kind, the last one would win.
    for (const pane::PaneRegion& r : w.app->views().list->regions()) {
        if (r.kind == pane::RegionKind::Refresh) button = r.rect;
    }
    ASSERT_FALSE(button.empty());
    runtime::ui::PointerEvent move;
    move.pos = button.center();
    w.session->pointer_move(move);
    // Resting on a control asks for one delayed turn of 500 ms instead of ticking.
    ASSERT_TRUE(w.session->delayed_turn().has_value());
    EXPECT_EQ(w.session->delayed_turn()->count(), 500);
    // The frame before the tooltip appears; both comparisons below use it.
    const runtime::ui::Image resting = w.session->render();
    // Still on the same control: the wait goes on.
    move.pos.x += 1;
    w.session->pointer_move(move);
    // 520 ms is past the 500 ms delay, so the next turn finds the tooltip due and asks for a
    // redraw.
    std::this_thread::sleep_for(std::chrono::milliseconds(520));
    w.session->turn();
    EXPECT_TRUE(w.session->redraw_pending());
    const runtime::ui::Image shown = w.session->render();
    EXPECT_NE(shown.pixels, resting.pixels) << "the tooltip is drawn once due";
    // A key, even one that does nothing else, hides it.
    w.key("F12");
    const runtime::ui::Image hidden = w.session->render();
    // With the tooltip hidden, the frame equals the resting one pixel for pixel.
    EXPECT_EQ(hidden.pixels, resting.pixels);
}

TEST(WindowControls, ConditionsOfTheIdentifiers) {
    Window w("context_menu");
    const AccessNode menu = w.tree();
    ASSERT_EQ(menu.role, Role::menu);
    // Row identifiers share a prefix up to their last ':' ("mail.context:<id>:"). Rows are
    // numbered from 0, so prefix + rows is one past the last row.
    const std::string first = *menu.children.front().identifier;
    const std::string prefix = first.substr(0, first.rfind(':') + 1);
    const std::size_t rows = menu.children.size();
    struct Case {
        std::string id;
        runtime::ui::ControlVerb verb;
        bool handled;
    };
    // Cases run in order against the state the earlier ones left. Past-the-end, non-numeric and
    // toggle requests on a row are refused, while focus on row 2 is taken. "Trash" in capitals is
    // refused where "trash" later works, and account 9 does not exist. Collapsing account 0
    // refuses its folders until it is expanded. select-all is refused before the bulk toggle and
    // taken after it.
    const Case cases[] = {
        {prefix + std::to_string(rows), runtime::ui::ControlVerb::activate, false},
        {prefix + "x", runtime::ui::ControlVerb::activate, false},
        {prefix + "1", runtime::ui::ControlVerb::toggle, false},
        {prefix + "2", runtime::ui::ControlVerb::focus, true},
        {"mail.bulk-purge:confirm", runtime::ui::ControlVerb::activate, false},
        {"mail.bulk:select-all", runtime::ui::ControlVerb::activate, false},
        {"mail.bulk:purge", runtime::ui::ControlVerb::activate, false},
        {"mail.folder:0:Trash", runtime::ui::ControlVerb::activate, false},
        {"mail.folder:9:trash", runtime::ui::ControlVerb::activate, false},
        {"mail.message:not-an-id", runtime::ui::ControlVerb::activate, false},
        {"mail.account:0", runtime::ui::ControlVerb::collapse, true},
        {"mail.folder:0:trash", runtime::ui::ControlVerb::activate, false},  // collapsed now
        {"mail.account:0", runtime::ui::ControlVerb::expand, true},
        {"mail.folder:0:trash", runtime::ui::ControlVerb::activate, true},
        {"mail.bulk:toggle", runtime::ui::ControlVerb::activate, true},
        {"mail.bulk:select-all", runtime::ui::ControlVerb::activate, true},
    };
    for (const Case& c : cases) {
        runtime::ui::ControlAction a;
        a.verb = c.verb;
        EXPECT_EQ(w.session->invoke_control(c.id, a), c.handled) << c.id;
    }
    // The focus above highlighted row 2 while the menu was open.
    auto s = w.app->state()->borrow();
    EXPECT_EQ(s->folder, state::FolderRole::Trash);
    EXPECT_TRUE(s->bulk_mode);
    EXPECT_EQ(s->bulk.size(), s->visible_list().size());
}

// The reading pane offers every attachment of the conversation it shows,
// each under its own message's identifier: the "wide" thread's PDF belongs
// to its newest message, not to the oldest one the list row opens, and
// activating its node saves it.
TEST(WindowControls, AttachmentsOfEveryConversationMessageCanBeSaved) {
    Window w("wide");
    std::string newest;
    {
        // The newest of the conversation's three messages gets a downloaded attachment: its
        // content is filled to the declared size and stored back. The scope ends the mutable
        // borrow before rendering.
        auto s = w.app->state()->borrow_mut();
        const std::vector<const state::MailMessage*> conv =
            state::reading_conversation(s->store, s->shown_message()->id);
        ASSERT_EQ(conv.size(), 3u);
        state::MailMessage m = *conv.back();
        ASSERT_EQ(m.attachments.size(), 1u);
        m.attachments[0].content.assign(m.attachments[0].size, 0x25);
        m.attachments[0].downloaded = true;
        newest = m.id.text();
        s->store.upsert(std::move(m));
    }
    (void)w.session->render();
    const AccessNode root = w.tree();
    const AccessNode* pdf = find(root, [](const AccessNode& n) {
        // Matched by the start of the label only; the text after the opening parenthesis is not
        // compared.
        return n.role == Role::button && n.label.rfind("Save attachment rollout-plan-v2.pdf (", 0) == 0;
    });
    ASSERT_NE(pdf, nullptr);
    // The identifier holds the owning message's id, then the attachment's position in that
    // message, here 0.
    EXPECT_EQ(pdf->identifier, "mail.reader:" + newest + ":save-attachment:0");
    // The row opens its conversation's newest message.
    EXPECT_EQ(w.app->state()->borrow()->shown_message()->id.text(), newest);
    EXPECT_TRUE(pdf->bounds.has_value()) << "the chip drawn for it gives its place";
    EXPECT_FALSE(pdf->flags.disabled);
    EXPECT_TRUE(runtime::ui::a11y::duplicate_identifiers(root).empty());

    // Another conversation's attachment is not on screen and is refused, as
    // is a position past the message's attachments.
    const AccessNode* priya = by_label(root, Role::list_item, "Priya Natarajan: Question about the tax calculations");
    ASSERT_NE(priya, nullptr);
    // The other conversation's id is its list item's identifier with the "mail.message:" prefix
    // removed.
    const std::string other = priya->identifier->substr(std::string("mail.message:").size());
    EXPECT_FALSE(w.session->invoke_control("mail.reader:" + other + ":save-attachment:0"));
    // Position 1 is past the single attachment of the newest message.
    EXPECT_FALSE(w.session->invoke_control("mail.reader:" + newest + ":save-attachment:1"));

    auto dir = lib::TempDir::create("window-save-");
    ASSERT_TRUE(dir) << dir.error();
    const std::filesystem::path out = dir->path() / "plan.pdf";
    ::setenv("ZELK_MAIL_TEST_PICKER_SAVE", out.c_str(), 1);
    EXPECT_TRUE(w.session->invoke_control(*pdf->identifier));
    // The save completes over later turns: polling up to 200 times at 10 ms, about 2 seconds,
    // turning the session each time.
    for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        w.session->turn();
    }
    ::unsetenv("ZELK_MAIL_TEST_PICKER_SAVE");
    ASSERT_TRUE(std::filesystem::exists(out));
    // The written file's size matches the content filled in above.
    EXPECT_EQ(std::filesystem::file_size(out), 184320u);
}

TEST(WindowControls, ContextRowPerformsItsActionAndCloses) {
    Window w("context_menu");
    const AccessNode menu = w.tree();
    // Eight rows, indexed from 0.
    ASSERT_EQ(menu.children.size(), 8u);
    // Row 5 is Archive.
    EXPECT_EQ(menu.children[5].label, "Archive");
    // "mail.context:{id}:5"
    const std::string row = *menu.children[5].identifier;
    // 13 is the length of "mail.context:"; the 36 characters after it are parsed as the archived
    // message's id.
    const std::optional<state::MessageId> archived = state::MessageId::parse(row.substr(13, 36));
    ASSERT_TRUE(archived);
    EXPECT_TRUE(w.session->invoke_control(row));
    // Acting on a row closes the menu, so the root is the application again.
    EXPECT_EQ(w.tree().role, Role::application);
    {
        // The message went to Archive, and the reader moved on to the row
        // that took its place.
        auto s = w.app->state()->borrow();
        EXPECT_EQ(s->store.get(*archived)->folder, state::FolderRole::Archive);
        ASSERT_TRUE(s->selected);
        EXPECT_NE(*s->selected, *archived);
        EXPECT_EQ(s->store.get(*s->selected)->folder, state::FolderRole::Inbox);
    }
    // Undo is offered beside the toast and puts the message back.
    ASSERT_NE(runtime::ui::a11y::find_by_identifier(w.tree(), "mail.toast:undo"), nullptr);
    EXPECT_TRUE(w.session->invoke_control("mail.toast:undo"));
    {
        auto s = w.app->state()->borrow();
        EXPECT_EQ(s->store.get(*archived)->folder, state::FolderRole::Inbox);
        // Besides restoring the folder, undo makes the archived message the selection again.
        EXPECT_EQ(s->selected, archived);
    }
    // Once used, the undo control leaves the tree, and invoking it again is refused.
    EXPECT_EQ(runtime::ui::a11y::find_by_identifier(w.tree(), "mail.toast:undo"), nullptr);
    EXPECT_FALSE(w.session->invoke_control("mail.toast:undo"));
}

}  // namespace
}  // namespace mail::app
