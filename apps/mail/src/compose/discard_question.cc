/*
 * Lays out, draws and answers the discard question. One layout from the window size gives the box
 * and both button rectangles, and drawing, presses and the accessible dialog all read it, so it
 * has to be rebuilt whenever the window size changes. Keys only flip the focus flag in
 * DiscardQuestion, which drawing and the accessible tree then mark.
 */
#include "compose/discard_question.h"

#include <algorithm>
#include <string>

#include "runtime/ui/core/widgets/basic.h"

namespace mail::compose {

namespace ui = runtime::ui;
namespace a11y = runtime::ui::a11y;

namespace {

a11y::Bounds bounds_of(const ui::Rect& r) { return a11y::Bounds{r.left, r.top, r.width(), r.height()}; }

}  // namespace

DiscardQuestionLayout discard_question_layout(ui::Size window) {
    // The outer max keeps width and height from going negative in windows under 40 px; a 300 px
    // wide window gives w = 260 and a box starting at x = 20.
    const double w = std::max(std::min(window.width - 40, 400.0), 0.0);
    const double h = std::max(std::min(window.height - 40, 132.0), 0.0);
    DiscardQuestionLayout l;
    l.box = ui::Rect::from_xywh((window.width - w) / 2, (window.height - h) / 2, w, h);
    // Both buttons hang off the box's bottom-right corner: Keep editing is 118 wide, Discard 90
    // wide, both 34 tall, with a 10 px gap between them.
    l.keep = {l.box.right - 242, l.box.bottom - 52, l.box.right - 124, l.box.bottom - 18};
    l.discard = {l.box.right - 114, l.box.bottom - 52, l.box.right - 24, l.box.bottom - 18};
    return l;
}

void draw_discard_question(ui::Canvas& c, const ui::TextRenderer& text, const ui::Theme& t, ui::Size window,
                           const DiscardQuestionLayout& l, const DiscardQuestion& q) {
    ui::ModalFrame::paint_backdrop(c, t, window, 0.6);
    const ui::Rect& box = l.box;
    ui::ModalFrame::paint_frame(c, t, box);
    ui::Icon::draw(c, ui::IconId::warning, ui::Rect::from_xywh(box.left + 24, box.top + 24, 24, 24), t.danger);
    text.draw_text_weighted(c, kDiscardQuestionTitle, {box.left + 58, box.top + 22}, 20, ui::weight::bold, t.text);
    ui::Button::draw(c, text, t, l.keep, "Keep editing", ui::ButtonKind::secondary, {}, std::nullopt, 12.5);
    ui::Button::draw(c, text, t, l.discard, "Discard", ui::ButtonKind::destructive, {}, std::nullopt, 12.5);
    // The accent ring is drawn 3 px outside whichever button holds the focus.
    const ui::Rect& focused = q.discard_focused ? l.discard : l.keep;
    c.stroke_rounded_rect(ui::Rect{focused.left - 3, focused.top - 3, focused.right + 3, focused.bottom + 3}, 10,
                          t.accent, 2);
}

DiscardAnswer discard_question_key(DiscardQuestion& q, const ui::KeyEvent& ev) {
    if (ev.is("Escape")) return DiscardAnswer::keep_editing;
    if (ev.is("Return") || ev.is("KP_Enter") || ev.is("space"))
        return q.discard_focused ? DiscardAnswer::discard : DiscardAnswer::keep_editing;
    // With only two buttons, every one of these keys simply toggles the focus; any other key
    // leaves it alone and gets none.
    if (ev.is("Tab") || ev.is("ISO_Left_Tab") || ev.is("Left") || ev.is("Right"))
        q.discard_focused = !q.discard_focused;
    return DiscardAnswer::none;
}

DiscardAnswer discard_question_press(const DiscardQuestionLayout& l, ui::Point p) {
    // A press inside the box but on neither button answers none, so the question stays open.
    if (l.discard.contains(p)) return DiscardAnswer::discard;
    if (l.keep.contains(p) || !l.box.contains(p)) return DiscardAnswer::keep_editing;
    return DiscardAnswer::none;
}

DiscardAnswer discard_question_control(std::string_view name, const ui::ControlAction& action) {
    // Only activation answers; any other verb or name gives none.
    if (action.verb != ui::ControlVerb::activate) return DiscardAnswer::none;
    if (name == "keep") return DiscardAnswer::keep_editing;
    if (name == "discard") return DiscardAnswer::discard;
    return DiscardAnswer::none;
}

a11y::AccessNode discard_question_access(const DiscardQuestionLayout& l, const DiscardQuestion& q) {
    // The identifiers end in the same "keep" and "discard" names that discard_question_control
    // accepts.
    const std::string prefix(kDiscardControlPrefix);
    return a11y::AccessNode(a11y::Role::dialog, std::string(kDiscardQuestionTitle))
        .with_bounds(bounds_of(l.box))
        .with_child(a11y::AccessNode(a11y::Role::button, "Keep editing")
                        .with_identifier(prefix + "keep")
                        .with_bounds(bounds_of(l.keep))
                        .with_focused(!q.discard_focused))
        .with_child(a11y::AccessNode(a11y::Role::button, "Discard")
                        .with_identifier(prefix + "discard")
                        .with_bounds(bounds_of(l.discard))
                        .with_focused(q.discard_focused));
}

}  // namespace mail::compose
