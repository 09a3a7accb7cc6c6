/*
 * Tests parsing, UTF-8 replacement, last-value lookup and encoding round trips through the public
 * functions of form_query.h. Each failure message names the query that caused it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "lib/text/form_query.h"

namespace {

using namespace lib::text;

// The bytes that sanitize_utf8 writes in place of each invalid unit.
const std::string kFFFD = "\xEF\xBF\xBD";

TEST(FormQuery, DecodesPairsInOrder) {
    struct Case {
        const char* query;
        FormPairs pairs;
    };
    const Case cases[] = {
        {"code=abc&state=x%2Fy", {{"code", "abc"}, {"state", "x/y"}}},
        {"a=1+2&b=%41%6a", {{"a", "1 2"}, {"b", "Aj"}}},
        {"flag", {{"flag", ""}}},
        {"&&a=&=v&", {{"a", ""}, {"", "v"}}},
        {"", {}},
        {"e=a=b", {{"e", "a=b"}}},
        {"x=%zz%4&y=%&z=100%", {{"x", "%zz%4"}, {"y", "%"}, {"z", "100%"}}},
        {"sp=%20%2B+", {{"sp", " + "}}},
        {"n=%C3%A9t%C3%A9", {{"n", "\xC3\xA9t\xC3\xA9"}}},
        {"amp=%26&eq=%3D", {{"amp", "&"}, {"eq", "="}}},
    };
    // The cases cover skipped empty pieces, a key with no '=', a split at the first '=' only,
    // escapes kept as text when two hex digits do not follow, and escaped separators that stay in
    // the data.
    for (const Case& c : cases) EXPECT_EQ(parse_form_query(c.query), c.pairs) << c.query;
}

TEST(FormQuery, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        const char* query;
        std::string value;
    };
    const Case cases[] = {
        {"v=%FF%FEok", kFFFD + kFFFD + "ok"},
        {"v=%E2%82", kFFFD},                                // truncated three-byte sequence: one unit
        {"v=%E2%82x", kFFFD + "x"},
        {"v=%C0%AF", kFFFD + kFFFD},                        // overlong "/"
        {"v=%ED%A0%80", kFFFD + kFFFD + kFFFD},             // surrogate
        {"v=%F4%90%80%80", kFFFD + kFFFD + kFFFD + kFFFD},  // above U+10FFFF
        {"v=%F0%9F%98%80", "\xF0\x9F\x98\x80"},             // valid four-byte sequence stays
        {"v=%00", std::string(1, '\0')},
    };
    // Each lone lead byte or stray byte becomes its own replacement. A truncated prefix that is
    // valid so far, such as E2 82, becomes a single one.
    for (const Case& c : cases) {
        const auto pairs = parse_form_query(c.query);
        ASSERT_EQ(pairs.size(), 1u) << c.query;
        EXPECT_EQ(pairs[0].second, c.value) << c.query;
    }
    // A raw invalid byte (not escaped) is cleaned as well, in keys too.
    const auto raw = parse_form_query(std::string("k\xFF=1"));
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].first, "k" + kFFFD);
}

// Parsing keeps every duplicate key, and last_value returns the final one. An empty value is told
// apart from a missing key.
TEST(FormQuery, LastOccurrenceWins) {
    const auto pairs = parse_form_query("code=one&state=s&code=two&error=");
    EXPECT_EQ(last_value(pairs, "code"), "two");
    EXPECT_EQ(last_value(pairs, "error"), "");
    EXPECT_EQ(last_value(pairs, "missing"), std::nullopt);
}

TEST(FormQuery, EncodeRoundTrips) {
    const FormPairs pairs = {{"redirect_uri", "http://127.0.0.1:4711/"},
                                  {"a b", "x&y=z+%"},
                                  {"name", "J\xC3\xBCrgen \xF0\x9F\x98\x80"},
                                  {"", ""}};
    const std::string text = encode_form_query(pairs);
    EXPECT_EQ(text.substr(0, text.find('&')), "redirect_uri=http%3A%2F%2F127.0.0.1%3A4711%2F");
    EXPECT_EQ(encode_form_query({{"a b", "x&y=z"}}), "a+b=x%26y%3Dz");
    // Parsing the encoded text gives back every pair. The empty pair comes back from "=", and the
    // UTF-8 name survives because sanitize_utf8 leaves valid text unchanged.
    EXPECT_EQ(parse_form_query(text), pairs);
}

}  // namespace
