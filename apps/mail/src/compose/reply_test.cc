/*
 * Tests the reply, reply-to-all and forward prefills, forward attachment staging, draft reopening
 * and the invitation checks. Most tests start from source(). Its To and Cc mix letter cases,
 * repeats, an empty address, the sender and the account's own address, so one fixture exercises
 * every exclusion rule of reply_all_cc. Table-driven cases stream the failing input into the
 * assertion message. The attachment tests use a scratch directory as the blob store.
 */
#include <gtest/gtest.h>

#include "compose/forward.h"
#include "compose/invitation.h"
#include "compose/reopen_draft.h"
#include "compose/reply.h"
#include "compose/staging.h"
#include "compose/test_dir.h"
#include "lib/mime/address_list.h"

namespace mail::compose {
namespace {

using state::MailAddress;
using state::MailMessage;

// In Cc are: a repeat of a To address in another case, the own address in another case, an entry
// with an empty address, and the sender in upper case. The body starts with blank lines and keeps
// tabs and runs of spaces inside lines. message_id and parent differ, so References get two
// entries.
MailMessage source() {
    MailMessage m;
    m.from = {"Bea Sender", "bea@example.org"};
    m.to = {{"Me", "ME@example.org"}, {"Cal", "cal@example.org"}};
    m.cc = {{"", "dee@example.org"}, {"Cal again", "CAL@example.org"}, {"", "me@EXAMPLE.org"}, {"", ""},
            {"Bea", "BEA@example.org"}};
    m.subject = "Plans";
    m.body = "\n  \n\t Hello   there,\t\tfriend  \nsecond line\n";
    m.message_id = "child@example.org";
    m.parent = "root@example.org";
    return m;
}

TEST(Reply, Subjects) {
    struct Case {
        const char* in;
        const char* reply;
        const char* forward;
    };
    // reply_subject recognises only a leading "re:", in any case, and never strips other prefixes.
    // forward_subject strips stacked re, fw and fwd prefixes and trims spaces, as "fw:re:fwd:  x
    // " giving "Fwd: x" shows. "Reply hazy" checks that "Re" without a colon is not a prefix.
    const Case cases[] = {
        {"Plans", "Re: Plans", "Fwd: Plans"},
        {"RE: Plans", "RE: Plans", "Fwd: Plans"},
        {"re:Plans", "re:Plans", "Fwd: Plans"},
        {"Fwd: Plans", "Re: Fwd: Plans", "Fwd: Plans"},
        {"  Re: Plans", "Re:   Re: Plans", "Fwd: Plans"},
        {"Re: Fw: FWD: Plans", "Re: Fw: FWD: Plans", "Fwd: Plans"},
        {"fw:re:fwd:  x  ", "Re: fw:re:fwd:  x  ", "Fwd: x"},
        {"", "Re: ", "Fwd: "},
        {"Reply hazy", "Re: Reply hazy", "Fwd: Reply hazy"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reply_subject(c.in), c.reply) << c.in;
        EXPECT_EQ(forward_subject(c.in), c.forward) << c.in;
    }
}

TEST(Reply, QuotesEveryLine) {
    struct Case {
        const char* text;
        const char* want;
    };
    // Empty and all-blank texts give empty output. Inner blank lines are kept as "> ", leading and
    // trailing blank lines drop, and an existing quote gains another level.
    const Case cases[] = {
        {"", ""},
        {" \n\t\n", ""},
        {"one\ntwo", "> one\n> two"},
        {"\n\n  a \t b\n\nc\n\n\n", ">   a \t b\n> \n> c"},
        {"> earlier\nnew", "> > earlier\n> new"},
    };
    for (const Case& c : cases) EXPECT_EQ(quote_lines(c.text), c.want) << c.text;
}

TEST(Reply, AnsweredTextIsThePlainBodyOrTheHtmlAsText) {
    MailMessage m;
    // This body is not blank, so the HTML is ignored and only the line ends change. The second
    // body is blank after trimming, so the HTML rendering is used instead.
    m.body = "a\r\nb\rc\n";
    m.html_body = "<p>ignored</p>";
    EXPECT_EQ(answered_text(m), "a\nb\nc\n");
    m.body = " \r\n";
    m.html_body = "<p>First <b>para</b></p><ul><li>one</li><li>two</li></ul>";
    const std::string text = answered_text(m);
    // The HTML rendering is checked by substrings and by the absence of tags and carriage returns,
    // not by exact text, so the test does not rest on html_to_text's layout.
    EXPECT_NE(text.find("First para"), std::string::npos) << text;
    EXPECT_NE(text.find("one"), std::string::npos) << text;
    EXPECT_NE(text.find("two"), std::string::npos) << text;
    EXPECT_EQ(text.find('<'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

// A reply carries the whole message it answers: all forty lines, each
// quoted, under the attribution, with an empty first line for the answer.
TEST(Reply, BodyQuotesTheWholeMessage) {
    MailMessage m;
    m.from = {"Bea", "bea@example.org"};
    std::string expected_quote;
    // Each "\r\n" source line becomes one quoted line. The expected quote puts "\n" before every
    // line, which matches the single newline after "wrote:" and the joins inside quote_lines.
    for (int i = 1; i <= 40; ++i) {
        m.body += "Line " + std::to_string(i) + "\r\n";
        expected_quote += "\n> Line " + std::to_string(i);
    }
    EXPECT_EQ(reply_body(m, "Jun 30, 2026, 08:30"),
              "\n\nOn Jun 30, 2026, 08:30, bea@example.org wrote:" + expected_quote);
    m.body.clear();
    // An empty body gives just the attribution, with no newline after it.
    EXPECT_EQ(reply_body(m, "d"), "\n\nOn d, bea@example.org wrote:");
}

TEST(Reply, ReplyAndReplyAll) {
    const MailMessage m = source();
    const Prefill reply = reply_prefill(m, "Jun 30, 2026, 08:30");
    // To carries the display name. The first quoted line keeps its leading tab and inner spacing,
    // because only whole blank lines are dropped.
    EXPECT_EQ(reply.draft.to, "Bea Sender <bea@example.org>");
    EXPECT_EQ(reply.draft.cc, "");
    EXPECT_EQ(reply.draft.bcc, "");
    EXPECT_EQ(reply.draft.subject, "Re: Plans");
    EXPECT_EQ(reply.draft.body,
              "\n\nOn Jun 30, 2026, 08:30, bea@example.org wrote:\n> \t Hello   there,\t\tfriend  \n> second line");
    EXPECT_TRUE(reply.draft.attachments.empty());
    EXPECT_FALSE(reply.draft.html_body);
    EXPECT_EQ(reply.threading.in_reply_to, "child@example.org");
    EXPECT_EQ(reply.threading.references, (std::vector<std::string>{"root@example.org", "child@example.org"}));
    EXPECT_EQ(reply.draft.in_reply_to, reply.threading.in_reply_to) << "the draft record keeps the threading";
    EXPECT_EQ(reply.draft.references, reply.threading.references);

    // Own address in either case, the sender and repeats are left out.
    const Prefill all = reply_all_prefill(m, "me@example.org", "Jun 30, 2026, 08:30");
    // The own address in both cases, the upper-case sender, the empty address and the repeated cal
    // address all drop out. That leaves two entries, in first-seen order, with the To entry's name
    // for cal.
    EXPECT_EQ(all.draft.cc, "Cal <cal@example.org>, dee@example.org");
    EXPECT_EQ(all.draft.to, reply.draft.to);
    EXPECT_EQ(all.threading, reply.threading);

    // Without a display name, To is the bare address. Without a Message-ID, no threading is
    // produced even though parent is still set.
    MailMessage unnamed = m;
    unnamed.from.name.clear();
    unnamed.message_id.reset();
    const Prefill bare = reply_prefill(unnamed, "d");
    EXPECT_EQ(bare.draft.to, "bea@example.org");
    EXPECT_EQ(bare.threading, Threading{});

    // Surrounding space and angle brackets are removed when the ids are normalised, giving the
    // same threading as unbracketed ids. An id that does not normalise clears all threading.
    MailMessage bracketed = m;
    bracketed.message_id = "<child@example.org>";
    bracketed.parent = " <root@example.org>";
    EXPECT_EQ(reply_prefill(bracketed, "d").threading, reply.threading) << "ids are kept without angle brackets";
    bracketed.message_id = "<not an id>";
    EXPECT_EQ(reply_prefill(bracketed, "d").threading, Threading{});

    // When parent equals message_id, References hold only the message's own id.
    MailMessage root = m;
    root.parent = root.message_id;  // the first message of its conversation
    EXPECT_EQ(reply_prefill(root, "d").threading.references, std::vector<std::string>{"child@example.org"});
}

// The lists a reply builds read back, by the sending rule, as exactly the
// addresses they came from, whatever the names hold.
TEST(Reply, ListsReadBackAsTheAddressesTheyCameFrom) {
    // These names have commas, semicolons, parentheses, quotes, backslashes and non-ASCII text, so
    // mailbox_text must quote them well enough for parse_address_list to read back the same name
    // and address.
    MailMessage m = source();
    m.from = {"Rivera, Alex", "alex@example.org"};
    m.to = {{"Me", "me@example.org"}, {"Lee; Ann (HR)", "ann@example.org"}};
    m.cc = {{"O\"Neil \\ Co", "oneil@example.org"}, {"", "bare@example.org"}, {"山田, 太郎", "taro@example.org"}};
    const Prefill all = reply_all_prefill(m, "me@example.org", "d");
    auto to = lib::mime::parse_address_list(all.draft.to);
    ASSERT_TRUE(to.ok()) << to.error();
    EXPECT_EQ(lib::mime::mailboxes_of(*to), (std::vector<lib::mime::Address>{{"Rivera, Alex", "alex@example.org"}}));
    auto cc = lib::mime::parse_address_list(all.draft.cc);
    ASSERT_TRUE(cc.ok()) << cc.error();
    EXPECT_EQ(lib::mime::mailboxes_of(*cc),
              (std::vector<lib::mime::Address>{{"Lee; Ann (HR)", "ann@example.org"},
                                               {"O\"Neil \\ Co", "oneil@example.org"},
                                               {"", "bare@example.org"},
                                               {"山田, 太郎", "taro@example.org"}}));
}

TEST(Reply, Forward) {
    // A "Re: " subject is stripped in the forward, so it becomes "Fwd: Plans".
    MailMessage m = source();
    m.subject = "Re: Plans";
    m.attachments.push_back({"a.pdf", "application/pdf", {1, 2}, std::nullopt, 2, true});
    const state::DraftData f = forward_draft(m, "Jun 30, 2026, 08:30");
    EXPECT_EQ(f.to, "");
    EXPECT_EQ(f.subject, "Fwd: Plans");
    // The forwarded header lists addresses in their stored case and keeps the own address, the
    // sender and the repeat in Cc; only the empty Cc entry is missing. The original body follows
    // unquoted.
    EXPECT_EQ(f.body, "\n\n---------- Forwarded message ----------\nFrom: Bea Sender <bea@example.org>\n"
                      "Date: Jun 30, 2026, 08:30\nSubject: Re: Plans\n"
                      "To: Me <ME@example.org>, Cal <cal@example.org>\n"
                      "Cc: dee@example.org, Cal again <CAL@example.org>, me@EXAMPLE.org, Bea <BEA@example.org>\n\n" +
                          m.body);
    // Checks the same body through forward_intro: one blank line separates the intro from the
    // original body.
    EXPECT_EQ(f.body, forward_intro(m, "Jun 30, 2026, 08:30") + "\n\n" + m.body);
    EXPECT_TRUE(f.attachments.empty()) << "attachments are staged separately";

    // No Cc line without a Cc; an HTML-only original forwards its text.
    m.cc.clear();
    m.body = "";
    m.html_body = "<p>Only <b>HTML</b></p>";
    // With Cc cleared, the header has five lines and ends with To. The HTML-only original reaches
    // the forward as its text rendering.
    const std::vector<std::string> header = forward_header(m, "d");
    EXPECT_EQ(header.back(), "To: Me <ME@example.org>, Cal <cal@example.org>");
    EXPECT_EQ(header.size(), 5u);
    EXPECT_NE(forward_draft(m, "d").body.find("Only HTML"), std::string::npos) << forward_draft(m, "d").body;
}

// The original's attachments become draft entries: a blob entry as it is,
// downloaded content staged byte for byte, the rest left out with a reason.
TEST(Reply, ForwardAttachments) {
    testing::ScratchDir dir;
    const std::optional<runtime::blobstore::BlobStore> store = runtime::blobstore::BlobStore(dir.path() / "blobs");
    // Built with an explicit length, so the bytes after an embedded NUL are part of the content
    // that staging must keep unchanged.
    const std::string pdf = std::string("%PDF-1.4\n\x00\xff", 12) + std::string(3000, 'p');
    const std::string blob = std::string(state::kContentAddressPrefix) + std::string(64, 'c');
    MailMessage m = source();
    // Four attachments cover four outcomes. Downloaded content is staged into the store. An
    // existing blob entry is kept as it is. One without content or part details is left out with a
    // reason. One naming its part and encoding is queued for download by its index.
    m.attachments = {
        {"plan.pdf", "application/pdf", std::vector<std::uint8_t>(pdf.begin(), pdf.end()), std::nullopt, pdf.size(),
         true},
        {"kept.txt", "text/plain", {}, blob, 5, false},
        {"later.zip", "application/zip", {}, std::nullopt, 900, false},
        {"on-server.pdf", "application/pdf", {}, std::nullopt, 10 << 20, false, "3", "base64"},
    };
    const ForwardAttachments got = forward_attachments(m, store);
    EXPECT_EQ(got.to_download, std::vector<std::size_t>{3}) << "an attachment that names its part is downloaded";
    ASSERT_EQ(got.entries.size(), 2u);
    EXPECT_EQ(got.entries[0].filename, "plan.pdf");
    EXPECT_EQ(got.entries[0].mime, "application/pdf");
    EXPECT_EQ(got.entries[0].size, pdf.size());
    lib::Result<std::vector<std::uint8_t>> back = load_attachment(got.entries[0], *store);
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(std::string(back->begin(), back->end()), pdf);
    // The blob entry is copied through with its address, name, type and size unchanged.
    EXPECT_EQ(got.entries[1], (state::DraftAttachment{blob, "kept.txt", "text/plain", 5}));
    EXPECT_EQ(got.left_out, std::vector<std::string>{"later.zip: attachment content is not downloaded yet"});

    // Without a store, the downloaded content cannot be staged and moves into left_out, so only
    // the blob entry remains.
    const ForwardAttachments no_store = forward_attachments(m, std::nullopt);
    ASSERT_EQ(no_store.entries.size(), 1u);
    EXPECT_EQ(no_store.left_out.front(), "plan.pdf: could not retain attachment content for this draft");
}

TEST(Reply, ReopenedDraft) {
    const std::string address = std::string(state::kContentAddressPrefix) + std::string(64, 'b');
    MailMessage d;
    d.to = {{"Ann", "ann@x.org"}, {"", "bob@y.org"}};
    d.cc = {{"", "cy@z.org"}};
    d.subject = "(no subject)";
    d.body = "draft body";
    d.html_body = "<p>draft body</p>";
    // Two attachments share one content address, so the duplicate is dropped. The entry that has
    // only downloaded bytes and no address is dropped as well, which leaves one.
    d.attachments = {{"a.txt", "text/plain", {}, address, 3, false},
                     {"dup.txt", "text/plain", {}, address, 3, false},
                     {"fetched.bin", "application/octet-stream", {1}, std::nullopt, 1, true}};
    const state::DraftData r = reopened_draft(d);
    EXPECT_EQ(r.to, "Ann <ann@x.org>, bob@y.org");
    EXPECT_EQ(r.cc, "cy@z.org");
    EXPECT_EQ(r.bcc, "");
    // The "(no subject)" placeholder comes back as an empty subject, while a real subject is kept
    // as shown below.
    EXPECT_EQ(r.subject, "");
    EXPECT_EQ(r.body, "draft body");
    // The stored HTML body is not carried back, so the draft reopens as plain text only.
    EXPECT_FALSE(r.html_body);
    EXPECT_FALSE(r.calendar_ics);
    ASSERT_EQ(r.attachments.size(), 1u);
    EXPECT_EQ(r.attachments[0], (state::DraftAttachment{address, "a.txt", "text/plain", 3}));
    d.subject = "Kept";
    EXPECT_EQ(reopened_draft(d).subject, "Kept");
}

TEST(Invitation, ChecksInOrder) {
    // A CRLF calendar with a single event is accepted. LF line ends and two events are both
    // rejected below.
    const std::string ics =
        "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nSUMMARY:x\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    const std::string lf_ics = "BEGIN:VCALENDAR\nMETHOD:REQUEST\nBEGIN:VEVENT\nEND:VEVENT\nEND:VCALENDAR\n";
    const std::string two_events =
        "BEGIN:VCALENDAR\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\nBEGIN:VEVENT\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    const char* bad_to = "invitation recipient is invalid";
    const char* bad_subject = "invitation subject is invalid";
    const char* bad_body = "invitation message is too large or invalid";
    const char* bad_ics = "calendar invitation is not a bounded METHOD:REQUEST VCALENDAR";
    struct Case {
        const char* what;
        std::string to, subject, body, ics;
        const char* want;  // nullptr: accepted
    };
    // 998 subject bytes pass and 999 fail. A 262145-byte body, an 8193-byte recipient, a blank
    // subject and control characters all fail. The last two cases hold several faults at once to
    // fix the order of the checks: recipient, then subject, then body.
    const Case cases[] = {
        {"good", " ann@x.org ", " Meet ", "body\n", ics, nullptr},
        {"998-byte subject", "a@x", std::string(998, 's'), "", ics, nullptr},
        {"999-byte subject", "a@x", std::string(999, 's'), "", ics, bad_subject},
        {"no @", "ann", "s", "", ics, bad_to},
        {"control in to", "a@x\x01y", "s", "", ics, bad_to},
        {"to too long", std::string(8192, 'a') + "@", "s", "", ics, bad_to},
        {"blank subject", "a@x", "   ", "", ics, bad_subject},
        {"control in subject", "a@x", "s\x7fs", "", ics, bad_subject},
        {"NUL body", "a@x", "s", std::string("a\0b", 3), ics, bad_body},
        {"big body", "a@x", "s", std::string(262145, 'b'), ics, bad_body},
        {"LF calendar", "a@x", "s", "", lf_ics, bad_ics},
        {"two events", "a@x", "s", "", two_events, bad_ics},
        {"to checked first", "nobody", "", std::string("\0", 1), "", bad_to},
        {"subject before body", "a@x", "", std::string("\0", 1), "", bad_subject},
    };
    for (const Case& c : cases) {
        auto r = prepare_invitation(c.to, c.subject, c.body, c.ics);
        if (c.want == nullptr) {
            ASSERT_TRUE(r.ok()) << c.what << ": " << r.error();
        } else {
            EXPECT_EQ(r.error(), c.want) << c.what;
        }
    }
    // The accepted draft trims To and the subject but keeps the body as given, leading space
    // included, and carries the calendar text.
    auto good = prepare_invitation(" ann@x.org ", " Meet ", " body\n", ics);
    ASSERT_TRUE(good.ok());
    state::DraftData want;
    want.to = "ann@x.org";
    want.subject = "Meet";
    want.body = " body\n";
    want.calendar_ics = ics;
    EXPECT_EQ(*good, want);
}

}  // namespace
}  // namespace mail::compose
