/*
 * Shows one message read from a file in a window of its own. draw_at lays the header out top-down
 * on a running y (subject, sender and date, address, recipients, attachments, a hairline), then
 * draws the body through body_ when the message has HTML and there is room, or as plain text lines
 * otherwise, with an optional status line at the foot. poll collects body_'s changes and its
 * latest status text, and update asks for a redraw when anything changed. A pointer press goes to
 * body_'s click handling, Escape quits, and access_tree exposes the same content.
 */
#include "app/message_file_app.h"

#include <algorithm>

#include "draw/format.h"
#include "lib/text/byte_count.h"
#include "pane/message_render.h"
#include "runtime/ui/core/canvas.h"

namespace mail::app {
namespace {

using runtime::ui::Point;
using runtime::ui::Rect;
namespace weight = runtime::ui::weight;

// Margin on both sides; draw_at keeps the right edge at least 80 past the left, so a 100-wide
// window still gets right = max(104, 76) = 104 and a width of 80.
constexpr double kMargin = 24;

std::string display_name(const state::MailAddress& a) { return a.name.empty() ? a.address : a.name; }

// Joins the To entries with ", " placed only between them; an empty To list gives an empty string.
std::string recipients(const state::MailMessage& m) {
    std::string out;
    for (const auto& a : m.to) out += (out.empty() ? "" : ", ") + display_name(a);
    return out;
}

// Entries are set three spaces apart, with two spaces between each name and its size.
std::string attachment_line(const state::MailMessage& m) {
    std::string out;
    for (const auto& a : m.attachments)
        out += (out.empty() ? "" : "   ") + a.filename + "  " + lib::text::format_bytes(a.size);
    return out;
}

}  // namespace

// With remote_allowed, remote content for this message's id is allowed from the start.
MessageFileApp::MessageFileApp(state::MailMessage message, bool remote_allowed) : message_(std::move(message)) {
    if (remote_allowed) body_.allow_remote(message_.id);
}

// True when body_ reports a change or hands over a new status, which replaces the previous one.
bool MessageFileApp::poll() {
    bool changed = body_.poll();
    if (auto status = body_.take_status()) {
        status_ = *status;
        changed = true;
    }
    return changed;
}

void MessageFileApp::update(runtime::ui::Context& ctx) {
    if (poll()) ctx.request_redraw();
}

void MessageFileApp::draw(runtime::ui::Canvas& canvas, runtime::ui::Context& ctx) {
    text_.set_text_scale(ctx.text_scale());
    draw_at(canvas, ctx.window_size());
}

void MessageFileApp::draw_at(runtime::ui::Canvas& canvas, runtime::ui::Size size) {
    const Rect all = Rect::from_size(size);
    canvas.fill_rect(all, theme_.surface);
    const double left = kMargin, right = std::max(left + 80, size.width - kMargin);
    const double width = right - left;

    double y = 20;
    const std::string subject = message_.subject.empty() ? std::string(state::kNoSubject) : message_.subject;
    y += text_.draw_text_styled(canvas, subject, Point{left, y},
                                runtime::ui::TextStyle{.size = 20, .weight = weight::bold, .color = theme_.text,
                                                       .wrap_width = width, .max_width = width, .max_lines = 2})
             .height;
    y += 10;
    // The sender is elided to width − 220, leaving room on the same row for the date drawn
    // right-aligned at right − its measured width.
    text_.draw_text_weighted(canvas, text_.elide_to_width(display_name(message_.from), width - 220, 13.5, weight::semibold),
                             Point{left, y}, 13.5, weight::semibold, theme_.text);
    const std::string date = draw::long_date_time(message_.date);
    const double date_w = text_.measure(date, 11.5).width;
    text_.draw_text(canvas, date, Point{right - date_w, y + 2}, 11.5, theme_.text_muted);
    y += 20;
    text_.draw_text(canvas, text_.elide_to_width(message_.from.address, width, 11.5), Point{left, y}, 11.5,
                    theme_.text_muted);
    y += 18;
    if (!message_.to.empty()) {
        text_.draw_text(canvas, text_.elide_to_width("to " + recipients(message_), width, 11.5), Point{left, y}, 11.5,
                        theme_.text_muted);
        y += 18;
    }
    if (!message_.attachments.empty()) {
        const std::size_t n = message_.attachments.size();
        // Singular only for one: "1 attachment: " but "3 attachments: ".
        const std::string label = std::to_string(n) + " attachment" + (n == 1 ? "" : "s") + ": ";
        text_.draw_text(canvas, text_.elide_to_width(label + attachment_line(message_), width, 11.5), Point{left, y},
                        11.5, theme_.text_muted);
        y += 18;
    }
    y += 8;
    canvas.line(Point{left, y}, Point{right, y}, theme_.hairline);
    y += 12;

    // The foot keeps 16 px free, or 40 while a status shows, so the status drawn at height − 30 is
    // not painted over.
    const double bottom = size.height - (status_.empty() ? 16 : 40);
    // HTML goes to body_ only with more than 60 px of height; otherwise the plain body is shown
    // and body_ is reset with an empty body_area_.
    if (message_.html_body && bottom - y > 60) {
        body_area_ = Rect{left, y, right, bottom};
        body_.draw(canvas, text_, theme_, body_area_, message_.id, *message_.html_body, message_.body, pointer_);
    } else {
        body_area_ = Rect{};
        body_.reset();
        canvas.save();
        // The clip stops at bottom because the loop tests y only before drawing, so the last line
        // may start just above bottom and run past it.
        canvas.push_clip(Rect{0, y, size.width, bottom});
        for (const std::string& line : pane::safe_text_lines(message_.body)) {
            if (y > bottom) break;
            // A blank or whitespace-only line adds an 8 px gap instead of a drawn line.
            if (line.find_first_not_of(" \t\r\f\v") == std::string::npos) {
                y += 8;
                continue;
            }
            const auto color = !line.empty() && line.front() == '>' ? theme_.text_muted : theme_.text;
            // Each line advances by its drawn height, at least 18, plus 2 of spacing; lines
            // starting with '>' are muted.
            y += std::max(text_.draw_text(canvas, line, Point{left, y}, 13, color, width).height, 18.0) + 2;
        }
        canvas.restore();
    }
    if (!status_.empty()) {
        text_.draw_text(canvas, text_.elide_to_width(status_, width, 11.5), Point{left, size.height - 30}, 11.5,
                        theme_.text_muted);
    }
}

void MessageFileApp::pointer_down(runtime::ui::Context& ctx, const runtime::ui::PointerEvent& ev) {
    if (body_.click(ev.pos)) ctx.request_redraw();
}

bool MessageFileApp::key_pressed(runtime::ui::Context& ctx, const runtime::ui::KeyEvent& ev) {
    if (!ev.is("Escape")) return false;
    ctx.quit();
    return true;
}

void MessageFileApp::pointer_move(runtime::ui::Context& ctx, const runtime::ui::PointerEvent& ev) {
    // A redraw is asked for only when the pointer crosses the notice's edge, into it or out of it.
    const bool was = body_.notice_rect().contains(pointer_);
    pointer_ = ev.pos;
    if (was != body_.notice_rect().contains(pointer_)) ctx.request_redraw();
}

std::optional<runtime::ui::a11y::AccessNode> MessageFileApp::access_tree(runtime::ui::Context& ctx) {
    using runtime::ui::a11y::AccessNode;
    using runtime::ui::a11y::Role;
    const auto size = ctx.window_size();
    AccessNode doc = AccessNode(Role::document, "Reading: " + message_.subject)
                         .with_description("Message file from " + display_name(message_.from))
                         .with_bounds({0, 0, size.width, size.height});
    // The notice becomes a button only for an HTML body whose notice has an area, and it is
    // disabled while the notice cannot be clicked.
    if (message_.html_body && !body_.notice_rect().empty()) {
        const Rect r = body_.notice_rect();
        doc = std::move(doc).with_child(
            AccessNode(Role::button, std::string(pane::notice_text(body_.state().notice())))
                .with_description("Load or block remote images")
                .with_bounds({r.left, r.top, r.width(), r.height()})
                .with_disabled(!pane::notice_clickable(body_.state().notice())));
    }
    if (!status_.empty()) doc = std::move(doc).with_child(AccessNode(Role::status, status_));
    return AccessNode(Role::window, "Mail").with_child(std::move(doc));
}

}  // namespace mail::app
