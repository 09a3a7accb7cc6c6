/*
 * Sizes and paints the keyboard-shortcut sheet and builds its accessible tree.
 * shortcut_reference_layout turns the window size and text scale into a ShortcutReferenceLayout.
 * draw and access both take that layout and the object's scroll offset, so each row sits at the
 * same rectangle in both. scroll_by keeps the offset within the layout's max_scroll, so the layout
 * is needed before scrolling, drawing or describing.
 */
#include "pane/shortcut_reference.h"

#include <algorithm>

#include "runtime/ui/core/widgets/basic.h"

namespace mail::pane {

using runtime::ui::a11y::AccessNode;
using runtime::ui::a11y::Role;
namespace weight = runtime::ui::weight;

ShortcutReferenceLayout shortcut_reference_layout(runtime::ui::Size window, double text_scale) {
    ShortcutReferenceLayout l;
    const double room = window.width - 48;
    // 48 is kept as margin. In an 800 wide window at text scale 1, 752 ≥ 620 gives the wide form;
    // at scale 1.25 the bar is 775, so the form is narrow.
    l.wide = room >= 620 * text_scale;
    l.row_height = l.wide ? 27 : 43;
    const double height = l.wide ? 338 : 548;
    l.sheet = runtime::ui::ModalFrame::layout(window, {700, height}).frame;
    l.rows_top = l.sheet.top + 92;
    const double rows_h = l.row_height * static_cast<double>(kShortcutRows.size());
    // Row space runs from rows_top to 16 above the sheet's bottom. If the frame keeps the full 338
    // wide height, that is 338 − 92 − 16 = 230 against 15 × 27 = 405 of rows, so max_scroll is
    // 175. It is never negative, which keeps std::clamp's bounds in order.
    l.max_scroll = std::max(0.0, rows_h - (l.sheet.bottom - 16 - l.rows_top));
    return l;
}

bool ShortcutReference::scroll_by(double dy, const ShortcutReferenceLayout& layout) {
    const double next = std::clamp(scroll_ + dy, 0.0, layout.max_scroll);
    // Returns false at either end, e.g. scrolling up at offset 0, so the caller can tell nothing
    // moved.
    if (next == scroll_) return false;
    scroll_ = next;
    return true;
}

void ShortcutReference::draw(runtime::ui::Canvas& c, const PaneEnv& env, runtime::ui::Size window,
                             const ShortcutReferenceLayout& l) const {
    const runtime::ui::Theme& t = env.theme;
    const auto& text = env.text;
    runtime::ui::ModalFrame::paint_backdrop(c, t, window, 0.6);
    runtime::ui::ModalFrame::paint_frame(c, t, l.sheet);
    const double left = l.sheet.left + 28;
    const double right = l.sheet.right - 28;
    c.push_clip(l.sheet);
    text.draw_text_weighted(c, l.wide ? "Keyboard shortcuts" : "Shortcuts", {left, l.sheet.top + 24}, 20,
                            weight::bold, t.text);
    text.draw_text(c,
                   l.wide ? "Opening marks mail read. Preview is explicitly read-state neutral."
                          : "Mail\u2019s shortcuts use the same actions as buttons and menus.",
                   {left, l.sheet.top + 56}, 12.5, t.text_muted, right - left);
    // The inner clip starts 4 above the first row, so rows scrolled upward vanish before they
    // reach the subtitle. access uses the same rectangle, and both clips are popped in reverse
    // order at the end.
    c.push_clip({l.sheet.left, l.rows_top - 4, l.sheet.right, l.sheet.bottom - 12});
    double y = l.rows_top - scroll_;
    for (const ShortcutRow& row : kShortcutRows) {
        // The key cap's width is the key text plus 8 of padding on each side.
        const double kw = text.measure(row.keys, 11).width + 16;
        // Wide rows put the action at the left and the key cap right-aligned on one 27 high line.
        // Narrow rows put the action on top and the cap beneath it, left-aligned, within 43.
        if (l.wide) {
            const runtime::ui::Rect cap{right - kw, y + 3, right, y + 23};
            c.fill_rounded_rect(cap, 5, t.raised);
            text.draw_text(c, row.keys, {cap.left + 8, cap.top + 3}, 11, t.text);
            text.draw_text(c, row.action, {left, y + 5}, 12, t.text);
        } else {
            text.draw_text(c, row.action, {left, y + 2}, 12, t.text, right - left);
            const runtime::ui::Rect cap{left, y + 20, left + kw, y + 39};
            c.fill_rounded_rect(cap, 5, t.raised);
            text.draw_text(c, row.keys, {cap.left + 8, cap.top + 2}, 11, t.text);
        }
        y += l.row_height;
    }
    c.pop_clip();
    c.pop_clip();
}

AccessNode ShortcutReference::access(const ShortcutReferenceLayout& l) const {
    AccessNode dialog = AccessNode(Role::dialog, "Mail keyboard shortcuts")
                            .with_description("Shortcut reference. Open marks the selected message read; Preview "
                                              "keeps its unread state.")
                            .with_bounds(bounds_of(l.sheet));
    // Every row, read where it shows as far as it shows; a row scrolled out
    // of the sheet has no place on screen.
    const runtime::ui::Rect rows{l.sheet.left, l.rows_top - 4, l.sheet.right, l.sheet.bottom - 12};
    double y = l.rows_top - scroll_;
    for (const ShortcutRow& row : kShortcutRows) {
        const runtime::ui::Rect shown =
            runtime::ui::Rect{l.sheet.left + 28, y, l.sheet.right - 28, y + l.row_height}.intersect(rows);
        y += l.row_height;
        AccessNode node(Role::text, std::string(row.action) + ": " + std::string(row.keys));
        if (shown.width() > 0 && shown.height() > 0) node = std::move(node).with_bounds(bounds_of(shown));
        dialog.children.push_back(std::move(node));
    }
    return dialog;
}

}  // namespace mail::pane
