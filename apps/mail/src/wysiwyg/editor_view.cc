#include "wysiwyg/editor_view.h"

#include <algorithm>
#include <cmath>

#include "runtime/ui/core/text_selection.h"
#include "wysiwyg/serialize.h"

namespace mail::wysiwyg {

namespace ui = runtime::ui;
namespace ts = runtime::ui::text_selection;

namespace {

ui::TypeStyle style_of(const Block& block) {
    if (block.kind == BlockKind::heading && block.level == 1) return ui::Typography::style(ui::Typography::heading1);
    if (block.kind == BlockKind::heading && block.level == 2) return ui::Typography::style(ui::Typography::heading2);
    return ui::Typography::style(ui::Typography::body);
}

double indent_of(const Block& block) {
    switch (block.kind) {
        case BlockKind::bullet:
        case BlockKind::numbered: return 22;
        case BlockKind::quote: return 16;
        default: return 0;
    }
}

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

}  // namespace

std::size_t EditorView::byte_of(std::size_t block, std::size_t offset) const {
    if (block >= boxes_.size()) return 0;
    const std::string& text = boxes_[block].layout.text();
    if (block != preedit_block_) return ts::char_to_byte(text, offset);
    // The caret block holds the preedit after the caret.
    const std::size_t before = ts::byte_to_char(text, preedit_at_);
    if (offset <= before) return ts::char_to_byte(text, offset);
    return std::min(text.size(), ts::char_to_byte(text, offset + ts::byte_to_char(text.substr(preedit_at_, preedit_bytes_), preedit_bytes_)));
}

void EditorView::layout(const WysiwygEditor& editor, const ui::TextRenderer& text, const ui::Rect& rect,
                        double scroll) {
    rect_ = rect;
    ++generation_;
    const Document& doc = editor.document();
    boxes_.clear();
    boxes_.reserve(doc.size());
    preedit_block_ = static_cast<std::size_t>(-1);
    preedit_bytes_ = 0;
    const double base_width = std::max(40.0, rect.width() - 24);
    double y = rect.top + kPadTop - scroll;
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
        const bool preedit_here = !editor.preedit().empty() && b == editor.caret().block;
        if (preedit_here) {
            std::vector<ui::RichRun> runs = runs_of(block);
            std::string plain;
            for (const auto& r : runs) plain += r.text;
            const std::size_t at = ts::char_to_byte(plain, editor.caret().offset);
            box.layout = text.layout_rich(with_preedit(std::move(runs), at, editor.preedit()), options);
            preedit_block_ = b;
            preedit_bytes_ = editor.preedit().size();
            preedit_at_ = at;
        } else {
            const std::uint64_t stamp = editor.block_stamp(b);
            auto it = cache_.find(stamp);
            if (it == cache_.end() || it->second.width != width || it->second.scale != text.text_scale()) {
                CacheEntry entry;
                entry.width = width;
                entry.scale = text.text_scale();
                entry.layout = text.layout_rich(runs_of(block), options);
                it = cache_.insert_or_assign(stamp, std::move(entry)).first;
            }
            it->second.generation = generation_;
            box.layout = it->second.layout;
        }
        box.rect = ui::Rect::from_xywh(rect.left + kPadLeft + box.indent, y, width, box.layout.height());
        y += box.layout.height() + (block.kind == BlockKind::heading ? 10 : 6);
        boxes_.push_back(std::move(box));
    }
    content_height_ = y + scroll - rect.top;
    // Forget blocks that no longer exist in this form.
    if (cache_.size() > 2 * doc.size() + 16) {
        for (auto it = cache_.begin(); it != cache_.end();) {
            if (it->second.generation != generation_) it = cache_.erase(it);
            else ++it;
        }
    }
}

void EditorView::draw(ui::Canvas& canvas, const WysiwygEditor& editor, const ui::TextRenderer& text,
                      const ui::Theme& theme, const ui::Rect& rect, std::string_view placeholder, double scroll) {
    layout(editor, text, rect, scroll);
    canvas.push_clip(rect);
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
        if (box.rect.top > rect.top + rect.height()) break;
        if (box.rect.top + box.rect.height() < rect.top) continue;
        const Block& block = doc[b];
        const ui::TypeStyle style = style_of(block);
        if (block.kind == BlockKind::quote) {
            canvas.fill_rect(ui::Rect::from_xywh(box.rect.left - box.indent, box.rect.top, 3, box.rect.height()), theme.text_faint);
        } else if (!box.marker.empty()) {
            text.draw_text_weighted(canvas, box.marker, ui::Point{box.rect.left - box.indent + 4, box.rect.top},
                                    style.size, style.weight, theme.text_muted);
        }
        if (selecting && b >= sel_start.block && b <= sel_end.block) {
            const std::size_t from = b == sel_start.block ? byte_of(b, sel_start.offset) : 0;
            const std::size_t to = b == sel_end.block ? byte_of(b, sel_end.offset) : box.layout.text().size();
            for (const ui::Rect& r : box.layout.selection_rects(from, to))
                canvas.fill_rect(ui::Rect::from_xywh(box.rect.left + r.left, box.rect.top + r.top, std::max(r.width(), 3.0), r.height()), selection);
        }
        text.draw_rich(canvas, box.layout, ui::Point{box.rect.left, box.rect.top});
    }
    if (editor.focused()) {
        if (auto caret = caret_rect(editor)) canvas.fill_rect(ui::Rect::from_xywh(caret->left, caret->top, 1.5, caret->height()), theme.text);
    }
    canvas.pop_clip();
}

std::optional<Position> EditorView::hit_test(ui::Point p) const {
    if (boxes_.empty() || !rect_.contains(p)) return std::nullopt;
    std::size_t best = 0;
    double best_distance = INFINITY;
    for (std::size_t b = 0; b < boxes_.size(); ++b) {
        const ui::Rect& r = boxes_[b].rect;
        const double d = p.y < r.top ? r.top - p.y : p.y > r.top + r.height() ? p.y - (r.top + r.height()) : 0;
        if (d < best_distance) {
            best_distance = d;
            best = b;
        }
        if (r.top > p.y) break;  // later blocks are farther away
    }
    const BlockBox& box = boxes_[best];
    const std::string& text = box.layout.text();
    std::size_t byte = box.layout.hit_test(p.x - box.rect.left, p.y - box.rect.top);
    if (best == preedit_block_ && byte > preedit_at_) byte = byte >= preedit_at_ + preedit_bytes_ ? byte - preedit_bytes_ : preedit_at_;
    std::string plain = text;
    if (best == preedit_block_) plain.erase(preedit_at_, preedit_bytes_);
    return Position{best, ts::byte_to_char(plain, byte)};
}

bool EditorView::pointer_down(WysiwygEditor& editor, const ui::PointerEvent& ev) const {
    if (ev.button != ui::PointerButton::primary) return false;
    const auto pos = hit_test(ev.pos);
    if (!pos) return false;
    editor.set_focused(true);
    editor.set_caret(*pos);
    return true;
}

std::optional<ui::Rect> EditorView::caret_rect(const WysiwygEditor& editor) const {
    const Position caret = editor.caret();
    if (caret.block >= boxes_.size()) return std::nullopt;
    const BlockBox& box = boxes_[caret.block];
    std::size_t byte = byte_of(caret.block, caret.offset);
    if (caret.block == preedit_block_) byte = preedit_at_ + std::min(editor.preedit_cursor(), preedit_bytes_);
    const ui::Rect r = box.layout.caret_rect(byte);
    return ui::Rect::from_xywh(box.rect.left + r.left, box.rect.top + r.top, r.width(), r.height());
}

ui::a11y::AccessNode EditorView::access_node(const WysiwygEditor& editor, std::string label) const {
    return ui::a11y::AccessNode(ui::a11y::Role::text_field, std::move(label))
        .with_value(to_plain_text(editor.document()))
        .with_bounds(ui::a11y::Bounds{rect_.left, rect_.top, rect_.width(), rect_.height()})
        .with_focused(editor.focused());
}

}  // namespace mail::wysiwyg
