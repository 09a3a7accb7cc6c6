// EditorView: lays out, draws and hit-tests a WysiwygEditor inside a
// rectangle. One layout pass yields a box per block (its rectangle, indent,
// marker and its laid-out text); drawing, pointer hits, the caret rectangle
// handed to the input method and the accessible node all read the same
// boxes, so nothing is drawn in one place and hit in another.
//
// Placement: blocks top to bottom from 10 px below the top, 12 px in from the
// left; text width is the rectangle's width − 24 (at least 40) minus the
// indent (22 px for list items, 16 px for quotes). Headings of level 1 and 2
// use the two heading entries of the typography scale, every other block the
// body entry. Below a heading 10 px, below any other block 6 px. A bullet
// draws "•" 4 px into the indent, a numbered item "N." (counting from 1 in
// each run of numbered blocks), a quote a 3 px bar along its left edge.
//
// Cost of a keystroke: shaped blocks are cached by the editor's per-block
// stamp and the width, so typing re-shapes only the block it changes. A block
// longer than kLongBlockChars characters is shaped as pieces of about kPieceBytes, cut
// after a space (a new piece starts a new line); piece cuts are carried over
// an edit, so typing re-shapes only the piece it lands in. Only pieces inside
// the rectangle are painted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/geometry.h"
#include "runtime/ui/core/input.h"
#include "runtime/ui/core/rich_text.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"
#include "runtime/ui/util/a11y.h"
#include "wysiwyg/editor.h"

namespace mail::wysiwyg {

// A stretch of one block's shown text (the preedit included), laid out.
struct TextPiece {
    std::size_t begin = 0;  // byte offset into the block's shown text
    std::size_t chars = 0;  // characters in the piece
    double top = 0;         // from the block's top
    runtime::ui::RichTextLayout layout;
};

struct BlockBox {
    runtime::ui::Rect rect;  // the block's text (indent excluded)
    double indent = 0;
    std::string marker;      // "•", "3." or empty
    std::vector<TextPiece> pieces;  // at least one

    // The block's shown text (all pieces in order).
    std::string text() const;
};

class EditorView {
public:
    static constexpr double kPadLeft = 12;
    static constexpr double kPadTop = 10;
    static constexpr std::size_t kLongBlockChars = 4096;
    static constexpr std::size_t kPieceBytes = 512;

    // Lays the editor's blocks out inside `rect` (scrolled up by `scroll`
    // pixels). Called by draw(); call it directly before hit-testing when
    // nothing was drawn since the last change.
    void layout(const WysiwygEditor& editor, const runtime::ui::TextRenderer& text, const runtime::ui::Rect& rect,
                double scroll = 0);
    const std::vector<BlockBox>& boxes() const { return boxes_; }
    // Height of all blocks with their spacing and the top padding.
    double content_height() const { return content_height_; }

    // Lays out and paints: the placeholder when the document is empty and the
    // editor unfocused, then markers, selection, text, preedit and caret.
    void draw(runtime::ui::Canvas& canvas, const WysiwygEditor& editor, const runtime::ui::TextRenderer& text,
              const runtime::ui::Theme& theme, const runtime::ui::Rect& rect, std::string_view placeholder,
              double scroll = 0);

    // The document position under a point, from the last layout: the block
    // whose vertical extent is nearest (the first wins ties), then the
    // offset nearest to the point in its text. nullopt outside the rectangle.
    std::optional<Position> hit_test(runtime::ui::Point p) const;
    // A primary press inside the rectangle focuses the editor and places the
    // caret (anchor cleared, typing marks off); a double press selects the
    // word under it, a triple press its whole block, and Shift extends the
    // selection to the pressed point. Returns whether it was used.
    bool pointer_down(WysiwygEditor& editor, const runtime::ui::PointerEvent& ev);
    // The pointer moved with the button held after a press that was used:
    // the selection runs from the pressed point (or, after a double or
    // triple press, from the word or block it selected) to the point.
    // Returns whether the selection changed.
    bool pointer_drag(WysiwygEditor& editor, runtime::ui::Point p);
    void pointer_up() { press_.reset(); }

    // Keys that need the laid-out lines, from the last layout: Up/Down move
    // one visual line keeping the x where vertical movement began (the first
    // and last lines go to the document's start and end), Home/End to the
    // visual line's start and end, Ctrl+Home/Ctrl+End to the document's
    // start and end, Page Up/Page Down by the rectangle's height. Shift
    // extends the selection. Returns whether the key was one of these.
    bool navigate(WysiwygEditor& editor, const runtime::ui::KeyEvent& ev);
    // Whether the last layout was made from the editor's current content.
    bool laid_out(const WysiwygEditor& editor) const;

    // The caret's rectangle from the last layout (for the input method's
    // candidate window and scrolling into view).
    std::optional<runtime::ui::Rect> caret_rect(const WysiwygEditor& editor) const;

    // A text field with the plain-text rendering of the document as its
    // value, and the editor's caret and selection in it.
    runtime::ui::a11y::AccessNode access_node(const WysiwygEditor& editor, std::string label) const;

    // Drops every cached shaped block.
    void clear_cache();
    // The text and link colours blocks are shaped with (draw() takes them
    // from its theme); a change drops the cache.
    void set_colors(runtime::ui::Color text, runtime::ui::Color link);

private:
    struct CacheEntry {
        std::uint64_t generation = 0;
        double width = 0;
        double scale = 0;
        runtime::ui::RichTextLayout layout;
        std::size_t chars = 0;
    };
    // A long block's pieces as last laid out at one index.
    struct LongMemo {
        std::uint64_t stamp = 0;
        std::string preedit;
        std::size_t preedit_offset = 0;  // the caret's character offset under a preedit
        double width = 0;
        double scale = 0;
        std::string text;
        std::vector<std::size_t> cuts;    // piece starts after 0, bytes
        std::vector<TextPiece> pieces;
    };

    std::vector<TextPiece> long_block_pieces(const WysiwygEditor& editor, std::size_t block,
                                             const runtime::ui::TextRenderer& text,
                                             const runtime::ui::RichTextOptions& options);
    // (piece index, byte within it) of a byte of the block's shown text.
    std::pair<std::size_t, std::size_t> piece_at(const BlockBox& box, std::size_t byte) const;
    // Byte offset into the block's shown text of a stored character offset.
    std::size_t byte_of(std::size_t block, std::size_t offset) const;
    // Stored character offset of a byte offset into the block's shown text.
    std::size_t offset_of(std::size_t block, std::size_t byte) const;

    // The position at a point, ignoring the rectangle (nearest block).
    Position position_at(runtime::ui::Point p) const;
    // The position one visual line above (delta −1) or below (+1) `from` at
    // window x `x`; nullopt past the first or last line.
    std::optional<Position> line_step(Position from, int delta, double x) const;
    // The visual line holding a position: its start and end positions.
    std::pair<Position, Position> line_of(Position pos) const;

    // The press a drag extends: the range it selected (equal ends for a
    // single press) and how far a drag reaches (1 character, 2 words,
    // 3 blocks).
    struct Press {
        Position from;
        Position to;
        int unit = 1;
    };
    std::optional<Press> press_;
    // The x Up/Down keep, valid while the caret stays where they left it.
    std::optional<double> goal_x_;
    Position goal_caret_;
    std::uint64_t laid_revision_ = 0;
    std::size_t laid_blocks_ = 0;

    std::vector<BlockBox> boxes_;
    // Whole-block layouts, keyed by the editor's block stamp, which names one
    // version of one block's content, so blocks that only moved are found again.
    std::unordered_map<std::uint64_t, CacheEntry> cache_;
    std::unordered_map<std::size_t, LongMemo> long_memo_;
    std::uint64_t generation_ = 0;
    runtime::ui::Rect rect_;
    double content_height_ = 0;
    runtime::ui::Color text_color_{1, 1, 1, 1};
    runtime::ui::Color link_color_{0.45, 0.65, 1, 1};
    // The caret block's preedit as shaped: block, where it starts (stored
    // characters), its length in characters and bytes.
    std::size_t preedit_block_ = static_cast<std::size_t>(-1);
    std::size_t preedit_char_ = 0;
    std::size_t preedit_chars_ = 0;
    std::size_t preedit_bytes_ = 0;
};

// The editor's caret and selection in characters of the document's plain text.
runtime::ui::a11y::TextState access_text(const WysiwygEditor& editor);

}  // namespace mail::wysiwyg
