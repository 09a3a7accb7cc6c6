// The body area of the reading pane for a message with an HTML body: a web
// view placed exactly over the area the pane reserves (it follows scrolling,
// resizing and the narrow layout because the pane hands the area every
// frame) on a light page, the remote-content notice at its top when the
// message has remote content, and the safe text version when the web view
// cannot display (always under its notice). The web view shows only on the
// part of the page that nothing drawn later covers (Canvas::covered), and
// not at all when little of it is left. An engine whose web process ended
// is replaced and the message loaded again.
//
// The owner calls, on the window thread:
//   poll()    every update turn: takes the engine's events (it can display,
//             a load finished, a link was activated); true when a redraw is due;
//   draw()    in every frame that has a body area for the message;
//   reset()   in every frame that has none (the next one starts blocked);
//   click()   for a pointer press, before its own regions;
//   take_status() for a status-line text (a link that was refused or could
//             not be opened).
//
// The web view is created on first use with the engine the window installed
// (none off-screen: then the safe text version is drawn) and is named
// "mail_html_body". Whenever the remote mode of the loaded document changes,
// the view is rebuilt with a fresh engine: a web process remembers the
// outcome of a blocked image for its URL, so the same view would keep the
// images away after the user allowed them (and could show images it fetched
// earlier after they are blocked again).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "pane/message_render.h"
#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/geometry.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"
#include "state/message_id.h"

namespace runtime::ui {
class WebView;
}

namespace mail::pane {

class MessageBodyView {
public:
    MessageBodyView();
    ~MessageBodyView();
    MessageBodyView(const MessageBodyView&) = delete;
    MessageBodyView& operator=(const MessageBodyView&) = delete;

    bool poll();

    // Draws the body of `message` (its HTML body, and its plain-text body for
    // the safe text version) over `area`, in window coordinates.
    void draw(runtime::ui::Canvas& canvas, const runtime::ui::TextRenderer& text, const runtime::ui::Theme& theme,
              const runtime::ui::Rect& area, const state::MessageId& message, std::string_view html_body,
              std::string_view plain_body, runtime::ui::Point pointer);

    void reset();

    // True when the press hit the notice and flipped remote content.
    bool click(runtime::ui::Point p);
    // The notice's own action (its control): flips remote content when the
    // notice is shown and clickable; true when it did.
    bool toggle_remote();

    std::optional<std::string> take_status();

    // Shows `message` with remote images from the start (no blocked load first).
    void allow_remote(const state::MessageId& message) { state_.allow_remote_for(message); }

    // A document is loading (the owner may poll more often meanwhile).
    bool loading() const { return loading_; }

    const RenderState& state() const { return state_; }
    // The notice as drawn last (empty before the first draw).
    const runtime::ui::Rect& notice_rect() const { return notice_rect_; }
    // The web view in use (null before the first draw).
    runtime::ui::WebView* web_view() { return view_.get(); }

    // Notice geometry: 8 px below the area's top, 28 px high, 30 px + text
    // width + 14 px wide.
    static runtime::ui::Rect notice_bounds(const runtime::ui::Rect& area, double text_width);

private:
    void ensure_view();
    void draw_notice(runtime::ui::Canvas& canvas, const runtime::ui::TextRenderer& text,
                     const runtime::ui::Theme& theme, const runtime::ui::Rect& area, runtime::ui::Point pointer);
    void draw_safe_text(runtime::ui::Canvas& canvas, const runtime::ui::TextRenderer& text,
                        const runtime::ui::Theme& theme, const runtime::ui::Rect& area, std::string_view body,
                        bool below_notice);

    RenderState state_;
    std::unique_ptr<runtime::ui::WebView> view_;
    RenderedMode view_mode_ = RenderedMode::not_yet;  // the mode of the documents this view has loaded
    runtime::ui::Rect notice_rect_{};
    bool loading_ = false;
    static constexpr int kMaxRestarts = 2;
    int restarts_ = 0;  // engines replaced since the last finished load
    std::optional<std::string> status_;
};

}  // namespace mail::pane
