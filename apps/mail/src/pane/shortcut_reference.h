// The keyboard-shortcut reference: a modal sheet (at most 700 wide) listing
// what each key does. Wide form (at least 620 × text scale of room): 338
// high, "Keyboard shortcuts", rows 27 high; narrow form: 548 high,
// "Shortcuts", rows 43 high. The sheet scrolls when its rows do not fit.
#pragma once

#include <array>
#include <string_view>

#include "pane/pane_base.h"

namespace mail::pane {

struct ShortcutRow {
    std::string_view action;
    std::string_view keys;
};

inline constexpr std::array<ShortcutRow, 15> kShortcutRows = {{
    {"Open selected message (marks it read)", "Enter"},
    {"Preview selected message (keeps unread)", "P"},
    {"Browse selected message", "\u2191 / \u2193"},
    {"Search mail", "/ or Cmd/Ctrl-F"},
    {"Compose", "C"},
    {"Reply / star / archive", "R / S / E"},
    {"Mark unread / move to Trash", "U / Delete"},
    {"Select messages / select all", "X / Cmd/Ctrl-A"},
    {"Permanently delete selected Trash", "Shift-Delete"},
    {"Refresh current folder", "F5"},
    {"Print open message", "Cmd/Ctrl-P"},
    {"Next control / next pane", "Tab / F6"},
    {"Send message (in the composer)", "Cmd/Ctrl-Enter"},
    {"Save draft (in the composer)", "Cmd/Ctrl-S"},
    {"Close this reference", "Esc"},
}};

struct ShortcutReferenceLayout {
    Rect sheet;
    bool wide = true;
    double row_height = 27;
    double rows_top = 0;  // first row, before scrolling
    double max_scroll = 0;
};

ShortcutReferenceLayout shortcut_reference_layout(runtime::ui::Size window, double text_scale);

class ShortcutReference {
public:
    bool is_open() const { return open_; }
    // Opening resets the scroll position.
    void open() {
        open_ = true;
        scroll_ = 0;
    }
    void close() { open_ = false; }
    // Scrolls by `dy`, kept within the rows; true when it moved.
    bool scroll_by(double dy, const ShortcutReferenceLayout& layout);
    double scroll() const { return scroll_; }

    void draw(runtime::ui::Canvas& c, const PaneEnv& env, runtime::ui::Size window,
              const ShortcutReferenceLayout& layout) const;
    // The dialog "Mail keyboard shortcuts" with one text node per row.
    runtime::ui::a11y::AccessNode access(const ShortcutReferenceLayout& layout) const;

private:
    bool open_ = false;
    double scroll_ = 0;
};

}  // namespace mail::pane
