/*
 * Turns bytes in a declared charset into UTF-8. decode_to_utf8 normalises the label and handles
 * common ASCII, UTF-8 and Latin-1 or 1252 labels itself; other labels go through iconv under
 * GMime's name for the charset. When the label is empty, ASCII-like or unknown to iconv, valid
 * UTF-8 is kept and any other input is mapped byte by byte by windows1252. Conversion errors
 * insert a fixed marker instead of failing, so a string is always returned.
 */
#include "lib/mime/charset.h"

#include <gmime/gmime.h>
#include <iconv.h>

#include <array>
#include <cerrno>

#include "lib/base/ascii.h"
#include "lib/base/utf8.h"
#include "lib/mime/gmime_init.h"

namespace lib::mime::detail {
namespace {

// Code points for the bytes 0x80 to 0x9F, indexed by the byte minus 0x80.
constexpr std::array<char32_t, 32> kC1 = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

// Maps each byte to one code point: below 0x80 unchanged, 0x80 to 0x9F through kC1, and 0xA0 to
// 0xFF to the code point of equal value, so any input gives UTF-8. The reserve allows for
// multibyte growth.
std::string windows1252(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else if (b < 0xA0) {
            lib::utf8::append(out, kC1[b - 0x80]);
        } else {
            lib::utf8::append(out, b);
        }
    }
    return out;
}

// Strips spaces, tabs and quotes from both ends and lowercases at most 64 characters, so
// "\"UTF-8\"" matches "utf-8".
std::string lower_trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '"')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '"')) s.remove_suffix(1);
    return lib::ascii_lower(s.substr(0, 64));
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> names) {
    for (auto n : names) {
        if (n == value) return true;
    }
    return false;
}

std::string utf8_or_windows1252(std::string_view bytes) {
    return lib::utf8::is_valid(bytes) ? std::string(bytes) : windows1252(bytes);
}

// Converts with iconv; false when the charset is unknown to it.
bool convert(std::string_view bytes, const std::string& charset, std::string& out) {
    ensure_gmime_init();
    const char* name = g_mime_charset_iconv_name(charset.c_str());
    // GMime's iconv name for the label is tried first, falling back to the label itself;
    // iconv_open returns (iconv_t)-1 when it cannot convert.
    iconv_t cd = iconv_open("UTF-8", name != nullptr ? name : charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    out.clear();
    std::string buffer(4096, '\0');
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    const auto drain = [&](char* buf_start, char* buf_end) { out.append(buf_start, buf_end); };
    while (in_left > 0) {
        char* o = buffer.data();
        std::size_t o_left = buffer.size();
        const std::size_t r = iconv(cd, &in, &in_left, &o, &o_left);
        // The output is drained after every call, so a full buffer (E2BIG) just loops again.
        // EILSEQ adds the marker and skips one input byte, while an incomplete sequence at the end
        // adds the marker and stops.
        drain(buffer.data(), o);
        if (r != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        out += "\xEF\xBF\xBD";
        if (errno == EILSEQ) {
            ++in;
            --in_left;
            continue;
        }
        in_left = 0;  // EINVAL: an incomplete sequence at the end
    }
    char* o = buffer.data();
    std::size_t o_left = buffer.size();
    // A call with null input writes out any pending shift state before the descriptor is closed.
    iconv(cd, nullptr, nullptr, &o, &o_left);
    drain(buffer.data(), o);
    iconv_close(cd);
    out = lib::utf8::repair(out);
    return true;
}

}  // namespace

// Bytes outside 0x80 to 0x9F keep their own value; the rest are looked up in kC1.
char32_t windows1252_c1(unsigned char byte) {
    if (byte < 0x80 || byte > 0x9F) return byte;
    return kC1[byte - 0x80];
}

std::string decode_to_utf8(std::string_view bytes, std::string_view charset) {
    const std::string cs = lower_trimmed(charset);
    if (cs.empty() || one_of(cs, {"us-ascii", "ascii", "ansi_x3.4-1968", "us", "unknown-8bit",
                                  "x-unknown", "default", "unknown", "8bit", "7bit"})) {
        return utf8_or_windows1252(bytes);
    }
    if (one_of(cs, {"utf-8", "utf8", "x-utf-8", "unicode-1-1-utf-8"})) return lib::utf8::repair(bytes);
    if (one_of(cs, {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1", "cp819",
                    "windows-1252", "cp1252", "x-cp1252", "cp-1252"})) {
        return windows1252(bytes);
    }
    std::string out;
    if (convert(bytes, cs, out)) return out;
    // A label unknown to iconv falls back the same way as an empty one.
    return utf8_or_windows1252(bytes);
}

}  // namespace lib::mime::detail
