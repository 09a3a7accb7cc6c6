// The keyboard of the main window, one function per surface that takes
// keys here. The panes: the focused search field first, then the window's
// map: ? reference, X selection mode, P preview, Ctrl/Cmd+A select all,
// C compose, / and Ctrl/Cmd+F search, E archive, S star, R reply, U mark
// unread, Enter open, Up/Down browse, Delete and Backspace (with Shift:
// permanent deletion in selection mode), Esc leave selection mode, F5
// refresh, Menu or Shift+F10 the open message's context menu, Space and
// Shift+Space page the reader, Page Up/Down, Home and End scroll the list or
// the reader (whichever last took a press or the wheel). The shortcut
// reference, the permanent-deletion confirmation and the context menu each
// take every key while open. Letters match in either case.
#pragma once

#include <functional>
#include <string_view>

#include "app/views.h"
#include "runtime/ui/core/input.h"

namespace mail::app {

// The panes' keys. True when the key was used.
bool handle_key(Views& v, const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard);

// Text committed by the input method over the panes: typed into the focused
// search field, or else taken as keys (text_as_keys). True when used.
bool handle_text(Views& v, std::string_view text, runtime::ui::Clipboard* clipboard);

// Committed text, one ASCII character at a time, as the key of that
// character (the way single-letter shortcuts arrive from a real keyboard).
// True when any was used.
bool text_as_keys(std::string_view text, const std::function<bool(const runtime::ui::KeyEvent&)>& key);

// The shortcut reference: Escape closes it, Up and Down scroll it.
bool reference_key(Views& v, const runtime::ui::KeyEvent& ev);
// The permanent-deletion confirmation: Escape cancels; Tab and Shift+Tab
// move between its buttons, Enter and Space press the focused one ("Delete
// permanently" until Tab moves).
bool purge_confirmation_key(Views& v, const runtime::ui::KeyEvent& ev);
// The context menu: Up/Down/Tab/Home/End move the highlight, Enter or Space
// performs it, R/U/S/E/Delete perform their row, Escape closes.
bool context_menu_key(Views& v, const runtime::ui::KeyEvent& ev);

}  // namespace mail::app
