// What the window shows of a composition until the composer panel takes
// over: a modal box with the recipients, the subject and the body blocks.
// Drawing and its close control come from one box.
#pragma once

#include <string>
#include <vector>

#include "pane/pane_base.h"
#include "state/ui_intent.h"

namespace mail::app {

// A composition shown over the panes. The editor itself is not part of this
// build: the panel shows what the composition holds.
struct ComposerView {
    struct Run {
        std::string text;
        bool bold = false;
        bool italic = false;
    };
    enum class BlockKind { Paragraph, Heading, Bullet, Quote };
    struct Block {
        BlockKind kind = BlockKind::Paragraph;
        std::vector<Run> runs;
    };
    std::string title;
    std::string to;
    std::string cc;
    std::string subject;
    std::vector<Block> blocks;
    bool plain_text = false;
};

// The composition a reply, reply-all, forward or draft-edit intent opens
// for a message.
ComposerView composition_for(state::UiIntent::Kind kind, const state::MailMessage& m);

// The box, 720 × 580 at most, centred.
runtime::ui::Rect composer_box(runtime::ui::Size window);
// The close control in the box's top-right corner.
runtime::ui::Rect composer_close_rect(const runtime::ui::Rect& box);
void draw_composer(runtime::ui::Canvas& c, const pane::PaneEnv& env, const ComposerView& v, runtime::ui::Size window);

}  // namespace mail::app
