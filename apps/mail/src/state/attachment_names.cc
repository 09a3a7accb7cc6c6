/*
 * Cleans attachment file names and media types, and picks a media type from a file name's
 * extension. A file name loses any directory part, invalid UTF-8 and control characters before it
 * is cut to length and trimmed. Every media type returned passes through sanitize_media_type,
 * which falls back to kOctetStream.
 */
#include "state/attachment_names.h"

#include <utility>

#include "lib/base/ascii.h"
#include "state/text_rules.h"

namespace mail::state {
namespace {

// The keys are lower case and are compared with the lowered extension; the first match wins.
constexpr std::pair<std::string_view, std::string_view> kByExtension[] = {
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    {"log", "text/plain"},
    {"md", "text/markdown"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"ics", "text/calendar"},
    {"zip", "application/zip"},
    {"tar", "application/x-tar"},
    {"gz", "application/gzip"},
    {"doc", "application/msword"},
    {"docx", "application/msword"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.ms-excel"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.ms-powerpoint"},
    {"json", "application/json"},
};

// Drops control characters from valid UTF-8 (C1 controls are U+0080–U+009F,
// encoded C2 80 – C2 9F).
std::string drop_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // In valid UTF-8, 0xC2 here is a lead byte, so skipping it with its continuation byte
        // drops exactly one C1 character.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace

std::string sanitize_attachment_filename(std::string_view name) {
    const std::size_t cut = name.find_last_of("/\\");
    // Either separator counts, so "C:\tmp\a.pdf" and "dir/a.pdf" both become "a.pdf".
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    // repair_utf8 runs first so that drop_controls receives the valid UTF-8 it assumes.
    const std::string clean = drop_controls(state::repair_utf8(name));
    std::string result =
        state::trim_white_space(state::take_characters(clean, kMaxAttachmentFilenameChars));
    // Names that reduce to nothing or to a directory reference, such as "   " or "x/..", get the
    // fallback name.
    if (result.empty() || result == "." || result == "..") return std::string(kFallbackFilename);
    return result;
}

std::string media_type_for_filename(std::string_view filename) {
    const std::size_t dot = filename.rfind('.');
    // Without a dot, the whole name serves as the extension, so "PDF" maps like "a.pdf";
    // "a.tar.gz" uses "gz".
    const std::string ext = lib::ascii_lower(dot == std::string_view::npos ? filename : filename.substr(dot + 1));
    std::string_view found = kOctetStream;
    for (const auto& [key, type] : kByExtension) {
        if (key == ext) {
            found = type;
            break;
        }
    }
    return sanitize_media_type(found);
}

std::string sanitize_media_type(std::string_view media_type) {
    std::string result =
        state::take_characters(state::trim_white_space(media_type), kMaxMediaTypeChars);
    // The npos test comes first, so an empty result never reaches front() or back(). "text/" and
    // "/x" fall back to kOctetStream.
    if (result.find('/') == std::string::npos || result.front() == '/' || result.back() == '/') {
        return std::string(kOctetStream);
    }
    return result;
}

}  // namespace mail::state
