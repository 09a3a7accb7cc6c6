/*
 * Wraps the Enchant library for one language. open() creates a broker and requests a dictionary
 * from it, and the resulting checker answers checks, suggestions, additions and session ignores
 * through that dictionary. Both handles live in a private Impl owned by unique_ptr and are freed,
 * dictionary first, when the checker is destroyed. language_from_locale separately turns the
 * environment's locale into a dictionary tag.
 */
#include "compose/spell_checker.h"

#include <enchant.h>

#include <cstdlib>

namespace mail::compose {

std::string language_from_locale(std::string_view locale) {
    // Cuts at the encoding or the modifier, whichever comes first. "de_CH.UTF-8@euro" gives
    // "de_CH", and "C.UTF-8" gives "C", which then maps to "en_US".
    const std::size_t cut = locale.find_first_of(".@");
    if (cut != std::string_view::npos) locale = locale.substr(0, cut);
    if (locale.empty() || locale == "C" || locale == "POSIX") return "en_US";
    return std::string(locale);
}

std::string language_from_locale() {
    // The first variable that is set and non-empty decides, even when its value is "C"; the later
    // variables are not consulted.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v != nullptr && *v != '\0') return language_from_locale(v);
    }
    return "en_US";
}

struct SpellChecker::Impl {
    EnchantBroker* broker = nullptr;
    EnchantDict* dict = nullptr;
    std::string language;

    // The dictionary is freed through its broker before the broker itself. A moved-from checker
    // holds no Impl, so this runs once per opened checker.
    ~Impl() {
        if (dict != nullptr) enchant_broker_free_dict(broker, dict);
        if (broker != nullptr) enchant_broker_free(broker);
    }
};

lib::Result<SpellChecker> SpellChecker::open(const std::string& language) {
    auto impl = std::make_unique<Impl>();
    impl->language = language;
    impl->broker = enchant_broker_init();
    if (impl->broker == nullptr) return lib::err("Spell checking is unavailable");
    impl->dict = enchant_broker_request_dict(impl->broker, language.c_str());
    // On either failure the Impl is destroyed on return, which frees whatever was already created.
    if (impl->dict == nullptr) return lib::err("No spelling dictionary for " + language);
    return SpellChecker(std::move(impl));
}

SpellChecker::SpellChecker(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SpellChecker::SpellChecker(SpellChecker&&) noexcept = default;
SpellChecker& SpellChecker::operator=(SpellChecker&&) noexcept = default;
SpellChecker::~SpellChecker() = default;

const std::string& SpellChecker::language() const { return impl_->language; }

// An empty word counts as correct, so the dictionary is never asked about it.
bool SpellChecker::correct(std::string_view word) {
    if (word.empty()) return true;
    // 0: known; above 0: misspelt; below 0: an error, which underlines nothing.
    return enchant_dict_check(impl_->dict, word.data(), static_cast<ssize_t>(word.size())) <= 0;
}

std::vector<std::string> SpellChecker::suggestions(std::string_view word) {
    std::vector<std::string> out;
    if (word.empty()) return out;
    std::size_t n = 0;
    char** list = enchant_dict_suggest(impl_->dict, word.data(), static_cast<ssize_t>(word.size()), &n);
    if (list == nullptr) return out;
    // Copies at most kMaxSuggestions entries and skips null ones. The list is then released with
    // the dictionary's own free function, never by the caller.
    for (std::size_t i = 0; i < n && out.size() < kMaxSuggestions; ++i) {
        if (list[i] != nullptr) out.emplace_back(list[i]);
    }
    enchant_dict_free_string_list(impl_->dict, list);
    return out;
}

void SpellChecker::add_to_dictionary(std::string_view word) {
    if (!word.empty()) enchant_dict_add(impl_->dict, word.data(), static_cast<ssize_t>(word.size()));
}

void SpellChecker::ignore(std::string_view word) {
    // The session list goes when the checker is destroyed. Words given to add_to_dictionary are
    // still known to a checker opened later.
    if (!word.empty()) enchant_dict_add_to_session(impl_->dict, word.data(), static_cast<ssize_t>(word.size()));
}

std::vector<WordSpan> SpellChecker::misspelt(std::string_view text) {
    std::vector<WordSpan> out;
    // Spans are byte offsets into text. words_to_check has already left out addresses, links,
    // quoted lines and tokens with digits, so only the remaining words reach correct().
    for (const WordSpan& w : words_to_check(text)) {
        if (!correct(text.substr(w.begin, w.end - w.begin))) out.push_back(w);
    }
    return out;
}

}  // namespace mail::compose
