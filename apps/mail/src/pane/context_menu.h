// The context menu of a message: a box of rows (state::context_menu_rows)
// opened at a point and kept inside the window. Its layout gives the box and
// the row rectangles; drawing, clicks and the accessible menu all use it.
#pragma once

#include <optional>
#include <vector>

#include "pane/pane_base.h"
#include "state/message_action.h"

namespace mail::pane {

struct ContextMenuLayout {
    Rect box;
    std::vector<state::MenuRow> rows;
    std::vector<Rect> row_rects;  // one per row
    std::optional<state::MessageId> message;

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
// "mail.context:{id}:{position}".
runtime::ui::a11y::AccessNode context_menu_access(const ContextMenuLayout& layout, std::size_t highlight);

}  // namespace mail::pane
