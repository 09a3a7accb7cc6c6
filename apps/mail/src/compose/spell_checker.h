// Spelling through Enchant 2 and the dictionaries installed on the system
// (hunspell's on Debian). One checker serves one language; it is not safe to
// share between threads (the composer keeps it on its spelling worker).
//
// misspelt() checks the words words_to_check() picks (compose/spelling_words.h).
// "Add to dictionary" writes the word to the user's personal word list
// (Enchant keeps it under the user's configuration folder), "Ignore" accepts
// it until the checker is gone.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compose/spelling_words.h"
#include "lib/base/result.h"

namespace mail::compose {

// The dictionary tag of the user's locale: the first set of LC_ALL,
// LC_MESSAGES and LANG, without its encoding and modifier ("de_CH.UTF-8@euro"
// gives "de_CH"); "en_US" when none is set or it is "C" or "POSIX".
std::string language_from_locale();
std::string language_from_locale(std::string_view locale);

class SpellChecker {
public:
    static constexpr std::size_t kMaxSuggestions = 5;

    // Fails with "No spelling dictionary for {tag}" when none is installed.
    static lib::Result<SpellChecker> open(const std::string& language);

    SpellChecker(SpellChecker&&) noexcept;
    SpellChecker& operator=(SpellChecker&&) noexcept;
    ~SpellChecker();

    const std::string& language() const;
    bool correct(std::string_view word);
    // At most kMaxSuggestions, best first.
    std::vector<std::string> suggestions(std::string_view word);
    void add_to_dictionary(std::string_view word);
    void ignore(std::string_view word);
    // The spans of the words of `text` that are not correct.
    std::vector<WordSpan> misspelt(std::string_view text);

private:
    struct Impl;
    explicit SpellChecker(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace mail::compose
