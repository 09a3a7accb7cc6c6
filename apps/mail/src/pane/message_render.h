// How a received HTML body is handed to the web view, and what the reading
// pane remembers about it.
//
// The HTML goes into a fixed one-line wrapper whose Content-Security-Policy
// forbids scripts, frames, forms, plug-ins, base changes and network
// connections; images and media may come only from data: URLs while remote
// content is blocked, and also from http(s) once the user allows it for the
// message on screen. Beside the policy, a content-blocking rule list is given
// to the engine: every http(s) load while blocked, and scripts, style sheets,
// fonts and raw loads always. The body itself is inserted verbatim; the
// policy and the rules are the protection, not sanitising.
//
// The permission is per message and never stored: showing another message
// starts blocked again. RenderState::frame() says what to send to the engine
// each frame, and sends nothing when the same message is shown in the same
// mode. Pure functions; no GTK, no WebKit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "runtime/ui/web/web_view.h"
#include "state/message_id.h"

namespace mail::pane {

// The policy: a fixed head and a tail that depends on the remote mode.
std::string content_security_policy(bool blocked);

// The whole document: doctype, head with the policy, no-referrer, charset,
// viewport and the style sheet, then the body verbatim.
std::string build_document(std::string_view html_body, bool blocked);

// "data:text/html;charset=utf-8;base64," and the document in standard Base64.
std::string build_document_url(std::string_view html_body, bool blocked);

// The content-blocking rule list (compact JSON) for the mode.
std::string content_rules(bool blocked);

// Whether the body asks for anything from the network: an http(s) or
// scheme-relative address in an attribute that loads (src, srcset,
// background, poster, data, lowsrc, dynsrc, xlink:href, the href of a
// <link>, <image>, <use> or <feImage>), or in a style sheet's url() or
// @import. A link (<a href>) loads nothing until followed and does not count.
// Only then is there remote content to block or load.
bool has_remote_content(std::string_view html_body);

enum class NoticeKind { remote_blocked, remote_loaded, safe_text };

// "Remote content blocked · Load images", "Remote images loaded",
// "Safe text version · Rich HTML unavailable".
std::string_view notice_text(NoticeKind kind);

// The notice can be clicked only on the rich path (it flips the permission).
inline bool notice_clickable(NoticeKind kind) { return kind != NoticeKind::safe_text; }

enum class RenderedMode { not_yet, blocked, allowed };

// The reading pane's memory of the HTML body on screen.
struct RenderState {
    std::optional<state::MessageId> shown_message;
    bool remote_allowed = false;
    RenderedMode rendered_mode = RenderedMode::not_yet;
    std::optional<state::MessageId> rendered_message;
    // The engine said it can display; false until it does.
    bool rich_available = false;
    // The shown message's body has remote content (has_remote_content), as
    // found for `remote_checked`.
    bool remote_content = false;
    std::optional<state::MessageId> remote_checked;

    // One frame with a body area for `displayed`'s HTML body: a new message
    // starts blocked and is looked at for remote content; returns the rule list and the document URL to send (in
    // that order) when the message or the mode changed since the last load,
    // otherwise nothing.
    std::vector<runtime::ui::web::Command> frame(const state::MessageId& displayed, std::string_view html_body);

    // A frame without a body area (no HTML body, or no room for it): the next
    // frame with one loads again and starts blocked.
    void reset();

    // The next frame loads the shown message again in the same mode (a
    // fresh engine took over).
    void reload() { rendered_mode = RenderedMode::not_yet; }

    // The rich-path notice was clicked: remote content flips for the shown
    // message and the next frame loads it again.
    void toggle_remote();

    // Remote content allowed for `message` from its first frame on (a start
    // that asked for it, e.g. rendering a message file with remote images).
    void allow_remote_for(const state::MessageId& message);

    // Takes CanDisplay events into account (other events are ignored here).
    void observe(const runtime::ui::web::Event& event);

    NoticeKind notice() const;
    // The notice shows on the safe text version, and on the page only when
    // there is remote content to block or load.
    bool notice_shown() const { return !rich_available || remote_content; }
};

// The safe text version's lines: split at "\n", a trailing "\r" removed, no
// empty line after a final "\n".
std::vector<std::string> safe_text_lines(std::string_view body);

// A link the user activated in a message: only absolute http and https links
// with a host, and mailto links, that carry no user name or password before
// the host (a classic disguise: "https://bank.example@evil.example/").
// Failure messages are short English texts for the status line.
lib::Status check_message_link(std::string_view url);

}  // namespace mail::pane
