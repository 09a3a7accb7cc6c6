/*
 * Tests parse_mailto. A table checks links that should read cleanly, with the fields and number of
 * notes each should yield. Hostile links are parsed and then assembled with build_message, and the
 * header names of the result are checked against a fixed set. Further tests cover refused links,
 * body cleanup, body cutting and the note text.
 */
#include "compose/mailto.h"

#include <gtest/gtest.h>

#include <set>

#include "compose/assemble.h"
#include "state/recipients.h"

namespace mail::compose {
namespace {

struct Case {
    const char* name;
    std::string link;
    std::string to, cc, bcc, subject, body;
    // Defaults to no notes. Every case in the first table expects a link that reads cleanly.
    std::size_t notes = 0;
};

TEST(Mailto, ReadsTheFieldsItKnows) {
    const std::vector<Case> cases = {
        {"the brief's example", "mailto:ann@example.org?cc=bo@example.org&subject=Hi%20there&body=Line%201%0ALine%202",
         "ann@example.org", "bo@example.org", "", "Hi there", "Line 1\nLine 2"},
        {"scheme and names in any case", "MailTo:ann@example.org?SUBJECT=x&Cc=bo@example.org", "ann@example.org",
         "bo@example.org", "", "x", ""},
        {"several addresses, encoded and not", "mailto:ann@example.org,bo%40example.org", "ann@example.org, bo@example.org",
         "", "", "", ""},
        {"?to= adds to the path's addresses", "mailto:ann@example.org?to=bo@example.org&to=cy@example.org",
         "ann@example.org, bo@example.org, cy@example.org", "", "", "", ""},
        {"only ?to=", "mailto:?to=ann@example.org&bcc=bo@example.org", "ann@example.org", "", "bo@example.org", "", ""},
        {"a named mailbox", "mailto:%22Ann%20O.%22%20%3Cann@example.org%3E", "\"Ann O.\" <ann@example.org>", "", "", "",
         ""},
        {"plus is a plus", "mailto:ann+list@example.org?subject=1+1", "ann+list@example.org", "", "", "1+1", ""},
        {"UTF-8 subject", "mailto:a@x.org?subject=Gr%C3%BC%C3%9Fe", "a@x.org", "", "", "Grüße", ""},
        {"CR LF and lone CR in the body", "mailto:a@x.org?body=a%0D%0Ab%0Dc%09d", "a@x.org", "", "", "", "a\nb\nc\td"},
        {"the first subject and body count", "mailto:a@x.org?subject=one&subject=two&body=b1&body=b2", "a@x.org", "", "",
         "one", "b1"},
        {"a fragment is not the message's", "mailto:a@x.org?subject=s#bcc=z@x.org", "a@x.org", "", "", "s", ""},
        {"empty fields and a field without a value", "mailto:a@x.org?&&cc&subject=", "a@x.org", "", "", "", ""},
    };
    // Each case checks all five fields, so a value that lands in the wrong field fails as well as
    // a missing one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const lib::Result<MailtoDraft> r = parse_mailto(c.link);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(r->draft.to, c.to);
        EXPECT_EQ(r->draft.cc, c.cc);
        EXPECT_EQ(r->draft.bcc, c.bcc);
        EXPECT_EQ(r->draft.subject, c.subject);
        EXPECT_EQ(r->draft.body, c.body);
        EXPECT_EQ(r->notes.size(), c.notes) << mailto_notes_text(r->notes);
    }
}

// The header names of assembled message bytes (folded lines joined).
std::set<std::string> header_names(const std::string& message) {
    std::set<std::string> names;
    // Only the header block is scanned, up to the first empty line. Lines starting with a space or
    // tab continue the previous header and carry no name.
    const std::size_t end = message.find("\r\n\r\n");
    std::size_t pos = 0;
    while (pos < end) {
        std::size_t eol = message.find("\r\n", pos);
        const std::string line = message.substr(pos, eol - pos);
        pos = eol + 2;
        if (line.empty() || line[0] == ' ' || line[0] == '\t') continue;
        names.insert(line.substr(0, line.find(':')));
    }
    return names;
}

std::vector<std::string> addresses(const std::string& field) {
    std::vector<std::string> out;
    // Compares parsed addresses rather than the raw field text, so spacing and display names do
    // not matter in the hostile cases.
    for (const state::MailAddress& a : state::parse_recipients(field)) out.push_back(a.address);
    return out;
}

TEST(Mailto, HostileLinksAddNoHeaderAndNoRecipient) {
    // 100 KB, below the body limit but over the subject and recipient limits. So the same filler
    // is kept in a body, cut in a subject and refused in a cc.
    const std::string big(100 * 1024, 'x');
    std::string big_with_headers;
    // Each repetition decodes to CR LF around a Bcc line. In the body these become plain line
    // feeds, so that case expects no note.
    for (int i = 0; i < 2000; ++i) big_with_headers += "line%0D%0ABcc:%20evil" + std::to_string(i) + "@evil.org%0D%0A";
    struct Hostile {
        const char* name;
        std::string link;
        std::vector<std::string> to, cc, bcc;
        bool noted;
    };
    // The encoded-& case expects no note: the "&bcc=" text stays inside the subject, which is
    // otherwise fine. The path case expects an empty To, because the whole path is refused.
    const std::vector<Hostile> cases = {
        {"a bcc smuggled in a subject by CR LF", "mailto:ann@x.org?subject=Hi%0D%0ABcc:%20evil@evil.org", {"ann@x.org"},
         {}, {}, true},
        {"a bcc smuggled by an encoded &", "mailto:ann@x.org?subject=Hi%26bcc%3Devil@evil.org", {"ann@x.org"}, {}, {},
         false},
        {"a bcc smuggled in the path", "mailto:ann@x.org%0ABcc:evil@evil.org", {}, {}, {}, true},
        {"a header line in a cc value", "mailto:ann@x.org?cc=bo@x.org%0D%0AFrom:%20boss@x.org", {"ann@x.org"}, {}, {},
         true},
        {"a lone LF in to", "mailto:?to=ann@x.org%0Acc:evil@evil.org", {}, {}, {}, true},
        {"a NUL in the subject", "mailto:ann@x.org?subject=a%00b", {"ann@x.org"}, {}, {}, true},
        {"a C1 control (NEL) in the subject", "mailto:ann@x.org?subject=a%C2%85Bcc:%20e@evil.org", {"ann@x.org"}, {}, {},
         true},
        {"?From= and other headers are ignored",
         "mailto:ann@x.org?From=boss@x.org&Reply-To=evil@evil.org&X-Mailer=x&In-Reply-To=%3Ca@b%3E", {"ann@x.org"}, {},
         {}, true},
        {"a name that is a header line", "mailto:ann@x.org?Bcc%0D%0AX-Evil=1", {"ann@x.org"}, {}, {}, true},
        {"a broken escape", "mailto:ann@x.org?cc=bo@x.org%4&subject=%zz", {"ann@x.org"}, {}, {}, true},
        {"invalid UTF-8", "mailto:ann@x.org?cc=%FF@x.org", {"ann@x.org"}, {}, {}, true},
        {"a 100 KB body", "mailto:ann@x.org?body=" + big, {"ann@x.org"}, {}, {}, false},
        {"a 100 KB body of header lines", "mailto:ann@x.org?body=" + big_with_headers, {"ann@x.org"}, {}, {}, false},
        {"a 100 KB recipient list", "mailto:ann@x.org?cc=" + big + "@x.org", {"ann@x.org"}, {}, {}, true},
        {"a 100 KB subject is cut", "mailto:ann@x.org?subject=" + big, {"ann@x.org"}, {}, {}, true},
    };
    // Any header name the assembled message has outside this set fails the test. Bcc, Reply-To and
    // the X- names are not in it.
    const std::set<std::string> allowed = {"From", "Subject", "To", "Cc", "Message-ID", "Date", "MIME-Version",
                                           "Content-Type", "Content-Transfer-Encoding"};
    AssemblyEnvironment env;
    // A fixed time and host make assembly independent of the machine running the test.
    env.now_seconds = 1'700'000'000;
    env.host = "localhost";
    for (const Hostile& c : cases) {
        SCOPED_TRACE(c.name);
        const lib::Result<MailtoDraft> r = parse_mailto(c.link);
        ASSERT_TRUE(r) << r.error();
        EXPECT_EQ(addresses(r->draft.to), c.to);
        EXPECT_EQ(addresses(r->draft.cc), c.cc);
        EXPECT_EQ(addresses(r->draft.bcc), c.bcc);
        EXPECT_EQ(!r->notes.empty(), c.noted) << mailto_notes_text(r->notes);
        EXPECT_LE(r->draft.subject.size(), state::kMaxSubjectChars);
        EXPECT_EQ(r->draft.subject.find_first_of("\r\n"), std::string::npos);
        // What the draft becomes: no header beyond the message's own.
        state::DraftData d = r->draft;
        // Cases whose To was refused as a whole get a recipient before assembly, so they too are
        // checked as built messages.
        if (d.to.empty()) d.to = "fallback@x.org";
        const lib::Result<std::string> bytes = build_message({"Me", "me@x.org"}, d, {}, env);
        ASSERT_TRUE(bytes) << bytes.error();
        for (const std::string& name : header_names(*bytes)) EXPECT_TRUE(allowed.count(name)) << name;
        // The sender given to build_message must appear unchanged, so a From in a link cannot
        // replace it.
        EXPECT_NE(bytes->find("From: Me <me@x.org>\r\n"), std::string::npos);
    }
}

TEST(Mailto, RefusesWhatIsNoMailLink) {
    EXPECT_FALSE(parse_mailto("http://example.org/?to=a@x.org"));
    EXPECT_FALSE(parse_mailto("mailt:a@x.org"));
    // The body alone is kMaxMailtoBytes long, so the link exceeds the limit and is refused as a
    // whole, not cut.
    EXPECT_FALSE(parse_mailto("mailto:a@x.org?body=" + std::string(kMaxMailtoBytes, 'x')));
    EXPECT_TRUE(is_mailto_link("MAILTO:"));
    // The scheme must open the text. A path that only contains "mailto:" is not a link.
    EXPECT_FALSE(is_mailto_link("/home/ann/mailto:x.eml"));
}

TEST(Mailto, BodyKeepsLinesAndDropsOtherControls) {
    // BEL (%07) and ESC (%1B) are dropped while the line feed stays. The two dropped controls
    // still give a single note.
    const lib::Result<MailtoDraft> r = parse_mailto("mailto:a@x.org?body=a%07b%1Bc%0Ad");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->draft.body, "abc\nd");
    ASSERT_EQ(r->notes.size(), 1u);
    EXPECT_EQ(mailto_notes_text(r->notes), "Left out of the mail link: control characters in the body.");
}

TEST(Mailto, LongBodyIsCutAtTheDraftLimit) {
    const lib::Result<MailtoDraft> r =
        parse_mailto("mailto:a@x.org?body=" + std::string(state::kMaxBodyChars + 10, 'y'));
    ASSERT_TRUE(r);
    // Each 'y' is one byte and one character, so the cut body has exactly kMaxBodyChars bytes.
    EXPECT_EQ(r->draft.body.size(), state::kMaxBodyChars);
    EXPECT_EQ(mailto_notes_text(r->notes), "Left out of the mail link: the end of a long body.");
}

TEST(Mailto, NotesNameTheFieldsLeftOut) {
    // The five notes, in query order: the From field, the subject with a line feed, "X Y" (a
    // space, so unknown), Reply-To and Sender. Only the first three are named.
    const lib::Result<MailtoDraft> r =
        parse_mailto("mailto:a@x.org?From=b@x.org&subject=a%0Ab&X%20Y=1&Reply-To=c@x.org&Sender=d@x.org");
    ASSERT_TRUE(r);
    EXPECT_EQ(mailto_notes_text(r->notes),
              "Left out of the mail link: the From field, the subject (control characters), an unknown field and 2 "
              "more.");
    EXPECT_EQ(mailto_notes_text({}), "");
}

}  // namespace
}  // namespace mail::compose
