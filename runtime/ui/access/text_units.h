// How assistive technology walks a node's text: the character, word,
// sentence or line at an offset, with AT-SPI's boundary conventions. Offsets
// count characters (Unicode scalar values) of valid UTF-8 text. Words are runs of
// characters other than white space; a sentence ends after ".", "!" or "?"
// followed by white space, or at a line break; lines are the text's lines
// (a line break ends its line). No bus needed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace runtime::ui::access {

// The *_start units reach from the start of the unit at the offset to the
// start of the next one (the white space after a word belongs to it); the
// *_end units from the end of the unit before to the end of the unit at the
// offset.
enum class TextUnit { character, word_start, word_end, sentence_start, sentence_end, line_start, line_end };

// AtspiTextBoundaryType (GetTextAtOffset and its Before/After forms).
std::optional<TextUnit> unit_of_boundary(std::uint32_t boundary);
// AtspiTextGranularity (GetStringAtOffset): character, word, sentence, line,
// paragraph, each from the start of one to the start of the next.
std::optional<TextUnit> unit_of_granularity(std::uint32_t granularity);

struct TextRange {
    long start = 0;
    long end = 0;
    bool operator==(const TextRange&) const = default;
};

// The unit of `text` at character `offset` (clamped to the text; an offset at
// the very end reads the last unit). Empty text gives {0, 0}.
TextRange text_unit_at(std::string_view text, long offset, TextUnit unit);
// The unit just before / after the one at `offset`; an empty range at the
// text's start / end when there is none.
TextRange text_unit_before(std::string_view text, long offset, TextUnit unit);
TextRange text_unit_after(std::string_view text, long offset, TextUnit unit);

// Characters [start, end) of UTF-8 text, clamped; and its length in characters.
std::string text_slice(std::string_view text, long start, long end);
long text_length(std::string_view text);

}  // namespace runtime::ui::access
