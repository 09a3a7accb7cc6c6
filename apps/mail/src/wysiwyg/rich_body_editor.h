// RichBodyEditor: the composer's rich body (compose::RichBody) backed by a
// WysiwygEditor, whose document gives the plain-text and HTML renderings.
// It draws and hit-tests through an EditorView, which also moves the caret
// by laid-out lines (Up, Down, Home, End, Page Up/Down) before other keys go
// to the editor; drawing scrolls the body to keep the caret in view; the editor itself is reachable
// for tests and the window's input method (caret rectangle).
#pragma once

#include "compose/rich_body.h"
#include "wysiwyg/editor.h"
#include "wysiwyg/editor_view.h"

namespace mail::wysiwyg {

class RichBodyEditor final : public compose::RichBody {
public:
    WysiwygEditor& editor() { return editor_; }
    const WysiwygEditor& editor() const { return editor_; }

    void reset() override;
    void import_plain_text(std::string_view text) override;
    bool import_html(std::string_view html, std::string_view plain) override;
    void append_block(compose::BodyBlockKind kind, int level, const std::vector<compose::BodyRun>& runs) override;
    void caret_to_start() override;
    std::string plain_text() const override;
    std::string html() const override;
    bool is_empty() const override;
    void set_focused(bool focused) override;
    bool handle_key(const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard) override;
    bool insert_text(std::string_view text) override;
    void set_preedit(std::string_view text, std::size_t cursor) override;
    void toggle_mark(compose::BodyMark mark) override;
    void set_block_kind(compose::BodyBlockKind kind, int level) override;
    void apply_link(std::string_view url) override;
    compose::BodyFormat format() const override;
    void draw(runtime::ui::Canvas& canvas, const runtime::ui::TextRenderer& text, const runtime::ui::Theme& theme,
              const runtime::ui::Rect& rect, std::string_view placeholder) override;
    bool pointer_down(const runtime::ui::PointerEvent& ev) override;
    bool pointer_drag(runtime::ui::Point pos) override;
    void pointer_up() override;
    std::optional<runtime::ui::Rect> caret_rect() const override;
    runtime::ui::a11y::TextState access_text() const override;
    bool scroll_by(double dy) override;

    const EditorView& view() const { return view_; }

private:
    WysiwygEditor editor_;
    EditorView view_;
    // The renderer and rectangle of the last draw, to lay out again when a
    // key that moves by lines comes before the next draw. The renderer is
    // the window's, which outlives its composer.
    const runtime::ui::TextRenderer* text_ = nullptr;
    runtime::ui::Rect rect_;
    // How far the body is scrolled up: each draw keeps the caret's line at
    // least kCaretMargin pixels inside the rectangle (as far as the text reaches).
    double scroll_ = 0;
    // Where the caret was when the wheel last scrolled: draws leave the
    // scroll alone while it stays there.
    std::optional<Position> wheel_caret_;
    static constexpr double kCaretMargin = 4;
};

}  // namespace mail::wysiwyg
