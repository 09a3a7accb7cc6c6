/*
 * Picks the status toast's text and tone, and places, paints and describes the Undo button beside
 * it. undo_button_rect lays out the toast with the text toast_text returns, so the button lines up
 * with the toast as drawn. draw_undo_button and undo_button_access both take the rectangle it
 * yields.
 */
#include "pane/undo_button.h"

#include <algorithm>
#include <cmath>

#include "runtime/ui/core/widgets/basic.h"

namespace mail::pane {

namespace {

constexpr std::string_view kLabel = "Undo";
constexpr double kLabelSize = 12.5;
constexpr double kHeight = 30;

}  // namespace

std::string_view toast_text(const state::MailState& s) {
    // An undo record with empty text falls back to the status line.
    return s.undo && !s.undo->text.empty() ? std::string_view(s.undo->text) : std::string_view(s.status);
}

state::StatusTone toast_tone(const state::MailState& s) {
    return s.undo && !s.undo->text.empty() ? state::StatusTone::success : s.status_tone;
}

std::optional<Rect> undo_button_rect(const PaneEnv& env, runtime::ui::Size window, const state::MailState& s) {
    // Needs an undo record and some toast text. If the undo text is empty, the button sits beside
    // a non-empty status instead.
    if (!s.undo || toast_text(s).empty()) return std::nullopt;
    const Rect toast = runtime::ui::toast::layout(env.text, window, toast_text(s));
    const double w = std::ceil(env.text.measure(kLabel, kLabelSize).width) + 28;
    // Example: a label 27.3 wide gives w = 56. In a 1000 wide window, a toast ending at 900 puts
    // the button at 908, while one ending at 950 holds it at 928; the result never goes below 0.
    const double left = std::max(0.0, std::min(toast.right + 8, window.width - 16 - w));
    const double top = (toast.top + toast.bottom) / 2 - kHeight / 2;
    return Rect::from_xywh(left, top, w, kHeight);
}

void draw_undo_button(runtime::ui::Canvas& c, const PaneEnv& env, const Rect& button) {
    runtime::ui::Button::draw(c, env.text, env.theme, button, kLabel, runtime::ui::ButtonKind::secondary, {},
                              std::nullopt, kLabelSize);
}

runtime::ui::a11y::AccessNode undo_button_access(const Rect& button) {
    using runtime::ui::a11y::AccessNode;
    using runtime::ui::a11y::Role;
    return AccessNode(Role::button, std::string(kLabel))
        .with_identifier("mail.toast:undo")
        .with_description("Undo the last change (Ctrl+Z)")
        .with_bounds(bounds_of(button));
}

}  // namespace mail::pane
