#include "pane/pane_base.h"

#include "pane/pane_names.h"
#include "state/message_action.h"
#include "state/text_rules.h"

namespace mail::pane {

std::optional<ListEmptyState> list_empty_state(const MailState& s, bool list_empty) {
    if (!list_empty) return std::nullopt;
    if (!s.store.empty()) {
        if (!state::trim_white_space(s.search_query).empty()) {
            return ListEmptyState{IconId::search, "No matching messages", "Try another sender, subject, or keyword."};
        }
        return ListEmptyState{IconId::inbox, "No messages in this folder",
                              "Messages moved here will appear in this list."};
    }
    if (!s.accounts.empty() && s.offline) {
        return ListEmptyState{IconId::inbox, "You\u2019re offline",
                              "No mail of this folder is kept on this computer yet."};
    }
    if (!s.accounts.empty()) {
        return ListEmptyState{IconId::inbox, "Your inbox is ready", "New messages will appear here after the next sync."};
    }
    return ListEmptyState{IconId::connect, "Connect your email",
                          "Use Add account in the sidebar to start sending and receiving messages."};
}

bool MailPane::pointer_move(const runtime::ui::PointerEvent& ev, const Rect& r) {
    const std::optional<Point> next = r.contains(ev.pos) ? std::optional<Point>(ev.pos) : std::nullopt;
    const PaneRegion* before = hover_ ? region_at(*hover_) : nullptr;
    hover_ = next;
    const PaneRegion* after = hover_ ? region_at(*hover_) : nullptr;
    return before != after;
}

bool MailPane::pointer_leave() {
    const bool had = hover_.has_value();
    hover_.reset();
    return had;
}

std::string region_tooltip(const PaneRegion& reg, const state::MailState& s) {
    const state::MailMessage* m = reg.message ? s.store.get(*reg.message) : nullptr;
    const state::MailMessage* shown = s.shown_message();
    switch (reg.kind) {
        case RegionKind::Compose:
            return "Compose (C)";
        case RegionKind::AccountHeader:
            return "Open account";
        case RegionKind::AccountChevron:
            return "Expand or collapse account";
        case RegionKind::AccountSettings:
            return "Account settings";
        case RegionKind::AddAccount:
            return "Add account";
        case RegionKind::FolderRow:
            return "Open folder";
        case RegionKind::MessageRow:
            return m != nullptr && m->folder == FolderRole::Drafts ? "Edit draft" : "Open message";
        case RegionKind::RowStar:
            return m != nullptr && m->starred ? "Unstar (S)" : "Star (S)";
        case RegionKind::SearchField:
            return "Search mail (/ or Ctrl+F)";
        case RegionKind::ClearSearch:
            return "Clear search";
        case RegionKind::ServerSearch:
            return "Search this folder on the server";
        case RegionKind::Refresh:
            return "Refresh (F5)";
        case RegionKind::SelectionToggle:
            return s.bulk_mode ? "Done selecting messages (Esc)" : "Select messages for bulk actions (X)";
        case RegionKind::SelectAll:
            return "Select all visible messages";
        case RegionKind::BulkAction:
            return std::string(state::bulk_tooltip(reg.bulk));
        case RegionKind::Reply:
            return "Reply (R)";
        case RegionKind::Archive:
            return "Archive (E)";
        case RegionKind::Delete:
            return "Delete (Delete)";
        case RegionKind::Star:
            return shown != nullptr && shown->starred ? "Unstar (S)" : "Star (S)";
        case RegionKind::MessageHeader:
            return "Expand or collapse message";
        case RegionKind::MarkUnread:
            return shown != nullptr ? state::read_toggle_tooltip(*shown) : std::string();
        case RegionKind::MoveTo:
            return "Move to\u2026";
        case RegionKind::RemoteContent:
            return "Load or block remote images";
        case RegionKind::AttachmentChip:
            return "Save attachment";
    }
    return {};
}

const PaneRegion* MailPane::region_at(Point p) const {
    // The last region containing the point wins (the chevron lies on the
    // account row).
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
        if (it->rect.contains(p)) return &*it;
    }
    return nullptr;
}

}  // namespace mail::pane
