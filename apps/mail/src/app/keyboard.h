// The keyboard of the main window. Keys go, in this order, to the shortcut
// reference, the permanent-deletion confirmation and the context menu while
// one is open (each takes every key), then to the focused search field, and
// only then to the window's map: ? reference, X selection mode, P preview,
// Ctrl/Cmd+A select all, C compose, / and Ctrl/Cmd+F search, E archive,
// S star, R reply, U mark unread, Enter open, Up/Down browse, Delete and
// Backspace (with Shift: permanent deletion in selection mode), Esc leave
// selection mode, F5 refresh. Letters match in either case.
#pragma once

#include <string_view>

#include "app/views.h"
#include "runtime/ui/core/input.h"

namespace mail::app {

// `panel_open`: the composer or the account form is shown and takes the
// keys itself. True when the key was used.
bool handle_key(Views& v, const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard, bool panel_open);

// Text committed by the input method: typed into the focused search field,
// or, one character at a time, taken as the key of that character (the way
// single-letter shortcuts arrive from a real keyboard). True when used.
bool handle_text(Views& v, std::string_view text, runtime::ui::Clipboard* clipboard, bool panel_open);

}  // namespace mail::app
