// A window that shows one message read from a file, read-only: its subject,
// sender, recipients, date and attachments, and its body, with the reading
// pane's rendering and remote-content policy for an HTML body (remote images
// blocked until the user clicks the notice). It has no mailbox, no accounts
// and no engine: nothing the user keeps is read or written.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pane/message_body_view.h"
#include "runtime/ui/core/app.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"
#include "state/mail.h"

namespace mail::app {

class MessageFileApp : public runtime::ui::App {
public:
    // `remote_allowed`: remote images load from the start.
    MessageFileApp(state::MailMessage message, bool remote_allowed);

    void update(runtime::ui::Context& ctx) override;
    void draw(runtime::ui::Canvas& canvas, runtime::ui::Context& ctx) override;
    void pointer_down(runtime::ui::Context& ctx, const runtime::ui::PointerEvent& ev) override;
    void pointer_move(runtime::ui::Context& ctx, const runtime::ui::PointerEvent& ev) override;
    // Escape closes the window.
    bool key_pressed(runtime::ui::Context& ctx, const runtime::ui::KeyEvent& ev) override;
    bool wants_fast_ticks() const override { return body_.loading(); }
    bool take_redraw_request() override { return std::exchange(redraw_, false); }
    std::optional<runtime::ui::a11y::AccessNode> access_tree(runtime::ui::Context& ctx) override;

    // Draws the window at `size` (also used for screenshots).
    void draw_at(runtime::ui::Canvas& canvas, runtime::ui::Size size);
    // Takes the web view's events; true when a redraw is due.
    bool poll();

    pane::MessageBodyView& body() { return body_; }
    const state::MailMessage& message() const { return message_; }
    // The rectangle of the body area in the last drawing (empty for a
    // plain-text message).
    const runtime::ui::Rect& body_area() const { return body_area_; }

private:
    state::MailMessage message_;
    pane::MessageBodyView body_;
    runtime::ui::TextRenderer text_;
    runtime::ui::Theme theme_ = runtime::ui::Theme::dark();
    runtime::ui::Point pointer_{-1, -1};
    runtime::ui::Rect body_area_{};
    std::string status_;
    bool redraw_ = true;
};

}  // namespace mail::app
