/*
 * Lays out and draws a WysiwygEditor document as a column of block boxes: list markers, quote
 * bars, indents, heading styles, selection highlight, caret and an optional placeholder. Each
 * block is laid out as rich-text runs built from its characters. A short block's layout is cached
 * under the block's stamp; a long block is cut into pieces whose cuts and layouts are carried over
 * between edits by a per-block memo. Uncommitted input-method text (preedit) is spliced into the
 * caret's block, so the view converts between model character offsets and byte offsets in the
 * shown text. layout() must run before hit testing, pointer handling, navigation or caret_rect,
 * since they all read boxes_, and they refuse to act when boxes_ no longer matches the document's
 * block count.
 */
#include "wysiwyg/editor_view.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "runtime/ui/core/text_selection.h"
#include "wysiwyg/serialize.h"

namespace mail::wysiwyg {

namespace ui = runtime::ui;
namespace ts = runtime::ui::text_selection;

namespace {

// Only heading levels 1 and 2 have their own styles; any other heading level, and every other
// kind, uses the body style.
ui::TypeStyle style_of(const Block& block) {
    if (block.kind == BlockKind::heading && block.level == 1) return ui::Typography::style(ui::Typography::heading1);
    if (block.kind == BlockKind::heading && block.level == 2) return ui::Typography::style(ui::Typography::heading2);
    return ui::Typography::style(ui::Typography::body);
}

// List items get 22 units of indent, which leaves room for the marker drawn there; quotes get 16,
// where the quote bar is drawn.
double indent_of(const Block& block) {
    switch (block.kind) {
        case BlockKind::bullet:
        case BlockKind::numbered: return 22;
        case BlockKind::quote: return 16;
        default: return 0;
    }
}

// Groups each stretch of adjacent characters for which same_style holds against the stretch's
// first character into one run, taking marks and link status from that first character. For
// example, "a*bc*" gives the runs "a" and bold "bc". An empty block gives no runs.
std::vector<ui::RichRun> runs_of(const Block& block) {
    std::vector<ui::RichRun> runs;
    const auto& chars = block.chars;
    std::size_t i = 0;
    while (i < chars.size()) {
        std::size_t j = i + 1;
        while (j < chars.size() && chars[j].same_style(chars[i])) ++j;
        ui::RichRun run;
        for (std::size_t k = i; k < j; ++k) append_utf8(run.text, chars[k].ch);
        run.bold = chars[i].bold;
        run.italic = chars[i].italic;
        run.underline = chars[i].underline;
        run.link = block.link_of(chars[i]) != nullptr;
        runs.push_back(std::move(run));
        i = j;
    }
    return runs;
}

// The runs with the preedit spliced in at byte offset `at`, underlined.
std::vector<ui::RichRun> with_preedit(std::vector<ui::RichRun> runs, std::size_t at, const std::string& preedit) {
    std::vector<ui::RichRun> out;
    std::size_t pos = 0;
    bool placed = false;
    ui::RichRun pre;
    pre.text = preedit;
    pre.underline = true;
    for (ui::RichRun& run : runs) {
        const std::size_t len = run.text.size();
        if (!placed && at <= pos + len) {
            ui::RichRun tail = run;
            tail.text = run.text.substr(at - pos);
            run.text.resize(at - pos);
            if (!run.text.empty()) out.push_back(std::move(run));
            out.push_back(pre);
            if (!tail.text.empty()) out.push_back(std::move(tail));
            placed = true;
        } else {
            out.push_back(std::move(run));
        }
        pos += len;
    }
    if (!placed) out.push_back(pre);
    return out;
}

// Concatenates the run texts into the text as shown, including any preedit.
std::string joined(const std::vector<ui::RichRun>& runs) {
    std::string out;
    for (const auto& r : runs) out += r.text;
    return out;
}

// The runs covering bytes [from, to) of their joined text.
std::vector<ui::RichRun> slice(const std::vector<ui::RichRun>& runs, std::size_t from, std::size_t to) {
    std::vector<ui::RichRun> out;
    std::size_t pos = 0;
    for (const ui::RichRun& run : runs) {
        const std::size_t end = pos + run.text.size();
        if (end > from && pos < to) {
            ui::RichRun part = run;
            const std::size_t a = std::max(from, pos) - pos;
            const std::size_t b = std::min(to, end) - pos;
            part.text = run.text.substr(a, b - a);
            out.push_back(std::move(part));
        }
        pos = end;
        if (pos >= to) break;
    }
    return out;
}

// Counts code points by counting bytes that are not UTF-8 continuation bytes (10xxxxxx).
std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

// Offsets at or past the end count as boundaries, so a cut at the text's end is never pushed
// forward.
bool is_continuation(const std::string& text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// Splits every piece longer than twice the target after the first space at
// or past the target, or at the target itself (moved to a character
// boundary) when there is no space.
std::vector<std::size_t> split_long(const std::string& text, std::vector<std::size_t> cuts, std::size_t target) {
    std::vector<std::size_t> out;
    std::size_t start = 0;
    cuts.push_back(text.size());
    for (const std::size_t next : cuts) {
        while (next - start > 2 * target) {
            std::size_t cut = text.find(' ', start + target - 1);
            if (cut == std::string::npos || cut + 1 >= next) {
                cut = start + target;
                while (is_continuation(text, cut)) ++cut;
            } else {
                cut += 1;
            }
            out.push_back(cut);
            start = cut;
        }
        if (next < text.size()) out.push_back(next);
        start = next;
    }
    return out;
}

}  // namespace

// The text of every piece in order, which includes any preedit spliced into this block.
std::string BlockBox::text() const {
    std::string out;
    for (const TextPiece& p : pieces) out += p.layout.text();
    return out;
}

// Layouts carry their colors in them, so a color change drops both caches; colors that stay the
// same keep them.
void EditorView::set_colors(ui::Color text, ui::Color link) {
    const auto same = [](ui::Color a, ui::Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; };
    if (same(text, text_color_) && same(link, link_color_)) return;
    text_color_ = text;
    link_color_ = link;
    clear_cache();
}

void EditorView::clear_cache() {
    cache_.clear();
    long_memo_.clear();
}

// Keeps one memo per block index. If the stamp, preedit, preedit offset, wrap width and text scale
// all match the memo, the stored pieces are returned as they are. Otherwise the cuts are carried
// over from the old shown text, long pieces are subdivided, and pieces whose content did not
// change take over their old layouts.
std::vector<TextPiece> EditorView::long_block_pieces(const WysiwygEditor& editor, std::size_t b,
                                                     const ui::TextRenderer& text, const ui::RichTextOptions& options) {
    const bool preedit_here = !editor.preedit().empty() && b == editor.caret().block;
    const std::string preedit = preedit_here ? editor.preedit() : std::string();
    const std::size_t preedit_offset = preedit_here ? editor.caret().offset : 0;
    LongMemo& memo = long_memo_[b];
    const std::uint64_t stamp = editor.block_stamp(b);
    const bool same_shape = memo.width == options.wrap_width && memo.scale == text.text_scale();
    if (memo.stamp == stamp && memo.preedit == preedit && memo.preedit_offset == preedit_offset && same_shape &&
        !memo.pieces.empty())
        return memo.pieces;

    std::vector<ui::RichRun> runs = runs_of(editor.document()[b]);
    if (preedit_here) {
        // The caret offset counts characters; it becomes a byte offset in the joined runs before
        // the preedit is spliced in.
        const std::size_t at = ts::char_to_byte(joined(runs), editor.caret().offset);
        runs = with_preedit(std::move(runs), at, preedit);
    }
    const std::string shown = joined(runs);

    // Carry the previous cuts over the edit: the common prefix keeps its
    // cuts, the common suffix keeps them shifted, the changed middle loses them.
    std::vector<std::size_t> cuts;
    std::size_t prefix = 0;
    std::size_t suffix = 0;
    if (!memo.text.empty()) {
        const std::string& old = memo.text;
        // The suffix scan stops at limit - prefix so that prefix and suffix never overlap.
        // Example: old "abcXdef" and new "abcYYdef" give prefix 3 and suffix 3, and an old cut at
        // 5 (inside the old suffix starting at 4) moves to 5 - 7 + 8 = 6.
        const std::size_t limit = std::min(old.size(), shown.size());
        while (prefix < limit && old[prefix] == shown[prefix]) ++prefix;
        while (suffix < limit - prefix && old[old.size() - 1 - suffix] == shown[shown.size() - 1 - suffix]) ++suffix;
        for (const std::size_t c : memo.cuts) {
            std::size_t moved;
            if (c <= prefix) moved = c;
            else if (c >= old.size() - suffix) moved = c - old.size() + shown.size();
            else continue;
            // A cut at 0, at or past the end, or inside a UTF-8 sequence would make an empty or
            // broken piece, so it is dropped.
            if (moved == 0 || moved >= shown.size() || is_continuation(shown, moved)) continue;
            if (!cuts.empty() && moved - cuts.back() < kPieceBytes / 8) continue;  // merge slivers
            cuts.push_back(moved);
        }
    }
    // Pieces left over twice kPieceBytes long, for example by a large insertion in the changed
    // middle, are cut again.
    cuts = split_long(shown, std::move(cuts), kPieceBytes);

    // A piece inside the common prefix, or inside the common suffix, holds
    // the same content as before the edit: its layout is taken over.
    const auto old_piece = [&](std::size_t begin, std::size_t end) -> const TextPiece* {
        if (!same_shape || memo.pieces.empty()) return nullptr;
        auto it = std::lower_bound(memo.pieces.begin(), memo.pieces.end(), begin,
                                   [](const TextPiece& p, std::size_t b) { return p.begin < b; });
        if (it == memo.pieces.end() || it->begin != begin) return nullptr;
        const std::size_t old_end = it + 1 == memo.pieces.end() ? memo.text.size() : (it + 1)->begin;
        return old_end == end ? &*it : nullptr;
    };
    std::vector<TextPiece> pieces;
    double top = 0;
    std::size_t start = 0;
    // A suffix piece starting at `start` in the new text started at start + old size - new size in
    // the old text.
    const std::size_t delta_base = memo.text.size();
    for (std::size_t i = 0; i <= cuts.size(); ++i) {
        const std::size_t end = i < cuts.size() ? cuts[i] : shown.size();
        const TextPiece* reused = nullptr;
        if (end <= prefix) reused = old_piece(start, end);
        else if (start >= shown.size() - suffix)
            reused = old_piece(start + delta_base - shown.size(), end + delta_base - shown.size());
        TextPiece piece;
        if (reused) {
            // A reused piece keeps its layout and character count; its begin and top are set below
            // because earlier pieces may have changed size.
            piece = *reused;
        } else {
            piece.layout = text.layout_rich(slice(runs, start, end), options);
            piece.chars = count_chars(std::string_view(shown).substr(start, end - start));
        }
        piece.begin = start;
        piece.top = top;
        top += piece.layout.height();
        pieces.push_back(std::move(piece));
        start = end;
    }
    // The memo records what these pieces were built from, so the next call can return them
    // unchanged or carry cuts from this text.
    memo.stamp = stamp;
    memo.preedit = preedit;
    memo.preedit_offset = preedit_offset;
    memo.width = options.wrap_width;
    memo.scale = text.text_scale();
    memo.text = std::move(shown);
    memo.cuts = std::move(cuts);
    memo.pieces = pieces;
    return pieces;
}

// Rebuilds every block box on each call. generation_ marks which cache entries this pass used, so
// unused ones can be pruned at the end.
void EditorView::layout(const WysiwygEditor& editor, const ui::TextRenderer& text, const ui::Rect& rect,
                        double scroll) {
    rect_ = rect;
    ++generation_;
    const Document& doc = editor.document();
    boxes_.clear();
    boxes_.reserve(doc.size());
    // The maximum size_t stands for "no block holds a preedit", so preedit shifting in byte_of and
    // offset_of does not apply.
    preedit_block_ = static_cast<std::size_t>(-1);
    preedit_bytes_ = 0;
    // The usable width is the rect width minus 24, never below 40.
    const double base_width = std::max(40.0, rect.width() - 24);
    double y = rect.top + kPadTop - scroll;
    // Numbered items are counted in a row; any other block resets the count, so a numbered list
    // interrupted by a paragraph starts again at 1.
    int number = 0;
    for (std::size_t b = 0; b < doc.size(); ++b) {
        const Block& block = doc[b];
        BlockBox box;
        box.indent = indent_of(block);
        if (block.kind == BlockKind::numbered) {
            box.marker = std::to_string(++number) + ".";
        } else {
            number = 0;
            if (block.kind == BlockKind::bullet) box.marker = "•";
        }
        const double width = std::max(1.0, base_width - box.indent);
        const ui::TypeStyle style = style_of(block);
        ui::RichTextOptions options;
        options.size = style.size;
        options.weight = style.weight;
        options.wrap_width = width;
        options.color = text_color_;
        options.link_color = link_color_;
        const bool preedit_here = !editor.preedit().empty() && b == editor.caret().block;
        if (preedit_here) {
            preedit_block_ = b;
            preedit_char_ = editor.caret().offset;
            preedit_chars_ = count_chars(editor.preedit());
            preedit_bytes_ = editor.preedit().size();
        }
        // Blocks over kLongBlockChars are laid out in pieces. A block at or under that size drops
        // any memo left from when it was longer.
        if (block.chars.size() > kLongBlockChars) {
            box.pieces = long_block_pieces(editor, b, text, options);
        } else {
            long_memo_.erase(b);
            TextPiece piece;
            // Layouts that include a preedit are built fresh each time and never cached.
            if (preedit_here) {
                std::vector<ui::RichRun> runs = runs_of(block);
                const std::size_t at = ts::char_to_byte(joined(runs), preedit_char_);
                piece.layout = text.layout_rich(with_preedit(std::move(runs), at, editor.preedit()), options);
                piece.chars = count_chars(piece.layout.text());
            } else {
                // Short blocks are cached by their stamp; an entry is rebuilt when the wrap width
                // or text scale differs from the one it was built with.
                const std::uint64_t stamp = editor.block_stamp(b);
                auto it = cache_.find(stamp);
                if (it == cache_.end() || it->second.width != width || it->second.scale != text.text_scale()) {
                    CacheEntry entry;
                    entry.width = width;
                    entry.scale = text.text_scale();
                    entry.layout = text.layout_rich(runs_of(block), options);
                    entry.chars = block.chars.size();
                    it = cache_.insert_or_assign(stamp, std::move(entry)).first;
                }
                it->second.generation = generation_;
                piece.layout = it->second.layout;
                piece.chars = it->second.chars;
            }
            box.pieces.push_back(std::move(piece));
        }
        double height = 0;
        for (const TextPiece& p : box.pieces) height += p.layout.height();
        box.rect = ui::Rect::from_xywh(rect.left + kPadLeft + box.indent, y, width, height);
        // Gap below each block: 10 after a heading, 6 after anything else.
        y += height + (block.kind == BlockKind::heading ? 10 : 6);
        boxes_.push_back(std::move(box));
    }
    // The content height adds scroll back, so it does not depend on the scroll position.
    content_height_ = y + scroll - rect.top;
    laid_revision_ = editor.revision();
    laid_blocks_ = doc.size();
    // Forget blocks that no longer exist in this form.
    if (cache_.size() > 2 * doc.size() + 16) {
        for (auto it = cache_.begin(); it != cache_.end();) {
            if (it->second.generation != generation_) it = cache_.erase(it);
            else ++it;
        }
    }
    // Memos for block indices past the end of the document are dropped.
    for (auto it = long_memo_.begin(); it != long_memo_.end();) {
        if (it->first >= doc.size()) it = long_memo_.erase(it);
        else ++it;
    }
}

// upper_bound finds the first piece starting after `byte`, and the piece before it holds the byte.
// A byte equal to a piece's begin therefore maps to offset 0 of that piece, not to the end of the
// one before. Returns the piece index and the byte offset within it.
std::pair<std::size_t, std::size_t> EditorView::piece_at(const BlockBox& box, std::size_t byte) const {
    auto it = std::upper_bound(box.pieces.begin(), box.pieces.end(), byte,
                               [](std::size_t b, const TextPiece& p) { return b < p.begin; });
    const std::size_t index = it == box.pieces.begin() ? 0 : static_cast<std::size_t>(it - box.pieces.begin()) - 1;
    return {index, byte - box.pieces[index].begin};
}

// Converts a model character offset to a byte in the shown text. Characters after the preedit
// position are shifted past the preedit's characters; an offset equal to that position stays
// before the preedit. Pieces are walked by character count, so with pieces of 3 and 4 characters,
// offset 5 falls 2 characters into the second piece. An offset past all pieces maps to the end of
// the last piece.
std::size_t EditorView::byte_of(std::size_t block, std::size_t offset) const {
    if (block >= boxes_.size()) return 0;
    std::size_t shown = offset;
    if (block == preedit_block_ && offset > preedit_char_) shown += preedit_chars_;
    for (const TextPiece& piece : boxes_[block].pieces) {
        if (shown <= piece.chars) return piece.begin + ts::char_to_byte(piece.layout.text(), shown);
        shown -= piece.chars;
    }
    const TextPiece& last = boxes_[block].pieces.back();
    return last.begin + last.layout.text().size();
}

// The inverse of byte_of. A byte inside the preedit clamps to the preedit position, and one after
// it drops the preedit's characters. Example: preedit at character 2, three characters long. Shown
// character 4 gives 2, and shown character 6 gives 3.
std::size_t EditorView::offset_of(std::size_t block, std::size_t byte) const {
    if (block >= boxes_.size()) return 0;
    std::size_t chars = 0;
    for (const TextPiece& piece : boxes_[block].pieces) {
        const std::size_t len = piece.layout.text().size();
        if (byte <= piece.begin + len) {
            chars += ts::byte_to_char(piece.layout.text(), byte - std::min(byte, piece.begin));
            break;
        }
        chars += piece.chars;
    }
    if (block == preedit_block_ && chars > preedit_char_)
        chars = chars >= preedit_char_ + preedit_chars_ ? chars - preedit_chars_ : preedit_char_;
    return chars;
}

void EditorView::draw(ui::Canvas& canvas, const WysiwygEditor& editor, const ui::TextRenderer& text,
                      const ui::Theme& theme, const ui::Rect& rect, std::string_view placeholder, double scroll) {
    // Colors are set and layout is redone on every draw, so hit testing and navigation afterwards
    // work from exactly what was drawn.
    set_colors(theme.text, theme.link);
    layout(editor, text, rect, scroll);
    canvas.push_clip(rect);
    // The placeholder shows only when the document is empty, the editor is unfocused and no
    // preedit is pending.
    if (editor.is_empty() && !editor.focused() && editor.preedit().empty()) {
        const ui::TypeStyle body = ui::Typography::style(ui::Typography::body);
        text.draw_text_weighted(canvas, placeholder, ui::Point{rect.left + kPadLeft, rect.top + kPadTop}, body.size,
                                body.weight, theme.text_faint, std::max(40.0, rect.width() - 24));
    }
    const Document& doc = editor.document();
    const auto [sel_start, sel_end] = editor.selection();
    const bool selecting = editor.has_selection();
    ui::Color selection = theme.selection;
    selection.a = 0.28;
    for (std::size_t b = 0; b < boxes_.size(); ++b) {
        const BlockBox& box = boxes_[b];
        // Boxes run from top to bottom, so drawing stops at the first box below the clip and skips
        // boxes above it.
        if (box.rect.top > rect.bottom) break;
        if (box.rect.bottom < rect.top) continue;
        const Block& block = doc[b];
        const ui::TypeStyle style = style_of(block);
        if (block.kind == BlockKind::quote) {
            canvas.fill_rect(ui::Rect::from_xywh(box.rect.left - box.indent, box.rect.top, 3, box.rect.height()),
                             theme.text_faint);
        } else if (!box.marker.empty()) {
            text.draw_text_weighted(canvas, box.marker, ui::Point{box.rect.left - box.indent + 4, box.rect.top},
                                    style.size, style.weight, theme.text_muted);
        }
        const bool selected = selecting && b >= sel_start.block && b <= sel_end.block;
        // The selection covers bytes from `from` in the start block to `to` in the end block;
        // blocks in between run from 0 to the maximum size_t, meaning "to the block end".
        const std::size_t from = selected && b == sel_start.block ? byte_of(b, sel_start.offset) : 0;
        const std::size_t to = !selected ? 0
                               : b == sel_end.block ? byte_of(b, sel_end.offset)
                                                    : static_cast<std::size_t>(-1);
        for (const TextPiece& piece : box.pieces) {
            const double top = box.rect.top + piece.top;
            if (top > rect.bottom) break;
            if (top + piece.layout.height() < rect.top) continue;
            const std::size_t len = piece.layout.text().size();
            if (selected && to > piece.begin && from <= piece.begin + len) {
                const std::size_t a = from > piece.begin ? from - piece.begin : 0;
                const std::size_t z = std::min(to - piece.begin, len);
                for (const ui::Rect& r : piece.layout.selection_rects(a, z))
                    canvas.fill_rect(ui::Rect::from_xywh(box.rect.left + r.left, top + r.top, std::max(r.width(), 3.0),
                                                         r.height()),
                                     selection);
            }
            text.draw_rich(canvas, piece.layout, ui::Point{box.rect.left, top});
        }
    }
    if (editor.focused()) {
        if (auto caret = caret_rect(editor))
            canvas.fill_rect(ui::Rect::from_xywh(caret->left, caret->top, 1.5, caret->height()), theme.text);
    }
    canvas.pop_clip();
}

std::optional<Position> EditorView::hit_test(ui::Point p) const {
    // Returns nothing for a point outside the view; position_at, used while dragging, instead
    // snaps any point to the nearest block.
    if (boxes_.empty() || !rect_.contains(p)) return std::nullopt;
    return position_at(p);
}

Position EditorView::position_at(ui::Point p) const {
    if (boxes_.empty()) return Position{};
    std::size_t best = 0;
    double best_distance = INFINITY;
    for (std::size_t b = 0; b < boxes_.size(); ++b) {
        const ui::Rect& r = boxes_[b].rect;
        // The distance is vertical only and is 0 for a point within the block's height.
        const double d = p.y < r.top ? r.top - p.y : p.y > r.bottom ? p.y - r.bottom : 0;
        if (d < best_distance) {
            best_distance = d;
            best = b;
        }
        if (r.top > p.y) break;  // later blocks are farther away
    }
    const BlockBox& box = boxes_[best];
    // The piece holding the point's height (the first above it, else the first).
    std::size_t index = 0;
    // Picks the last piece whose top is at or above the point, or the first piece if the point is
    // above them all.
    for (std::size_t i = 0; i < box.pieces.size(); ++i)
        if (box.rect.top + box.pieces[i].top <= p.y) index = i;
    const TextPiece& piece = box.pieces[index];
    const std::size_t byte =
        piece.begin + piece.layout.hit_test(p.x - box.rect.left, p.y - (box.rect.top + piece.top));
    return Position{best, offset_of(best, byte)};
}

namespace {

// The word around a position as a range of the same block.
std::pair<Position, Position> word_range(const Document& doc, Position pos) {
    const std::string text = block_text(doc[pos.block]);
    const auto [a, z] = ts::word_at(text, ts::char_to_byte(text, pos.offset));
    return {Position{pos.block, ts::byte_to_char(text, a)}, Position{pos.block, ts::byte_to_char(text, z)}};
}

std::pair<Position, Position> block_range(const Document& doc, Position pos) {
    return {Position{pos.block, 0}, Position{pos.block, doc[pos.block].chars.size()}};
}

}  // namespace

// Only the primary button acts. A press while boxes_ is out of step with the document is refused.
// One, two, or three or more clicks select by character, word or block.
bool EditorView::pointer_down(WysiwygEditor& editor, const ui::PointerEvent& ev) {
    if (ev.button != ui::PointerButton::primary) return false;
    const auto pos = hit_test(ev.pos);
    if (!pos || boxes_.size() != editor.document().size()) return false;
    editor.set_focused(true);
    // Clearing the remembered column makes the next Up or Down start from the caret's new x.
    goal_x_.reset();
    const int unit = ev.clicks >= 3 ? 3 : ev.clicks == 2 ? 2 : 1;
    // Shift-click extends from the existing anchor, or from the caret when there is none.
    if (unit == 1 && ev.mods.shift) {
        const Position from = editor.anchor().value_or(editor.caret());
        editor.set_selection(from, *pos);
        press_ = Press{from, from, 1};
        return true;
    }
    if (unit == 1) {
        editor.set_caret(*pos);
        press_ = Press{editor.caret(), editor.caret(), 1};
        return true;
    }
    const auto [from, to] = unit == 2 ? word_range(editor.document(), *pos) : block_range(editor.document(), *pos);
    editor.set_caret(from);
    editor.set_selection(from, to);
    // press_ remembers the pressed unit, so a drag can keep the whole unit selected.
    press_ = Press{from, to, unit};
    return true;
}

// For word or block drags, dragging before the pressed unit anchors at its end and puts the caret
// at the start of the unit under the pointer. Dragging after it puts the caret at the later of
// that unit's end and the pressed end. Returns false when the selection would not change.
bool EditorView::pointer_drag(WysiwygEditor& editor, ui::Point p) {
    if (!press_ || boxes_.size() != editor.document().size()) return false;
    const Position at = position_at(p);
    Position anchor = press_->from;
    Position caret = at;
    if (press_->unit > 1) {
        const auto [a, z] = press_->unit == 2 ? word_range(editor.document(), at) : block_range(editor.document(), at);
        // Whole units on both sides: the pressed unit stays selected.
        if (at < press_->from) {
            anchor = press_->to;
            caret = a;
        } else {
            caret = std::max(z, press_->to);
        }
    }
    if (editor.anchor() == anchor && editor.caret() == caret) return false;
    editor.set_selection(anchor, caret);
    goal_x_.reset();
    return true;
}

bool EditorView::laid_out(const WysiwygEditor& editor) const {
    // True only when the boxes were built from the current revision and block count.
    return laid_blocks_ == editor.document().size() && laid_revision_ == editor.revision() && !boxes_.empty();
}

// Asks the piece's layout for the adjacent line first. Past the piece's first or last line, it
// moves to the neighbouring piece or block and hits it at y = 1 going down, or 1 above its bottom
// going up. Returns nothing at the document's first or last line.
std::optional<Position> EditorView::line_step(Position from, int delta, double x) const {
    const BlockBox& box = boxes_[from.block];
    const auto [index, local] = piece_at(box, byte_of(from.block, from.offset));
    const TextPiece& piece = box.pieces[index];
    if (auto byte = piece.layout.offset_on_adjacent_line(local, delta, x - box.rect.left))
        return Position{from.block, offset_of(from.block, piece.begin + *byte)};
    // The next piece of the same block, else the next block: its first line
    // going down, its last line going up.
    const BlockBox* target = &box;
    std::size_t block = from.block;
    std::size_t next = index;
    if (delta > 0 ? index + 1 < box.pieces.size() : index > 0) {
        next = delta > 0 ? index + 1 : index - 1;
    } else {
        if (delta > 0 ? from.block + 1 >= boxes_.size() : from.block == 0) return std::nullopt;
        block = delta > 0 ? from.block + 1 : from.block - 1;
        target = &boxes_[block];
        next = delta > 0 ? 0 : target->pieces.size() - 1;
    }
    const TextPiece& to = target->pieces[next];
    const double y = delta > 0 ? 1 : std::max(0.0, to.layout.height() - 1);
    return Position{block, offset_of(block, to.begin + to.layout.hit_test(x - target->rect.left, y))};
}

std::pair<Position, Position> EditorView::line_of(Position pos) const {
    const BlockBox& box = boxes_[pos.block];
    const auto [index, local] = piece_at(box, byte_of(pos.block, pos.offset));
    const TextPiece& piece = box.pieces[index];
    const std::string& text = piece.layout.text();
    auto [start, end] = piece.layout.line_bounds(local);
    // A wrapped line ends where the next begins; its end is put before the
    // character it wrapped after, so the caret stays on this line.
    if (end < text.size() && end > start) {
        end = ts::prev_grapheme(text, end);
    }
    return {Position{pos.block, offset_of(pos.block, piece.begin + start)},
            Position{pos.block, offset_of(pos.block, piece.begin + end)}};
}

// Handles the keys the editor leaves to the caller: Up, Down, Page Up/Down, Home and End. With alt
// or meta held, or when the layout is out of step, it returns false. Ctrl+Home and Ctrl+End go to
// the document start and end.
bool EditorView::navigate(WysiwygEditor& editor, const ui::KeyEvent& ev) {
    const bool vertical = ev.is("Up") || ev.is("Down");
    const bool paging = ev.is("Page_Up") || ev.is("Page_Down");
    const bool home = ev.is("Home");
    const bool end = ev.is("End");
    if (!vertical && !paging && !home && !end) return false;
    if (ev.mods.alt || ev.mods.meta) return false;
    const Document& doc = editor.document();
    if (boxes_.size() != doc.size()) return false;
    const Position caret = editor.caret();
    Position to = caret;
    std::optional<double> goal;
    if ((home || end) && ev.mods.ctrl) {
        to = home ? Position{} : Position{doc.size() - 1, doc.back().chars.size()};
    } else if (home || end) {
        const auto [a, z] = line_of(caret);
        to = home ? a : z;
    } else {
        const std::optional<ui::Rect> here = caret_rect(editor);
        if (!here) return false;
        // The remembered column applies only while the caret is still where the last vertical move
        // left it; otherwise the caret's own x is used.
        const double x = goal_x_ && goal_caret_ == caret ? *goal_x_ : here->left;
        goal = x;
        const int delta = ev.is("Up") || ev.is("Page_Up") ? -1 : 1;
        if (vertical) {
            const auto step = line_step(caret, delta, x);
            // With no line in that direction, the caret goes to the document start or end.
            to = step ? *step : delta < 0 ? Position{} : Position{doc.size() - 1, doc.back().chars.size()};
        } else {
            // A page step moves from the caret's middle by one view height (at least 1) and clamps
            // to the document start or end beyond the content.
            const double y = (here->top + here->bottom) / 2 + delta * std::max(1.0, rect_.height());
            const double first = boxes_.front().rect.top;
            const double last = boxes_.back().rect.bottom;
            if (y < first) to = Position{};
            else if (y > last) to = Position{doc.size() - 1, doc.back().chars.size()};
            else to = position_at(ui::Point{x, y});
        }
    }
    if (ev.mods.shift) editor.set_selection(editor.anchor().value_or(caret), to);
    else editor.set_caret(to);
    // Only vertical and page moves leave a column; Home and End clear it.
    goal_x_ = goal;
    goal_caret_ = editor.caret();
    return true;
}

std::optional<ui::Rect> EditorView::caret_rect(const WysiwygEditor& editor) const {
    const Position caret = editor.caret();
    if (caret.block >= boxes_.size()) return std::nullopt;
    const BlockBox& box = boxes_[caret.block];
    std::size_t byte = byte_of(caret.block, caret.offset);
    // The caret is drawn at the preedit's own cursor, clamped to the preedit's length.
    if (caret.block == preedit_block_) byte += std::min(editor.preedit_cursor(), preedit_bytes_);
    const auto [index, local] = piece_at(box, byte);
    const TextPiece& piece = box.pieces[index];
    const ui::Rect r = piece.layout.caret_rect(local);
    return ui::Rect::from_xywh(box.rect.left + r.left, box.rect.top + piece.top + r.top, r.width(), r.height());
}

// Offsets are measured in the plain text of the document, matching the text that access_node
// exposes from to_plain_text.
runtime::ui::a11y::TextState access_text(const WysiwygEditor& editor) {
    const Document& doc = editor.document();
    const auto [first, last] = editor.selection();
    ui::a11y::TextState t;
    t.caret = static_cast<long>(plain_text_offset(doc, editor.caret()));
    t.selection_start = static_cast<long>(plain_text_offset(doc, first));
    t.selection_end = static_cast<long>(plain_text_offset(doc, last));
    t.editable = true;
    t.multi_line = true;
    return t;
}

ui::a11y::AccessNode EditorView::access_node(const WysiwygEditor& editor, std::string label) const {
    return ui::a11y::AccessNode(ui::a11y::Role::text_field, std::move(label))
        .with_text(to_plain_text(editor.document()), access_text(editor))
        .with_bounds(ui::a11y::Bounds{rect_.left, rect_.top, rect_.width(), rect_.height()})
        .with_focused(editor.focused());
}

}  // namespace mail::wysiwyg
