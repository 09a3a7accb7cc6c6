#include "pane/list_pane.h"
#include "pane/reader_pane.h"
#include "pane/sidebar_pane.h"

#include <gtest/gtest.h>

#include "engine/sample_mailbox.h"

namespace mail::pane {
namespace {

using state::FolderRole;

TEST(Panes, ListEmptyStates) {
    struct Case {
        bool accounts;
        bool messages;
        const char* query;
        bool list_empty;
        const char* title;  // nullptr: no empty state
        bool offline = false;
    };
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
        if (c.messages) s.store.upsert(engine::sample_messages()[0]);
        s.search_query = c.query;
        s.offline = c.offline;
        const std::optional<ListEmptyState> e = list_empty_state(s, c.list_empty);
        if (c.title == nullptr) {
            EXPECT_FALSE(e.has_value());
        } else {
            ASSERT_TRUE(e.has_value()) << c.title;
            EXPECT_STREQ(e->title, c.title);
        }
    }
}

std::vector<PaneRegion> of(const std::vector<PaneRegion>& all, RegionKind k) {
    std::vector<PaneRegion> out;
    for (const PaneRegion& r : all) {
        if (r.kind == k) out.push_back(r);
    }
    return out;
}

TEST(Panes, SidebarRowsAndCollapsedAccounts) {
    state::SharedMailState cell = state::make_shared_state(engine::sample_mail_state());
    auto env = std::make_shared<PaneEnv>();
    SidebarPane sidebar(cell, env);
    const Rect r{0, 0, 256, 800};
    sidebar.layout(r);
    std::vector<PaneRegion> rows = of(sidebar.regions(), RegionKind::FolderRow);
    ASSERT_EQ(rows.size(), 14u);
    // Seven rows per account, 36 high, 6 below the 44-high header at 110.
    EXPECT_EQ(rows[0].rect, (Rect{14, 160, 246, 196}));
    EXPECT_EQ(rows[5].role, FolderRole::Junk);
    EXPECT_EQ(rows[6].role, FolderRole::Trash);
    // The second account starts 16 below the first account's last row (412).
    EXPECT_EQ(of(sidebar.regions(), RegionKind::AccountHeader)[1].rect.top, 428);

    cell->borrow_mut()->accounts[0].collapsed = true;
    sidebar.layout(r);
    rows = of(sidebar.regions(), RegionKind::FolderRow);
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(rows[0].account, 1u);
    EXPECT_EQ(of(sidebar.regions(), RegionKind::AccountHeader)[1].rect.top, 110 + 44 + 16);
    const std::vector<PaneRegion> add = of(sidebar.regions(), RegionKind::AddAccount);
    ASSERT_EQ(add.size(), 1u);
    EXPECT_EQ(add[0].rect.top, rows.back().rect.bottom + 16);
}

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
    EXPECT_EQ(list.toolbar_inset(), 20);
    env->narrow = true;
    EXPECT_EQ(list.toolbar_inset(), 52);
}

TEST(Panes, ReaderButtonsPlacement) {
    state::SharedMailState cell = state::make_shared_state(engine::sample_mail_state());
    auto env = std::make_shared<PaneEnv>();
    ReaderPane reader(cell, env);
    reader.layout({636, 0, 1280, 800});
    std::vector<PaneRegion> regions = reader.regions();
    ASSERT_EQ(regions.size(), 5u);
    EXPECT_EQ(regions[0].rect, (Rect{656, 12, 734, 44}));
    // The least width; wider when the label needs it.
    EXPECT_GE(regions[4].rect.width(), 104);
    env->narrow = true;
    env->reader_first = true;
    reader.layout({0, 0, 560, 860});
    regions = reader.regions();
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
        const std::vector<PaneRegion> regions = reader.regions();
        ASSERT_EQ(regions.size(), 5u);
        const char* labels[] = {"Reply", "Archive", "Delete", c.starred ? "Starred" : "Star", "Mark unread"};
        for (std::size_t i = 0; i < regions.size(); ++i) {
            const Rect& b = regions[i].rect;
            EXPECT_LE(30 + env->text.measure(labels[i], 12).width, b.width() - 4) << labels[i];
            if (i + 1 < regions.size()) {
                EXPECT_LE(b.right + 8, regions[i + 1].rect.left) << labels[i];
            }
        }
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
    reader.layout({0, 0, 480, 800});
    ASSERT_EQ(reader.regions().size(), 5u);
    for (const PaneRegion& reg : reader.regions()) EXPECT_EQ(reg.rect.width(), 38);
}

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
        state::MailMessage m = engine::sample_messages()[0];
        m.folder = c.folder;
        m.read = false;
        s.store.upsert(m);
        s.bulk_mode = c.bulk_mode;
        activate_message(s, m.id);
        EXPECT_EQ(s.selected == m.id, c.opened);
        EXPECT_EQ(s.store.get(m.id)->read, c.opened);
        EXPECT_EQ(s.is_bulk_selected(m.id), c.selected_in_bulk);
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
