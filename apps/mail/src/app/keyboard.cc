/*
 * Turns the main window's key presses and typed text into changes of the shared mail state.
 * handle_key() gives the search field first claim while it has focus, then opens search on / or
 * Command+F. Otherwise it falls to main_key(), whose shortcuts act on the open message or on the
 * bulk selection in bulk mode. The context menu with its chooser, the shortcut reference and the
 * purge confirmation each have a handler that keeps every key. handle_text() sends text into the
 * search field, or character by character through handle_key() as key events.
 */
#include "app/keyboard.h"

#include <functional>
#include <string>

#include "app/access_tree.h"
#include "lib/base/ascii.h"
#include "pane/context_menu.h"
#include "state/message_action.h"

namespace mail::app {

using runtime::ui::KeyEvent;
using state::BulkActionKind;
using state::MessageActionKind;
using state::UiIntent;

namespace {

// The key as one lower-case character, or the named key as it is.
std::string key_of(const KeyEvent& ev) {
    // Named keys map to the characters the shortcuts compare with, and a single character is
    // lowered ("S" becomes "s"), so Shift never changes which letter matches.
    const std::string& k = ev.key;
    if (k == "question") return "?";
    if (k == "slash" || k == "KP_Divide") return "/";
    if (k == "space") return " ";
    if (k.size() == 1) {
        return std::string(1, lib::ascii_lower(k[0]));
    }
    return k;
}

// Shift is not counted, so an upper-case letter still passes as plain.
bool plain(const KeyEvent& ev) { return !ev.mods.ctrl && !ev.mods.alt && !ev.mods.meta; }

bool menu_key(Views& v, const KeyEvent& ev, const std::string& key) {
    auto s = v.state->borrow_mut();
    // The layout is computed from the current state, so row count and row actions match what is
    // drawn.
    const pane::ContextMenuLayout menu = pane::context_menu_layout(*s, v.window);
    const std::size_t n = menu.rows.size();
    auto perform = [&](std::size_t row) { pane::activate_menu_row(*s, menu, row); };
    if (menu.choosing) {
        // The chooser: typing filters, the arrows choose, Enter moves.
        std::size_t& h = s->overlay.highlight;
        if (ev.is("Escape")) {
            s->overlay = state::Overlay{};
        } else if (ev.is("BackSpace")) {
            // Pops UTF-8 continuation bytes (10xxxxxx), then the lead byte, so one whole character
            // goes; "é" loses both of its bytes. The highlight returns to 0 because the filtered
            // rows change.
            std::string& f = s->overlay.filter;
            while (!f.empty() && (static_cast<unsigned char>(f.back()) & 0xC0) == 0x80) f.pop_back();
            if (!f.empty()) f.pop_back();
            h = 0;
        } else if (ev.is("Down") || ev.is("Tab")) {
            // The n > 0 guards avoid a modulo by zero when the filter leaves no row; with 3 rows,
            // Up from 0 gives (0 + 3 - 1) % 3 = 2.
            if (n > 0) h = (h + 1) % n;
        } else if (ev.is("Up")) {
            if (n > 0) h = (h + n - 1) % n;
        } else if (ev.is("Home")) {
            h = 0;
        } else if (ev.is("End")) {
            if (n > 0) h = n - 1;
        } else if (ev.is("Return")) {
            // min clamps a highlight left past the end of a list that has since shrunk.
            if (n > 0) perform(std::min(h, n - 1));
        } else if (plain(ev) && (ev.key.size() == 1 || ev.is("space"))) {
            s->overlay.filter += ev.is("space") ? std::string(" ") : ev.key;
            h = 0;
        }
        s->changed = true;
        return true;
    }
    // A menu without rows can do nothing, so any key closes it.
    if (ev.is("Escape") || n == 0) {
        s->overlay = state::Overlay{};
        s->changed = true;
        return true;
    }
    std::size_t& h = s->overlay.highlight;
    if (ev.is("Down") || ev.is("Tab")) {
        h = (h + 1) % n;
    } else if (ev.is("Up")) {
        h = (h + n - 1) % n;
    } else if (ev.is("Home")) {
        h = 0;
    } else if (ev.is("End")) {
        h = n - 1;
    } else if (ev.is("Return") || key == " ") {
        perform(std::min(h, n - 1));
        return true;
    } else if (key == "r") {
        perform(0);
        return true;
    } else if (key == "u") {
        perform(3);
        return true;
    } else if (key == "s") {
        perform(4);
        return true;
    } else if (key == "e") {
        perform(5);
        return true;
    } else if (ev.is("Delete") || ev.is("BackSpace")) {
        perform(6);
        return true;
    } else {
        return true;  // the menu keeps every other key
    }
    s->changed = true;
    return true;
}

bool main_key(Views& v, const KeyEvent& ev, const std::string& key) {
    auto s = v.state->borrow_mut();
    const bool no_mod = plain(ev);
    // In the narrow layout with the reader shown, select-all and Enter-to-open decline.
    const bool reader_shown_narrow = v.env->narrow && v.env->reader_first;
    const state::MailMessage* open = s->shown_message();
    const std::optional<state::MessageId> open_id = open ? std::optional(open->id) : std::nullopt;
    if (key == "?" && no_mod) {
        v.reference.open();
        s->changed = true;
        return true;
    }
    if (key == "x" && no_mod) {
        s->set_bulk_mode(!s->bulk_mode);
        return true;
    }
    if (key == "p" && no_mod) {
        if (s->bulk_mode || !open_id) return false;
        s->preview_message(*open_id);
        s->set_status(std::string(state::kPreviewingStatus), state::StatusTone::info);
        return true;
    }
    if (key == "a" && ev.mods.command() && !ev.mods.alt) {
        if (reader_shown_narrow) return false;
        s->select_all_visible();
        return true;
    }
    if (key == "p" && ev.mods.command() && !ev.mods.alt && !ev.mods.shift) {
        if (!open_id) return false;
        // Print, star and reply need an open message but act on the reader's acting_on() message
        // rather than open_id.
        s->queue_ui(UiIntent::about(UiIntent::Kind::Print, v.reader->acting_on(*s)->id));
        return true;
    }
    if (key == "z" && ev.mods.command() && !ev.mods.alt && !ev.mods.shift) {
        if (!s->undo) return false;
        s->undo_last();
        return true;
    }
    if (key == "c" && no_mod) {
        s->queue_ui(UiIntent::of(UiIntent::Kind::ComposeNew));
        return true;
    }
    if (key == "e" && no_mod) {
        // Archive, mark-unread and delete work on the bulk selection in bulk mode, else on the
        // open message; with neither they decline so the key is unused.
        if (s->bulk_mode) state::run_bulk_action(*s, BulkActionKind::Archive);
        else if (open_id) state::perform_message_action(*s, MessageActionKind::Archive, *open_id);
        else return false;
        return true;
    }
    if (key == "s" && no_mod) {
        if (!open_id) return false;
        state::perform_message_action(*s, MessageActionKind::ToggleStar, v.reader->acting_on(*s)->id);
        return true;
    }
    if (key == "r" && no_mod) {
        if (!open_id) return false;
        state::perform_message_action(*s, MessageActionKind::Reply, v.reader->acting_on(*s)->id);
        return true;
    }
    // Enter and Space on the reader's focused header open or close it.
    if ((ev.is("Return") || key == " ") && no_mod && !ev.mods.shift && open_id && !s->bulk_mode &&
        v.env->reader_takes_keys && v.reader->focused_header()) {
        const state::MessageId header = *v.reader->focused_header();
        // The header toggles only if it is in the open message's conversation; otherwise the key
        // falls through to the later Enter and Space handling.
        bool member = false;
        for (const state::MailMessage* m : s->conversation_of(*open_id)) member = member || m->id == header;
        if (member) {
            v.reader->toggle_by_user(header);
            s->changed = true;
            return true;
        }
    }
    if (key == "u" && no_mod) {
        if (s->bulk_mode) state::run_bulk_action(*s, BulkActionKind::MarkUnread);
        else if (open_id) s->set_read(*open_id, false);
        else return false;
        return true;
    }
    if (ev.is("Return") && no_mod && !ev.mods.shift) {
        // Enter opens the selection only when it still exists in the store.
        if (s->bulk_mode || !s->selected || !s->store.contains(*s->selected) || reader_shown_narrow) return false;
        s->open_message(*s->selected);
        s->queue_ui(UiIntent::of(UiIntent::Kind::ShowReader));
        return true;
    }
    // Scrolling: Space and Shift+Space page the reader; Page Up/Down, Home
    // and End scroll the pane that last took a press or the wheel (the
    // reader whenever it is all the narrow layout shows).
    const bool to_reader = open_id && !s->bulk_mode && (v.env->reader_takes_keys || reader_shown_narrow);
    // Space always pages the reader, whichever pane last scrolled; Shift+Space pages back.
    if (key == " " && no_mod) {
        if (!open_id || s->bulk_mode) return false;
        v.reader->page(ev.mods.shift ? -1 : +1);
        s->changed = true;
        return true;
    }
    if ((ev.is("Page_Down") || ev.is("Page_Up")) && no_mod) {
        const int direction = ev.is("Page_Down") ? +1 : -1;
        if (to_reader) v.reader->page(direction);
        else v.list->page(direction);
        s->changed = true;
        return true;
    }
    if ((ev.is("Home") || ev.is("End")) && no_mod) {
        const bool home = ev.is("Home");
        if (to_reader) home ? v.reader->to_start() : v.reader->to_end();
        else home ? v.list->to_start() : v.list->to_end();
        s->changed = true;
        return true;
    }
    // Up and Down step the selection whatever the modifiers.
    if (ev.is("Down") || ev.is("Up")) {
        s->step_selection(ev.is("Down") ? +1 : -1);
        return true;
    }
    if ((ev.is("Delete") || ev.is("BackSpace")) && no_mod) {
        // Shift+Delete in bulk mode asks for the purge confirmation instead of moving to the
        // trash.
        if (ev.mods.shift && s->bulk_mode) s->request_purge();
        else if (s->bulk_mode) state::run_bulk_action(*s, BulkActionKind::MoveToTrash);
        else if (open_id) state::perform_message_action(*s, MessageActionKind::Delete, *open_id);
        else return false;
        return true;
    }
    if (ev.is("Escape") && s->bulk_mode) {
        s->set_bulk_mode(false);
        return true;
    }
    if ((ev.is("Menu") || (ev.is("F10") && ev.mods.shift)) && open_id && !s->bulk_mode) {
        // The context menu of the open message, at its row (or the list's top).
        UiIntent i = UiIntent::about(UiIntent::Kind::OpenContextMenu, *open_id);
        // Starts at the list's top and moves 24 px into the open message's row at its vertical
        // middle when that row is laid out; a row from 100 to 140 gives y = 120.
        i.x = 0;
        i.y = 0;
        for (const pane::PaneRegion& r : v.list->regions()) {
            if (r.kind == pane::RegionKind::MessageRow && r.message == open_id) {
                i.x = r.rect.left + 24;
                i.y = r.rect.top + r.rect.height() / 2;
            }
        }
        s->queue_ui(i);
        return true;
    }
    // F5 also arrives here from a focused search field that declined it.
    if (ev.is("F5")) {
        s->refresh_folder();
        s->set_status("Syncing\u2026", state::StatusTone::info);
        return true;
    }
    return false;
}

}  // namespace

bool reference_key(Views& v, const KeyEvent& ev) {
    // Every key is kept while the reference is open; Up and Down scroll by 27 against the current
    // reference layout.
    if (ev.is("Escape")) v.reference.close();
    else if (ev.is("Down") || ev.is("Up")) {
        v.reference.scroll_by(ev.is("Down") ? 27 : -27, pane::shortcut_reference_layout(v.window, v.text_scale));
    }
    v.state->borrow_mut()->changed = true;
    return true;
}

bool purge_confirmation_key(Views& v, const KeyEvent& ev) {
    // Tab moves between the two buttons; Enter and Space press the focused one.
    const runtime::ui::FocusKeyResult r = v.dialog_focus.key(purge_confirmation_dialog(v), ev);
    auto s = v.state->borrow_mut();
    if (ev.is("Escape")) s->cancel_purge();
    else if (r.activate == "mail.bulk-purge:cancel") s->cancel_purge();
    else if (r.activate == "mail.bulk-purge:confirm") s->confirm_purge();
    // The next confirmation starts on its confirming button again.
    if (s->overlay.kind != state::Overlay::Kind::PurgeConfirmation) v.dialog_focus.clear();
    s->changed = true;
    return true;
}

bool context_menu_key(Views& v, const KeyEvent& ev) { return menu_key(v, ev, key_of(ev)); }

bool handle_key(Views& v, const KeyEvent& ev, runtime::ui::Clipboard* clipboard) {
    const std::string key = key_of(ev);
    // A focused search field takes the key first. When it declines, only F5 goes on, so no
    // shortcut fires while typing.
    if (v.list->search_focused()) {
        const runtime::ui::KeyResult r = v.list->search_key(ev, clipboard);
        v.state->borrow_mut()->changed = true;
        if (r.handled) return true;
        if (!ev.is("F5")) return false;
    }
    // Plain / or Command+F without Alt moves the focus into the search field.
    if ((key == "/" && plain(ev)) || (key == "f" && ev.mods.command() && !ev.mods.alt)) {
        v.list->focus_search();
        v.state->borrow_mut()->changed = true;
        return true;
    }
    return main_key(v, ev, key);
}

bool text_as_keys(std::string_view text, const std::function<bool(const KeyEvent&)>& key) {
    bool used = false;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) continue;  // no shortcut is outside ASCII
        KeyEvent ev;
        ev.key = c == ' ' ? "space" : std::string(1, c);
        // Upper-case letters carry Shift, so Shift+Delete-style checks see it, while key_of still
        // matches the lower-case shortcut.
        ev.mods.shift = c >= 'A' && c <= 'Z';
        // key() is called first so every character is sent even after one was used; the result is
        // true when any was.
        used = key(ev) || used;
    }
    return used;
}

bool handle_text(Views& v, std::string_view text, runtime::ui::Clipboard* clipboard) {
    // Empty text is unused and reaches neither the field nor the shortcuts.
    if (text.empty()) return false;
    if (v.list->search_focused()) {
        v.list->search_text(text);
        v.state->borrow_mut()->changed = true;
        return true;
    }
    return text_as_keys(text, [&](const KeyEvent& ev) { return handle_key(v, ev, clipboard); });
}

}  // namespace mail::app
