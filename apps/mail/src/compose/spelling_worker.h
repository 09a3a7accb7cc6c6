// The composer's spelling checks, off the typing path: texts to check go to
// a thread of their own, which owns the SpellChecker, and the answers are
// taken on the window thread. Queuing never waits for a check: a text
// queued again under the same key before its check started replaces the
// earlier one, so a burst of keystrokes costs one check of the last text.
//
// Each answer names the key and the version the caller gave with the text,
// so an answer for a text changed since is known as stale. `wake` is called
// on the worker thread after each answer (e.g. the window's thread-safe
// wake). Suggestions, "Add to dictionary" and "Ignore" run on the same
// thread, in order with the checks; suggestions() waits for its answer (a
// menu the user opened, not a keystroke). After add_to_dictionary() or
// ignore() the caller checks its texts again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compose/spelling_words.h"

namespace mail::compose {

struct SpellingAnswer {
    std::string key;
    std::uint64_t version = 0;
    std::vector<WordSpan> misspelt;
};

class SpellingWorker {
public:
    explicit SpellingWorker(std::string language, std::function<void()> wake = {});
    ~SpellingWorker();  // waits for the check running, drops the queued ones
    SpellingWorker(const SpellingWorker&) = delete;
    SpellingWorker& operator=(const SpellingWorker&) = delete;

    const std::string& language() const;

    void check(std::string key, std::uint64_t version, std::string text);
    // The answers since the last call, oldest first.
    std::vector<SpellingAnswer> take();

    std::vector<std::string> suggestions(const std::string& word);
    void add_to_dictionary(std::string word);
    void ignore(std::string word);

    // The dictionary could not be opened (then nothing is ever misspelt).
    std::optional<std::string> failure() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace mail::compose
