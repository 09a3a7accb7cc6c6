#include "draw/avatar.h"

#include <glib.h>

#include "draw/format.h"
#include "lib/base/ascii.h"
#include "runtime/ui/core/widgets/basic.h"
#include "runtime/ui/images/image_store.h"

namespace mail::draw {

namespace {

std::string trimmed_lower(std::string_view s) {
    const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return lib::ascii_lower(s);
}

}  // namespace

std::string avatar_picture_url(std::string_view address) {
    const std::string key = trimmed_lower(address);
    // GLib's MD5 (lower-case hex) rather than OpenSSL's: the first OpenSSL
    // digest of a process loads its configuration and provider, which a
    // frame drawing avatars should not pay for.
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(key.data()),
                                                key.size());
    if (digest == nullptr) return {};
    std::string out = std::string("https://www.gravatar.com/avatar/") + digest + "?s=96&d=404";
    g_free(digest);
    return out;
}

void draw_avatar(runtime::ui::Canvas& c, const runtime::ui::TextRenderer& text, const runtime::ui::Theme& theme,
                 runtime::ui::ImageStore* images, std::string_view name, std::string_view address,
                 runtime::ui::Point center, double radius, std::uint32_t seed) {
    std::shared_ptr<const runtime::ui::Image> picture;
    if (images != nullptr && !address.empty()) {
        const std::string url = avatar_picture_url(address);
        if (!url.empty()) picture = images->get(url);
        if (picture && (picture->width == 0 || picture->height == 0)) picture.reset();
    }
    std::string_view trimmed = address;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) trimmed.remove_suffix(1);
    runtime::ui::Avatar::draw_at(c, text, center, radius, initials(name, address), avatar_color(trimmed, seed, theme),
                                 picture.get());
}

}  // namespace mail::draw
