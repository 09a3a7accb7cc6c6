// The rich body document: an ordered list of blocks (paragraph, heading,
// bulleted or numbered list item, quote), each an ordered list of styled
// characters (one Unicode scalar value with bold, italic, underline flags and
// an optional link) plus the list of link URLs its characters refer to by
// index. Positions count characters (scalar values), not bytes.
//
// The helpers here are pure: conversion between a block's characters and
// UTF-8, and grapheme-cluster and word boundaries measured in characters.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mail::wysiwyg {

enum class BlockKind : std::uint8_t { paragraph = 0, heading = 1, bullet = 2, numbered = 3, quote = 4 };

inline constexpr std::int32_t kNoLink = -1;

struct StyledChar {
    char32_t ch = 0;
    // Index into the owning block's `links`, or kNoLink.
    std::int32_t link = kNoLink;
    bool bold = false;
    bool italic = false;
    bool underline = false;

    bool operator==(const StyledChar&) const = default;
    bool same_style(const StyledChar& o) const {
        return link == o.link && bold == o.bold && italic == o.italic && underline == o.underline;
    }
};

struct Block {
    std::vector<StyledChar> chars;
    std::vector<std::string> links;
    BlockKind kind = BlockKind::paragraph;
    // Heading level, 1 or 2 (kept but meaningless for other kinds).
    int level = 1;

    bool operator==(const Block&) const = default;
    // The URL a character's link index names, or nullptr when it has none or
    // the index is outside `links`.
    const std::string* link_of(const StyledChar& c) const;
};

struct Position {
    std::size_t block = 0;
    std::size_t offset = 0;  // characters, 0..length of the block
    auto operator<=>(const Position&) const = default;
};

using Document = std::vector<Block>;

// UTF-8 of a block's characters (marks dropped). Values that are not Unicode
// scalar values are written as U+FFFD.
std::string block_text(const Block& block);
// Appends the UTF-8 of one value (U+FFFD for surrogates and values past U+10FFFF).
void append_utf8(std::string& out, char32_t ch);
// Decodes UTF-8; every broken sequence becomes one U+FFFD.
std::u32string decode_utf8(std::string_view text);

// Grapheme-cluster steps in a block, in characters: the next and previous
// caret positions (clamped to 0 and the block's length).
std::size_t next_boundary(const Block& block, std::size_t offset);
std::size_t prev_boundary(const Block& block, std::size_t offset);
// Word steps (Ctrl+Right: end of the word at or after; Ctrl+Left: start of
// the word before), in characters.
std::size_t next_word(const Block& block, std::size_t offset);
std::size_t prev_word(const Block& block, std::size_t offset);
// The word around an offset as a character range (empty at the offset when
// there is none).
std::pair<std::size_t, std::size_t> word_range(const Block& block, std::size_t offset);

}  // namespace mail::wysiwyg
