/*
 * Builds the URL of a sender's picture from a public avatar service and draws a sender's avatar.
 * The address is normalised by picture_key, hashed with MD5 into lower-case hex, and placed
 * between the service prefix and fixed size and missing-picture options. draw_avatar asks the
 * optional SenderPictures for an already loaded picture and colours the initials from the address
 * trimmed of spaces and tabs. It hands the initials, the colour and the picture, or null when
 * there is none, to the runtime's Avatar widget.
 */
#include "draw/avatar.h"

#include <glib.h>

#include <cstdlib>

#include "draw/format.h"
#include "draw/sender_pictures.h"
#include "runtime/ui/core/widgets/basic.h"
#include "runtime/ui/images/image.h"

namespace mail::draw {

const std::string& picture_service() {
    // Initialised once per process on first use, so a later change of the environment variable has
    // no effect; an unset or empty value gives the default prefix.
    static const std::string service = [] {
        const char* v = std::getenv("ZELK_MAIL_PICTURE_SERVICE");
        return std::string(v != nullptr && *v != '\0' ? v : "https://www.gravatar.com/avatar/");
    }();
    return service;
}

std::string avatar_picture_url(std::string_view address) { return avatar_picture_url(address, picture_service()); }

std::string avatar_picture_url(std::string_view address, std::string_view service) {
    const std::string key = picture_key(address);
    // GLib's MD5 (lower-case hex) rather than OpenSSL's: the first OpenSSL
    // digest of a process loads its configuration and provider, which a
    // frame drawing avatars should not pay for.
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(key.data()),
                                                key.size());
    // When no digest is produced, the result is an empty string rather than a URL.
    if (digest == nullptr) return {};
    std::string out = std::string(service) + digest + "?s=96&d=404";
    g_free(digest);
    return out;
}

void draw_avatar(runtime::ui::Canvas& c, const runtime::ui::TextRenderer& text, const runtime::ui::Theme& theme,
                 const SenderPictures* pictures, std::string_view name, std::string_view address,
                 runtime::ui::Point center, double radius, std::uint32_t seed) {
    std::shared_ptr<const runtime::ui::Image> picture;
    if (pictures != nullptr) picture = pictures->picture(address);
    // Only spaces and tabs at either end are removed, and only for the colour; the picture lookup
    // and the initials receive the address as given.
    std::string_view trimmed = address;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    runtime::ui::Avatar::draw_at(c, text, center, radius, initials(name, address), avatar_color(trimmed, seed, theme),
                                 picture.get());
}

}  // namespace mail::draw
