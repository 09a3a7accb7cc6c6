/*
 * Checks the base library: errors carried by Result and Status, one-line log formatting and the
 * log level read from the environment, config and data folders chosen from XDG variables or HOME,
 * UTF-8 checking and repair, ASCII-only case folding, splitting of search queries, and TempDir
 * ownership. The Log and Places tests change the process environment; Log unsets its variable and
 * reloads at the end, while Places leaves HOME and XDG_DATA_HOME set for any later test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "lib/base/ascii.h"
#include "lib/base/log.h"
#include "lib/base/places.h"
#include "lib/base/result.h"
#include "lib/base/search_terms.h"
#include "lib/base/temp_dir.h"
#include "lib/base/utf8.h"

namespace {

TEST(Result, CarriesValueOrMessage) {
    lib::Result<int> good = 7;
    lib::Result<int> bad = lib::err("no IMAP host");
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    EXPECT_EQ(good.error(), "");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error(), "no IMAP host");
    EXPECT_EQ(bad.value_or(3), 3);
    lib::Status s = lib::err("x");
    EXPECT_FALSE(s.ok());
    EXPECT_TRUE(lib::ok_status().ok());
}

// The kind and code survive every hand-over: Result to Error to Status and back.
TEST(Result, KeepsKindAndCodeThroughHandOvers) {
    // The arguments are kind, then message, then code; take_error below moves the whole failure
    // into a Status and from there into a Result of another value type.
    lib::Result<int> refused = lib::err(lib::FailureKind::rejected, "Login service temporarily unavailable", "UNAVAILABLE");
    lib::Status status = refused.take_error();
    lib::Result<std::string> again = status.take_error();
    for (auto [kind, code, message] :
         {std::tuple{refused.kind(), refused.code(), refused.error()}, std::tuple{status.kind(), status.code(), status.error()},
          std::tuple{again.kind(), again.code(), again.error()}}) {
        EXPECT_EQ(kind, lib::FailureKind::rejected);
        EXPECT_EQ(code, "UNAVAILABLE");
        EXPECT_EQ(message, "Login service temporarily unavailable");
    }
    // A plain message is of no particular kind; a value has none.
    EXPECT_EQ(lib::Status(lib::err("x")).kind(), lib::FailureKind::other);
    // A Result that holds a value still answers kind() and code(), with other and an empty code.
    EXPECT_EQ(lib::Result<int>(3).kind(), lib::FailureKind::other);
    EXPECT_EQ(lib::Result<int>(3).code(), "");
}

TEST(Log, QuotesValuesAndKeepsOneLine) {
    // Each line starts with "mail: "; a value holding a newline is quoted with the newline
    // escaped, and a plain value such as an address stays unquoted.
    EXPECT_EQ(lib::log::format_line("could not persist sync status",
                                    {{"error", "disk full\nnow"}, {"account", "a@b.c"}}),
              "mail: could not persist sync status error=\"disk full\\nnow\" account=a@b.c");
    EXPECT_EQ(lib::log::format_line("x", {{"empty", ""}}), "mail: x empty=\"\"");
}

TEST(Log, LevelFromEnvironment) {
    // With the level at error, warn is hidden; after the variable is unset and reloaded, the
    // default shows warn but not info.
    setenv("ZELK_MAIL_LOG", "error", 1);
    lib::log::reload_level_from_environment();
    EXPECT_TRUE(lib::log::enabled(lib::log::Level::error));
    EXPECT_FALSE(lib::log::enabled(lib::log::Level::warn));
    unsetenv("ZELK_MAIL_LOG");
    lib::log::reload_level_from_environment();
    EXPECT_TRUE(lib::log::enabled(lib::log::Level::warn));
    EXPECT_FALSE(lib::log::enabled(lib::log::Level::info));
}

TEST(Places, FollowXdgThenHome) {
    // An absolute XDG_CONFIG_HOME is used as is, but the relative XDG_DATA_HOME is ignored, so
    // data falls back to HOME/.local/share.
    setenv("XDG_CONFIG_HOME", "/x/conf", 1);
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    setenv("HOME", "/home/u", 1);
    EXPECT_EQ(lib::places::config_root()->string(), "/x/conf/zelk-mail");
    EXPECT_EQ(lib::places::data_root()->string(), "/home/u/.local/share/zelk-mail");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(lib::places::config_root()->string(), "/home/u/.config/zelk-mail");
}

}  // namespace

namespace {

TEST(Utf8, RejectsMalformedAndRepairsByte) {
    struct Case {
        std::string text;
        bool valid;
        std::string repaired;
    } cases[] = {
        {"caf\xC3\xA9", true, "caf\xC3\xA9"},
        {"\xF0\x9F\x93\x8E", true, "\xF0\x9F\x93\x8E"},
        {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},           // overlong "/"
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a\xE2\x82", false, "a\xEF\xBF\xBD\xEF\xBF\xBD"},            // cut short
    };
    // Each byte of a rejected sequence becomes one replacement sequence: two bytes give two, four
    // give four, and the cut-short case keeps its leading a.
    for (const auto& c : cases) {
        EXPECT_EQ(lib::utf8::is_valid(c.text), c.valid) << c.text;
        EXPECT_EQ(lib::utf8::repair(c.text), c.repaired) << c.text;
    }
}

}  // namespace

TEST(Ascii, FoldsOnlyAsciiLetters) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"UIDPLUS", "uidplus", true},
        {"Content-Type", "content-TYPE", true},
        {"", "", true},
        {"abc", "abcd", false},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},  // É and é differ: not ASCII
        {"[", "{", false},                                    // 0x5B and 0x7B are not a case pair
    };
    for (const Case& c : cases) EXPECT_EQ(lib::iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
    // Only A-Z change: the multibyte bytes are kept, while T and ZZ are lowered.
    EXPECT_EQ(lib::ascii_lower("Re: \xC3\x89T\xC3\x89 @ZZ"), "re: \xC3\x89t\xC3\x89 @zz");
    EXPECT_TRUE(lib::istarts_with("RE: hello", "re:"));
    // A prefix longer than the text never matches.
    EXPECT_FALSE(lib::istarts_with("R", "re:"));
}

TEST(SearchTerms, WordsAndQuotedPhrases) {
    using V = std::vector<std::string>;
    // Whitespace separates words; a quote opens a phrase even inside a word, trims its outer
    // spaces but keeps inner ones, an unclosed quote runs to the end, and empty or blank phrases
    // are dropped.
    const std::pair<const char*, V> cases[] = {
        {"lisbon march", V{"lisbon", "march"}},
        {"  lisbon\t march \n", V{"lisbon", "march"}},
        {"\"lisbon march\" 2026", V{"lisbon march", "2026"}},
        {"a\"b c\"d", V{"a", "b c", "d"}},
        {"\"  spaced  out \"", V{"spaced  out"}},
        {"\"unclosed phrase", V{"unclosed phrase"}},
        {"\"\" \"   \"", V{}},
        {"", V{}},
    };
    for (const auto& [query, terms] : cases) EXPECT_EQ(lib::search_terms(query), terms) << query;
}

TEST(TempDir, RemovedWithOwnerKeptAfterRelease) {
    std::filesystem::path kept;
    std::filesystem::path removed;
    {
        // The mode passed here is checked below through stat, masked to the permission bits.
        auto made = lib::TempDir::create("base-test-", 0755);
        ASSERT_TRUE(made.ok()) << made.error();
        lib::TempDir dir = std::move(made).value();
        removed = dir.path();
        std::ofstream(dir.path() / "inside") << "x";
        struct stat st {};
        ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0755u);

        lib::TempDir moved = std::move(dir);  // the moved-from owner must not remove it
        EXPECT_TRUE(std::filesystem::exists(moved.path() / "inside"));

        auto other = lib::TempDir::create("base-test-");
        ASSERT_TRUE(other.ok());
        // release hands back the path and the owner no longer removes it, so the test deletes it
        // by hand at the end.
        kept = other->release();
    }
    // The moved-to owner removed the folder and its file when its scope closed.
    EXPECT_FALSE(std::filesystem::exists(removed));
    EXPECT_TRUE(std::filesystem::is_directory(kept));
    std::filesystem::remove_all(kept);
}
