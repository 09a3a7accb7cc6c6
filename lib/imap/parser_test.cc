/*
 * Tests the incremental IMAP parser and the command writer by feeding byte sequences and comparing
 * what comes out. render flattens each parsed Response into one line holding every field that was
 * set, so whole sessions can be compared as vectors of strings. run creates a fresh Parser, feeds
 * the given pieces in order and drains next() after each one, stopping at the first error. only
 * expects exactly one response from its input. The tests cover split points, direct buffer reads,
 * limits, literal sinks, dates, refusals and the command and quoting helpers.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/imap/command.h"
#include "lib/imap/parser.h"

namespace {

using namespace lib::imap;

// Puts commas between the items with no trailing comma, so {"a","b"} gives "a,b" and an empty
// vector gives "", which is why an empty flag list renders as "flags=" with nothing after it.
std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : ",") + s;
    return out;
}

// One line per response, with every field the parser fills in, so that two
// runs over the same bytes can be compared.
std::string render(const Response& r) {
    // std::visit needs a callable for every alternative of Response, so this overload set must
    // cover each kind the parser can produce.
    struct V {
        std::string operator()(const StatusResponse& s) const {
            return "status tag=" + s.tag + " cond=" + std::string(condition_name(s.condition)) + " code=" +
                   s.code + " text=" + s.text;
        }
        std::string operator()(const Continuation& c) const { return "cont " + c.text; }
        std::string operator()(const CapabilityData& c) const { return "caps " + join(c.names); }
        std::string operator()(const ListData& l) const {
            // The count argument is 1 or 0, so a zero delimiter (a NIL delimiter in the LIST line)
            // renders as nothing rather than as a NUL byte, as the "delim=" expectations below
            // rely on.
            return "list flags=" + join(l.flags) + " delim=" + std::string(l.delimiter ? 1 : 0, l.delimiter) +
                   " name=" + l.name + (l.lsub ? " lsub" : "");
        }
        std::string operator()(const SearchData& s) const {
            std::string out = "search";
            for (auto n : s.numbers) out += " " + std::to_string(n);
            return out;
        }
        std::string operator()(const CountData& c) const {
            // The kind is printed as its integer value; the expectations show EXISTS as 0, RECENT
            // as 1 and EXPUNGE as 2.
            return "count " + std::to_string(static_cast<int>(c.kind)) + " " + std::to_string(c.number);
        }
        std::string operator()(const FlagsData& f) const { return "flags " + join(f.flags); }
        // Optional fields are appended only when set, and omitted_body_bytes only when non-zero,
        // so a response without a given item has no trace of it in the line.
        std::string operator()(const FetchData& f) const {
            std::string out = "fetch " + std::to_string(f.sequence);
            if (f.uid) out += " uid=" + std::to_string(*f.uid);
            if (f.flags) out += " flags=" + join(*f.flags);
            if (f.internal_date) out += " date=" + std::to_string(*f.internal_date);
            if (f.rfc822_size) out += " size=" + std::to_string(*f.rfc822_size);
            if (f.body) out += " body=" + *f.body;
            if (f.header) out += " header=" + *f.header;
            if (f.omitted_body_bytes) out += " omitted=" + std::to_string(f.omitted_body_bytes);
            if (f.streamed_body) out += " streamed=" + std::to_string(*f.streamed_body);
            if (f.part_section) out += " section=" + *f.part_section;
            if (f.part) out += " part=" + *f.part;
            if (f.streamed_part) out += " streamed-part=" + std::to_string(*f.streamed_part);
            return out;
        }
        std::string operator()(const OtherData& o) const { return "other " + o.name; }
    };
    return std::visit(V{}, r);
}

// Feeds the pieces one after another, draining after each; stops at the
// first error and records it as the last line.
std::vector<std::string> run(const std::vector<std::string_view>& pieces, Limits limits = {}) {
    // A fresh parser for each call, so an error from one run can never carry over into another.
    Parser p(limits);
    std::vector<std::string> out;
    for (auto piece : pieces) {
        p.feed(piece);
        // Drains every complete response before the next feed, as feed() requires, so that at most
        // one incomplete response stays buffered.
        while (true) {
            auto r = p.next();
            // An error ends the run at once, and later pieces are not fed; the error becomes the
            // last line, so expectations can compare it like any other line.
            if (!r) {
                out.push_back("error: " + r.error());
                return out;
            }
            // No value means the parser needs more bytes, so the loop moves on to the next piece.
            if (!r->has_value()) break;
            out.push_back(render(**r));
        }
    }
    return out;
}

std::vector<std::string> run_whole(std::string_view bytes, Limits limits = {}) {
    return run({bytes}, limits);
}

// Parses bytes that must hold exactly one complete response; the second next() must give neither
// an error nor a value.
Response only(std::string_view bytes) {
    Parser p;
    p.feed(bytes);
    auto r = p.next();
    EXPECT_TRUE(r.ok()) << r.error() << " for " << bytes;
    EXPECT_TRUE(r.ok() && r->has_value()) << bytes;
    // On failure, returns a placeholder OtherData so that callers' render comparisons fail with a
    // readable line instead of dereferencing an empty result.
    if (!r.ok() || !r->has_value()) return OtherData{"<none>"};
    auto rest = p.next();
    EXPECT_TRUE(rest.ok() && !rest->has_value()) << "more than one response in " << bytes;
    return std::move(**r);
}

// A session as Dovecot speaks it, with literals whose contents look like
// protocol (a line ending in "{5}", a ")" and a CRLF at the very end).
const std::string kSession =
    "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ AUTH=PLAIN] Dovecot ready.\r\n"
    "a1 OK [CAPABILITY IMAP4rev1 MOVE UIDPLUS] Logged in\r\n"
    "* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n"
    "* LIST (\\HasNoChildren) \"/\" \"Sent \\\"Old\\\" \\\\ Items\"\r\n"
    "* LIST () \"/\" {9}\r\nodd{3}\r\nx\r\n"
    "a2 OK List completed (0.001 + 0.000 secs).\r\n"
    "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft)\r\n"
    "* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*)] Flags permitted.\r\n"
    "* 120 EXISTS\r\n"
    "* 0 RECENT\r\n"
    "* OK [UIDVALIDITY 1700000000] UIDs valid\r\n"
    "a3 OK [READ-WRITE] Select completed (0.002 + 0.000 + 0.001 secs).\r\n"
    "* SEARCH 1 2 3 118 119 120\r\n"
    "a4 OK Search completed.\r\n"
    "* 119 FETCH (UID 119 FLAGS (\\Seen $Work) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" BODY[] {27}\r\n"
    "Subject: a\r\n\r\nline {5}\r\nend)\r\n"
    "* 120 FETCH (FLAGS () BODY[] {6}\r\nx)\r\n\r\n UID 120 RFC822.SIZE 4 INTERNALDATE \" 1-Jan-2024 00:00:00 +0000\")\r\n"
    "a5 OK Fetch completed.\r\n"
    "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"
    "* BYE Logging out\r\n"
    "a6 OK Logout completed.\r\n";

// Expected output of kSession, one entry per response in order. Untagged status lines have an
// empty tag, the bracket content becomes the code without its brackets, the quoted name loses its
// escapes, and the literal name keeps its inner CRLF. The literal sizes match their contents
// exactly: {9} covers "odd{3}", CRLF and "x", and {27} covers the header line, the blank line,
// "line {5}", CRLF and "end".
const std::vector<std::string> kSessionRendered = {
    "status tag= cond=OK code=CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ AUTH=PLAIN "
    "text=Dovecot ready.",
    "status tag=a1 cond=OK code=CAPABILITY IMAP4rev1 MOVE UIDPLUS text=Logged in",
    "list flags=\\HasNoChildren,\\Sent delim=/ name=Sent",
    "list flags=\\HasNoChildren delim=/ name=Sent \"Old\" \\ Items",
    "list flags= delim=/ name=odd{3}\r\nx",
    "status tag=a2 cond=OK code= text=List completed (0.001 + 0.000 secs).",
    "flags \\Answered,\\Flagged,\\Deleted,\\Seen,\\Draft",
    "status tag= cond=OK code=PERMANENTFLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft \\*) "
    "text=Flags permitted.",
    "count 0 120",
    "count 1 0",
    "status tag= cond=OK code=UIDVALIDITY 1700000000 text=UIDs valid",
    "status tag=a3 cond=OK code=READ-WRITE text=Select completed (0.002 + 0.000 + 0.001 secs).",
    "search 1 2 3 118 119 120",
    "status tag=a4 cond=OK code= text=Search completed.",
    "fetch 119 uid=119 flags=\\Seen,$Work date=837596665 body=Subject: a\r\n\r\nline {5}\r\nend",
    "fetch 120 uid=120 flags= date=1704067200 size=4 body=x)\r\n\r\n",
    "status tag=a5 cond=OK code= text=Fetch completed.",
    "cont eyJzdGF0dXMiOiI0MDEifQ==",
    "status tag= cond=BYE code= text=Logging out",
    "status tag=a6 cond=OK code= text=Logout completed.",
};

TEST(ImapParser, ReadsAWholeSession) { EXPECT_EQ(run_whole(kSession), kSessionRendered); }

// Cuts run from 0 to the full size inclusive, so an empty first or last piece is covered too. The
// byte-at-a-time run then splits every CRLF, every literal size and every literal.
TEST(ImapParser, SameResponsesWhereverTheBytesAreSplit) {
    const std::string_view all(kSession);
    for (std::size_t cut = 0; cut <= all.size(); ++cut) {
        ASSERT_EQ(run({all.substr(0, cut), all.substr(cut)}), kSessionRendered) << "split at " << cut;
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < all.size(); ++i) bytes.push_back(all.substr(i, 1));
    EXPECT_EQ(run(bytes), kSessionRendered);
}

TEST(ImapParser, WaitsForTheWholeLiteral) {
    Parser p;
    // {10} asks for ten bytes, and only five have come, so no response may come out yet.
    p.feed("* 1 FETCH (UID 5 BODY[] {10}\r\n12345");
    auto r = p.next();
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->has_value());
    // The literal is now complete, but the line ends with a lone CR, so the response is still not
    // finished.
    p.feed("67890)\r");
    EXPECT_FALSE(p.next()->has_value());
    p.feed("\n* 2 EXISTS\r\n");
    auto fetch = p.next();
    ASSERT_TRUE(fetch.ok() && fetch->has_value());
    EXPECT_EQ(render(**fetch), "fetch 1 uid=5 body=1234567890");
    // The EXISTS line that arrived in the same feed comes out next, and after it nothing is left
    // in the buffer.
    EXPECT_EQ(render(**p.next()), "count 0 2");
    EXPECT_EQ(p.buffered(), 0u);
}

TEST(ImapParser, ReadsStraightIntoItsBuffer) {
    // Many responses through prepare/commit in odd-sized reads, as a socket
    // delivers them; exercises the buffer's reuse and growth.
    std::string stream;
    // Response i carries a body of i*7 bytes, all the letter 'a' + i % 26; for example, i = 1
    // gives seven 'b' bytes with UID 1001.
    for (int i = 1; i <= 500; ++i) {
        std::string body(static_cast<std::size_t>(i * 7), static_cast<char>('a' + i % 26));
        stream += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(1000 + i) + " BODY[] {" +
                  std::to_string(body.size()) + "}\r\n" + body + ")\r\n";
    }
    Parser p;
    std::size_t pos = 0, chunk = 1;
    int seen = 0;
    while (pos < stream.size()) {
        // Read sizes follow chunk*7 % 5003 + 1 from 1, giving 8, 57, 400, 2801, 4599 and so on,
        // between 1 and 5003, so reads both cut through responses and span several; the min clips
        // the last read to what remains.
        chunk = chunk * 7 % 5003 + 1;
        std::size_t n = std::min(chunk, stream.size() - pos);
        // prepare may give more room than asked, but only the n bytes copied are committed.
        auto room = p.prepare(n);
        std::copy_n(stream.data() + pos, n, room.data());
        p.commit(n);
        pos += n;
        while (true) {
            auto r = p.next();
            ASSERT_TRUE(r.ok()) << r.error();
            if (!r->has_value()) break;
            auto* f = std::get_if<FetchData>(&**r);
            ASSERT_NE(f, nullptr);
            ++seen;
            EXPECT_EQ(f->sequence, static_cast<std::uint32_t>(seen));
            EXPECT_EQ(f->uid, 1000u + static_cast<std::uint32_t>(seen));
            ASSERT_TRUE(f->body);
            EXPECT_EQ(f->body->size(), static_cast<std::size_t>(seen * 7));
            EXPECT_EQ(f->body->front(), static_cast<char>('a' + seen % 26));
        }
    }
    EXPECT_EQ(seen, 500);
}

// Covers a NIL delimiter (rendered empty), an escaped backslash delimiter, an atom containing
// brackets, a zero-length literal giving an empty name, a quoted UTF-8 name followed by an
// extension list that is ignored, LSUB setting lsub, and a lower-case response name.
TEST(ImapParser, ListNamesInEveryForm) {
    struct Case {
        std::string line;
        std::string expected;
    } cases[] = {
        {"* LIST (\\Noselect) NIL \"\"\r\n", "list flags=\\Noselect delim= name="},
        {"* LIST () \"\\\\\" Foo\r\n", "list flags= delim=\\ name=Foo"},
        {"* LIST () \".\" INBOX.[Gmail]\r\n", "list flags= delim=. name=INBOX.[Gmail]"},
        {"* LIST () \"/\" {0}\r\n\r\n", "list flags= delim=/ name="},
        {"* LIST (\\Marked \\HasChildren) \"/\" \"Ent\xc3\xbcrfe\" (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n",
         "list flags=\\Marked,\\HasChildren delim=/ name=Ent\xc3\xbcrfe"},
        {"* LSUB () \"/\" Archive\r\n", "list flags= delim=/ name=Archive lsub"},
        {"* list () \"/\" inbox\r\n", "list flags= delim=/ name=inbox"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(only(c.line)), c.expected) << c.line;
}

// SEARCH with no numbers, or only a trailing space, is empty, and a trailing parenthesised MODSEQ
// is dropped; 4294967295 is the largest value that fits in 32 bits. A double space in CAPABILITY
// yields no empty name, unknown kinds become OtherData under their name, an unclosed bracket stays
// in the text with an empty code, and a bare LF ends a line.
TEST(ImapParser, UntaggedDataOfEveryKindTheClientReads) {
    struct Case {
        std::string line;
        std::string expected;
    } cases[] = {
        {"* SEARCH\r\n", "search"},
        {"* SEARCH \r\n", "search"},
        {"* SEARCH 2 10 4294967295 (MODSEQ 917162500)\r\n", "search 2 10 4294967295"},
        {"* CAPABILITY IMAP4rev1 UIDPLUS  MOVE\r\n", "caps IMAP4rev1,UIDPLUS,MOVE"},
        {"* 3 EXPUNGE\r\n", "count 2 3"},
        {"* 22 exists\r\n", "count 0 22"},
        {"* PREAUTH [CAPABILITY IMAP4rev1] ready\r\n", "status tag= cond=PREAUTH code=CAPABILITY IMAP4rev1 text=ready"},
        {"* NO [ALERT] quota\r\n", "status tag= cond=NO code=ALERT text=quota"},
        {"* OK\r\n", "status tag= cond=OK code= text="},
        {"* OK [unclosed bracket\r\n", "status tag= cond=OK code= text=[unclosed bracket"},
        {"* STATUS \"x\" (MESSAGES 3)\r\n", "other STATUS"},
        {"* 4 XWEIRD whatever ( \"\r\n", "other XWEIRD"},
        {"* ESEARCH (TAG \"a1\") UID ALL 1:3\r\n", "other ESEARCH"},
        {"a7 NO [NONEXISTENT] Mailbox doesn't exist: Nope\r\n",
         "status tag=a7 cond=NO code=NONEXISTENT text=Mailbox doesn't exist: Nope"},
        {"a8 BAD Error in IMAP command: Unknown command\n", "status tag=a8 cond=BAD code= text=Error in IMAP command: Unknown command"},
        {"+\r\n", "cont "},
        {"+ Ready for literal data\r\n", "cont Ready for literal data"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(only(c.line)), c.expected) << c.line;
}

TEST(ImapParser, FetchItemsTheClientDoesNotAskForAreSkippedAndHeaderSectionsKept) {
    // Items not asked for are skipped, including nested BODYSTRUCTURE and ENVELOPE lists, a
    // partial BODY[]<0> literal and X-GM-LABELS. Only the HEADER.FIELDS literal is kept, as the
    // header, and its own ")" and CRLFs stay inside it.
    std::string line =
        "* 7 FETCH (MODSEQ (12) BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 3 1)"
        " \"mixed\") BODY[HEADER.FIELDS (DATE FROM)] {7}\r\nab)\r\n\r\n ENVELOPE (NIL \"s\" ((\"n\" NIL \"a\" \"b\")))"
        " BODY[]<0> {2}\r\nzz UID 9 X-GM-LABELS (\\Inbox \"a b\") RFC822 NIL)\r\n";
    EXPECT_EQ(render(only(line)), "fetch 7 uid=9 header=ab)\r\n\r\n");
    EXPECT_EQ(render(only("* 2 FETCH (UID 4 BODY[HEADER.FIELDS (MESSAGE-ID)] \"Message-ID: <a@b>\")\r\n")),
              "fetch 2 uid=4 header=Message-ID: <a@b>");
    // A NIL body leaves the body unset rather than empty.
    EXPECT_EQ(render(only("* 8 FETCH (BODY[] NIL UID 3)\r\n")), "fetch 8 uid=3");
    // RFC822 is taken as the body, with the quoted string's escape removed, and INTERNALDATE NIL
    // leaves the date unset.
    EXPECT_EQ(render(only("* 9 FETCH (RFC822 \"a\\\"b\" INTERNALDATE NIL)\r\n")), "fetch 9 body=a\"b");
    // has_flag matches system flags regardless of case: \SEEN counts as \Seen and \flagged as
    // \Flagged.
    auto f = std::get<FetchData>(only("* 1 FETCH (FLAGS (\\SEEN \\flagged))\r\n"));
    EXPECT_TRUE(f.has_flag("\\Seen"));
    EXPECT_TRUE(f.has_flag("\\Flagged"));
    EXPECT_FALSE(f.has_flag("\\Deleted"));
}

TEST(ImapParser, StatusResponseWording) {
    // describe keeps the bracketed code as the server wrote it, followed by the text, while
    // code_name gives only the first word of the code.
    auto s = std::get<StatusResponse>(only("a2 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"));
    EXPECT_EQ(s.describe(), "[AUTHENTICATIONFAILED] Authentication failed.");
    EXPECT_EQ(s.code_name(), "AUTHENTICATIONFAILED");
    // The code's first word is upper-cased ("uidnext" gives "UIDNEXT"), and the rest of the code
    // ("121") is its argument.
    auto u = std::get<StatusResponse>(only("* OK [uidnext 121] Predicted next UID\r\n"));
    EXPECT_EQ(u.code_name(), "UIDNEXT");
    EXPECT_EQ(u.code_argument(), "121");
    // With neither code nor text, describe gives an empty string; with a code alone, just the
    // bracketed code.
    EXPECT_EQ(std::get<StatusResponse>(only("a3 BAD\r\n")).describe(), "");
    EXPECT_EQ(std::get<StatusResponse>(only("a3 NO [TRYCREATE]\r\n")).describe(), "[TRYCREATE]");
}

// A refusal's kind and code come from the command and the response code,
// never from the server's words.
TEST(ImapParser, RefusalKindAndCode) {
    struct Case {
        const char* line;
        const char* command;
        lib::FailureKind kind;
        const char* code;
        const char* message;
    };
    // A NO to LOGIN is an authentication failure whether or not it carries a code, and EXPIRED
    // counts as one under AUTHENTICATE; UNAVAILABLE and SERVERBUG are rejections. The code is
    // upper-cased while the message keeps "[serverbug]" as sent. A SELECT refusal stays a
    // rejection even though its text mentions a login. BAD is a protocol failure, and an empty
    // text is replaced by "<command> refused by the server (<condition>)".
    const Case cases[] = {
        {"a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n", "LOGIN", lib::FailureKind::authentication,
         "AUTHENTICATIONFAILED", "[AUTHENTICATIONFAILED] Authentication failed."},
        {"a1 NO [UNAVAILABLE] Login service temporarily unavailable\r\n", "LOGIN", lib::FailureKind::rejected,
         "UNAVAILABLE", "[UNAVAILABLE] Login service temporarily unavailable"},
        {"a1 NO [serverbug] Try later\r\n", "AUTHENTICATE", lib::FailureKind::rejected, "SERVERBUG",
         "[serverbug] Try later"},
        {"a1 NO Wrong password\r\n", "LOGIN", lib::FailureKind::authentication, "", "Wrong password"},
        {"a1 NO [EXPIRED] Password expired\r\n", "AUTHENTICATE", lib::FailureKind::authentication, "EXPIRED",
         "[EXPIRED] Password expired"},
        {"a1 NO [NONEXISTENT] Unknown Mailbox: Login (now in authenticated state)\r\n", "SELECT",
         lib::FailureKind::rejected, "NONEXISTENT", "[NONEXISTENT] Unknown Mailbox: Login (now in authenticated state)"},
        {"a1 BAD\r\n", "LOGIN", lib::FailureKind::protocol, "", "LOGIN refused by the server (BAD)"},
        {"a1 NO\r\n", "UID STORE", lib::FailureKind::rejected, "", "UID STORE refused by the server (NO)"},
    };
    for (const Case& c : cases) {
        const lib::Error e = refusal_error(std::get<StatusResponse>(only(c.line)), c.command);
        EXPECT_EQ(e.kind, c.kind) << c.line;
        EXPECT_EQ(e.code, c.code) << c.line;
        EXPECT_EQ(e.message, c.message) << c.line;
    }
}

// Results are seconds since the Unix epoch once the zone is applied: 00:30 at +0100 is 23:30 UTC
// the day before, hence -1800. The +1345 case is the UTC reading of the same clock time minus 13 h
// 45 min. A day padded with a space or written as one digit, and a lower-case month, are accepted.
// 29 February outside a leap year, 31 April, hour 24, a missing zone, a zone without a sign and a
// zone of five digits are rejected.
TEST(ImapParser, InternalDates) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> seconds;
    } cases[] = {
        {"17-Jul-1996 02:44:25 -0700", 837596665},
        {" 1-Jan-2024 00:00:00 +0000", 1704067200},
        {"1-jan-2024 00:00:00 +0000", 1704067200},
        {"01-Jan-1970 00:30:00 +0100", -1800},
        {"29-Feb-2024 23:59:59 +1345", 1709251199 - 13 * 3600 - 45 * 60},
        {"29-Feb-2023 10:00:00 +0000", std::nullopt},
        {"31-Apr-2024 10:00:00 +0000", std::nullopt},
        {"17-Jux-1996 02:44:25 -0700", std::nullopt},
        {"17-Jul-1996 24:00:00 +0000", std::nullopt},
        {"17-Jul-1996 02:44:25", std::nullopt},
        {"17-Jul-1996 02:44:25 0700", std::nullopt},
        {"17-Jul-1996 02:44:25 -07000", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_internal_date(c.text), c.seconds) << c.text;
}

TEST(ImapParser, HostileInputFailsWithAMessage) {
    Limits small;
    small.max_literal = 10;
    small.max_text = 100;
    small.max_response = 300;
    small.max_depth = 8;
    // The cases cover an oversized literal length; a literal over max_literal outside a FETCH
    // body; a literal where a number belongs; a line of 101 bytes with no line end against
    // max_text 100; two kinds of response overrun; nine nested lists inside the FETCH against
    // max_depth 8; and malformed strings, numbers, flags, tags and conditions. PREAUTH is accepted
    // untagged (see above) but not as a tagged condition.
    struct Case {
        std::string bytes;
        Limits limits;
        std::string message_part;
    } cases[] = {
        {"* 1 FETCH (BODY[] {99999999999999999999999}\r\n", Limits{}, "literal size out of range"},
        {"* LIST () \"/\" {11}\r\n01234567890\r\n", small, "literal exceeds 10 bytes"},
        {"* 1 FETCH (BODY[HEADER] NIL UID {11}\r\n01234567890)\r\n", small, "expected a number"},
        {std::string(101, 'x'), small, "line exceeds 100 bytes"},
        {"* 1 FETCH (BODY[] {100}\r\n" + std::string(100, 'x') + " X {100}\r\n" + std::string(100, 'y') +
             " Y {100}\r\n",
         Limits{.max_literal = 100, .max_text = 1000, .max_response = 300}, "response exceeds 300 bytes"},
        {"* 1 FETCH (BODY[] {100}\r\n" + std::string(100, 'x') + " X {100}\r\n" + std::string(100, 'y') +
             std::string(120, ' '),
         Limits{.max_literal = 100, .max_text = 1000, .max_response = 300}, "response exceeds 300 bytes"},
        {"* 1 FETCH (BODYSTRUCTURE " + std::string(9, '(') + std::string(9, ')') + ")\r\n", small,
         "nested too deeply"},
        {"* LIST () \"/ foo\r\n", Limits{}, "unterminated quoted string"},
        {"* LIST () \"//\" foo\r\n", Limits{}, "delimiter"},
        {"* 4294967296 EXISTS\r\n", Limits{}, "out of range"},
        {"* 1 FETCH (UID 12a)\r\n", Limits{}, "expected a space"},
        {"* 1 FETCH (UID 1\r\n", Limits{}, "unterminated FETCH"},
        {"* 1 FETCH (BODY[] {3} x\r\n", Limits{}, "line break after a literal size"},
        {"* 1 FETCH (FLAGS (\\Seen \\)\r\n", Limits{}, "expected a flag"},
        {"a1 WHAT now\r\n", Limits{}, "expected OK, NO, BAD or BYE"},
        {"a1 PREAUTH now\r\n", Limits{}, "expected OK, NO, BAD or BYE"},
        {"hello\r\n", Limits{}, "expected a space"},
        {"\r\n", Limits{}, "expected a tag"},
        {"* \r\n", Limits{}, "expected an atom"},
    };
    // Each case gets a parser with its own limits, and each needs only its first next() call to
    // fail.
    for (const auto& c : cases) {
        Parser p(c.limits);
        p.feed(c.bytes);
        auto r = p.next();
        ASSERT_FALSE(r.ok()) << c.bytes;
        EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.bytes << " -> " << r.error();
        // A well-formed response fed after the error must still fail, since an error is final for
        // the parser.
        p.feed("* 1 EXISTS\r\n");
        auto again = p.next();
        EXPECT_FALSE(again.ok()) << "an error must stay: " << c.bytes;
    }
}

TEST(ImapParser, LimitErrorsDoNotDependOnHowBytesArrive) {
    // Past a literal, the response's total size runs out one byte before
    // its text allowance does; every way of splitting must say the same.
    const Limits l{.max_literal = 100, .max_text = 200, .max_response = 299};
    // The header "* 1 FETCH (BODY[] {100}\r\n" is 25 bytes. After the 100-byte literal and 175
    // spaces the response reaches 300 bytes, one more than max_response, while its text outside
    // the literal is exactly 200, still within max_text, so the response limit must be the one
    // reported.
    const std::string bytes = "* 1 FETCH (BODY[] {100}\r\n" + std::string(100, 'x') + std::string(300, ' ');
    const auto whole = run_whole(bytes, l);
    ASSERT_EQ(whole, std::vector<std::string>{"error: server response exceeds 299 bytes"});
    const std::string_view all(bytes);
    // Cuts skip 0 and the full size, so both pieces are always non-empty.
    for (std::size_t cut = 1; cut < all.size(); ++cut) {
        ASSERT_EQ(run({all.substr(0, cut), all.substr(cut)}, l), whole) << "split at " << cut;
    }
}

TEST(ImapParser, BodiesOverTheLimitAreDroppedAsTheyArrive) {
    Limits l;
    l.max_literal = 1000;
    Parser p(l);
    // 5000000 is far over max_literal 1000, so the body is counted and discarded instead of being
    // kept.
    p.feed("* 7 FETCH (UID 70 FLAGS (\\Seen) BODY[] {5000000}\r\n");
    const std::string chunk(4096, 'z');
    std::size_t sent = 0;
    // 4096-byte feeds: 1220 full chunks make 4997120 bytes, and a last chunk of 2880 completes the
    // literal.
    while (sent < 5000000) {
        std::size_t n = std::min(chunk.size(), std::size_t{5000000} - sent);
        p.feed(std::string_view(chunk).substr(0, n));
        sent += n;
        auto r = p.next();
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_FALSE(r->has_value());
        // Only the header line, about 50 bytes, may stay buffered; the discarded body must not
        // accumulate.
        ASSERT_LT(p.buffered(), 200u) << "dropped bytes must not pile up";
    }
    // The rest of the first FETCH and all of a second one come in one feed, and both must come out
    // in order.
    p.feed(" INTERNALDATE \"17-Jul-1996 02:44:25 -0700\")\r\n* 8 FETCH (UID 80 BODY[] {3}\r\nabc)\r\n");
    auto first = p.next();
    ASSERT_TRUE(first.ok() && first->has_value());
    EXPECT_EQ(render(**first), "fetch 7 uid=70 flags=\\Seen date=837596665 omitted=5000000");
    auto second = p.next();
    ASSERT_TRUE(second.ok() && second->has_value());
    EXPECT_EQ(render(**second), "fetch 8 uid=80 body=abc");

    // Split anywhere, the same two responses.
    const std::string small = "* 1 FETCH (BODY[] {12}\r\n0123456789ab UID 3)\r\n* 2 FETCH (RFC822 {2}\r\nxy)\r\n";
    Limits tiny;
    tiny.max_literal = 10;
    const std::vector<std::string> expected = {"fetch 1 uid=3 omitted=12", "fetch 2 body=xy"};
    for (std::size_t cut = 0; cut <= small.size(); ++cut) {
        ASSERT_EQ(run({std::string_view(small).substr(0, cut), std::string_view(small).substr(cut)}, tiny), expected)
            << "split at " << cut;
    }
}

// Records what a literal sink is handed, one entry per literal.
struct RecordingSink : LiteralSink {
    std::vector<std::string> literals;
    bool open = false;
    std::size_t writes = 0;
    std::vector<std::uint32_t> indices;
    void begin(std::uint32_t index, std::uint64_t size) override {
        EXPECT_FALSE(open);
        indices.push_back(index);
        open = true;
        literals.emplace_back();
        literals.back().reserve(size);
    }
    void write(std::string_view bytes) override {
        EXPECT_TRUE(open);
        ++writes;
        literals.back() += bytes;
    }
    void end() override {
        EXPECT_TRUE(open);
        open = false;
    }
};

TEST(ImapParser, LargeLiteralsGoToTheSinkAsTheyArriveAndNeverPileUp) {
    Limits l;
    // 8u << 20 is 8388608 bytes, so the 5000000-byte body is within max_literal and, being at
    // least 1000, goes to the sink.
    l.max_literal = 8u << 20;
    Parser p(l);
    RecordingSink sink;
    p.stream_literals(&sink, 1000);
    p.feed("* 7 FETCH (UID 70 BODY[] {5000000}\r\n");
    std::string sent;
    for (std::size_t i = 0; sent.size() < 5000000; ++i) {
        // The letter changes with every chunk, so comparing with sent checks the order of the
        // streamed bytes, not just their count.
        std::string chunk(std::min<std::size_t>(4093, 5000000 - sent.size()), static_cast<char>('a' + i % 26));
        sent += chunk;
        p.feed(chunk);
        auto r = p.next();
        ASSERT_TRUE(r.ok()) << r.error();
        ASSERT_FALSE(r->has_value());
        ASSERT_LT(p.buffered(), 200u) << "streamed bytes must not pile up";
    }
    // About 1222 feeds were made, so more than 1000 writes show that bytes reached the sink as
    // each feed came, not in one piece at the end.
    EXPECT_GT(sink.writes, 1000u);
    // A small literal stays in the response; a header over the threshold is
    // handed on too but is no body; one over max_literal is still dropped.
    p.feed(" FLAGS (\\Seen))\r\n* 8 FETCH (UID 80 BODY[] {3}\r\nabc)\r\n"
           "* 9 FETCH (UID 90 BODY[HEADER] {1000}\r\n" + std::string(1000, 'h') + " BODY[] {1200}\r\n" +
           std::string(1200, 'b') + ")\r\n* 10 FETCH (UID 100 BODY[] {9000000}\r\n");
    // 9000000 exceeds max_literal 8388608, so this body is omitted even though a sink is set.
    p.feed(std::string(9000000, 'd'));
    p.feed(")\r\n");
    std::vector<std::string> got;
    while (true) {
        auto r = p.next();
        ASSERT_TRUE(r.ok()) << r.error();
        if (!r->has_value()) break;
        got.push_back(render(**r));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"fetch 7 uid=70 flags=\\Seen streamed=0", "fetch 8 uid=80 body=abc",
                                             "fetch 9 uid=90 streamed=1", "fetch 10 uid=100 omitted=9000000"}));
    ASSERT_EQ(sink.literals.size(), 3u);
    EXPECT_EQ(sink.literals[0], sent);
    EXPECT_EQ(sink.literals[1], std::string(1000, 'h'));
    EXPECT_EQ(sink.literals[2], std::string(1200, 'b'));
    // Response 9's header literal is exactly 1000 bytes, meeting the threshold, so it is streamed
    // as index 0 and its body as index 1; response 7's body was index 0 of its own response, and
    // response 8's {3} stayed in the response.
    EXPECT_EQ(sink.indices, (std::vector<std::uint32_t>{0, 0, 1}));
    EXPECT_FALSE(sink.open);

    // Split anywhere, the same responses and the same streamed bytes; a
    // streamed literal where a string belongs is an error.
    const std::string small = "* 1 FETCH (BODY[] {12}\r\n0123456789ab UID 3)\r\n* 2 FETCH (RFC822 {2}\r\nxy)\r\n";
    // With a threshold of 10, the {12} body is streamed and the {2} one is kept, at every cut. An
    // empty feed follows the second piece, and draining after it must change nothing.
    for (std::size_t cut = 0; cut <= small.size(); ++cut) {
        Parser q;
        RecordingSink s2;
        q.stream_literals(&s2, 10);
        q.feed(std::string_view(small).substr(0, cut));
        std::vector<std::string> out;
        for (auto part : {std::string_view(small).substr(cut), std::string_view()}) {
            q.feed(part);
            while (true) {
                auto r = q.next();
                ASSERT_TRUE(r.ok()) << r.error();
                if (!r->has_value()) break;
                out.push_back(render(**r));
            }
        }
        EXPECT_EQ(out, (std::vector<std::string>{"fetch 1 uid=3 streamed=0", "fetch 2 body=xy"})) << "split at " << cut;
        EXPECT_EQ(s2.literals, std::vector<std::string>{"0123456789ab"}) << "split at " << cut;
    }
    Parser q;
    RecordingSink s3;
    q.stream_literals(&s3, 10);
    // The 12-byte mailbox name meets the threshold, but a name cannot be streamed, so the response
    // fails.
    q.feed("* LIST () \"/\" {12}\r\n0123456789ab\r\n");
    auto r = q.next();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find("where a short string belongs"), std::string::npos) << r.error();
}

// A body part by number is read as a part; other section names are not.
TEST(ImapParser, BodyPartsByNumber) {
    struct Case {
        std::string line;
        std::string expected;
    };
    // Dot-separated section numbers such as 1.2.10 make a part, and the item name is matched
    // regardless of case; NIL sets the section but no part. Sections with TEXT, a leading or
    // trailing dot, or an empty number are skipped entirely.
    const Case cases[] = {
        {"* 3 FETCH (UID 9 BODY[2] {3}\r\nabc)\r\n", "fetch 3 uid=9 section=2 part=abc"},
        {"* 3 FETCH (body[1.2.10] \"q\" UID 9)\r\n", "fetch 3 uid=9 section=1.2.10 part=q"},
        {"* 3 FETCH (UID 9 BODY[2] NIL)\r\n", "fetch 3 uid=9 section=2"},
        {"* 3 FETCH (UID 9 BODY[2.TEXT] {1}\r\nx BODY[.2] \"y\" BODY[2.] \"z\" BODY[1..2] \"w\")\r\n",
         "fetch 3 uid=9"},
    };
    for (const auto& c : cases) EXPECT_EQ(render(only(c.line)), c.expected) << c.line;
    Parser p;
    RecordingSink sink;
    // With a threshold of 1, every literal is streamed, so the part is reported by its index, 0.
    p.stream_literals(&sink, 1);
    p.feed("* 3 FETCH (UID 9 BODY[1.2] {4}\r\nwxyz)\r\n");
    auto r = p.next();
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ(render(**r), "fetch 3 uid=9 section=1.2 streamed-part=0");
    EXPECT_EQ(sink.literals, std::vector<std::string>{"wxyz"});
}

TEST(ImapParser, LiteralAtTheLimitIsAccepted) {
    Limits l;
    l.max_literal = 10;
    // A literal exactly max_literal bytes long is kept; only longer ones are dropped or refused.
    EXPECT_EQ(run_whole("* 1 FETCH (BODY[] {10}\r\n0123456789)\r\n", l),
              std::vector<std::string>{"fetch 1 body=0123456789"});
}

TEST(ImapParser, ManyFlagsAreCapped) {
    Limits l;
    // Three items are allowed, so four flags fail while exactly three are kept.
    l.max_list_items = 3;
    auto out = run_whole("* FLAGS (\\a \\b \\c \\d)\r\n", l);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("too many flags"), std::string::npos) << out[0];
    EXPECT_EQ(run_whole("* FLAGS (\\a \\b \\c)\r\n", l), std::vector<std::string>{"flags \\a,\\b,\\c"});
}

TEST(ImapCommand, QuotedStrings) {
    struct Case {
        std::string text;
        std::string quoted;
    } cases[] = {
        {"", "\"\""},
        {"INBOX", "\"INBOX\""},
        {"Sent Items", "\"Sent Items\""},
        {"a\"b", "\"a\\\"b\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"\\\"", "\"\\\\\\\"\""},
        {"Entw\xc3\xbcrfe", "\"Entw\xc3\xbcrfe\""},
    };
    // quote wraps the text in double quotes and backslash-escapes only quote and backslash,
    // passing UTF-8 bytes through; each result is fed back as a LIST name to check that it parses
    // to the same text.
    for (const auto& c : cases) {
        auto q = quote(c.text);
        ASSERT_TRUE(q.ok()) << c.text;
        EXPECT_EQ(*q, c.quoted);
        // What the writer produces reads back as the same text.
        Parser p;
        p.feed("* LIST () \"/\" " + *q + "\r\n");
        auto r = p.next();
        ASSERT_TRUE(r.ok() && r->has_value()) << *q;
        EXPECT_EQ(std::get<ListData>(**r).name, c.text);
    }
    // The explicit length 3 keeps the NUL inside the string, since a plain C string would end at
    // it; CR, LF and NUL alone each make quote fail.
    for (std::string bad : {std::string("a\r\nb"), std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3)}) {
        EXPECT_FALSE(quote(bad).ok());
    }
}

TEST(ImapCommand, CommandLines) {
    // Tags count up from a1 with each call.
    TagSource tags;
    EXPECT_EQ(tags.next(), "a1");
    EXPECT_EQ(tags.next(), "a2");
    // string() quotes and escapes its argument, raw() appends its text unchanged, and line(tag)
    // puts the tag in front and ends the line with CRLF.
    EXPECT_EQ(*Command("SELECT").string("Archive \"2024\"").line("a3"), "a3 SELECT \"Archive \\\"2024\\\"\"\r\n");
    EXPECT_EQ(*Command("LIST").string("").raw("*").line("a4"), "a4 LIST \"\" *\r\n");
    // sequence_set keeps the given order and joins the numbers with commas; these three numbers
    // are not merged into a range.
    const std::uint32_t uids[] = {120, 119, 7};
    EXPECT_EQ(*Command("UID FETCH").raw(sequence_set(uids)).raw("(UID FLAGS)").line("a5"),
              "a5 UID FETCH 120,119,7 (UID FLAGS)\r\n");
    EXPECT_EQ(*Command("UID STORE").number(4000000000u).raw("+FLAGS").raw("(\\Seen)").line("a6"),
              "a6 UID STORE 4000000000 +FLAGS (\\Seen)\r\n");

    // A bad argument fails the whole line and its text is not repeated in
    // the message (it may be a password).
    auto bad = Command("LOGIN").string("user").string("sec\r\nret").line("a7");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().find("sec"), std::string::npos) << bad.error();
    EXPECT_NE(bad.error().find("LOGIN"), std::string::npos);
    // A raw argument holding CRLF, or an empty one, fails the line, so no second command can be
    // slipped in and no empty argument is sent.
    EXPECT_FALSE(Command("UID SEARCH").raw("ALL\r\na9 LOGOUT").line("a8").ok());
    EXPECT_FALSE(Command("NOOP").raw("").line("a9").ok());
}

}  // namespace
