// The message list: its toolbar (selection toggle, search field, refresh),
// the selection panel in selection mode, and the rows of the visible list.
#pragma once

#include "pane/pane_base.h"
#include "runtime/ui/core/widgets/text_input.h"

namespace mail::pane {

// A click on a row or its identifier: in selection mode the row's message
// joins or leaves the selection; a Drafts message queues reopening the draft;
// any other message is opened (marked read) and the narrow layout is asked
// to show the reader.
void activate_message(state::MailState& s, const state::MessageId& id);

class ListPane : public MailPane {
public:
    using MailPane::MailPane;
    runtime::ui::PaneWidths widths() const override { return {300, 380}; }
    void layout(const Rect& r);
    void draw(runtime::ui::Canvas& canvas, const Rect& r) override;
    bool pointer_down(const runtime::ui::PointerEvent& ev, const Rect& r) override;
    // The left inset of the toolbar band.
    double toolbar_inset() const;

    // The search field: a text input whose text is the state's query.
    bool search_focused() const { return search_.focused(); }
    // Focuses the field (caret at the end of the query).
    void focus_search();
    void blur_search() { search_.set_focused(false); }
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
    // Brings the field in step with a query changed elsewhere.
    void sync_search();
    void commit_search();
    runtime::ui::TextInput search_ = runtime::ui::TextInput::local().with_placeholder("Search");
};

}  // namespace mail::pane
