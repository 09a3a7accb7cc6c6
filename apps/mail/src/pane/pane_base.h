// What every pane of the main window shares: the environment (text
// renderer, theme, scale and layout flags), the named control regions a pane
// lays out before it draws, takes clicks on and describes to assistive
// technology, and the base class holding the shared mail state.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/geometry.h"
#include "runtime/ui/core/icon.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"
#include "runtime/ui/core/widgets/nav_shell.h"
#include "runtime/ui/util/a11y.h"
#include "state/mail_state.h"
#include "validate/account_config.h"

namespace mail::draw {
class SenderPictures;
}

namespace mail::pane {

using runtime::ui::Point;
using runtime::ui::Rect;

// What the panes share with the application besides the mail state.
struct PaneEnv {
    // Sender pictures, only as the user allowed them (none: initials only).
    // The reader allows the sender of a message whose remote content loads.
    draw::SenderPictures* pictures = nullptr;
    runtime::ui::TextRenderer text;
    runtime::ui::Theme theme = runtime::ui::Theme::dark();
    // The text scale clamped to 0.5..4; list and reading-pane geometry grows
    // with it.
    double scale = 1;
    // Layout flags, recomputed after every layout.
    bool narrow = false;
    bool reader_first = false;
    bool sidebar_open = false;
    // Page Up/Down, Home and End scroll the reading pane rather than the
    // list: the last press or wheel turn in the panes was over the reader.
    bool reader_takes_keys = false;
};

enum class RegionKind : std::uint8_t {
    Compose = 0,
    AccountHeader = 1,
    AccountChevron = 2,
    AccountSettings = 3,
    AddAccount = 4,
    FolderRow = 5,
    MessageRow = 6,
    RowStar = 7,
    SearchField = 8,
    ClearSearch = 9,
    Refresh = 10,
    SelectionToggle = 11,
    SelectAll = 12,
    BulkAction = 13,
    Reply = 14,
    Archive = 15,
    Delete = 16,
    Star = 17,
    MarkUnread = 18,
    MessageHeader = 19,
    ServerSearch = 20,
    MoveTo = 21,
    // The HTML body's remote-content notice and an attachment chip.
    RemoteContent = 22,
    AttachmentChip = 23,
};

struct PaneRegion {
    RegionKind kind;
    Rect rect;
    std::size_t account = 0;
    state::FolderRole role = state::FolderRole::Inbox;
    std::optional<state::MessageId> message;
    state::BulkActionKind bulk = state::BulkActionKind::Archive;
    // MessageRow and RowStar: the number of messages the row stands for.
    std::size_t count = 1;
    // FolderRow of a server mailbox beyond the roles: its name (empty for
    // a role's row), and its depth below the mailboxes listed above it.
    std::string mailbox;
    std::size_t depth = 0;

    state::FolderRef folder() const { return mailbox.empty() ? state::FolderRef(role) : state::FolderRef::server(mailbox); }
};

// The hover text of a region (empty for none), read from the state.
std::string region_tooltip(const PaneRegion& region, const state::MailState& s);

// Folder order in the sidebar.
inline constexpr state::FolderRole kSidebarFolders[] = {
    state::FolderRole::Inbox,   state::FolderRole::Starred, state::FolderRole::Sent,  state::FolderRole::Drafts,
    state::FolderRole::Archive, state::FolderRole::Junk,    state::FolderRole::Trash,
};

class MailPane : public runtime::ui::NavPane {
public:
    MailPane(state::SharedMailState state, std::shared_ptr<PaneEnv> env)
        : state_(std::move(state)), env_(std::move(env)) {}
    const std::vector<PaneRegion>& regions() const { return regions_; }
    // The last region containing `p` (the chevron lies on the account row).
    const PaneRegion* region_at(Point p) const;
    // The pointer, while it is over this pane.
    const std::optional<Point>& hover() const { return hover_; }
    bool pointer_move(const runtime::ui::PointerEvent& ev, const Rect& r) override;
    bool pointer_leave() override;
    runtime::ui::NavRequest take_request() override { return std::exchange(request_, runtime::ui::NavRequest::none); }

protected:
    bool hovered(const Rect& r) const { return hover_ && r.contains(*hover_); }
    std::optional<Point> hover_;
    state::SharedMailState state_;
    std::shared_ptr<PaneEnv> env_;
    std::vector<PaneRegion> regions_;
    runtime::ui::NavRequest request_ = runtime::ui::NavRequest::none;
};


// The message list's empty state for the state as it is (title and text),
// or nothing when the list shows messages.
struct ListEmptyState {
    runtime::ui::IconId icon;
    const char* title;
    const char* body;
};
std::optional<ListEmptyState> list_empty_state(const state::MailState& s, bool list_empty);

// Bounds of an accessibility node from a rectangle.
inline runtime::ui::a11y::Bounds bounds_of(const Rect& r) { return {r.left, r.top, r.width(), r.height()}; }

}  // namespace mail::pane
