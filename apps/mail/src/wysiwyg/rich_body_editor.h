// RichBodyEditor: the composer's rich body (compose::RichBody) backed by a
// WysiwygEditor, whose document gives the plain-text and HTML renderings.
// The editor itself is reachable for drawing and pointer input.
#pragma once

#include "compose/rich_body.h"
#include "wysiwyg/editor.h"

namespace mail::wysiwyg {

class RichBodyEditor final : public compose::RichBody {
public:
    WysiwygEditor& editor() { return editor_; }
    const WysiwygEditor& editor() const { return editor_; }

    void reset() override;
    void import_plain_text(std::string_view text) override;
    void append_block(compose::BodyBlockKind kind, int level, const std::vector<compose::BodyRun>& runs) override;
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

private:
    WysiwygEditor editor_;
};

}  // namespace mail::wysiwyg
