/*
 * Checks the draft rules declared in draft.h, case by case. It covers content addresses,
 * attachment validity and list normalisation, the text bounds of normalize_draft, the invitation
 * check, Message-ID normalisation and the JSON form. Most tests build a table of rows from a few
 * shared helpers and run one expectation per row, streaming the row's label into the failure
 * message. The normalisation tests also run normalize_draft a second time and expect no change.
 * The JSON tests compare exact encoded text and exact error strings.
 */
#include "state/draft.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace mail::state;

// A digest of 64 'a' characters, which is valid lower-case hex; kAddress is the matching valid
// content address.
const std::string kDigest(64, 'a');
const std::string kAddress = "mail-attachment:blake3:" + kDigest;

// Makes distinct valid addresses from small non-negative numbers by left-padding the decimal
// digits with zeros to 64. For example, 7 gives 63 zeros followed by "7". Decimal digits are
// lower-case hex, so each result passes is_content_address.
std::string address_of(int n) {
    std::string digest = std::to_string(n);
    return "mail-attachment:blake3:" + std::string(64 - digest.size(), '0') + digest;
}

// Valid by default (application/pdf, 10 bytes, "a.pdf"), so a row's outcome depends only on the
// address, size or name it passes in.
DraftAttachment entry(std::string content_id, std::uint64_t size = 10, std::string filename = "a.pdf") {
    return DraftAttachment{std::move(content_id), std::move(filename), "application/pdf", size};
}

// Builds texts from a multi-byte unit so that their byte length differs from their character
// count.
std::string repeat(std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

// The smallest calendar the check accepts: CRLF line ends, METHOD:REQUEST on a line of its own and
// exactly one VEVENT.
const std::string kInvitation =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:1\r\n"
    "SUMMARY:Planning\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

TEST(ContentAddress, OnlyLowerCaseHexDigestsOfExactLength) {
    // Each false row misses the form in one way: an upper-case or non-hex digit, 63 or 65 digits,
    // another algorithm name, a capital in the prefix, a bare digest, or the empty string.
    struct Case {
        std::string text;
        bool valid;
    } cases[] = {
        {kAddress, true},
        {"mail-attachment:blake3:" + std::string(32, '0') + "0123456789abcdef0123456789abcdef", true},
        {"mail-attachment:blake3:" + std::string(63, 'a') + "A", false},
        {"mail-attachment:blake3:" + std::string(63, 'a'), false},
        {"mail-attachment:blake3:" + std::string(65, 'a'), false},
        {"mail-attachment:blake3:" + std::string(63, 'a') + "g", false},
        {"mail-attachment:sha256:" + kDigest, false},
        {"Mail-attachment:blake3:" + kDigest, false},
        {kDigest, false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_content_address(c.text), c.valid) << c.text;
    // content_address only prepends the prefix, so the 64-'a' digest gives back kAddress.
    EXPECT_EQ(content_address(kDigest), kAddress);
}

TEST(DraftAttachmentValidity, EachRuleRejectsItsCase) {
    const DraftAttachment good = entry(kAddress);
    // Each row after the first breaks or sits on the edge of one rule. The two-byte name is 360
    // bytes yet passes, since names are counted in characters. "a/" plus 125 characters makes 127
    // and passes, while one more fails. The header-carrying media type fails on its CR and LF.
    struct Case {
        const char* what;
        DraftAttachment a;
        bool valid;
    } cases[] = {
        {"plain entry", good, true},
        {"upper-case digest", {"mail-attachment:blake3:" + std::string(64, 'A'), "a.pdf", "application/pdf", 1}, false},
        {"backslash in name", {kAddress, "dir\\a.pdf", "application/pdf", 1}, false},
        {"slash in name", {kAddress, "dir/a.pdf", "application/pdf", 1}, false},
        {"empty name", {kAddress, "", "application/pdf", 1}, false},
        {"line feed in name", {kAddress, "a\n.pdf", "application/pdf", 1}, false},
        {"C1 control in name", {kAddress, "a\xC2\x85.pdf", "application/pdf", 1}, false},
        {"name of 180 two-byte characters", {kAddress, repeat("\xC3\xA9", 180), "application/pdf", 1}, true},
        {"name of 181 characters", {kAddress, std::string(181, 'n'), "application/pdf", 1}, false},
        {"name that is not UTF-8", {kAddress, "a\xFF.pdf", "application/pdf", 1}, false},
        {"media type without slash", {kAddress, "a.pdf", "pdf", 1}, false},
        {"media type of 127 characters", {kAddress, "a.pdf", "a/" + std::string(125, 'b'), 1}, true},
        {"media type of 128 characters", {kAddress, "a.pdf", "a/" + std::string(126, 'b'), 1}, false},
        {"media type carrying a header", {kAddress, "a.pdf", "text/plain\r\nX-Injected: 1", 1}, false},
        {"exactly 32 MiB", {kAddress, "a.pdf", "application/pdf", 33'554'432}, true},
        {"one byte over 32 MiB", {kAddress, "a.pdf", "application/pdf", 33'554'433}, false},
        {"empty content", {kAddress, "a.pdf", "application/pdf", 0}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_attachment(c.a), c.valid) << c.what;
}

TEST(AttachmentList, NormalisationKeepsOnlyWhatFits) {
    // Trace of the 128 MiB row: three 32 MiB entries make 96 MiB and the fourth brings the total
    // to 128 MiB - 1. The 2-byte entry would pass the limit and is dropped, and the 1-byte entry
    // then fills the total exactly.
    constexpr std::uint64_t MiB32 = 33'554'432;
    std::vector<DraftAttachment> seventeen;
    for (int i = 0; i < 17; ++i) seventeen.push_back(entry(address_of(i)));

    // The invalid first entry is skipped without using a place, so all 16 valid entries behind it
    // are kept.
    std::vector<DraftAttachment> invalid_then_sixteen{entry("mail-attachment:blake3:BAD")};
    for (int i = 0; i < 16; ++i) invalid_then_sixteen.push_back(entry(address_of(i)));

    // The UINT64_MAX row is refused by the 32 MiB validity limit before the total is touched, and
    // the entry after it is still kept.
    struct Case {
        const char* what;
        std::vector<DraftAttachment> in;
        std::vector<std::string> kept_ids;
    } cases[] = {
        {"17th entry dropped", seventeen,
         [] {
             std::vector<std::string> ids;
             for (int i = 0; i < 16; ++i) ids.push_back(address_of(i));
             return ids;
         }()},
        {"invalid entry does not take a place", invalid_then_sixteen,
         [] {
             std::vector<std::string> ids;
             for (int i = 0; i < 16; ++i) ids.push_back(address_of(i));
             return ids;
         }()},
        {"same address twice keeps the first",
         {entry(address_of(1), 5, "first.pdf"), entry(address_of(2)), entry(address_of(1), 7, "second.pdf")},
         {address_of(1), address_of(2)}},
        {"exactly 128 MiB fits, more is dropped, a later small entry still fits",
         {entry(address_of(1), MiB32), entry(address_of(2), MiB32), entry(address_of(3), MiB32),
          entry(address_of(4), MiB32 - 1), entry(address_of(5), 2), entry(address_of(6), 1)},
         {address_of(1), address_of(2), address_of(3), address_of(4), address_of(6)}},
        {"oversized entry is invalid, not a wrap-around", {entry(address_of(1), UINT64_MAX), entry(address_of(2), 1)},
         {address_of(2)}},
        {"empty list", {}, {}},
    };
    for (const auto& c : cases) {
        auto out = normalize_attachments(c.in);
        std::vector<std::string> ids;
        for (const auto& a : out) ids.push_back(a.content_id);
        EXPECT_EQ(ids, c.kept_ids) << c.what;
    }
    // The table compares only addresses. This check confirms the first duplicate's own fields are
    // kept, not the later entry's.
    auto dup = normalize_attachments({entry(address_of(1), 5, "first.pdf"), entry(address_of(1), 7, "second.pdf")});
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(dup[0].filename, "first.pdf");
}

TEST(NormalizeDraft, TextFieldsFollowTheirRules) {
    struct Case {
        const char* what;
        // A pointer to the DraftData member under test. Each row fills only that member of an
        // empty draft and reads it back after normalisation.
        std::string DraftData::*field;
        std::string in;
        std::string out;
    } cases[] = {
        {"subject cut to 998", &DraftData::subject, std::string(1200, 's'), std::string(998, 's')},
        {"cut counts characters", &DraftData::subject, repeat("\xC3\xA9", 1200), repeat("\xC3\xA9", 998)},
        {"four-byte characters stay whole", &DraftData::subject, repeat("\xF0\x9F\x98\x80", 999),
         repeat("\xF0\x9F\x98\x80", 998)},
        {"counted after removal", &DraftData::subject, "\x01" + std::string(998, 's') + "\x02", std::string(998, 's')},
        {"subject on one line", &DraftData::subject, " Re:\r\n\tplan\x07 ", "Re:plan"},
        {"white space behind a control", &DraftData::subject, "Hi \x07", "Hi"},
        {"C1 control dropped", &DraftData::to, "a@example.org\xC2\x85, b@example.org", "a@example.org, b@example.org"},
        {"recipients cut to 8192", &DraftData::bcc, std::string(9000, 'b'), std::string(8192, 'b')},
        {"body keeps tab and line breaks", &DraftData::body, "  Hi\r\n\tthere\x07\n  ", "Hi\r\n\tthere"},
        {"body cut to 262144", &DraftData::body, std::string(262'145, 'b'), std::string(262'144, 'b')},
        {"body white space behind DEL", &DraftData::body, "x\r\n\x7F", "x"},
        {"invalid UTF-8 repaired", &DraftData::body, "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
    };
    // The rows fix the rule's order. Controls are removed before the cut, so the row framed by
    // \x01 and \x02 keeps all 998 's'. Trimming follows removal, so "Hi \x07" becomes "Hi".
    // One-line fields lose line breaks without gaining a space ("Re:plan"). A four-byte character
    // is kept whole or not at all. An invalid byte becomes U+FFFD (EF BF BD).
    for (const auto& c : cases) {
        DraftData d;
        d.*c.field = c.in;
        const DraftData n = normalize_draft(d);
        EXPECT_EQ(n.*c.field, c.out) << c.what;
        EXPECT_EQ(normalize_draft(n), n) << c.what << ": normalising twice changes nothing";
    }
}

TEST(InvitationCheck, AcceptsOnlyBoundedRequests) {
    std::string lf_only = kInvitation;
    // Erases the CR of each CRLF, leaving the same calendar with bare line feeds, which the check
    // refuses.
    for (std::size_t at; (at = lf_only.find("\r\n")) != std::string::npos;) lf_only.erase(at, 1);
    std::string two_events = kInvitation;
    // Inserting a second VEVENT before the closing line makes BEGIN:VEVENT occur twice.
    two_events.insert(two_events.find("END:VCALENDAR"), "BEGIN:VEVENT\r\nUID:2\r\nEND:VEVENT\r\n");
    auto padded_to = [](std::size_t bytes) {
        std::string head = kInvitation.substr(0, kInvitation.find("END:VEVENT"));
        std::string tail = kInvitation.substr(kInvitation.find("END:VEVENT"));
        // The filler line is "X-PAD:" (6 bytes), then n bytes, then CRLF (2 bytes). Subtracting
        // head, tail and 8 therefore makes the whole text exactly the requested size.
        std::string filler = "X-PAD:" + std::string(bytes - head.size() - tail.size() - 8, 'p') + "\r\n";
        return head + filler + tail;
    };
    std::string with_nul = kInvitation;
    // The NUL goes right after "SUMMARY:" (8 characters). NUL is valid UTF-8, so only the separate
    // NUL test refuses this row.
    with_nul.insert(with_nul.find("SUMMARY:") + 8, std::string(1, '\0'));

    struct Case {
        const char* what;
        std::string ics;
        bool ok;
    } cases[] = {
        {"request", kInvitation, true},
        {"line feeds only", lf_only, false},
        {"two events", two_events, false},
        {"no event", "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nEND:VCALENDAR\r\n", false},
        {"publish, not request", std::string(kInvitation).replace(kInvitation.find("REQUEST"), 7, "PUBLISH"), false},
        {"method as the first line's tail", "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n",
         true},
        {"no final line break", kInvitation.substr(0, kInvitation.size() - 2), false},
        {"text before the calendar", " " + kInvitation, false},
        {"NUL byte", with_nul, false},
        {"not UTF-8", std::string(kInvitation).insert(kInvitation.find("Planning"), "\xFF"), false},
        {"exactly 262144 bytes", padded_to(262'144), true},
        {"262145 bytes", padded_to(262'145), false},
        {"empty", "", false},
    };
    // The row with METHOD directly after the opening line passes because that line's CRLF is the
    // one the METHOD search needs in front.
    for (const auto& c : cases) EXPECT_EQ(is_invitation_request(c.ics), c.ok) << c.what;
    // Confirms padded_to's arithmetic, so the two size rows really sit on either side of the
    // 262144-byte limit.
    EXPECT_EQ(padded_to(262'144).size(), 262'144u);
}

TEST(NormalizeDraft, BoundsEveryField) {
    DraftData d;
    // The line feed between the recipients is dropped rather than replaced, and the outer spaces
    // are trimmed.
    d.to = "  ann@example.org;\nbob@example.org  ";
    d.html_body = std::nullopt;
    // LF-only lines fail the invitation check, so normalisation drops the calendar rather than
    // keeping a repaired copy.
    d.calendar_ics = "BEGIN:VCALENDAR\nMETHOD:REQUEST\nEND:VCALENDAR\n";
    // A duplicate address and the invalid "bad" address are both dropped, leaving only the first
    // entry.
    d.attachments = {entry(address_of(1)), entry(address_of(1)), entry("bad")};

    const DraftData n = normalize_draft(d);
    EXPECT_EQ(n.to, "ann@example.org;bob@example.org");
    EXPECT_FALSE(n.html_body.has_value());
    EXPECT_FALSE(n.calendar_ics.has_value());
    ASSERT_EQ(n.attachments.size(), 1u);

    // 300007 ASCII characters cut to 262144. With ASCII, byte size and character count are the
    // same.
    d.html_body = "<p>" + std::string(300'000, 'h') + "</p>";
    d.calendar_ics = kInvitation;
    const DraftData m = normalize_draft(d);
    ASSERT_TRUE(m.html_body.has_value());
    EXPECT_EQ(m.html_body->size(), 262'144u);
    // A calendar that passes is kept unchanged, byte for byte.
    EXPECT_EQ(m.calendar_ics, kInvitation);
    EXPECT_EQ(normalize_draft(m), m) << "normalising twice changes nothing";
}

TEST(NormalizeDraft, ThreadingIds) {
    struct Case {
        const char* in;
        std::optional<std::string> want;
    } cases[] = {
        {"m1@example.org", "m1@example.org"},
        {" <m1@example.org>\t", "m1@example.org"},
        {"<>", std::nullopt},
        {"", std::nullopt},
        {"a b@example.org", std::nullopt},
        {"a<b@example.org", std::nullopt},
        {"m1@example.org\r\nBcc: x@example.org", std::nullopt},
        {"caf\xC3\xA9@example.org", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(normalize_message_id(c.in), c.want) << c.in;
    // 250 characters is the last length that passes; 251 is refused.
    EXPECT_EQ(normalize_message_id(std::string(250, 'a')), std::string(250, 'a'));
    EXPECT_EQ(normalize_message_id(std::string(251, 'a')), std::nullopt);

    // Ids that do not pass are dropped; of the rest the newest 64 stay.
    DraftData d;
    d.in_reply_to = "<last@example.org>";
    d.references = {"bad id"};
    // The reference with a space is dropped first. The oldest 6 of the 70 valid references then
    // go, leaving r6 to r69.
    for (int i = 0; i < 70; ++i) d.references.push_back("r" + std::to_string(i) + "@example.org");
    const DraftData n = normalize_draft(d);
    EXPECT_EQ(n.in_reply_to, "last@example.org");
    ASSERT_EQ(n.references.size(), 64u);
    EXPECT_EQ(n.references.front(), "r6@example.org");
    EXPECT_EQ(n.references.back(), "r69@example.org");
    EXPECT_EQ(normalize_draft(n), n);
}

TEST(DraftJson, WritesEveryKeyInOrderWithNulls) {
    DraftData d;
    d.to = "a@example.org";
    d.subject = " Hi ";
    d.body = "x\ny";
    d.attachments = {DraftAttachment{kAddress, "r.pdf", "application/pdf", 0}};
    // The expected text shows empty strings written as "", the subject's spaces kept, absent
    // optionals written as null and an empty references array, all in declared key order.
    EXPECT_EQ(encode_draft(d),
              R"({"to":"a@example.org","cc":"","bcc":"","subject":" Hi ","body":"x\ny","html_body":null,)"
              R"("calendar_ics":null,"in_reply_to":null,"references":[],"attachments":[{"content_id":")" +
                  kAddress + R"(","filename":"r.pdf","mime":"application/pdf","size":0}]})");
    d.html_body = "<p>x</p>";
    d.bcc = "b@example.org";
    d.in_reply_to = "m2@example.org";
    d.references = {"m1@example.org", "m2@example.org"};
    // A round trip with every optional set: decoding the encoded text gives a record equal to the
    // original, threading included.
    auto back = decode_draft(encode_draft(d));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, d);
}

TEST(DraftJson, ReadingRules) {
    // The placeholder values here would fail is_valid_attachment, yet reading accepts them because
    // validity is a separate step.
    const std::string att = R"({"content_id":"c","filename":"f","mime":"m/t","size":3})";
    const std::string base = R"("to":"t","cc":"","bcc":"","subject":"s","body":"b")";
    struct Case {
        const char* what;
        std::string json;
        std::string error;  // empty: reads
    } cases[] = {
        {"no html_body or calendar_ics", "{" + base + R"(,"attachments":[]})", ""},
        {"null optionals", "{" + base + R"(,"html_body":null,"calendar_ics":null,"attachments":[]})", ""},
        {"threading", "{" + base + R"(,"in_reply_to":"m@x","references":["r@x","m@x"],"attachments":[]})", ""},
        {"references as text", "{" + base + R"(,"references":"r@x","attachments":[]})",
         "invalid type: string, expected an array at `references`"},
        {"reference as number", "{" + base + R"(,"references":["r@x",1],"attachments":[]})",
         "invalid type: number, expected a string at `references[1]`"},
        {"in_reply_to as array", "{" + base + R"(,"in_reply_to":[],"attachments":[]})",
         "invalid type: array, expected a string or null at `in_reply_to`"},
        {"unknown keys skipped", "{" + base + R"(,"x":{"deep":[1,2]},"attachments":[)" + att + "]}", ""},
        {"no attachments", "{" + base + "}", "missing field `attachments`"},
        {"no subject", R"({"to":"","cc":"","bcc":"","body":"","attachments":[]})", "missing field `subject`"},
        {"duplicate key", "{" + base + R"(,"to":"again","attachments":[]})", "duplicate key \"to\""},
        {"duplicate key in an entry",
         "{" + base + R"(,"attachments":[{"content_id":"c","content_id":"d","filename":"f","mime":"m","size":1}]})",
         "duplicate key \"content_id\""},
        {"entry without size", "{" + base + R"(,"attachments":[{"content_id":"c","filename":"f","mime":"m"}]})",
         "missing field `size`"},
        {"size as text", "{" + base + R"(,"attachments":[{"content_id":"c","filename":"f","mime":"m","size":"3"}]})",
         "invalid type: string, expected an unsigned integer at `size`"},
        {"negative size", "{" + base + R"(,"attachments":[{"content_id":"c","filename":"f","mime":"m","size":-1}]})",
         "invalid value: -1, expected an unsigned integer at `size`"},
        {"html_body as number", "{" + base + R"(,"html_body":1,"attachments":[]})",
         "invalid type: number, expected a string or null at `html_body`"},
        {"attachments as object", "{" + base + R"(,"attachments":{}})",
         "invalid type: object, expected an array at `attachments`"},
        {"entry as text", "{" + base + R"(,"attachments":["x"]})",
         "invalid type: string, expected an object at `attachments[0]`"},
        {"not an object", R"(["to"])", "invalid type: array, expected an object"},
        {"not UTF-8", "{\"to\":\"\xC3\"}", "parse error at line 1, column 9: syntax error while parsing value - "
                                            "invalid string: ill-formed UTF-8 byte; last read: '\"\xEF\xBF\xBD\"'"},
        {"too many entries", "{" + base + R"(,"attachments":[)" + [&] {
             // att once plus 1024 more makes 1025 entries, one past the read limit. The length
             // error is therefore reported before any entry is read.
             std::string s = att;
             for (int i = 0; i < 1024; ++i) s += "," + att;
             return s;
         }() + "]}",
         "invalid length 1025, expected at most 1024 entries at `attachments`"},
    };
    // Error texts are compared exactly, including the parser's position and the U+FFFD that
    // replaces the invalid byte it quotes.
    for (const auto& c : cases) {
        auto r = decode_draft(c.json);
        if (c.error.empty()) {
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error();
        } else {
            ASSERT_FALSE(r.ok()) << c.what;
            EXPECT_EQ(r.error(), c.error) << c.what;
        }
    }
    // html_body, calendar_ics, in_reply_to and references are all missing here, and the read must
    // still succeed with them absent or empty.
    auto read = decode_draft("{" + base + R"(,"attachments":[)" + att + "]}");
    ASSERT_TRUE(read.ok());
    EXPECT_FALSE(read->html_body.has_value());
    EXPECT_FALSE(read->in_reply_to.has_value()) << "a record without threading answers nothing";
    EXPECT_TRUE(read->references.empty());
    EXPECT_EQ(read->attachments.at(0), (DraftAttachment{"c", "f", "m/t", 3}))
        << "entries are read as given; validity is a separate step";
}

}  // namespace
