/*
 * Draws the error window for a message file that could not be read, and closes it on any of four
 * routes: Escape, Return or keypad Enter, a click inside the Close button, or an accessibility
 * activate on the button's identifier. The Close button's rectangle comes from close_button, which
 * draw, pointer_down and access_tree each recompute from the current window size, so after a
 * resize the drawn button, its hit area and its reported bounds agree. Nothing in the class
 * changes after construction.
 */
#include "app/message_file_error.h"

#include <filesystem>

#include "runtime/ui/core/widgets/basic.h"

namespace mail::app {
namespace {

using runtime::ui::Point;
using runtime::ui::Rect;
using runtime::ui::Size;

constexpr std::string_view kClose = "Close";
// The identifier access_tree gives the Close button; invoke_control acts only on this exact id.
constexpr std::string_view kCloseId = "mail.file-error:close";
constexpr double kMargin = 24;

}  // namespace

MessageFileErrorApp::MessageFileErrorApp(const std::string& file, std::string reason)
    : heading_("Couldn\u2019t open " + std::filesystem::path(file).filename().string()), reason_(std::move(reason)) {}

Rect MessageFileErrorApp::close_button(Size window) const {
    // The button is as wide as its label at size 13 plus 32, and 34 tall, placed kMargin from the
    // bottom-right corner: in a 440 by 180 window with a label 40 wide it spans x 344 to 416 and y
    // 122 to 156.
    const double w = text_.measure(kClose, 13).width + 32;
    return Rect::from_xywh(window.width - kMargin - w, window.height - kMargin - 34, w, 34);
}

void MessageFileErrorApp::draw(runtime::ui::Canvas& canvas, runtime::ui::Context& ctx) {
    const Size size = ctx.window_size();
    canvas.fill_rect(Rect::from_size(size), theme_.background);
    // Text wraps to the window width less both margins, but never to less than 80, so a very
    // narrow window still lays the text out.
    const double width = std::max(size.width - 2 * kMargin, 80.0);
    // The reason goes 12 below the wrapped heading's measured height, so a heading that wraps to
    // two lines pushes it down.
    const double h = text_.draw_text_weighted(canvas, heading_, Point{kMargin, kMargin}, 17,
                                              runtime::ui::weight::bold, theme_.text, width)
                         .height;
    text_.draw_text(canvas, reason_, Point{kMargin, kMargin + h + 12}, 13, theme_.text_muted, width);
    runtime::ui::Button::draw(canvas, text_, theme_, close_button(size), kClose, runtime::ui::ButtonKind::primary);
}

bool MessageFileErrorApp::key_pressed(runtime::ui::Context& ctx, const runtime::ui::KeyEvent& ev) {
    // Any other key returns false, unhandled.
    if (!ev.is("Escape") && !ev.is("Return") && !ev.is("KP_Enter")) return false;
    ctx.quit();
    return true;
}

void MessageFileErrorApp::pointer_down(runtime::ui::Context& ctx, const runtime::ui::PointerEvent& ev) {
    if (close_button(ctx.window_size()).contains(ev.pos)) ctx.quit();
}

bool MessageFileErrorApp::invoke_control(runtime::ui::Context& ctx, std::string_view id,
                                         const runtime::ui::ControlAction& action) {
    // Anything other than activate on the Close identifier returns false.
    if (id != kCloseId || action.verb != runtime::ui::ControlVerb::activate) return false;
    ctx.quit();
    return true;
}

std::optional<runtime::ui::a11y::AccessNode> MessageFileErrorApp::access_tree(runtime::ui::Context& ctx) {
    using runtime::ui::a11y::AccessNode;
    using runtime::ui::a11y::Role;
    const Size size = ctx.window_size();
    const Rect close = close_button(size);
    // The text child's bounds are fixed offsets (30 below the top margin, 40 tall), not the
    // measured layout draw uses; the Close button is always reported as focused.
    return AccessNode(Role::dialog, heading_)
        .with_description(reason_)
        .with_bounds({0, 0, size.width, size.height})
        .with_child(AccessNode(Role::text, reason_).with_bounds({kMargin, kMargin + 30, size.width - 2 * kMargin, 40}))
        .with_child(AccessNode(Role::button, std::string(kClose))
                        .with_identifier(std::string(kCloseId))
                        .with_bounds({close.left, close.top, close.width(), close.height()})
                        .with_focused());
}

}  // namespace mail::app
