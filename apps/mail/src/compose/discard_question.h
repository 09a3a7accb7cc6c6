// The question Discard asks when the composer holds unsaved text: "Discard
// this message?" in a box centred in the window, min(width − 40, 400) ×
// min(height − 40, 132), with "Keep editing" and "Discard". Its layout gives
// the box and both buttons; drawing, presses and the accessible dialog all
// use it. Keys: Tab, Shift+Tab, Left and Right move the focus between the
// buttons (it starts on Keep editing), Enter or Space answers with the
// focused one, Escape keeps editing.
#pragma once

#include <string_view>

#include "runtime/ui/core/app.h"
#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/geometry.h"
#include "runtime/ui/core/input.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"
#include "runtime/ui/util/a11y.h"

namespace mail::compose {

inline constexpr std::string_view kDiscardQuestionTitle = "Discard this message?";
inline constexpr std::string_view kDiscardControlPrefix = "mail.compose-discard:";

struct DiscardQuestion {
    bool discard_focused = false;  // else Keep editing has the focus
};

enum class DiscardAnswer { none, keep_editing, discard };

struct DiscardQuestionLayout {
    runtime::ui::Rect box;
    runtime::ui::Rect keep;
    runtime::ui::Rect discard;
};

DiscardQuestionLayout discard_question_layout(runtime::ui::Size window);

void draw_discard_question(runtime::ui::Canvas& canvas, const runtime::ui::TextRenderer& text,
                           const runtime::ui::Theme& theme, runtime::ui::Size window,
                           const DiscardQuestionLayout& layout, const DiscardQuestion& question);

// A key while the question is shown; every key is the question's (it holds
// the keyboard), so only the answer is returned.
DiscardAnswer discard_question_key(DiscardQuestion& question, const runtime::ui::KeyEvent& ev);

// A press: a button answers; a press outside the box keeps editing.
DiscardAnswer discard_question_press(const DiscardQuestionLayout& layout, runtime::ui::Point p);

// "keep" and "discard" (after the "mail.compose-discard:" prefix) answer
// when activated.
DiscardAnswer discard_question_control(std::string_view name, const runtime::ui::ControlAction& action);

// The dialog "Discard this message?" with its two buttons
// ("mail.compose-discard:keep", "mail.compose-discard:discard"), the focused
// one marked.
runtime::ui::a11y::AccessNode discard_question_access(const DiscardQuestionLayout& layout,
                                                      const DiscardQuestion& question);

}  // namespace mail::compose
