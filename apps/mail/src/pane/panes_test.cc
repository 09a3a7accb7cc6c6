/*
 * Exercises the sidebar, list and reader panes through their layout, draw, scroll, pointer and
 * accessibility calls, and checks the regions each layout records. State comes from the sample
 * mailbox or from hand-built messages. Each test wraps a MailState in a shared cell and gives the
 * pane that cell and a fresh PaneEnv. Every geometry check follows a layout, or a draw (which lays
 * out first), so regions reflect the current env and state. Drawing tests paint into an off-screen
 * cairo image surface that they create and destroy themselves. They read the reader's
 * accessibility tree only after a draw, because its text nodes come from the last placement.
 */
#include "pane/list_pane.h"
#include "pane/reader_pane.h"
#include "pane/sidebar_pane.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/sample_mailbox.h"

namespace mail::pane {
namespace {

using state::FolderRole;

// Picks the list's empty-state title from whether there are accounts, whether a message is stored,
// the search query and the offline flag. A whitespace-only query counts as no search, so it gets
// the folder's empty title. "Connect your email" wins over a query only when there are neither
// accounts nor messages. Being offline keeps "No matching messages" for a real search.
TEST(Panes, ListEmptyStates) {
    struct Case {
        bool accounts;
        bool messages;
        const char* query;
        bool list_empty;
        const char* title;  // nullptr: no empty state
        bool offline = false;
    };
    // Each row reads: accounts, messages, query, whether the shown list is empty, the expected
    // title, and offline, which defaults to false.
    const Case cases[] = {
        {true, true, "", false, nullptr},
        {true, true, "zzz", true, "No matching messages"},
        {true, true, "   ", true, "No messages in this folder"},
        {false, true, "", true, "No messages in this folder"},
        {true, false, "", true, "Your inbox is ready"},
        {false, false, "x", true, "Connect your email"},
        // Offline with nothing kept: never the promise of a sync.
        {true, false, "", true, "You\u2019re offline", true},
        {true, true, "zzz", true, "No matching messages", true},
    };
    for (const Case& c : cases) {
        state::MailState s = state::MailState::with_accounts(
            c.accounts ? engine::sample_accounts() : std::vector<state::AccountEntry>{}, 0, 0);
        // One sample message is enough to make the store non-empty; which folder it lands in does
        // not matter to these cases.
        if (c.messages) s.store.upsert(engine::sample_messages()[0]);
        s.search_query = c.query;
        s.offline = c.offline;
        // When the list is not empty, no empty state is expected at all, whatever the other flags
        // are.
        const std::optional<ListEmptyState> e = list_empty_state(s, c.list_empty);
        if (c.title == nullptr) {
            EXPECT_FALSE(e.has_value());
        } else {
            ASSERT_TRUE(e.has_value()) << c.title;
            EXPECT_STREQ(e->title, c.title);
        }
    }
}

// Keeps the regions of one kind in their layout order, so index checks such as rows[0] refer to
// the first row laid out.
std::vector<PaneRegion> of(const std::vector<PaneRegion>& all, RegionKind k) {
    std::vector<PaneRegion> out;
    for (const PaneRegion& r : all) {
        if (r.kind == k) out.push_back(r);
    }
    return out;
}

// The reading pane's toolbar buttons among its regions.
std::vector<PaneRegion> toolbar_of(const std::vector<PaneRegion>& all) {
    std::vector<PaneRegion> out;
    for (const PaneRegion& r : all) {
        // reader_button_action doubles as a membership test: message headers, attachment chips and
        // the remote-content notice map to no action and drop out.
        if (reader_button_action(r.kind)) out.push_back(r);
    }
    return out;
}

// The sidebar stacks one header per account with its folder rows beneath. Collapsing an account
// removes its rows and pulls everything after it up.
TEST(Panes, SidebarRowsAndCollapsedAccounts) {
    state::SharedMailState cell = state::make_shared_state(engine::sample_mail_state());
    auto env = std::make_shared<PaneEnv>();
    SidebarPane sidebar(cell, env);
    const Rect r{0, 0, 256, 800};
    sidebar.layout(r);
    std::vector<PaneRegion> rows = of(sidebar.regions(), RegionKind::FolderRow);
    // Two sample accounts with seven folder rows each.
    ASSERT_EQ(rows.size(), 14u);
    // Seven rows per account, 36 high, 6 below the 44-high header at 110.
    EXPECT_EQ(rows[0].rect, (Rect{14, 160, 246, 196}));
    // The folder order ends with Junk and then Trash.
    EXPECT_EQ(rows[5].role, FolderRole::Junk);
    EXPECT_EQ(rows[6].role, FolderRole::Trash);
    // The second account starts 16 below the first account's last row (412).
    EXPECT_EQ(of(sidebar.regions(), RegionKind::AccountHeader)[1].rect.top, 428);

    // Collapsed state lives on the account entry in shared state, so the pane only sees it on the
    // next layout.
    cell->borrow_mut()->accounts[0].collapsed = true;
    sidebar.layout(r);
    rows = of(sidebar.regions(), RegionKind::FolderRow);
    ASSERT_EQ(rows.size(), 7u);
    // With the first account collapsed, every remaining row belongs to account index 1.
    EXPECT_EQ(rows[0].account, 1u);
    EXPECT_EQ(of(sidebar.regions(), RegionKind::AccountHeader)[1].rect.top, 110 + 44 + 16);
    const std::vector<PaneRegion> add = of(sidebar.regions(), RegionKind::AddAccount);
    ASSERT_EQ(add.size(), 1u);
    // The add-account row follows the last visible row with the same 16 gap used between accounts.
    EXPECT_EQ(add[0].rect.top, rows.back().rect.bottom + 16);
}

// Row and toolbar geometry multiply with env->scale: rows start at 56 and are 78 high, and the
// selection toggle spans 12..44, all scaled.
TEST(Panes, ListGeometryFollowsTheTextScale) {
    state::SharedMailState cell = state::make_shared_state(engine::sample_mail_state());
    auto env = std::make_shared<PaneEnv>();
    ListPane list(cell, env);
    const Rect r{256, 0, 636, 2000};
    for (double scale : {1.0, 3.0}) {
        env->scale = scale;
        list.layout(r);
        const std::vector<PaneRegion> rows = of(list.regions(), RegionKind::MessageRow);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].rect.top, 56 * scale);
        EXPECT_EQ(rows[0].rect.height(), 78 * scale);
        const PaneRegion toggle = of(list.regions(), RegionKind::SelectionToggle).at(0);
        EXPECT_EQ(toggle.rect.top, 12 * scale);
        EXPECT_EQ(toggle.rect.bottom, 44 * scale);
    }
    // With the sidebar open on a wide window the band starts 20 in; else 52.
    env->narrow = false;
    env->sidebar_open = true;
    // toolbar_inset reads only env flags, so it needs no layout.
    EXPECT_EQ(list.toolbar_inset(), 20);
    env->narrow = true;
    EXPECT_EQ(list.toolbar_inset(), 52);
}

// The reader toolbar holds five action buttons plus an optional "Move to…" button. Width and left
// edge depend on pane width and the narrow and reader-first flags.
TEST(Panes, ReaderButtonsPlacement) {
    state::SharedMailState cell = state::make_shared_state(engine::sample_mail_state());
    auto env = std::make_shared<PaneEnv>();
    ReaderPane reader(cell, env);
    reader.layout({636, 0, 1280, 800});
    std::vector<PaneRegion> regions = toolbar_of(reader.regions());
    ASSERT_EQ(regions.size(), 6u);
    // Worked: left is 636 + 20 = 656, top is 12, and Reply's least width of 78 gives right 734
    // with height 32.
    EXPECT_EQ(regions[0].rect, (Rect{656, 12, 734, 44}));
    // "Move to…" last, an icon button 8 after the read toggle.
    EXPECT_EQ(regions[5].kind, RegionKind::MoveTo);
    EXPECT_EQ(regions[5].rect.left, regions[4].rect.right + 8);
    EXPECT_EQ(regions[5].rect.width(), 38);
    // The least width; wider when the label needs it.
    EXPECT_GE(regions[4].rect.width(), 104);
    // Narrow turns off wide buttons, so every button is the 38-wide icon form; reader-first moves
    // the row's start to 118.
    env->narrow = true;
    env->reader_first = true;
    reader.layout({0, 0, 560, 860});
    regions = toolbar_of(reader.regions());
    EXPECT_EQ(regions[0].rect.left, 118);
    EXPECT_EQ(regions[0].rect.width(), 38);
    // Selection mode shows no per-message buttons.
    cell->borrow_mut()->set_bulk_mode(true);
    reader.layout({0, 0, 560, 860});
    EXPECT_TRUE(reader.regions().empty());
}

// Each labelled reader button holds its label ("Starred" is wider than the
// star button's least width) and never reaches into the next one.
TEST(Panes, ReaderButtonLabelsFitTheirButtons) {
    // Labels measured at 12 points must fit inside each labelled button; 644 and 500 are both at
    // least 480, so the row stays labelled.
    struct Case {
        bool starred;
        double pane_width;
    };
    const Case cases[] = {{false, 644}, {true, 644}, {false, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.pane_width) + (c.starred ? " starred" : " not starred"));
        state::SharedMailState cell = state::make_shared_state(engine::sample_mail_state());
        {
            auto s = cell->borrow_mut();
            s->set_starred(*s->selected, c.starred);
        }
        auto env = std::make_shared<PaneEnv>();
        ReaderPane reader(cell, env);
        reader.layout({0, 0, c.pane_width, 800});
        std::vector<PaneRegion> regions = toolbar_of(reader.regions());
        // "Move to…" follows the labelled buttons where it fits, icon-only.
        if (regions.size() == 6) {
            EXPECT_EQ(regions.back().kind, RegionKind::MoveTo);
            EXPECT_LE(regions.back().rect.right, c.pane_width);
            regions.pop_back();
        }
        ASSERT_EQ(regions.size(), 5u);
        const std::string toggle(state::read_toggle_label(*cell->borrow()->shown_message()));
        const char* labels[] = {"Reply", "Archive", "Delete", c.starred ? "Starred" : "Star", toggle.c_str()};
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const Rect& b = regions[i].rect;
            // Draw elides each label to the button width minus 34, so this bound means no label is
            // cut short.
            EXPECT_LE(30 + env->text.measure(labels[i], 12).width, b.width() - 4) << labels[i];
            if (i + 1 < regions.size()) {
                // Consecutive buttons keep at least the 8-pixel gap layout inserts.
                EXPECT_LE(b.right + 8, regions[i + 1].rect.left) << labels[i];
            }
        }
        // The star button keeps its least width of 64 for "Star" and grows only for the longer
        // "Starred".
        EXPECT_EQ(regions[3].rect.width() == 64, !c.starred);
        EXPECT_LE(regions[4].rect.right, c.pane_width);
    }
    // Where the labelled row would pass the pane's edge, the buttons are
    // icon-only.
    state::SharedMailState cell = state::make_shared_state(engine::sample_mail_state());
    {
        auto st = cell->borrow_mut();
        st->set_starred(*st->selected, true);
    }
    auto env = std::make_shared<PaneEnv>();
    ReaderPane reader(cell, env);
    // At 480 the pane still counts as wide. The test expects the labelled row to overrun it, which
    // turns every button icon-only.
    reader.layout({0, 0, 480, 800});
    // The five and "Move to…", all icon-only.
    ASSERT_EQ(toolbar_of(reader.regions()).size(), 6u);
    for (const PaneRegion& reg : toolbar_of(reader.regions())) EXPECT_EQ(reg.rect.width(), 38);
}

// activate_message's result depends on bulk mode and folder. Normally an Inbox message is
// selected, marked read and queues ShowReader, while a draft queues EditDraft without being
// selected or read. In bulk mode either one only toggles its bulk selection.
TEST(Panes, ActivatingARowDependsOnModeAndFolder) {
    struct Case {
        FolderRole folder;
        bool bulk_mode;
        bool opened;                                  // shown in the reader and read
        std::optional<state::UiIntent::Kind> intent;  // queued
        bool selected_in_bulk;
    };
    const Case cases[] = {
        {FolderRole::Inbox, false, true, state::UiIntent::Kind::ShowReader, false},
        {FolderRole::Drafts, false, false, state::UiIntent::Kind::EditDraft, false},
        {FolderRole::Inbox, true, false, std::nullopt, true},
        {FolderRole::Drafts, true, false, std::nullopt, true},
    };
    for (const Case& c : cases) {
        state::MailState s;
        // The message is forced unread so that marking it read is observable.
        state::MailMessage m = engine::sample_messages()[0];
        m.folder = c.folder;
        m.read = false;
        s.store.upsert(m);
        s.bulk_mode = c.bulk_mode;
        activate_message(s, m.id);
        EXPECT_EQ(s.selected == m.id, c.opened);
        EXPECT_EQ(s.store.get(m.id)->read, c.opened);
        EXPECT_EQ(s.is_bulk_selected(m.id), c.selected_in_bulk);
        // take_ui_intents drains the queue, so each case sees only the intents its own activation
        // queued.
        const std::vector<state::UiIntent> ui = s.take_ui_intents();
        if (c.intent) {
            ASSERT_EQ(ui.size(), 1u);
            EXPECT_EQ(ui[0].kind, *c.intent);
        } else {
            EXPECT_TRUE(ui.empty());
        }
    }
}

}  // namespace
}  // namespace mail::pane

namespace mail::pane {
namespace {

// The reader's read toggle, its accessible name, its hover text and the
// context menu row all say what a press will do, and the press does it.
TEST(Panes, ReadToggleSaysWhatItWillDo) {
    // For read and unread messages, the label, tooltip, context-menu row and accessible name must
    // all agree, and a press must flip the read flag.
    struct Case {
        bool read;
        const char* label;
        bool read_after;
    };
    const Case cases[] = {{true, "Mark unread", false}, {false, "Mark read", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        state::SharedMailState cell = state::make_shared_state(engine::sample_mail_state());
        state::MessageId id;
        {
            auto s = cell->borrow_mut();
            id = *s->selected;
            s->set_read(id, c.read);
        }
        auto env = std::make_shared<PaneEnv>();
        ReaderPane reader(cell, env);
        const Rect pane{636, 0, 1280, 800};
        reader.layout(pane);
        const std::vector<PaneRegion> toggles = of(reader.regions(), RegionKind::MarkUnread);
        ASSERT_EQ(toggles.size(), 1u);
        {
            auto s = cell->borrow();
            // The tooltip is the toggle's label with its keyboard hint " (U)" appended.
            EXPECT_EQ(region_tooltip(toggles[0], *s), std::string(c.label) + " (U)");
            const std::vector<state::MenuRow> rows = state::context_menu_rows(*s->store.get(id));
            // Row 3 of the context menu is the read toggle.
            EXPECT_EQ(rows[3].label, c.label);
        }
        const runtime::ui::a11y::AccessNode doc = reader.access(pane);
        const auto& bar = doc.children.at(0);
        std::optional<std::string> name;
        for (const auto& button : bar.children) {
            // The toolbar's read button is found by its identifier, built from the message id and
            // the verb for the read action.
            if (button.identifier == "mail.reader:" + id.text() + ":read") name = button.label;
        }
        EXPECT_EQ(name, c.label);
        runtime::ui::PointerEvent press;
        press.button = runtime::ui::PointerButton::primary;
        press.pos = toggles[0].rect.center();
        // Pressing the toggle's centre goes through pointer_down's region lookup and performs
        // ToggleRead on the shown message.
        EXPECT_TRUE(reader.pointer_down(press, pane));
        EXPECT_EQ(cell->borrow()->store.get(id)->read, c.read_after);
    }
}

// Sixty Inbox messages, one minute apart, newest last in `ids`.
state::SharedMailState long_inbox(std::vector<state::MessageId>& ids) {
    state::MailState s = state::MailState::with_accounts(engine::sample_accounts(), 0, 0);
    for (int i = 0; i < 60; ++i) {
        state::MailMessage m;
        // Dates 1000 to 1059 make the last message pushed into ids the newest, so it heads the
        // list.
        m.id = state::MessageId::random();
        m.from = {"Sender " + std::to_string(i), "s" + std::to_string(i) + "@example.test"};
        m.subject = "Message " + std::to_string(i);
        m.body = "Body " + std::to_string(i);
        m.date = 1000 + i;
        m.read = true;
        ids.push_back(m.id);
        s.store.upsert(m);
    }
    return state::make_shared_state(std::move(s));
}

// Message rows of the list's last layout, top first.
std::vector<PaneRegion> rows_of(const ListPane& list) { return of(list.regions(), RegionKind::MessageRow); }

// Covers scrolling, keeping the selection in view, and the scroll offset remembered per folder and
// per search.
TEST(Panes, ListScrollsKeepsTheSelectionInViewAndRemembersEachFolder) {
    std::vector<state::MessageId> ids;
    state::SharedMailState cell = long_inbox(ids);
    auto env = std::make_shared<PaneEnv>();
    ListPane list(cell, env);
    const Rect pane{256, 0, 636, 800};
    list.layout(pane);
    // Only the rows that show are laid out: the newest first.
    std::vector<PaneRegion> rows = rows_of(list);
    ASSERT_FALSE(rows.empty());
    // Only visible rows are laid out: (800 − 56) / 78 is about 9.5, so about ten rows, well under
    // twelve.
    EXPECT_LT(rows.size(), 12u);
    EXPECT_EQ(rows.front().message, ids.back());
    EXPECT_LE(rows.back().rect.top, pane.bottom);

    // The wheel brings the oldest message into the pane.
    runtime::ui::ScrollEvent wheel;
    wheel.pos = pane.center();
    wheel.dy = 48;
    int turns = 0;
    while (list.scroll(wheel, pane)) ++turns;
    EXPECT_GT(turns, 50);
    list.layout(pane);
    rows = rows_of(list);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.back().message, ids.front());
    EXPECT_LE(rows.back().rect.bottom, pane.bottom);
    // The first laid-out row may sit partly under the toolbar but must reach below the viewport's
    // top.
    EXPECT_GE(rows.front().rect.bottom, list.rows().viewport().top);

    // Home goes back; stepping down 49 times keeps the selected row in view.
    EXPECT_TRUE(list.to_start());
    cell->borrow_mut()->select_first_visible();
    // Forty-nine steps from the first visible message reach the 50th row, far beyond the first
    // screen.
    for (int i = 0; i < 49; ++i) {
        cell->borrow_mut()->step_selection(+1);
        list.layout(pane);
        const std::optional<state::MessageId> selected = cell->borrow()->selected;
        bool inside = false;
        for (const PaneRegion& row : rows_of(list)) {
            if (row.message == selected) {
                inside = row.rect.top >= list.rows().viewport().top && row.rect.bottom <= pane.bottom;
            }
        }
        ASSERT_TRUE(inside) << "after " << i + 1 << " steps";
    }
    // This offset is what the list must restore when the Inbox comes back.
    const double inbox_offset = list.rows().offset();
    EXPECT_GT(inbox_offset, 0);

    // Another folder starts at its own position; coming back restores the
    // Inbox's. A search starts at the top and clearing it restores it too.
    cell->borrow_mut()->show_folder(FolderRole::Archive);
    list.layout(pane);
    EXPECT_EQ(list.rows().offset(), 0);
    cell->borrow_mut()->show_folder(FolderRole::Inbox);
    list.layout(pane);
    EXPECT_EQ(list.rows().offset(), inbox_offset);
    // A search gets its own position starting at the top; clearing it returns to the folder's
    // saved offset.
    cell->borrow_mut()->set_search_query("Message");
    list.layout(pane);
    EXPECT_EQ(list.rows().offset(), 0);
    cell->borrow_mut()->set_search_query("");
    list.layout(pane);
    EXPECT_EQ(list.rows().offset(), inbox_offset);

    // A row scrolled partly under the toolbar takes no press there.
    list.to_start();
    // A 30-pixel turn leaves the first row's top above the viewport, under the toolbar band.
    wheel.dy = 30;
    ASSERT_TRUE(list.scroll(wheel, pane));
    list.layout(pane);
    rows = rows_of(list);
    ASSERT_LT(rows.front().rect.top, list.rows().viewport().top);
    runtime::ui::PointerEvent press;
    press.button = runtime::ui::PointerButton::primary;
    // The press falls 4 pixels above the viewport, on the hidden part of that row, so the
    // selection must not change.
    press.pos = {pane.left + 150, list.rows().viewport().top - 4};
    const std::optional<state::MessageId> before = cell->borrow()->selected;
    list.pointer_down(press, pane);
    EXPECT_EQ(cell->borrow()->selected, before);
}

}  // namespace
}  // namespace mail::pane

namespace mail::pane {
namespace {

// The paragraphs of the message text the reader's tree names as showing.
std::vector<std::string> shown_paragraphs(const ReaderPane& reader, const Rect& pane) {
    std::vector<std::string> out;
    for (const auto& n : reader.access(pane).children) {
        // The recipients node also has the text role. These tests' messages have no To or Cc, so
        // only body lines are collected.
        if (n.role == runtime::ui::a11y::Role::text) out.push_back(n.label);
    }
    return out;
}

// Covers the reader's own scrolling of one long plain-text message and the reset of the scroll
// position when another message opens.
TEST(Panes, ReaderScrollsALongMessageAndStartsAtTheTopOfTheNext) {
    state::MailState s = state::MailState::with_accounts(engine::sample_accounts(), 0, 0);
    state::MailMessage m;
    m.id = state::MessageId::random();
    m.from = {"Ada", "ada@example.test"};
    m.subject = "Forty paragraphs";
    // Each paragraph is followed by a blank line, which body_lines turns into an 8-pixel gap.
    for (int i = 1; i <= 40; ++i) m.body += "Paragraph " + std::to_string(i) + " of the long message.\n\n";
    m.date = 100;
    s.store.upsert(m);
    state::MailMessage other = m;
    other.id = state::MessageId::random();
    other.subject = "Another";
    // The second message is older, with the same body, so its first paragraph text matches the
    // long message's.
    other.date = 50;
    s.store.upsert(other);
    s.open_message(m.id);
    state::SharedMailState cell = state::make_shared_state(std::move(s));

    auto env = std::make_shared<PaneEnv>();
    ReaderPane reader(cell, env);
    const Rect pane{0, 0, 640, 600};
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 600);
    cairo_t* cr = cairo_create(surface);
    // draw calls layout, which refreshes the shown text lines the accessibility tree reports.
    const auto draw = [&] {
        runtime::ui::Canvas canvas(cr);
        reader.draw(canvas, pane);
    };
    draw();
    const std::vector<std::string> first = shown_paragraphs(reader, pane);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.front(), "Paragraph 1 of the long message.");
    EXPECT_EQ(std::count(first.begin(), first.end(), "Paragraph 40 of the long message."), 0);
    // Forty paragraphs overflow a 600-high pane, so the content area has a scroll range.
    EXPECT_TRUE(reader.content().scrollable());

    // A page down shows later paragraphs, overlapping a little; the end
    // shows the last; a page up from the top stays there.
    ASSERT_TRUE(reader.page(+1));
    draw();
    const std::vector<std::string> second = shown_paragraphs(reader, pane);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second.front(), first.front());
    // The first paragraph after paging was already visible before, which proves the pages overlap.
    EXPECT_NE(std::find(first.begin(), first.end(), second.front()), first.end());
    ASSERT_TRUE(reader.to_end());
    draw();
    EXPECT_EQ(shown_paragraphs(reader, pane).back(), "Paragraph 40 of the long message.");
    runtime::ui::ScrollEvent wheel;
    wheel.pos = pane.center();
    wheel.dy = -48;
    EXPECT_TRUE(reader.scroll(wheel, pane));
    // Any wheel over the reader hands keyboard focus to it.
    EXPECT_TRUE(env->reader_takes_keys);

    // Showing another message starts at its top.
    cell->borrow_mut()->open_message(other.id);
    draw();
    // A different message id resets the scroll in place_text, so the offset is back at 0.
    EXPECT_EQ(reader.content().offset(), 0);
    EXPECT_EQ(shown_paragraphs(reader, pane).front(), "Paragraph 1 of the long message.");
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace mail::pane

namespace mail::pane {
namespace {

// A three-message thread whose middle message is unread when it opens: the
// middle one shows its text, the first only its header and excerpt until its
// header is clicked, and a second click closes it again.
TEST(Panes, ReaderExpandsUnreadAndToggledMessages) {
    state::MailState s = state::MailState::with_accounts(engine::sample_accounts(), 0, 0);
    const char* texts[] = {"The first question line.", "The middle question line.", "The newest answer line."};
    std::vector<state::MessageId> ids;
    for (int i = 0; i < 3; ++i) {
        state::MailMessage m;
        m.id = state::MessageId::random();
        // The other two name the first message as parent, which makes the three one conversation.
        m.message_id = "<t" + std::to_string(i) + "@x>";
        if (i > 0) m.parent = "<t0@x>";
        m.from = {"Person " + std::to_string(i), "p@example.test"};
        m.subject = i == 0 ? "Question" : "Re: Question";
        m.body = texts[i];
        m.date = 100 + i;
        // Only the middle message starts unread.
        m.read = i != 1;
        ids.push_back(m.id);
        s.store.upsert(m);
    }
    s.open_message(ids[2]);
    state::SharedMailState cell = state::make_shared_state(std::move(s));
    auto env = std::make_shared<PaneEnv>();
    ReaderPane reader(cell, env);
    const Rect pane{0, 0, 640, 700};
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 640, 700);
    cairo_t* cr = cairo_create(surface);
    const auto draw = [&] {
        runtime::ui::Canvas canvas(cr);
        reader.draw(canvas, pane);
    };
    const auto shows = [&](const char* text) {
        const std::vector<std::string> p = shown_paragraphs(reader, pane);
        return std::find(p.begin(), p.end(), text) != p.end();
    };
    draw();
    EXPECT_FALSE(shows(texts[0]));
    EXPECT_TRUE(shows(texts[1]));
    EXPECT_TRUE(shows(texts[2]));
    // Opening leaves all three read. The middle one is expanded anyway, because the reader seeds
    // expansion from opened_unread rather than from read flags.
    for (const state::MessageId& id : ids) EXPECT_TRUE(cell->borrow()->store.get(id)->read);

    const auto header_of = [&](const state::MessageId& id) -> std::optional<Rect> {
        for (const PaneRegion& r : reader.regions()) {
            if (r.kind == RegionKind::MessageHeader && r.message == id) return r.rect;
        }
        return std::nullopt;
    };
    // The newest message is always expanded, so it gets no clickable header region.
    EXPECT_FALSE(header_of(ids[2]).has_value()) << "the newest message always shows in full";
    // The first click opens the first message and the second click closes it again; the newest
    // stays shown throughout.
    for (bool expected : {true, false}) {
        const std::optional<Rect> header = header_of(ids[0]);
        ASSERT_TRUE(header.has_value());
        runtime::ui::PointerEvent press;
        press.button = runtime::ui::PointerButton::primary;
        press.pos = header->center();
        EXPECT_TRUE(reader.pointer_down(press, pane));
        draw();
        EXPECT_EQ(shows(texts[0]), expected);
        EXPECT_EQ(reader.is_expanded(ids[0]), expected);
        EXPECT_TRUE(shows(texts[2]));
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace mail::pane
