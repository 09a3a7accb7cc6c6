#include <gtest/gtest.h>

#include "compose/forward.h"
#include "compose/invitation.h"
#include "compose/reopen_draft.h"
#include "compose/reply.h"
#include "lib/mime/address_list.h"

namespace mail::compose {
namespace {

using state::MailAddress;
using state::MailMessage;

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

TEST(Reply, Excerpt) {
    struct Case {
        const char* body;
        const char* want;
    };
    const Case cases[] = {
        {"", ""},
        {" \n\t\n", ""},
        {"one\ntwo", "one"},
        {"\n\n  a \t b   c  \nd", "a b c"},
        {"\r\n  x\r\n", "x"},
    };
    for (const Case& c : cases) EXPECT_EQ(reply_excerpt(c.body), c.want) << c.body;
}

TEST(Reply, ReplyAndReplyAll) {
    const MailMessage m = source();
    const Prefill reply = reply_prefill(m, "Jun 30, 2026, 08:30");
    EXPECT_EQ(reply.draft.to, "Bea Sender <bea@example.org>");
    EXPECT_EQ(reply.draft.cc, "");
    EXPECT_EQ(reply.draft.bcc, "");
    EXPECT_EQ(reply.draft.subject, "Re: Plans");
    EXPECT_EQ(reply.draft.body, "\n\nOn Jun 30, 2026, 08:30, bea@example.org wrote:\n> Hello there, friend");
    EXPECT_TRUE(reply.draft.attachments.empty());
    EXPECT_FALSE(reply.draft.html_body);
    EXPECT_EQ(reply.threading.in_reply_to, "child@example.org");
    EXPECT_EQ(reply.threading.references, (std::vector<std::string>{"root@example.org", "child@example.org"}));

    // Own address in either case, the sender and repeats are left out.
    const Prefill all = reply_all_prefill(m, "me@example.org", "Jun 30, 2026, 08:30");
    EXPECT_EQ(all.draft.cc, "Cal <cal@example.org>, dee@example.org");
    EXPECT_EQ(all.draft.to, reply.draft.to);
    EXPECT_EQ(all.threading, reply.threading);

    MailMessage unnamed = m;
    unnamed.from.name.clear();
    unnamed.message_id.reset();
    const Prefill bare = reply_prefill(unnamed, "d");
    EXPECT_EQ(bare.draft.to, "bea@example.org");
    EXPECT_EQ(bare.threading, Threading{});

    MailMessage root = m;
    root.parent = root.message_id;  // the first message of its conversation
    EXPECT_EQ(reply_prefill(root, "d").threading.references, std::vector<std::string>{"child@example.org"});
}

// The lists a reply builds read back, by the sending rule, as exactly the
// addresses they came from, whatever the names hold.
TEST(Reply, ListsReadBackAsTheAddressesTheyCameFrom) {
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
    MailMessage m = source();
    m.subject = "Re: Plans";
    m.attachments.push_back({"a.pdf", "application/pdf", {1, 2}, std::nullopt, 2, true});
    const state::DraftData f = forward_draft(m);
    EXPECT_EQ(f.to, "");
    EXPECT_EQ(f.subject, "Fwd: Plans");
    EXPECT_EQ(f.body, "\n\n---------- Forwarded message ----------\nFrom: Bea Sender <bea@example.org>\n"
                      "Subject: Re: Plans\n\n" + m.body);
    EXPECT_TRUE(f.attachments.empty());
}

TEST(Reply, ReopenedDraft) {
    const std::string address = std::string(state::kContentAddressPrefix) + std::string(64, 'b');
    MailMessage d;
    d.to = {{"Ann", "ann@x.org"}, {"", "bob@y.org"}};
    d.cc = {{"", "cy@z.org"}};
    d.subject = "(no subject)";
    d.body = "draft body";
    d.html_body = "<p>draft body</p>";
    d.attachments = {{"a.txt", "text/plain", {}, address, 3, false},
                     {"dup.txt", "text/plain", {}, address, 3, false},
                     {"fetched.bin", "application/octet-stream", {1}, std::nullopt, 1, true}};
    const state::DraftData r = reopened_draft(d);
    EXPECT_EQ(r.to, "Ann <ann@x.org>, bob@y.org");
    EXPECT_EQ(r.cc, "cy@z.org");
    EXPECT_EQ(r.bcc, "");
    EXPECT_EQ(r.subject, "");
    EXPECT_EQ(r.body, "draft body");
    EXPECT_FALSE(r.html_body);
    EXPECT_FALSE(r.calendar_ics);
    ASSERT_EQ(r.attachments.size(), 1u);
    EXPECT_EQ(r.attachments[0], (state::DraftAttachment{address, "a.txt", "text/plain", 3}));
    d.subject = "Kept";
    EXPECT_EQ(reopened_draft(d).subject, "Kept");
}

TEST(Invitation, ChecksInOrder) {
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
