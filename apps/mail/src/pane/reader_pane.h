// The reading pane: its toolbar of message actions and the conversation of
// the message shown (the messages of its folder joined by their Message-ID
// and reply references, oldest first: earlier ones collapsed to a header and
// an excerpt or expanded in full, the newest in full with its attachment
// chips), or its empty and
// selection-mode texts. Unread messages open expanded, read ones collapsed;
// a click on an earlier message's header (or its control
// "mail.reader:{id}:header") expands or collapses it. At text scales above
// 1.25 a simpler layout lists every message in full. The conversation scrolls under the toolbar (wheel,
// keys, the overlay scrollbar) and starts at its top whenever another
// message is shown; a body shown by the web view scrolls inside it.
#pragma once

#include <optional>
#include <unordered_map>
#include <vector>

#include "pane/message_body_view.h"
#include "pane/pane_base.h"
#include "runtime/ui/core/widgets/scroll_area.h"
#include "state/message_action.h"

namespace mail::pane {

// A clickable attachment chip of the last drawing pass.
struct AttachmentChip {
    Rect rect;
    state::MessageId message;
    std::size_t position = 0;  // in the message's attachment list
};

// The reading pane's toolbar button of a region kind (Reply … MarkUnread).
std::optional<state::MessageActionKind> reader_button_action(RegionKind kind);

class ReaderPane : public MailPane {
public:
    using MailPane::MailPane;
    runtime::ui::PaneWidths widths() const override { return {360, 640}; }
    void layout(const Rect& r);
    void draw(runtime::ui::Canvas& canvas, const Rect& r) override;
    bool pointer_down(const runtime::ui::PointerEvent& ev, const Rect& r) override;
    bool pointer_move(const runtime::ui::PointerEvent& ev, const Rect& r) override;
    bool pointer_up(const runtime::ui::PointerEvent& ev, const Rect& r) override;
    bool scroll(const runtime::ui::ScrollEvent& ev, const Rect& r) override;
    std::uint64_t content_token() const override;

    // Keyboard scrolling of the conversation: a page down (+1) or up (-1),
    // or to its start or end. True when it moved.
    bool page(int direction) { return content_.page(direction); }
    bool to_start() { return content_.to_start(); }
    bool to_end() { return content_.to_end(); }
    // Whether an earlier message of the conversation shows its text (the
    // newest always does); a click on its header or its control toggles it.
    bool is_expanded(const state::MessageId& id) const;
    // True when it changed.
    bool set_expanded(const state::MessageId& id, bool expanded);
    // What the user does to an earlier message's header (a click, Enter or
    // Space on it while it has the focus, its control): it takes the focus
    // and opens or closes; an opened one becomes the message Reply and the
    // star act on until it closes or another conversation is shown.
    void toggle_by_user(const state::MessageId& id);
    void focus_header(const state::MessageId& id) { focused_header_ = id; }
    void blur_header() { focused_header_.reset(); }
    // The header that Enter and Space open and close, if any.
    const std::optional<state::MessageId>& focused_header() const { return focused_header_; }
    // The message Reply and the star act on: the one the user opened last
    // while it stays open, else the message shown (the newest).
    const state::MailMessage* acting_on(const state::MailState& st) const;
    // The conversation's scroll position as of the last drawing pass.
    const runtime::ui::ScrollArea& content() const { return content_; }
    void navigated_back() override;

    const std::vector<AttachmentChip>& attachment_chips() const { return chips_; }
    // Where the newest message's HTML body goes, when the last pass gave one.
    const std::optional<Rect>& body_area() const { return body_area_; }
    // What fills that area: the web view, its notice, the safe text version.
    MessageBodyView& body_view() { return body_view_; }

    // The document, the selection-mode group or the empty group.
    runtime::ui::a11y::AccessNode access(const Rect& pane) const;

private:
    void draw_standard(runtime::ui::Canvas& c, const Rect& r, const state::MailState& st,
                       const std::vector<const state::MailMessage*>& conv);
    void draw_large(runtime::ui::Canvas& c, const Rect& r, const state::MailState& st,
                    const std::vector<const state::MailMessage*>& conv);
    // The attachment chips of `m` in rows between `left` and `right`, the
    // first row's top at `top`.
    std::vector<Rect> chip_boxes(const state::MailMessage& m, double left, double right, double top) const;
    // Draws "N attachments" at `top` and the chips below it (boxes from
    // chip_boxes at 0, moved down), records those that show in `view` for
    // presses and hover texts; returns the bottom of the last chip.
    double draw_chips(runtime::ui::Canvas& c, const state::MailMessage& m, const std::vector<Rect>& boxes, double top,
                      const Rect& view);
    // The conversation of the shown message, computed once per store
    // structure revision and opened message.
    const std::vector<const state::MailMessage*>& conversation(const state::MailState& st) const;
    struct ConversationCache {
        bool valid = false;
        std::uint64_t revision = 0;
        state::MessageId opened;
        std::vector<const state::MailMessage*> messages;
    };
    mutable ConversationCache conversation_;
    // A line of a message's text, at its place below the text's top, as
    // wide as the pane allows.
    struct BodyLine {
        double top = 0;
        double height = 0;
        std::string text;
    };
    struct BodyLines {
        state::MessageId message;
        double width = 0;
        std::string body;
        std::vector<BodyLine> lines;
        double end = 0;  // below the last line
    };
    const BodyLines& body_lines(const state::MailMessage& m, double width);
    // One message of the conversation in the standard layout: where its
    // header starts below the pane's top before scrolling, and whether its
    // text shows in full.
    struct Block {
        const state::MailMessage* message = nullptr;
        double top = 0;
        bool expanded = false;
    };
    // Starts a newly shown conversation at its top with its unread messages
    // expanded, places the messages and finds the lines that show.
    void place_text(const Rect& r, const state::MailState& st, const state::MailMessage& m);
    std::vector<BodyLines> lines_;
    std::vector<Block> blocks_;
    std::vector<state::MessageId> expanded_;
    std::optional<state::MessageId> focused_header_;
    std::optional<state::MessageId> opened_last_;
    // A line of the text that shows as of the last layout, with the part of
    // the pane it shows in.
    struct ShownText {
        Rect rect;
        std::string text;
    };
    std::vector<ShownText> shown_text_;
    // A message's header and text as assistive technology reads it.
    std::string message_text(const state::MailMessage& m) const;
    // The text versions of messages in HTML alone, by message.
    mutable std::unordered_map<std::string, std::string> html_text_;
    runtime::ui::ScrollArea content_;
    double content_height_ = 0;
    std::optional<state::MessageId> scrolled_for_;
    std::vector<AttachmentChip> chips_;
    MessageBodyView body_view_;
    std::optional<Rect> body_area_;
};

}  // namespace mail::pane
