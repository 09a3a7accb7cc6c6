// The context menu of a message: a box of rows (state::context_menu_rows)
// opened at a point and kept inside the window. Its layout gives the box and
// the row rectangles; drawing, clicks and the accessible menu all use it.
// In its choosing state the same box is the "Move to…" chooser: a filter
// field over one row per folder the message can move to
// (state::move_targets), at most kChooserRows of them.
#pragma once

#include <optional>
#include <vector>

#include "pane/pane_base.h"
#include "state/message_action.h"

namespace mail::pane {

inline constexpr std::size_t kChooserRows = 12;

struct ContextMenuLayout {
    Rect box;
    std::vector<state::MenuRow> rows;
    std::vector<Rect> row_rects;  // one per row
    std::optional<state::MessageId> message;
    // The chooser: its filter field, and the folder of each row.
    bool choosing = false;
    // The chooser of labels to add (rows carry their label as argument).
    bool labels = false;
    Rect filter;
    std::string filter_text;
    std::vector<state::MoveTarget> targets;

    // The row under `p`, if any.
    std::optional<std::size_t> row_at(Point p) const;
};

// Rows 32 high in a box 220 wide with 6 of padding, at the opening point,
// moved inside the window. Empty (no rows) when the menu is not open or its
// message no longer exists.
ContextMenuLayout context_menu_layout(const state::MailState& s, runtime::ui::Size window);

void draw_context_menu(runtime::ui::Canvas& c, const PaneEnv& env, const ContextMenuLayout& layout,
                       std::size_t highlight);

// The menu "Message actions" with one item per row; identifiers
// "mail.context:{id}:{position}". The chooser is the menu "Move to" with
// the text field "Filter folders" (mail.context:{id}:filter) and the same
// items, one per folder.
runtime::ui::a11y::AccessNode context_menu_access(const ContextMenuLayout& layout, std::size_t highlight);

// Acts on a row of the open menu: an action row performs its action (the
// menu closes, or becomes the chooser for "Move to…"); a chooser row moves
// the message's conversation to its folder and closes. False when there is
// no such row.
bool activate_menu_row(state::MailState& s, const ContextMenuLayout& layout, std::size_t row);

}  // namespace mail::pane
