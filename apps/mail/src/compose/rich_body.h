// RichBody: what the composer needs from the rich-text body editor, which
// lives in a higher layer (wysiwyg/) and implements this interface. The
// composer owns one instance and asks it to reset, rebuild from plain text
// (or from its own HTML),
// render itself as plain text and HTML, draw itself and take pointer presses,
// keys and typed text, take the toolbar's formatting, and
// report the formatting at the caret for the toolbar's checked states.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/geometry.h"
#include "runtime/ui/core/input.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"
#include "runtime/ui/util/a11y.h"

namespace mail::compose {

enum class BodyMark { bold, italic, underline };
enum class BodyBlockKind { paragraph, heading, bullet, numbered, quote };

struct BodyRun {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

struct BodyFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    BodyBlockKind kind = BodyBlockKind::paragraph;
    int level = 1;  // heading level
};

class RichBody {
public:
    virtual ~RichBody() = default;
    // One empty paragraph, caret at its start.
    virtual void reset() = 0;
    // Rebuilds the document from plain text ("> " lines become quotes).
    virtual void import_plain_text(std::string_view text) = 0;
    // Rebuilds the document from HTML the body wrote itself, only when that
    // HTML reads back to a document whose renderings are exactly `html` and
    // `plain` (white space at both ends of the plain text aside: a stored
    // body is trimmed); otherwise nothing changes. Returns whether it did.
    virtual bool import_html(std::string_view html, std::string_view plain) = 0;
    // Appends a block (replacing a document of one empty block).
    virtual void append_block(BodyBlockKind kind, int level, const std::vector<BodyRun>& runs) = 0;
    // Puts the caret at the start of the first block (no selection).
    virtual void caret_to_start() = 0;
    virtual std::string plain_text() const = 0;
    virtual std::string html() const = 0;
    virtual bool is_empty() const = 0;

    // Whether key input goes to the body.
    virtual void set_focused(bool focused) = 0;
    // A key press while focused; returns whether it was used.
    virtual bool handle_key(const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard) = 0;
    // Text committed by the input method; returns whether it was inserted.
    virtual bool insert_text(std::string_view text) = 0;
    // The input method's composition at the caret (shown, never stored).
    virtual void set_preedit(std::string_view text, std::size_t cursor) = 0;
    virtual void toggle_mark(BodyMark mark) = 0;
    // The kind for every block the selection touches (back to paragraph when
    // they all have it already).
    virtual void set_block_kind(BodyBlockKind kind, int level) = 0;
    // Links the selection (or inserts the URL as linked text).
    virtual void apply_link(std::string_view url) = 0;
    // Marks of the selection (or the typing marks) and the caret block's kind.
    virtual BodyFormat format() const = 0;

    // Draws the body inside `rect` (the placeholder while empty and unfocused).
    virtual void draw(runtime::ui::Canvas& canvas, const runtime::ui::TextRenderer& text,
                      const runtime::ui::Theme& theme, const runtime::ui::Rect& rect,
                      std::string_view placeholder) = 0;
    // A press, hit-tested against the last draw: places the caret there (a
    // double press selects the word, a triple press the block).
    virtual bool pointer_down(const runtime::ui::PointerEvent& ev) = 0;
    // The pointer moved with the button held after a used press: the
    // selection runs from the pressed point to `pos`. Returns whether it changed.
    virtual bool pointer_drag(runtime::ui::Point pos) = 0;
    // The button was released.
    virtual void pointer_up() = 0;
    // The mouse wheel over the body: scrolls by `dy` pixels (positive shows
    // later text), within the text's height. The body stays where the wheel
    // left it until the caret moves again. Returns whether it moved.
    virtual bool scroll_by(double dy) = 0;
    // The caret (or preedit cursor) rectangle of the last draw, for the input
    // method's candidate window.
    virtual std::optional<runtime::ui::Rect> caret_rect() const = 0;
    // The caret and selection in characters of plain_text(), for assistive
    // technology.
    virtual runtime::ui::a11y::TextState access_text() const = 0;
};

}  // namespace mail::compose
