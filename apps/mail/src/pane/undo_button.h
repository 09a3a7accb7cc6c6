// The Undo button beside the status toast, shown while the mail state offers
// to undo its last command (UndoRecord): "Undo" on a secondary button 30
// high, level with the toast's pill and 8 to its right (kept 16 inside the
// window's right edge). Its rectangle serves drawing, the press and the
// accessible button "mail.toast:undo".
#pragma once

#include <optional>

#include "pane/pane_base.h"

namespace mail::pane {

// None while nothing is offered or no status toast shows.
std::optional<Rect> undo_button_rect(const PaneEnv& env, runtime::ui::Size window, const state::MailState& s);

void draw_undo_button(runtime::ui::Canvas& c, const PaneEnv& env, const Rect& button);

runtime::ui::a11y::AccessNode undo_button_access(const Rect& button);

}  // namespace mail::pane
