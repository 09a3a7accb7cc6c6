/*
 * Tests the word picker, the locale-to-tag mapping, the Enchant-backed checker and the background
 * spelling worker. The checker and worker tests run in the Spelling fixture, which points
 * XDG_CONFIG_HOME at one scratch folder for the whole suite, so added words land there. The worker
 * tests poll take() with short sleeps up to a deadline rather than blocking.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "compose/spell_checker.h"
#include "compose/spelling_words.h"
#include "compose/spelling_worker.h"
#include "compose/test_dir.h"

namespace mail::compose {
namespace {

// Enchant keeps the personal word list under the configuration folder, which
// GLib reads once: every test of this program writes into a scratch one.
class Spelling : public ::testing::Test {
protected:
    // Runs once before the suite's first test, so the variable is set before any checker opens.
    // The folder is deleted in TearDownTestSuite.
    static void SetUpTestSuite() {
        config_ = new testing::ScratchDir();
        ::setenv("XDG_CONFIG_HOME", config_->path().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete config_;
        config_ = nullptr;
    }
    static testing::ScratchDir* config_;
};
testing::ScratchDir* Spelling::config_ = nullptr;

// Turns spans back into substrings so that the cases can be written as words.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    for (const WordSpan& w : words_to_check(text)) out.emplace_back(text.substr(w.begin, w.end - w.begin));
    return out;
}

TEST(SpellingWords, WhatIsCheckedAndWhatIsLeftOut) {
    struct Case {
        const char* text;
        std::vector<std::string> words;
    };
    // Straight and curly apostrophes and inner hyphens stay inside words; trailing hyphens and
    // surrounding quotes do not. Addresses, links, www and mailto forms, quoted lines at any depth
    // or indent, tokens with digits and the four-letter all-capitals word are left out. "Ok" and
    // "I" stay, and an invalid byte splits a word in two.
    const Case cases[] = {
        {"Helo wrld", {"Helo", "wrld"}},
        {"don't won\u2019t well-known", {"don't", "won\u2019t", "well-known"}},
        {"(quoted), \"words\"; end.", {"quoted", "words", "end"}},
        {"mail ann@example.org now", {"mail", "now"}},
        {"<ann@example.org>, see https://exmaple.org/pathh?q=wrod ok", {"see", "ok"}},
        {"go to www.exmaple.org or mailto:bo@x.org", {"go", "to", "or"}},
        {"> a quoted lien\n  >> deeper qoute\nmine", {"mine"}},
        {"mp3 2nd NASA Ok I", {"Ok", "I"}},
        {"trailing- 'quotes' end's", {"trailing", "quotes", "end's"}},
        {"na\u00efve caf\u00e9 \u00fcber", {"na\u00efve", "caf\u00e9", "\u00fcber"}},
        {"bad\xff" "byte", {"bad", "byte"}},
        {"", {}},
        {"\n\n", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(words_of(c.text), c.words) << c.text;
}

TEST(SpellingWords, SpansAreBytesOfTheWholeText) {
    // Offsets count bytes of the whole text, across lines. Each accented letter here takes two
    // bytes, so the second word spans bytes 3 to 8, and the third starts after the space at 8.
    const std::string text = "ok\n\u00e9t\u00e9 wrld";
    const std::vector<WordSpan> spans = words_to_check(text);
    ASSERT_EQ(spans.size(), 3u);
    EXPECT_EQ(spans[1], (WordSpan{3, 8}));
    EXPECT_EQ(spans[2], (WordSpan{9, 13}));
}

TEST(SpellingLocale, DictionaryTagOfTheLocale) {
    // "C.UTF-8" loses its encoding first and then maps to "en_US", like "C".
    const std::pair<const char*, const char*> cases[] = {
        {"de_CH.UTF-8@euro", "de_CH"}, {"en_GB.UTF-8", "en_GB"}, {"fr_FR", "fr_FR"},
        {"C", "en_US"},                {"POSIX", "en_US"},       {"C.UTF-8", "en_US"},
        {"", "en_US"},
    };
    for (const auto& [locale, tag] : cases) EXPECT_EQ(language_from_locale(locale), tag) << locale;
}

TEST_F(Spelling, CheckerOverATableOfWords) {
    // Relies on an en_US dictionary being installed where the test runs.
    auto checker = SpellChecker::open("en_US");
    ASSERT_TRUE(checker) << checker.error();
    struct Case {
        const char* word;
        bool correct;
    };
    const Case cases[] = {
        {"hello", true}, {"Hello", true}, {"receive", true}, {"don't", true},
        {"helo", false}, {"recieve", false}, {"wrld", false}, {"teh", false},
    };
    for (const Case& c : cases) EXPECT_EQ(checker->correct(c.word), c.correct) << c.word;

    // The misspelt words inside the address, the link and the quoted line are not reported. "teh"
    // is reported once, from the last line.
    const std::string text = "I recieve mail at ann@exmaple.org, see https://exmaple.org\n> teh quote\nteh end";
    std::vector<std::string> bad;
    for (const WordSpan& w : checker->misspelt(text)) bad.emplace_back(text.substr(w.begin, w.end - w.begin));
    EXPECT_EQ(bad, (std::vector<std::string>{"recieve", "teh"}));

    const std::vector<std::string> s = checker->suggestions("recieve");
    ASSERT_FALSE(s.empty());
    EXPECT_LE(s.size(), SpellChecker::kMaxSuggestions);
    EXPECT_EQ(s.front(), "receive");

    EXPECT_FALSE(SpellChecker::open("xx_NOWHERE"));
}

TEST_F(Spelling, IgnoreLastsForTheCheckerAndAddingIsKept) {
    {
        auto checker = SpellChecker::open("en_US");
        ASSERT_TRUE(checker) << checker.error();
        EXPECT_FALSE(checker->correct("zelkish"));
        EXPECT_FALSE(checker->correct("Frobozzle"));
        checker->ignore("zelkish");
        checker->add_to_dictionary("Frobozzle");
        EXPECT_TRUE(checker->correct("zelkish"));
        EXPECT_TRUE(checker->correct("Frobozzle"));
    }
    auto again = SpellChecker::open("en_US");
    ASSERT_TRUE(again) << again.error();
    EXPECT_FALSE(again->correct("zelkish")) << "ignoring ends with the checker";
    EXPECT_TRUE(again->correct("Frobozzle")) << "an added word is in the personal list";
}

TEST_F(Spelling, WorkerAnswersOffTheCallersThreadAndKeepsTheLastText) {
    std::atomic<int> woken{0};
    // The callback counts wake-ups; here it fires once per finished answer, two in all.
    SpellingWorker worker("en_US", [&] { ++woken; });
    // Queued behind a long check, three texts of one key collapse to the last.
    std::string long_text;
    for (int i = 0; i < 3000; ++i) long_text += "a wrod ";
    // The long body check keeps the worker busy while the three subject texts queue behind it.
    worker.check("body", 1, long_text);
    const auto before = std::chrono::steady_clock::now();
    worker.check("subject", 1, "Helo");
    worker.check("subject", 2, "Hello thre");
    worker.check("subject", 3, "Hello there teh");
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(50)) << "queuing never waits";

    std::vector<SpellingAnswer> answers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls until both answers arrive or twenty seconds pass; sleeping between takes keeps the
    // loop from spinning.
    while (answers.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        for (SpellingAnswer& a : worker.take()) answers.push_back(std::move(a));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].key, "body");
    // Each of the 3000 repeats of the misspelt word is reported separately.
    EXPECT_EQ(answers[0].misspelt.size(), 3000u);
    EXPECT_EQ(answers[1].key, "subject");
    EXPECT_EQ(answers[1].version, 3u);
    // Only version 3 is answered for "subject". Its one misspelt word, "teh", spans bytes 12 to 15
    // of "Hello there teh".
    EXPECT_EQ(answers[1].misspelt, (std::vector<WordSpan>{{12, 15}}));
    EXPECT_EQ(woken.load(), 2);
    EXPECT_FALSE(worker.failure());

    EXPECT_EQ(worker.suggestions("recieve").front(), "receive");
    // The ignore reaches the worker's checker before the following check, which therefore reports
    // nothing.
    worker.ignore("thre");
    worker.check("subject", 4, "thre");
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<SpellingAnswer> last;
    while (last.empty() && std::chrono::steady_clock::now() < until) {
        last = worker.take();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(last.size(), 1u);
    EXPECT_TRUE(last[0].misspelt.empty()) << "an ignored word is checked again as correct";
}

TEST_F(Spelling, WorkerWithoutADictionarySaysSo) {
    // Even without a dictionary, the worker answers the check, with no misspelt words, and reports
    // the open failure's message through failure().
    SpellingWorker worker("xx_NOWHERE");
    worker.check("body", 1, "wrod");
    std::vector<SpellingAnswer> answers;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (answers.empty() && std::chrono::steady_clock::now() < deadline) {
        answers = worker.take();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].misspelt.empty());
    EXPECT_EQ(worker.failure(), std::optional<std::string>("No spelling dictionary for xx_NOWHERE"));
}

}  // namespace
}  // namespace mail::compose
