// The message list: its toolbar (selection toggle, search field, refresh),
// the selection panel in selection mode, and the rows of the visible list,
// which scroll under the toolbar. Only the rows inside the viewport are laid
// out (and described to assistive technology). The list keeps each folder's
// scroll position while it lives (a search starts at the top, and clearing
// it goes back to the folder's position), and a newly selected row is
// scrolled into view. Search results end with a row "Search on the server"
// (control mail.search:server) where the state can search the server.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "pane/pane_base.h"
#include "runtime/ui/core/widgets/scroll_area.h"
#include "runtime/ui/core/widgets/text_input.h"

namespace mail::pane {

// The identifiers of the list (one focus stop for its rows), its search
// field and the toolbar's buttons.
inline constexpr std::string_view kListControl = "mail.list";
inline constexpr std::string_view kSearchFieldControl = "mail.search:field";
inline constexpr std::string_view kClearSearchControl = "mail.search:clear";
inline constexpr std::string_view kRefreshControl = "mail.list:refresh";

// A click on a row or its identifier: in selection mode the row's message
// joins or leaves the selection; a Drafts message queues reopening the draft;
// any other message is opened (marked read) and the narrow layout is asked
// to show the reader.
void activate_message(state::MailState& s, const state::MessageId& id);

// The "Search on the server" row's action: the server search of the query,
// when the list offers it (false otherwise).
bool search_server_control(state::MailState& s);

// The Refresh button's action: the folder is synced again, said in the
// status line.
void refresh_folder(state::MailState& s);

class ListPane : public MailPane {
public:
    using MailPane::MailPane;
    runtime::ui::PaneWidths widths() const override { return {300, 380}; }
    void layout(const Rect& r);
    void draw(runtime::ui::Canvas& canvas, const Rect& r) override;
    bool pointer_down(const runtime::ui::PointerEvent& ev, const Rect& r) override;
    bool pointer_move(const runtime::ui::PointerEvent& ev, const Rect& r) override;
    bool pointer_up(const runtime::ui::PointerEvent& ev, const Rect& r) override;
    bool scroll(const runtime::ui::ScrollEvent& ev, const Rect& r) override;
    // Keyboard scrolling of the rows: a page down (+1) or up (-1), or to the
    // first or last row. True when the rows moved.
    bool page(int direction);
    bool to_start() { return rows_.to_start(); }
    bool to_end() { return rows_.to_end(); }
    // The rows' scroll position as of the last layout.
    const runtime::ui::ScrollArea& rows() const { return rows_; }
    // The left inset of the toolbar band.
    double toolbar_inset() const;

    // The search field: a text input whose text is the state's query.
    bool search_focused() const { return search_.focused(); }
    // Focuses the field (caret at the end of the query).
    void focus_search();
    // Empties the query and the field, which gives up the typing.
    void clear_search(state::MailState& st);
    void blur_search() { search_.set_focused(false); }
    // The clear button's action: the query empties and the field loses the focus.
    void clear_search();
    // Keys for the focused field; Escape empties the query and leaves it.
    runtime::ui::KeyResult search_key(const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard);
    // Committed and composed text for the focused field.
    void search_text(std::string_view text);
    void search_preedit(std::string_view text, std::size_t cursor);
    bool pointer_drag(Point p);
    void search_pointer_up() { search_.pointer_up(); }
    runtime::ui::Rect search_caret() const { return search_.caret_rect(); }
    const runtime::ui::TextInput& search_input() const { return search_; }

    // The list node from the regions of the last layout.
    runtime::ui::a11y::AccessNode access(const Rect& pane) const;

private:
    // The search field's caret and selection in `query` (the query shown).
    runtime::ui::a11y::TextState search_text_state(const std::string& query) const;
    // Brings the field in step with a query changed elsewhere.
    void sync_search();
    void commit_search();
    // Restores the folder's position when the folder or the query changed,
    // and scrolls a newly selected row into view.
    void place_rows(const state::MailState& st, const Rect& viewport, double row_h, double tail_h);
    runtime::ui::ScrollArea rows_;
    std::array<double, state::kFolderRoles.size()> folder_offsets_{};
    bool placed_ = false;
    state::FolderRole placed_folder_ = state::FolderRole::Inbox;
    std::string placed_query_;
    std::optional<state::MessageId> followed_;
    runtime::ui::TextInput search_ = runtime::ui::TextInput::local().with_placeholder("Search");
};

}  // namespace mail::pane
