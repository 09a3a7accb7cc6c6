#include "pane/message_body_view.h"

#include <algorithm>

#include "runtime/ui/core/icon.h"
#include "runtime/ui/portal/open_link.h"
#include "runtime/ui/web/web_view.h"

namespace mail::pane {
namespace {

using runtime::ui::Color;
using runtime::ui::Point;
using runtime::ui::Rect;

constexpr double kNoticeTop = 8;
constexpr double kNoticeHeight = 28;
constexpr double kNoticeTextSize = 11.5;
// The web page starts below the notice, so the notice stays visible and
// clickable above the page (the page is a native child over the drawing).
constexpr double kPageTop = kNoticeTop + kNoticeHeight + 8;
// The least width and height of the part of the page left clear of what is
// drawn above it for the web view to show.
constexpr double kLeastPage = 48;
// The page's background, the one the message document sets.
constexpr Color kPage{1.0, 1.0, 1.0, 1.0};

}  // namespace

MessageBodyView::MessageBodyView() = default;
MessageBodyView::~MessageBodyView() = default;

Rect MessageBodyView::notice_bounds(const Rect& area, double text_width) {
    return Rect::from_xywh(area.left, area.top + kNoticeTop, 30 + text_width + 14, kNoticeHeight);
}

void MessageBodyView::ensure_view() {
    if (view_) return;
    view_ = std::make_unique<runtime::ui::WebView>(runtime::ui::make_web_engine());
    view_->with_test_id("mail_html_body");
    view_mode_ = RenderedMode::not_yet;
    state_.rich_available = false;
}

bool MessageBodyView::poll() {
    if (!view_) return false;
    bool changed = false;
    bool lost = false;
    for (const auto& event : view_->drain_events()) {
        changed = true;
        if (const auto* can = std::get_if<runtime::ui::web::CanDisplay>(&event)) {
            // An engine that could display and stopped (its web process
            // ended) is replaced, a few times in a row at most.
            if (!can->available && state_.rich_available && restarts_ < kMaxRestarts) lost = true;
        }
        state_.observe(event);
        if (std::holds_alternative<runtime::ui::web::LoadFinished>(event)) {
            loading_ = false;
            restarts_ = 0;
        } else if (std::holds_alternative<runtime::ui::web::LoadFailed>(event)) {
            loading_ = false;
        } else if (const auto* link = std::get_if<runtime::ui::web::LinkClicked>(&event)) {
            if (auto ok = check_message_link(link->url); !ok) {
                status_ = "Couldn’t open link: " + ok.error();
            } else if (auto opened = runtime::ui::link::try_os_open(link->url); !opened) {
                status_ = "Couldn’t open link: " + opened.error();
            }
        }
    }
    if (lost) {
        ++restarts_;
        view_.reset();
        view_mode_ = RenderedMode::not_yet;
        state_.reload();
        loading_ = false;
    }
    return changed;
}

void MessageBodyView::draw(runtime::ui::Canvas& canvas, const runtime::ui::TextRenderer& text,
                           const runtime::ui::Theme& theme, const Rect& area, const state::MessageId& message,
                           std::string_view html_body, std::string_view plain_body, Point pointer) {
    ensure_view();
    std::vector<runtime::ui::web::Command> commands = state_.frame(message, html_body);
    if (!commands.empty()) {
        if (view_mode_ != RenderedMode::not_yet && view_mode_ != state_.rendered_mode) {
            // A fresh engine for the other mode; it reports again whether it
            // can display.
            const bool available = state_.rich_available;
            view_.reset();
            ensure_view();
            state_.rich_available = available;
        }
        view_mode_ = state_.rendered_mode;
        for (auto& c : commands) view_->send(std::move(c));
        loading_ = true;
    }
    const bool notice = state_.notice_shown();
    if (state_.rich_available) {
        Rect page = area;
        if (notice) page.top = std::min(area.bottom, area.top + kPageTop);
        // The page is light, as the message's own colours expect; this shows
        // until the web content paints over it.
        canvas.fill_rect(page, kPage);
        // The web view shows above all drawing: it keeps out of what is
        // drawn above the reader (a panel, a menu, a sheet) and stays hidden
        // when too little of it is left.
        const Rect clear = canvas.uncovered(page);
        if (clear.width() >= kLeastPage && clear.height() >= kLeastPage) {
            view_->set_viewport(runtime::ui::WebViewport{clear.left, clear.top, clear.width(), clear.height(), 1.0});
        }
    } else {
        draw_safe_text(canvas, text, theme, area, plain_body, notice);
    }
    if (notice) draw_notice(canvas, text, theme, area, pointer);
    else notice_rect_ = Rect{};
}

void MessageBodyView::reset() {
    state_.reset();
    notice_rect_ = Rect{};
}

bool MessageBodyView::click(Point p) {
    if (notice_rect_.empty() || !notice_rect_.contains(p) || !notice_clickable(state_.notice())) return false;
    state_.toggle_remote();
    return true;
}

bool MessageBodyView::toggle_remote() {
    if (notice_rect_.empty() || !notice_clickable(state_.notice())) return false;
    state_.toggle_remote();
    return true;
}

std::optional<std::string> MessageBodyView::take_status() { return std::exchange(status_, std::nullopt); }

void MessageBodyView::draw_notice(runtime::ui::Canvas& canvas, const runtime::ui::TextRenderer& text,
                                  const runtime::ui::Theme& theme, const Rect& area, Point pointer) {
    const NoticeKind kind = state_.notice();
    const std::string_view label = notice_text(kind);
    const double width = text.measure(label, kNoticeTextSize).width;
    notice_rect_ = notice_bounds(area, width);
    const bool hover = notice_clickable(kind) && notice_rect_.contains(pointer);
    const Color fill = hover ? runtime::ui::Colors::lift(theme.raised, 0.08) : theme.raised;
    canvas.fill_rounded_rect(notice_rect_, 8, fill);
    canvas.stroke_rounded_rect(notice_rect_, 8, theme.hairline);
    const runtime::ui::IconId icon = kind == NoticeKind::remote_blocked  ? runtime::ui::IconId::image
                                     : kind == NoticeKind::remote_loaded ? runtime::ui::IconId::check
                                                                         : runtime::ui::IconId::information;
    const Color tint = kind == NoticeKind::safe_text ? theme.warning : theme.accent;
    runtime::ui::Icon::draw(canvas, icon, Rect::from_xywh(notice_rect_.left + 8, notice_rect_.top + 7, 14, 14), tint);
    const double line = text.line_height(kNoticeTextSize);
    text.draw_text(canvas, label, Point{notice_rect_.left + 30, notice_rect_.top + (kNoticeHeight - line) / 2},
                   kNoticeTextSize, theme.text);
}

void MessageBodyView::draw_safe_text(runtime::ui::Canvas& canvas, const runtime::ui::TextRenderer& text,
                                     const runtime::ui::Theme& theme, const Rect& area, std::string_view body,
                                     bool below_notice) {
    canvas.fill_rounded_rect(area, 6, theme.surface);
    canvas.stroke_rounded_rect(area, 6, theme.hairline);
    const double x = area.left + 18;
    const double wrap = std::max(area.width() - 36, 80.0);
    // The text starts below the notice, which would otherwise cover its
    // first lines.
    double y = area.top + (below_notice ? kPageTop : 0) + 10;
    canvas.save();
    canvas.push_clip(area);
    for (const std::string& line : safe_text_lines(body)) {
        if (area.bottom - y <= 24) break;
        if (line.find_first_not_of(" \t\r\f\v") == std::string::npos) {
            y += 9;
            continue;
        }
        const auto m = text.draw_text(canvas, line, Point{x, y}, 13.5, theme.text, wrap);
        y += std::max(m.height, 19.0) + 5;
    }
    canvas.restore();
}

}  // namespace mail::pane
