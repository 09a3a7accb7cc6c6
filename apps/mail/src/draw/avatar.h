// A person's avatar: the picture of the public avatar service for the
// address when one has been loaded, else initials on a colour made from the
// address. The picture is addressed by the MD5 of the trimmed, lower-cased
// address (96 pixels, 404 when the service has none).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"

namespace runtime::ui {
class ImageStore;
}

namespace mail::draw {

// "https://www.gravatar.com/avatar/{md5 hex}?s=96&d=404".
std::string avatar_picture_url(std::string_view address);

// Draws the picture clipped to the circle when `images` has it, otherwise
// the initials of `name`/`address` on their colour (see avatar_color).
// Asking the store for a picture it does not have starts its download.
void draw_avatar(runtime::ui::Canvas& c, const runtime::ui::TextRenderer& text, const runtime::ui::Theme& theme,
                 runtime::ui::ImageStore* images, std::string_view name, std::string_view address,
                 runtime::ui::Point center, double radius, std::uint32_t seed);

}  // namespace mail::draw
