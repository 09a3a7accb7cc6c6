// The status toast's text and the Undo button beside it. While the mail state
// offers to undo its last command (UndoRecord) the toast says what that
// command did, in the success tone, and "Undo" shows on a secondary button
// 30 high, level with the toast's pill and 8 to its right (kept 16 inside the
// window's right edge); otherwise the toast is the status line. The button's
// rectangle serves drawing, the press and the accessible button
// "mail.toast:undo".
#pragma once

#include <optional>

#include "pane/pane_base.h"

namespace mail::pane {

// The toast's text (empty: no toast) and tone.
std::string_view toast_text(const state::MailState& s);
state::StatusTone toast_tone(const state::MailState& s);

// None while nothing is offered.
std::optional<Rect> undo_button_rect(const PaneEnv& env, runtime::ui::Size window, const state::MailState& s);

void draw_undo_button(runtime::ui::Canvas& c, const PaneEnv& env, const Rect& button);

runtime::ui::a11y::AccessNode undo_button_access(const Rect& button);

}  // namespace mail::pane
