/*
 * Implements the composer's RichBody interface on top of a WysiwygEditor and an EditorView.
 * Composer kinds and marks are converted to this module's own types. HTML is accepted only when it
 * reads back to exactly itself and matches the stored plain text. draw records the renderer and
 * rectangle, which handle_key and scroll_by later use. A wheel scroll pins the view until the
 * caret next moves.
 */
#include "wysiwyg/rich_body_editor.h"

#include <algorithm>

#include "wysiwyg/html_import.h"
#include "wysiwyg/serialize.h"

namespace mail::wysiwyg {

namespace {

BlockKind kind_of(compose::BodyBlockKind k) {
    switch (k) {
        case compose::BodyBlockKind::paragraph: return BlockKind::paragraph;
        case compose::BodyBlockKind::heading: return BlockKind::heading;
        case compose::BodyBlockKind::bullet: return BlockKind::bullet;
        case compose::BodyBlockKind::numbered: return BlockKind::numbered;
        case compose::BodyBlockKind::quote: return BlockKind::quote;
    }
    // Reached only for a value outside the listed enumerators.
    return BlockKind::paragraph;
}

compose::BodyBlockKind body_kind_of(BlockKind k) {
    switch (k) {
        case BlockKind::paragraph: return compose::BodyBlockKind::paragraph;
        case BlockKind::heading: return compose::BodyBlockKind::heading;
        case BlockKind::bullet: return compose::BodyBlockKind::bullet;
        case BlockKind::numbered: return compose::BodyBlockKind::numbered;
        case BlockKind::quote: return compose::BodyBlockKind::quote;
    }
    return compose::BodyBlockKind::paragraph;
}

}  // namespace

void RichBodyEditor::reset() { editor_.reset(); }

void RichBodyEditor::import_plain_text(std::string_view text) { editor_.import_plain_text(text); }

namespace {

// Without the white space at both ends (a stored body is kept trimmed).
std::string_view trimmed(std::string_view s) {
    // Only space, tab, newline and carriage return count as white space here.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

bool RichBodyEditor::import_html(std::string_view html, std::string_view plain) {
    std::optional<Document> document = from_html(html);
    // A body is refused unless it parses, re-serialises to the same bytes and gives the same plain
    // text up to surrounding white space. When it is refused, the editor is left unchanged.
    if (!document || to_html(*document) != html || trimmed(to_plain_text(*document)) != trimmed(plain)) return false;
    editor_.load(std::move(*document));
    return true;
}

void RichBodyEditor::append_block(compose::BodyBlockKind kind, int level, const std::vector<compose::BodyRun>& runs) {
    std::vector<TextRun> converted;
    converted.reserve(runs.size());
    // Runs carry text and the three marks only. Blocks appended this way have no links.
    for (const auto& r : runs) converted.push_back(TextRun{r.text, r.bold, r.italic, r.underline});
    editor_.append_block(kind_of(kind), level, converted);
}

void RichBodyEditor::caret_to_start() { editor_.set_caret(Position{0, 0}); }

std::string RichBodyEditor::plain_text() const { return to_plain_text(editor_.document()); }

std::string RichBodyEditor::html() const { return to_html(editor_.document()); }

bool RichBodyEditor::is_empty() const { return editor_.is_empty(); }

void RichBodyEditor::set_focused(bool focused) { editor_.set_focused(focused); }

bool RichBodyEditor::handle_key(const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard) {
    // Keys are ignored while the body is unfocused.
    if (!editor_.focused()) return false;
    // Line moves need a current layout. Before the first draw there is no renderer, so this step
    // is skipped.
    if (text_ && !view_.laid_out(editor_)) view_.layout(editor_, *text_, rect_, scroll_);
    // Up, Down, Home, End and paging are tried on the laid-out lines first. Anything left over
    // goes to the editor.
    if (view_.navigate(editor_, ev)) return true;
    return editor_.handle_key(ev, clipboard);
}

bool RichBodyEditor::insert_text(std::string_view text) {
    // Any pending input-method text is cleared before the committed text is inserted.
    editor_.set_preedit("", 0);
    return editor_.insert_text(text);
}

void RichBodyEditor::set_preedit(std::string_view text, std::size_t cursor) { editor_.set_preedit(text, cursor); }

void RichBodyEditor::toggle_mark(compose::BodyMark mark) {
    switch (mark) {
        case compose::BodyMark::bold: editor_.toggle_mark(Mark::bold); break;
        case compose::BodyMark::italic: editor_.toggle_mark(Mark::italic); break;
        case compose::BodyMark::underline: editor_.toggle_mark(Mark::underline); break;
    }
}

void RichBodyEditor::set_block_kind(compose::BodyBlockKind kind, int level) {
    editor_.set_block_kind(kind_of(kind), level);
}

void RichBodyEditor::apply_link(std::string_view url) { editor_.apply_link(url); }

compose::BodyFormat RichBodyEditor::format() const {
    const Marks m = editor_.current_marks();
    return compose::BodyFormat{m.bold, m.italic, m.underline, body_kind_of(editor_.current_kind()),
                               editor_.current_level()};
}

void RichBodyEditor::draw(runtime::ui::Canvas& canvas, const runtime::ui::TextRenderer& text,
                          const runtime::ui::Theme& theme, const runtime::ui::Rect& rect,
                          std::string_view placeholder) {
    text_ = &text;
    rect_ = rect;
    // Scrolled so that the caret's line is inside the rectangle.
    view_.layout(editor_, text, rect, scroll_);
    // Once the caret leaves the position recorded at the last wheel scroll, the view follows the
    // caret again.
    if (wheel_caret_ && !(*wheel_caret_ == editor_.caret())) wheel_caret_.reset();
    if (const auto caret = wheel_caret_ ? std::nullopt : view_.caret_rect(editor_)) {
        // With rect.bottom 400, a margin of 4 and the caret's bottom at 410, scroll_ grows by 410
        // - 396 = 14.
        if (caret->bottom > rect.bottom - kCaretMargin) scroll_ += caret->bottom - (rect.bottom - kCaretMargin);
        else if (caret->top < rect.top + kCaretMargin) scroll_ -= rect.top + kCaretMargin - caret->top;
    }
    // If the content is shorter than the rectangle, the upper bound is 0, so the body stays at the
    // top.
    scroll_ = std::clamp(scroll_, 0.0, std::max(0.0, view_.content_height() - rect.height()));
    view_.draw(canvas, editor_, text, theme, rect, placeholder, scroll_);
}

bool RichBodyEditor::scroll_by(double dy) {
    // Nothing can scroll before the first draw has recorded a rectangle.
    if (text_ == nullptr) return false;
    const double before = scroll_;
    scroll_ = std::clamp(scroll_ + dy, 0.0, std::max(0.0, view_.content_height() - rect_.height()));
    // At either end the clamp leaves the value unchanged. The caller then learns the wheel did
    // nothing, and no caret is recorded.
    if (scroll_ == before) return false;
    wheel_caret_ = editor_.caret();
    return true;
}

bool RichBodyEditor::pointer_down(const runtime::ui::PointerEvent& ev) { return view_.pointer_down(editor_, ev); }

bool RichBodyEditor::pointer_drag(runtime::ui::Point pos) { return view_.pointer_drag(editor_, pos); }

void RichBodyEditor::pointer_up() { view_.pointer_up(); }

std::optional<runtime::ui::Rect> RichBodyEditor::caret_rect() const { return view_.caret_rect(editor_); }

runtime::ui::a11y::TextState RichBodyEditor::access_text() const { return wysiwyg::access_text(editor_); }

}  // namespace mail::wysiwyg
