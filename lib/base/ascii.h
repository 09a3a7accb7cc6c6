// ASCII-only case helpers for protocol words, media types and search
// needles: bytes outside A-Z are left as they are, so UTF-8 text passes
// through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace lib {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s);

// Equal when compared with A-Z folded to a-z.
bool iequals(std::string_view a, std::string_view b);

// Whether text begins with prefix, A-Z folded to a-z.
bool istarts_with(std::string_view text, std::string_view prefix);

}  // namespace lib
