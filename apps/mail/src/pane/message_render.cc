/*
 * Builds what the web view is given for a received HTML body and works out what the pane shows.
 * The body is placed in a wrapper document with a fixed policy and style sheet, encoded as a
 * base64 data: URL and paired with a content-blocking rule list. has_remote_content scans the
 * lowercased body for loads from the network. RenderState::frame() ties these together: it clears
 * the permission when the displayed message changes and scans each message once. It sends the rule
 * list and then the URL only when the message or mode differs from the last load.
 */
#include "pane/message_render.h"

#include <algorithm>

#include "lib/base/ascii.h"
#include "lib/crypto/base64.h"
#include "runtime/ui/util/link.h"

namespace mail::pane {
namespace {

// Ends in "; " so a mode tail can be appended directly. Only the tail differs between modes.
constexpr std::string_view kPolicyHead =
    "default-src 'none'; script-src 'none'; object-src 'none'; frame-src 'none'; child-src 'none'; "
    "connect-src 'none'; base-uri 'none'; form-action 'none'; style-src 'unsafe-inline' data:; "
    "font-src data:; ";
constexpr std::string_view kPolicyBlocked = "img-src data:; media-src data:;";
// Allowed mode lets images come over http and https, but media only over https.
constexpr std::string_view kPolicyAllowed = "img-src data: https: http:; media-src data: https:;";

// Fixed light colours whatever the app theme is; images are scaled down to the page width.
constexpr std::string_view kStyle =
    "html{background:#ffffff;color:#1f2329}"
    "body{margin:0;padding:16px;background:#ffffff;color:#1f2329;"
    "font:14px/1.5 system-ui,-apple-system,Segoe UI,Roboto,sans-serif;word-break:break-word;"
    "overflow-wrap:anywhere}img{max-width:100%;height:auto}a{color:#1a56c4}"
    "blockquote{border-left:3px solid #d0d4dc;margin:0;padding-left:12px;color:#555b66}";

constexpr std::string_view kRulesBlocked = R"([{"trigger":{"url-filter":"^https?://"},"action":{"type":"block"}}])";
constexpr std::string_view kRulesAllowed =
    R"([{"trigger":{"url-filter":"^https?://","resource-type":["script","style-sheet","font","raw"]},)"
    R"("action":{"type":"block"}}])";

constexpr std::string_view kDataUrlPrefix = "data:text/html;charset=utf-8;base64,";

}  // namespace

std::string content_security_policy(bool blocked) {
    std::string csp(kPolicyHead);
    csp += blocked ? kPolicyBlocked : kPolicyAllowed;
    return csp;
}

// The body is appended unescaped, after the head that carries the policy meta; the extra 1024
// bytes reserved cover the wrapper.
std::string build_document(std::string_view html_body, bool blocked) {
    std::string doc;
    doc.reserve(html_body.size() + 1024);
    doc += "<!doctype html><html><head>";
    doc += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
    doc += content_security_policy(blocked);
    doc += "\">";
    doc += "<meta name=\"referrer\" content=\"no-referrer\">";
    doc += "<meta charset=\"utf-8\">";
    doc += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">";
    doc += "<style>";
    doc += kStyle;
    doc += "</style></head><body>";
    doc += html_body;
    doc += "</body></html>";
    return doc;
}

std::string build_document_url(std::string_view html_body, bool blocked) {
    std::string url(kDataUrlPrefix);
    // Base64 means no character of the body needs URL escaping.
    url += lib::crypto::base64_encode(build_document(html_body, blocked));
    return url;
}

std::string content_rules(bool blocked) { return std::string(blocked ? kRulesBlocked : kRulesAllowed); }

std::string_view notice_text(NoticeKind kind) {
    switch (kind) {
        case NoticeKind::remote_blocked: return "Remote content blocked · Load images";
        case NoticeKind::remote_loaded: return "Remote images loaded";
        case NoticeKind::safe_text: return "Safe text version · Rich HTML unavailable";
    }
    // Reached only for a value outside the enum's three cases.
    return "";
}

namespace {

// HTML's whitespace set; vertical tab is not in it.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// An address that goes to the network (the text lowercased, spaces before it
// allowed).
bool remote_address(std::string_view v) {
    while (!v.empty() && (is_space(v.front()) || v.front() == '"' || v.front() == '\'')) v.remove_prefix(1);
    return v.starts_with("http:") || v.starts_with("https:") || v.starts_with("//");
}

// Splits at commas and checks only the start of each candidate, so a descriptor such as " 2x"
// after the address does not matter. The <= bound lets the candidate after a trailing comma, or an
// empty value, be checked as empty (false) before start passes the end.
bool remote_srcset(std::string_view v) {
    std::size_t start = 0;
    while (start <= v.size()) {
        std::size_t end = v.find(',', start);
        if (end == std::string_view::npos) end = v.size();
        if (remote_address(v.substr(start, end - start))) return true;
        start = end + 1;
    }
    return false;
}

// url(…) and @import "…" anywhere in the text: style sheets and style
// attributes alike.
bool remote_css(std::string_view lower) {
    for (std::string_view marker : {std::string_view("url("), std::string_view("@import")}) {
        for (std::size_t at = lower.find(marker); at != std::string_view::npos; at = lower.find(marker, at + 1)) {
            if (remote_address(lower.substr(at + marker.size()))) return true;
        }
    }
    return false;
}

bool loading_attribute(std::string_view tag, std::string_view name) {
    for (std::string_view n : {"src", "background", "poster", "data", "lowsrc", "dynsrc", "xlink:href"}) {
        if (name == n) return true;
    }
    // href counts only on these tags (compared in lowercase), which is why <a href> is not remote.
    if (name != "href") return false;
    return tag == "link" || tag == "image" || tag == "use" || tag == "feimage";
}

}  // namespace

bool has_remote_content(std::string_view html_body) {
    // The lowercased copy lets every tag, attribute and scheme comparison below be exact.
    const std::string lower = lib::ascii_lower(html_body);
    const std::string_view s(lower);
    if (remote_css(s)) return true;
    std::size_t i = 0;
    // Each '<' is treated as a tag start. A closing tag like "</p>" gives an empty name, and its
    // '/' is skipped as a separator.
    while ((i = s.find('<', i)) != std::string_view::npos) {
        ++i;
        const std::size_t name_end = s.find_first_of(" \t\n\r\f/>", i);
        // Nothing after the last '<' ends a name, so no attribute can follow.
        if (name_end == std::string_view::npos) break;
        const std::string_view tag = s.substr(i, name_end - i);
        i = name_end;
        // The attributes up to the tag's end.
        while (i < s.size() && s[i] != '>') {
            if (is_space(s[i]) || s[i] == '/') {
                ++i;
                continue;
            }
            const std::size_t attr_end = s.find_first_of(" \t\n\r\f/>=", i);
            // An attribute name running to the end of the text stops the scan with nothing remote
            // found there.
            if (attr_end == std::string_view::npos) return false;
            const std::string_view attr = s.substr(i, attr_end - i);
            i = attr_end;
            while (i < s.size() && is_space(s[i])) ++i;
            // A name without '=' is a valueless attribute; the loop moves to the next one.
            if (i >= s.size() || s[i] != '=') continue;
            ++i;
            while (i < s.size() && is_space(s[i])) ++i;
            std::string_view value;
            if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                const char quote = s[i];
                const std::size_t close = s.find(quote, i + 1);
                // An unclosed quote takes the rest of the text as the value and leaves i at the
                // end, which ends both loops.
                const std::size_t stop = close == std::string_view::npos ? s.size() : close;
                value = s.substr(i + 1, stop - i - 1);
                i = stop == s.size() ? stop : stop + 1;
            } else {
                // An unquoted value ends at whitespace or '>'; min turns a missing end (npos) into
                // the text's end.
                const std::size_t stop = std::min(s.find_first_of(" \t\n\r\f>", i), s.size());
                value = s.substr(i, stop - i);
                i = stop;
            }
            if (attr == "srcset" ? remote_srcset(value) : loading_attribute(tag, attr) && remote_address(value)) {
                return true;
            }
        }
    }
    return false;
}

std::vector<runtime::ui::web::Command> RenderState::frame(const state::MessageId& displayed,
                                                           std::string_view html_body) {
    // A different message clears the permission, which keeps allowing remote content per message.
    if (!shown_message || *shown_message != displayed) {
        remote_allowed = false;
        shown_message = displayed;
    }
    // Tracked apart from shown_message, so reset() does not cause the same body to be scanned
    // again.
    if (remote_checked != displayed) {
        remote_content = has_remote_content(html_body);
        remote_checked = displayed;
    }
    const bool blocked = !remote_allowed;
    const RenderedMode mode = blocked ? RenderedMode::blocked : RenderedMode::allowed;
    std::vector<runtime::ui::web::Command> out;
    // Loads after a forced reload (not_yet), a mode change or a message change. For example, after
    // toggle_remote() the next frame sends the flipped rule list and a new URL.
    if (rendered_mode == RenderedMode::not_yet || rendered_mode != mode || rendered_message != displayed) {
        out.emplace_back(runtime::ui::web::SetContentRules{content_rules(blocked)});
        out.emplace_back(runtime::ui::web::LoadUrl{build_document_url(html_body, blocked)});
        rendered_message = displayed;
        rendered_mode = mode;
    }
    return out;
}

void RenderState::reset() {
    // Clearing shown_message makes the next frame treat the message as new, so it starts blocked,
    // while not_yet forces the load.
    rendered_mode = RenderedMode::not_yet;
    shown_message.reset();
}

void RenderState::toggle_remote() {
    remote_allowed = !remote_allowed;
    // Forces a load even though the message is unchanged.
    rendered_mode = RenderedMode::not_yet;
}

void RenderState::allow_remote_for(const state::MessageId& message) {
    // Setting shown_message keeps frame() from clearing the permission on this message's first
    // frame. A load already made blocked for it is redone, while an allowed one stands.
    shown_message = message;
    remote_allowed = true;
    if (rendered_message == message && rendered_mode == RenderedMode::blocked) rendered_mode = RenderedMode::not_yet;
}

void RenderState::observe(const runtime::ui::web::Event& event) {
    // available false (e.g. the web process ended) switches the pane to the safe text version.
    if (const auto* can = std::get_if<runtime::ui::web::CanDisplay>(&event)) rich_available = can->available;
}

NoticeKind RenderState::notice() const {
    // The safe text version takes precedence over the permission.
    if (!rich_available) return NoticeKind::safe_text;
    return remote_allowed ? NoticeKind::remote_loaded : NoticeKind::remote_blocked;
}

// For example, "plain line\n\nsecond" gives "plain line", "" and "second"; "a\r\nb" gives "a" and
// "b"; an empty body gives no lines.
std::vector<std::string> safe_text_lines(std::string_view body) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < body.size()) {
        std::size_t end = body.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = body.size();
        std::string_view line = body.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (last) break;
        start = end + 1;
    }
    return lines;
}

lib::Status check_message_link(std::string_view url) {
    // Scheme and host checks come first. mailto: links are accepted as they are.
    if (auto s = runtime::ui::link::check_openable(url); !s) return s;
    if (lib::istarts_with(url, "mailto:")) return lib::ok_status();
    const std::size_t scheme_end = url.find("://") + 3;
    const std::string_view rest = url.substr(scheme_end);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.find('@') != std::string_view::npos) return lib::err("link hides its real address behind a name");
    return lib::ok_status();
}

}  // namespace mail::pane
