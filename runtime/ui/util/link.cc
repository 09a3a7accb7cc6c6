/*
 * Decides whether a link may be opened. It first refuses empty text, overlong text, and text
 * containing spaces or control bytes. It then accepts mailto with something after the colon, or
 * http and https in any letter case whose authority yields a non-empty host.
 */
#include "runtime/ui/util/link.h"

#include <string>

#include "lib/base/ascii.h"

namespace runtime::ui::link {

namespace {

}  // namespace

lib::Status check_openable(std::string_view url) {
    if (url.empty()) return lib::err("link is empty");
    if (url.size() > kMaxLinkLength) return lib::err("link is too long");
    for (const char ch : url) {
        const unsigned char c = static_cast<unsigned char>(ch);
        // Bytes 0x00 to 0x20 cover every C0 control and the space; bytes of 0x80 and above pass.
        if (c <= 0x20 || c == 0x7F) return lib::err("link contains spaces or control characters");
    }
    std::string_view rest;
    if (lib::istarts_with(url, "https://")) {
        rest = url.substr(8);
    } else if (lib::istarts_with(url, "http://")) {
        rest = url.substr(7);
    } else if (lib::istarts_with(url, "mailto:")) {
        // "mailto:" alone is 7 characters, so only the bare scheme is refused; the address itself
        // is not examined.
        if (url.size() == 7) return lib::err("link has no address");
        return lib::ok_status();
    } else {
        return lib::err("only http, https and mailto links can be opened");
    }
    // The authority ends at the first "/", "?" or "#"; without user info and
    // port something must remain.
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    const std::size_t at = authority.rfind('@');
    // The last "@" ends the user info: "user@host:8080" leaves "host:8080".
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        // "[::1]:80" gives "::1"; "[]" and an unclosed "[::1" both give an empty host.
        host = close == std::string_view::npos ? std::string_view{} : host.substr(1, close - 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    if (host.empty()) return lib::err("link has no host");
    return lib::ok_status();
}

}  // namespace runtime::ui::link
