/*
 * Lays out, paints and describes for accessibility the dialog that asks before trashed messages
 * are permanently deleted. purge_confirmation_layout computes every rectangle once. The painting
 * and accessibility functions take that layout unchanged, so the drawn buttons and their
 * accessible bounds always coincide. The message count passed in only changes the wording.
 */
#include "pane/purge_confirmation.h"

#include <algorithm>

#include "runtime/ui/core/widgets/basic.h"

namespace mail::pane {

using runtime::ui::Icon;
using runtime::ui::IconId;
using runtime::ui::a11y::AccessNode;
using runtime::ui::a11y::Role;
namespace weight = runtime::ui::weight;

namespace {

// Singular only for exactly one; zero reads "0 trashed messages".
std::string trashed(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " trashed message" : " trashed messages");
}

}  // namespace

PurgeConfirmationLayout purge_confirmation_layout(runtime::ui::Size window) {
    // The box leaves 20 on each side up to 420 wide and never goes negative. A 300-wide window
    // gives 260, a 1000-wide one 420, and a 30-wide one 0.
    const double w = std::max(std::min(window.width - 40, 420.0), 0.0);
    const double h = std::max(std::min(window.height - 40, 206.0), 0.0);
    PurgeConfirmationLayout l;
    // Centred: in a 1000×800 window the 420×206 box starts at (290, 297).
    l.box = Rect::from_xywh((window.width - w) / 2, (window.height - h) / 2, w, h);
    // Both buttons hang from the box's bottom-right corner, 34 high and 18 above the bottom edge.
    // Cancel is 86 wide and sits 10 left of the 142-wide confirm button, which ends 24 from the
    // right edge.
    l.cancel = {l.box.right - 262, l.box.bottom - 52, l.box.right - 176, l.box.bottom - 18};
    l.confirm = {l.box.right - 166, l.box.bottom - 52, l.box.right - 24, l.box.bottom - 18};
    return l;
}

void draw_purge_confirmation(runtime::ui::Canvas& c, const PaneEnv& env, runtime::ui::Size window,
                             const PurgeConfirmationLayout& l, std::size_t n) {
    const runtime::ui::Theme& t = env.theme;
    const auto& text = env.text;
    // The backdrop is painted first, so the frame, icon, text and buttons sit above the dimmed
    // window.
    runtime::ui::ModalFrame::paint_backdrop(c, t, window, 0.6);
    const Rect& box = l.box;
    runtime::ui::ModalFrame::paint_frame(c, t, box);
    Icon::draw(c, IconId::warning, Rect::from_xywh(box.left + 24, box.top + 24, 24, 24), t.danger);
    text.draw_text_weighted(c, "Delete permanently?", {box.left + 58, box.top + 22}, 20, weight::bold, t.text);
    // Text wraps at the box width less 48, matching its 24-pixel left margin on both sides.
    text.draw_text(c, trashed(n) + " will be removed from this mailbox.", {box.left + 24, box.top + 66}, 13, t.text,
                   box.width() - 48);
    text.draw_text(c, "This cannot be undone or recovered from the server.", {box.left + 24, box.top + 90}, 13,
                   t.text_muted, box.width() - 48);
    runtime::ui::Button::draw(c, text, t, l.cancel, "Cancel", runtime::ui::ButtonKind::secondary, {}, std::nullopt,
                              12.5);
    runtime::ui::Button::draw(c, text, t, l.confirm, "Delete permanently", runtime::ui::ButtonKind::destructive, {},
                              std::nullopt, 12.5);
}

AccessNode purge_confirmation_access(const PurgeConfirmationLayout& l, std::size_t n) {
    // Cancel and confirm get fixed identifiers and bounds from the same layout used for painting,
    // so automation presses land on the drawn buttons.
    return AccessNode(Role::dialog, "Delete permanently?")
        .with_description(trashed(n) + " will be removed from this mailbox and cannot be recovered from the server.")
        .with_bounds(bounds_of(l.box))
        .with_child(AccessNode(Role::button, "Cancel")
                        .with_identifier("mail.bulk-purge:cancel")
                        .with_bounds(bounds_of(l.cancel)))
        .with_child(AccessNode(Role::button, "Delete permanently")
                        .with_identifier("mail.bulk-purge:confirm")
                        .with_bounds(bounds_of(l.confirm)));
}

}  // namespace mail::pane
