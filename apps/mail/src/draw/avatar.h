// A person's avatar: the picture of the public avatar service for the
// address when one may be shown and has been loaded (draw/sender_pictures.h),
// else initials on a colour made from the address. The picture is addressed
// by the MD5 of the trimmed, lower-cased address (96 pixels, 404 when the
// service has none). The service is "https://www.gravatar.com/avatar/", or
// the URL prefix in ZELK_MAIL_PICTURE_SERVICE when that is set (read once).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"

namespace mail::draw {

class SenderPictures;

// The service of this run: "https://www.gravatar.com/avatar/" or
// ZELK_MAIL_PICTURE_SERVICE.
const std::string& picture_service();

// "https://www.gravatar.com/avatar/{md5 hex}?s=96&d=404", with the service
// of this run (see above) or `service` in front of the digest.
std::string avatar_picture_url(std::string_view address);
std::string avatar_picture_url(std::string_view address, std::string_view service);

// Draws the picture clipped to the circle when `pictures` gives it,
// otherwise the initials of `name`/`address` on their colour (see
// avatar_color).
void draw_avatar(runtime::ui::Canvas& c, const runtime::ui::TextRenderer& text, const runtime::ui::Theme& theme,
                 const SenderPictures* pictures, std::string_view name, std::string_view address,
                 runtime::ui::Point center, double radius, std::uint32_t seed);

}  // namespace mail::draw
