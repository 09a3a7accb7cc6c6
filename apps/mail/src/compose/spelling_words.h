// Which words of a text the spelling checker looks at. A word is a run of
// letters, with apostrophes (' and ’) and hyphens inside it; its span is
// given in bytes of the UTF-8 text. Left out, because no dictionary knows
// them and an underline there would only be noise:
//   - every line that starts with ">" after optional spaces (quoted mail);
//   - every white-space separated chunk holding "@" (an address) or "://",
//     or starting with "www." or "mailto:" (a link);
//   - words holding a digit ("mp3", "2nd") and words in capitals of two or
//     more letters ("NASA").
// Invalid UTF-8 ends a word and is never part of one.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace mail::compose {

struct WordSpan {
    std::size_t begin = 0;  // bytes
    std::size_t end = 0;
    bool operator==(const WordSpan&) const = default;
};

std::vector<WordSpan> words_to_check(std::string_view text);

}  // namespace mail::compose
