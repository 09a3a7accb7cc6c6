/*
 * Converts a block's characters to and from UTF-8 and looks up the URL that a character's link
 * index names. The boundary helpers rebuild the block's UTF-8 text, map a character offset to a
 * byte offset, take a grapheme or word step on the bytes and map the result back to characters.
 */
#include "wysiwyg/rich_document.h"

#include "runtime/ui/core/text_selection.h"

namespace mail::wysiwyg {

namespace ts = runtime::ui::text_selection;

const std::string* Block::link_of(const StyledChar& c) const {
    // A negative index (kNoLink) or one past the end of links gives nullptr.
    if (c.link < 0 || static_cast<std::size_t>(c.link) >= links.size()) return nullptr;
    return &links[static_cast<std::size_t>(c.link)];
}

void append_utf8(std::string& out, char32_t ch) {
    // Surrogates and values above U+10FFFF cannot be encoded, so they are written as U+FFFD.
    if ((ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF) ch = 0xFFFD;
    if (ch < 0x80) {
        out.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

std::string block_text(const Block& block) {
    std::string out;
    // One byte per character is a lower bound on the size.
    out.reserve(block.chars.size());
    for (const StyledChar& c : block.chars) append_utf8(out, c.ch);
    return out;
}

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    out.reserve(text.size());
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(text[i]);
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
            continue;
        }
        int len = 0;
        char32_t cp = 0;
        char32_t min = 0;
        // Lead bytes 0xC0, 0xC1 and 0xF5 and above, and stray continuation bytes, leave len at 0,
        // so they are rejected.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        }
        // A sequence cut short by the end of the text is rejected.
        bool ok = len > 0 && i + static_cast<std::size_t>(len) <= n;
        for (int k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((b & 0xC0) != 0x80) ok = false;
            else cp = (cp << 6) | (b & 0x3F);
        }
        // This rejects overlong forms (E0 80 80 gives 0, below 0x800), encoded surrogates (ED A0
        // 80 gives 0xD800) and values past the range (F4 90 80 80 gives 0x110000).
        if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
        if (ok) {
            out.push_back(cp);
            i += static_cast<std::size_t>(len);
        } else {
            out.push_back(0xFFFD);
            // Only the first byte is consumed. Scanning resumes at the next byte.
            ++i;
        }
    }
    return out;
}

namespace {

template <typename Step>
std::size_t step_chars(const Block& block, std::size_t offset, Step step) {
    // The text is rebuilt on each call, so every step costs time linear in the block's length.
    const std::string text = block_text(block);
    // Offsets past the end are clamped to the block's length before the conversion.
    if (offset > block.chars.size()) offset = block.chars.size();
    const std::size_t byte = ts::char_to_byte(text, offset);
    return ts::byte_to_char(text, step(text, byte));
}

}  // namespace

std::size_t next_boundary(const Block& block, std::size_t offset) {
    return step_chars(block, offset, [](std::string_view t, std::size_t b) { return ts::next_grapheme(t, b); });
}

std::size_t prev_boundary(const Block& block, std::size_t offset) {
    return step_chars(block, offset, [](std::string_view t, std::size_t b) { return ts::prev_grapheme(t, b); });
}

std::size_t next_word(const Block& block, std::size_t offset) {
    return step_chars(block, offset, [](std::string_view t, std::size_t b) { return ts::next_word_end(t, b); });
}

std::size_t prev_word(const Block& block, std::size_t offset) {
    return step_chars(block, offset, [](std::string_view t, std::size_t b) { return ts::prev_word_start(t, b); });
}

std::pair<std::size_t, std::size_t> word_range(const Block& block, std::size_t offset) {
    const std::string text = block_text(block);
    if (offset > block.chars.size()) offset = block.chars.size();
    // Same conversion as step_chars, but the word's start and end are both mapped back to
    // characters.
    const auto [a, b] = ts::word_at(text, ts::char_to_byte(text, offset));
    return {ts::byte_to_char(text, a), ts::byte_to_char(text, b)};
}

}  // namespace mail::wysiwyg
