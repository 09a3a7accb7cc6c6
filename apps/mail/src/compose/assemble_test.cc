/*
 * Tests build_message and rfc5322_date against a fixture that gives each test its own scratch blob
 * store, a fixed clock and a fixed host, so the Date and Message-ID fields can be predicted. Each
 * built message is checked in up to three ways: a hand-written header splitter for field order and
 * raw values, a GMime walk of the MIME tree for part types and part headers, and lib::mime::parse
 * for reading subject, addresses, bodies and attachments back. SetUp must run before mime_tree,
 * because the parse call there sets GMime up. Tests that expect a refusal call build_message
 * directly; the others go through build, which records any failure.
 */
#include "compose/assemble.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include "compose/staging.h"
#include "compose/test_dir.h"
#include "lib/mime/parse.h"

namespace mail::compose {
namespace {

using runtime::blobstore::BlobStore;

// The header block of a message or part: field names in order (lower case)
// with unfolded values.
struct Field {
    // Lower-cased, so comparisons ignore the case the writer used.
    std::string name;
    // Everything after the first colon, with the leading space kept and any continuation lines
    // appended, so " Ann Sender <...>" is the expected form.
    std::string value;
};
// Cuts the bytes at the first blank line, or reads them whole if there is none. A line starting
// with a space or tab is appended, whitespace and all, to the previous field. Other lines are
// split at the first colon. For example, "Subject: a\r\n b\r\n\r\n" gives one field {"subject", "
// a b"}.
std::vector<Field> header_fields(std::string_view bytes) {
    std::vector<Field> out;
    const std::size_t end = bytes.find("\r\n\r\n");
    // end + 2 keeps the last header line's CRLF inside the block, so that line is split like the
    // others.
    std::string_view block = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 2);
    while (!block.empty()) {
        const std::size_t eol = block.find("\r\n");
        std::string_view line = block.substr(0, eol);
        block.remove_prefix(eol == std::string_view::npos ? block.size() : eol + 2);
        // A folded line before any field has been read has nothing to join, so it becomes a field
        // of its own.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !out.empty()) {
            out.back().value += std::string(line);
            continue;
        }
        // With no colon the whole line becomes the name and the value is empty, so a stray line
        // still shows up as an extra field name.
        const std::size_t colon = line.find(':');
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        out.push_back({name, colon == std::string_view::npos ? "" : std::string(line.substr(colon + 1))});
    }
    return out;
}
std::vector<std::string> names_of(const std::vector<Field>& fields) {
    std::vector<std::string> out;
    for (const auto& f : fields) out.push_back(f.name);
    return out;
}

// The MIME tree as "type/subtype" texts in depth-first order, each leaf with
// its header field names.
struct PartShape {
    std::string type;
    // Lower-cased header names in header order, recorded for every node, containers included.
    std::vector<std::string> fields;
    bool operator==(const PartShape&) const = default;
};
// Pre-order depth-first walk: a node is recorded before its children, and children in part order.
// So a mixed part holding an alternative part lists mixed, alternative, text, html, then the
// remaining parts.
void walk(GMimeObject* object, std::vector<PartShape>& out) {
    GMimeContentType* ct = g_mime_object_get_content_type(object);
    PartShape shape;
    shape.type = std::string(g_mime_content_type_get_media_type(ct)) + "/" + g_mime_content_type_get_media_subtype(ct);
    GMimeHeaderList* headers = g_mime_object_get_header_list(object);
    for (int i = 0; i < g_mime_header_list_get_count(headers); ++i) {
        std::string name = g_mime_header_get_name(g_mime_header_list_get_header_at(headers, i));
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        shape.fields.push_back(name);
    }
    out.push_back(shape);
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* mp = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) walk(g_mime_multipart_get_part(mp, i), out);
    }
}
// Parses the bytes with default parser options. An unparseable message gives an empty tree, which
// then fails the comparisons in the tests. The message, the parser and the stream are each
// released before returning.
std::vector<PartShape> mime_tree(const std::string& bytes) {
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    std::vector<PartShape> out;
    if (message) walk(g_mime_message_get_mime_part(message), out);
    if (message) g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(stream);
    return out;
}
std::vector<std::string> types_of(const std::vector<PartShape>& tree) {
    std::vector<std::string> out;
    for (const auto& p : tree) out.push_back(p.type);
    return out;
}

// A fresh fixture per test, so attachments staged in one test never reach another.
class Assemble : public ::testing::Test {
protected:
    void SetUp() override {
        // Attachments are staged into and loaded from this store. Tests that reset env.store show
        // how a missing store is handled.
        env.store = BlobStore(dir.path() / "blobs");
        env.now_seconds = 1782808200;  // Tue, 30 Jun 2026 08:30:00 UTC
        env.host = "mail.test";
        (void)lib::mime::parse("From: a@b\r\n\r\n");  // sets GMime up for the tree helper
    }

    // Stages the bytes under the given name into the fixture's store and returns the draft entry.
    // On failure it records the error and returns an empty entry, so the test goes on to later
    // checks.
    state::DraftAttachment stage(std::string_view bytes, std::string_view name) {
        auto entry = stage_attachment(bytes, name, *env.store);
        EXPECT_TRUE(entry.ok()) << entry.error();
        return entry.ok() ? *entry : state::DraftAttachment{};
    }

    // Returns the bytes, or an empty string after recording the error, so the later checks fail
    // instead of reading a missing value.
    std::string build(const state::DraftData& draft, const Threading& threading = {}) {
        auto bytes = build_message(sender, draft, threading, env);
        EXPECT_TRUE(bytes.ok()) << bytes.error();
        return bytes.ok() ? *bytes : std::string();
    }

    // Declared before env; SetUp builds the store path from it.
    testing::ScratchDir dir;
    AssemblyEnvironment env;
    // A plain ASCII name with a space. The expected From value shows that such a name is written
    // without quotes.
    Sender sender{"Ann Sender", "ann@example.org"};
};

// A minimal calendar with CRLF line ends, compared byte for byte after the round trip.
constexpr const char* kInvitation =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nSUMMARY:Planning\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// The field order here is the one the header comment promises. Bcc uses a semicolon separator and
// a named entry, so the check covers both forms.
TEST_F(Assemble, HeadersInOrderWithCrlfAndNoBcc) {
    state::DraftData draft;
    draft.to = "Bob <bob@example.org>, carol@example.org";
    draft.cc = "dan@example.org";
    draft.bcc = "secret@example.org; Hidden Person <hidden@example.org>";
    draft.subject = "Plans";
    draft.body = "line one\nline two\n";
    const std::string bytes = build(draft);

    const auto fields = header_fields(bytes);
    // No In-Reply-To or References without threading. A lone text part is the message body itself,
    // so its Content-Type and Content-Transfer-Encoding sit in the top header block.
    EXPECT_EQ(names_of(fields), (std::vector<std::string>{"from", "subject", "to", "cc", "message-id", "date",
                                                          "mime-version", "content-type",
                                                          "content-transfer-encoding"}));
    EXPECT_EQ(fields[0].value, " Ann Sender <ann@example.org>");
    // Index 5 is Date, formatted from env.now_seconds.
    EXPECT_EQ(fields[5].value, " Tue, 30 Jun 2026 08:30:00 +0000");
    EXPECT_EQ(fields[6].value, " 1.0");
    // The Message-ID value opens with the bracket right after the space, and its host part is
    // env.host.
    EXPECT_EQ(fields[4].value.find(" <"), 0u);
    EXPECT_NE(fields[4].value.find("@mail.test>"), std::string::npos) << fields[4].value;
    // Index 7 is Content-Type, which must name text/plain and a UTF-8 charset.
    EXPECT_NE(fields[7].value.find("text/plain"), std::string::npos);
    EXPECT_NE(fields[7].value.find("charset=utf-8"), std::string::npos);

    // Blind copies never reach the bytes.
    EXPECT_EQ(bytes.find("secret@"), std::string::npos);
    // The display name is checked as well as the address, so no part of a Bcc entry leaks.
    EXPECT_EQ(bytes.find("hidden@"), std::string::npos);
    EXPECT_EQ(bytes.find("Hidden Person"), std::string::npos);
    // Every line ends in CRLF.
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
        }
    }
    // The LF line ends of the body were converted to CRLF, and no CR was doubled on the way.
    EXPECT_EQ(bytes.find("\r\r"), std::string::npos);

    auto parsed = lib::mime::parse(bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->subject, "Plans");
    // The body was written with CRLF, yet it reads back with the LF line ends the draft had.
    EXPECT_EQ(parsed->text_body, "line one\nline two\n");
    ASSERT_EQ(parsed->to.size(), 2u);
    EXPECT_EQ(parsed->to[0].name, "Bob");
    EXPECT_EQ(parsed->to[1].address, "carol@example.org");
    // The Date field parses back to the same second it was written from.
    EXPECT_EQ(parsed->date, 1782808200);
}

// A default draft has no recipients and an empty subject and body. To and Cc are left out, but
// Subject is still written.
TEST_F(Assemble, EmptySubjectAndBodyGiveOneTextPart) {
    const std::string bytes = build(state::DraftData{});
    const auto fields = header_fields(bytes);
    EXPECT_EQ(names_of(fields), (std::vector<std::string>{"from", "subject", "message-id", "date", "mime-version",
                                                          "content-type", "content-transfer-encoding"}));
    EXPECT_EQ(types_of(mime_tree(bytes)), std::vector<std::string>{"text/plain"});
    auto parsed = lib::mime::parse(bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // value_or("?") tells an absent Subject from an empty one: "" means the field is there with no
    // text.
    EXPECT_EQ(parsed->subject.value_or("?"), "");
}

TEST_F(Assemble, BodyStructureFollowsThePartsPresent) {
    // Built with an explicit length because the bytes hold a NUL. The expected types below depend
    // on what staging records for these two entries.
    const state::DraftAttachment pdf = stage(std::string("%PDF\0\x01\x02\xff", 8), "a.pdf");
    const state::DraftAttachment png = stage("\x89PNG\r\n\x1a\n", "b.png");
    struct Case {
        const char* what;
        bool html;
        std::vector<state::DraftAttachment> attachments;
        bool invitation;
        std::vector<std::string> want;
    };
    // Expected types in depth-first order. Alternative nests inside mixed when other parts exist,
    // attachments keep draft order, and the invitation comes last.
    const Case cases[] = {
        {"text", false, {}, false, {"text/plain"}},
        {"text+html", true, {}, false, {"multipart/alternative", "text/plain", "text/html"}},
        {"text+attachments", false, {pdf, png}, false, {"multipart/mixed", "text/plain", "application/pdf", "image/png"}},
        {"text+invitation", false, {}, true, {"multipart/mixed", "text/plain", "text/calendar"}},
        {"html+invitation",
         true,
         {},
         true,
         {"multipart/mixed", "multipart/alternative", "text/plain", "text/html", "text/calendar"}},
        {"all",
         true,
         {png, pdf},
         true,
         {"multipart/mixed", "multipart/alternative", "text/plain", "text/html", "image/png", "application/pdf",
          "text/calendar"}},
    };
    for (const Case& c : cases) {
        state::DraftData draft;
        draft.to = "bob@example.org";
        // Non-ASCII text, so the body needs a charset and an encoding to travel.
        draft.body = "plain ünïcode";
        if (c.html) draft.html_body = "<p>rich <b>ünïcode</b></p>";
        draft.attachments = c.attachments;
        if (c.invitation) draft.calendar_ics = kInvitation;
        const std::string bytes = build(draft);
        EXPECT_EQ(types_of(mime_tree(bytes)), c.want) << c.what;

        auto parsed = lib::mime::parse(bytes);
        ASSERT_TRUE(parsed.ok()) << c.what << ": " << parsed.error();
        EXPECT_EQ(parsed->text_body, "plain ünïcode") << c.what;
        if (c.html) {
            EXPECT_EQ(parsed->html_body, "<p>rich <b>ünïcode</b></p>") << c.what;
        }
        // Staged files plus one for the invitation; for "all" that is 2 + 1 = 3.
        std::size_t expected = c.attachments.size() + (c.invitation ? 1 : 0);
        ASSERT_EQ(parsed->attachments.size(), expected) << c.what;
        for (std::size_t i = 0; i < c.attachments.size(); ++i) {
            EXPECT_EQ(parsed->attachments[i].filename, c.attachments[i].filename) << c.what;
            // Compared with the store's own copy of the bytes, not the literal that was staged.
            auto want = load_attachment(c.attachments[i], *env.store);
            EXPECT_EQ(parsed->attachments[i].content, *want) << c.what;
        }
        if (c.invitation) {
            // The invitation is always the last attachment read back.
            const auto& inv = parsed->attachments.back();
            EXPECT_EQ(inv.filename, "invitation.ics");
            EXPECT_EQ(std::string(inv.content.begin(), inv.content.end()), kInvitation) << c.what;
            EXPECT_NE(bytes.find("method=REQUEST"), std::string::npos);
        }
    }
}

// The first entry loads, the second's blob is deleted, so the error names two.txt. With no store
// the first entry already fails, so only the first failure is reported.
TEST_F(Assemble, AttachmentFailureStopsTheBuild) {
    state::DraftData draft;
    draft.attachments = {stage("one", "one.txt"), stage("two", "two.txt")};
    // The store key is the content_id with its address prefix stripped.
    std::filesystem::remove(
        env.store->path_for(draft.attachments[1].content_id.substr(state::kContentAddressPrefix.size())));
    EXPECT_EQ(build_message(sender, draft, {}, env).error(), "attachment two.txt is not available on this device yet");
    AssemblyEnvironment no_store = env;
    no_store.store.reset();
    EXPECT_EQ(build_message(sender, draft, {}, no_store).error(),
              "attachment one.txt is not available on this device yet");
}

TEST_F(Assemble, ReplyCarriesThreadingHeaders) {
    state::DraftData draft;
    draft.to = "bob@example.org";
    draft.subject = "Re: Plans";
    // In-Reply-To is given bare. References mixes a bare id, a bracketed one, one with a space and
    // one with CRLF.
    Threading threading{"child@example.org", {"root@example.org", "<child@example.org>", "bad id", "x\r\nBcc: y"}};
    const std::string bytes = build(draft, threading);
    const auto fields = header_fields(bytes);
    std::map<std::string, std::string> by_name;
    for (const auto& f : fields) by_name[f.name] = f.value;
    EXPECT_EQ(by_name["in-reply-to"], " <child@example.org>");
    // Only the two well-formed ids survive, in order, each bracketed once and separated by a
    // single space; the id with a space and the one with CRLF are dropped.
    EXPECT_EQ(by_name["references"], " <root@example.org> <child@example.org>");
    auto parsed = lib::mime::parse(bytes);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->in_reply_to, std::vector<std::string>{"child@example.org"});
    EXPECT_EQ(parsed->references, (std::vector<std::string>{"root@example.org", "child@example.org"}));
}

TEST_F(Assemble, NamesAndSubjectsInManyScriptsRoundTrip) {
    // Mixed scripts, right-to-left text and an emoji, used as sender name, recipient name and
    // subject at once.
    const char* texts[] = {"Grüße aus Köln", "Привет мир", "こんにちは世界", "مرحبا بالعالم", "שלום עולם",
                           "你好，世界 🌍", "Ελληνικά κείμενα", "नमस्ते दुनिया"};
    for (const char* text : texts) {
        state::DraftData draft;
        draft.to = std::string(text) + " <to@example.org>";
        draft.subject = text;
        Sender named{text, "me@example.org"};
        auto bytes = build_message(named, draft, {}, env);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        // Every byte must be 7-bit, so all this text has to travel as encoded words.
        for (unsigned char c : *bytes) ASSERT_LT(c, 0x80) << "8-bit byte for " << text;
        // Encoded words are UTF-8 even where a legacy charset would do.
        EXPECT_EQ(bytes->find("iso-8859"), std::string::npos) << text;
        auto parsed = lib::mime::parse(*bytes);
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(parsed->subject, text);
        ASSERT_EQ(parsed->from.size(), 1u);
        EXPECT_EQ(parsed->from[0].name, text);
        ASSERT_EQ(parsed->to.size(), 1u);
        EXPECT_EQ(parsed->to[0].name, text);
    }
}

// Names with the characters that address syntax gives a meaning to are
// quoted, so they read back whole and add no mailbox.
TEST_F(Assemble, SpecialCharactersInNamesAreQuoted) {
    // Each name holds characters with a meaning in address syntax: comma, parentheses, quotes,
    // backslash, semicolon, angle brackets, group colon. It must read back as exactly one From
    // mailbox with the name intact.
    const char* names[] = {"Lee, Ann", "O'Brien (work)", "Say \"hi\"", "back\\slash", "a;b <c@d>", "group: x;"};
    for (const char* name : names) {
        state::DraftData draft;
        draft.to = "bob@example.org";
        auto bytes = build_message(Sender{name, "me@example.org"}, draft, {}, env);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        auto parsed = lib::mime::parse(*bytes);
        ASSERT_TRUE(parsed.ok()) << name;
        ASSERT_EQ(parsed->from.size(), 1u) << name << "\n" << *bytes;
        EXPECT_EQ(parsed->from[0].name, name);
        EXPECT_EQ(parsed->from[0].address, "me@example.org") << name;
        ASSERT_EQ(parsed->to.size(), 1u) << name;
    }
}

// Headers stay 7-bit: a non-ASCII domain takes its ASCII form, an address
// whose local part has no ASCII form is refused with a text.
TEST_F(Assemble, NonAsciiAddresses) {
    // A non-ASCII domain is accepted and written in its ASCII form.
    state::DraftData draft;
    draft.to = "Bob <bob@exämple.org>";
    auto idn = build_message(sender, draft, {}, env);
    ASSERT_TRUE(idn.ok()) << idn.error();
    EXPECT_NE(idn->find("bob@xn--exmple-cua.org"), std::string::npos) << *idn;

    struct Case {
        const char* to;
        const char* want;
    };
    // A non-ASCII local part is refused as unsendable. A stray byte appears repaired in the
    // refusal text. Without an @ the entry is unreadable, so the address-list rule's refusal comes
    // back instead.
    const Case cases[] = {
        {"jörg@example.org", "the address jörg@example.org has characters that cannot be sent"},
        {"\xe3" "cy@example.org", "the address \xEF\xBF\xBD" "cy@example.org has characters that cannot be sent"},  // repaired first
        {"\xe3" "cy", "Couldn\u2019t read \u201c\xEF\xBF\xBD" "cy\u201d as an email address"},
    };
    for (const Case& c : cases) {
        draft.to = c.to;
        EXPECT_EQ(build_message(sender, draft, {}, env).error(), c.want) << c.to;
    }
}

// No user text can add or split a header: the same field names, in the same
// number, at the top and in every part, whatever the text holds.
TEST_F(Assemble, UserTextCannotAddOrSplitHeaders) {
    // One 5000-byte word with no place to fold.
    const std::string overlong(5000, 'w');
    // About 400 short words, foldable at spaces but far beyond one line.
    const std::string long_words = [] {
        std::string s;
        for (int i = 0; i < 400; ++i) s += "word" + std::to_string(i) + " ";
        return s;
    }();
    struct Case {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        {"CRLF field", "x\r\nBcc: victim@example.org"},
        {"LF field", "x\nX-Injected: 1"},
        {"CR field", "x\rX-Injected: 1"},
        {"CRLF CRLF body", "x\r\n\r\nbody starts here"},
        {"NUL", std::string("x\0X-Injected: 1", 15)},
        {"folded continuation", "x\r\n X-Not-A-Field: 1"},
        {"overlong word", overlong},
        {"overlong words", long_words},
        {"non-ASCII with CRLF", "ü\r\nX-Injected: ü"},
    };
    // The baseline has every header and part kind, so each injection site below exists: To, Cc,
    // HTML, one attachment, an invitation.
    const state::DraftAttachment plain = stage("attached", "plain.txt");
    state::DraftData baseline_draft;
    baseline_draft.to = "Bob <bob@example.org>";
    baseline_draft.cc = "Cy <cy@example.org>";
    baseline_draft.subject = "s";
    baseline_draft.body = "b";
    baseline_draft.html_body = "<p>b</p>";
    baseline_draft.attachments = {plain};
    baseline_draft.calendar_ics = kInvitation;
    const std::string baseline = build(baseline_draft);
    const auto want_top = names_of(header_fields(baseline));
    const auto want_tree = mime_tree(baseline);
    // Mixed, alternative, text, html, the attachment and the calendar.
    ASSERT_EQ(want_tree.size(), 6u);

    for (const Case& c : cases) {
        // Each case is tried at each of six sites: subject, To name, sender name, file name, media
        // type, and inside a Cc address.
        for (int where = 0; where < 6; ++where) {
            state::DraftData draft = baseline_draft;
            Sender from = sender;
            switch (where) {
                case 0: draft.subject = c.text; break;
                case 1: draft.to = c.text + " <bob@example.org>"; break;
                case 2: from.display_name = c.text; break;
                // Set on the entry directly, so build_message sees the raw text.
                case 3: draft.attachments[0].filename = c.text; break;  // bypasses staging's sanitising
                case 4: draft.attachments[0].mime = "text/" + c.text; break;
                case 5: draft.cc = "Cy <cy@example.org" + c.text + ">"; break;
            }
            auto bytes = build_message(from, draft, {}, env);
            // rfind(..., 0) == 0 tests for a prefix. The address rule may refuse the field, but
            // only when the text holds a space, CR or LF.
            if ((where == 1 || where == 5) && !bytes.ok() && bytes.error().rfind("Couldn\u2019t read \u201c", 0) == 0) {
                // Text that leaves an entry of the field unreadable (a line
                // break splits the field; a space inside an address) stops
                // the message: nothing is written.
                EXPECT_NE(c.text.find_first_of(" \r\n"), std::string::npos) << c.what << " @" << where;
                continue;
            }
            // Both long cases exceed 254 bytes, so inside a Cc address they must be refused as too
            // long.
            if (where == 5 && c.text.size() > 254) {
                // An address that long could be neither folded nor submitted.
                EXPECT_NE(bytes.error().find("is too long"), std::string::npos) << c.what << bytes.error();
                continue;
            }
            // A refusal is accepted for file names and media types only when it names invalid
            // metadata; otherwise the build must succeed.
            if (where == 3 || where == 4) {
                // Entries whose name or type holds control characters are
                // refused as invalid metadata before anything is written.
                if (!bytes.ok()) {
                    EXPECT_NE(bytes.error().find("has invalid metadata"), std::string::npos) << c.what;
                    continue;
                }
            }
            ASSERT_TRUE(bytes.ok()) << c.what << " @" << where << ": " << bytes.error();
            EXPECT_EQ(names_of(header_fields(*bytes)), want_top) << c.what << " @" << where;
            const auto tree = mime_tree(*bytes);
            // Equal part counts show no part was added or lost; the field lists show no part
            // header was added or split.
            ASSERT_EQ(tree.size(), want_tree.size()) << c.what << " @" << where;
            for (std::size_t i = 0; i < tree.size(); ++i) {
                EXPECT_EQ(tree[i].fields, want_tree[i].fields) << c.what << " @" << where << " part " << i;
            }
            // Lines stay within the 998-octet limit of RFC 5322.
            std::size_t line = 0;
            // Counts bytes since the last LF, CR included, so a limit of 999 allows 998 octets
            // plus the CR.
            for (char ch : *bytes) {
                line = ch == '\n' ? 0 : line + 1;
                ASSERT_LE(line, 999u) << c.what << " @" << where;
            }
            // A field starts a line, so the injected names are searched with the CRLF before them.
            EXPECT_EQ(bytes->find("\r\nX-Injected"), std::string::npos) << c.what << " @" << where;
            EXPECT_EQ(bytes->find("\r\nBcc"), std::string::npos) << c.what << " @" << where;
        }
    }
}

// Content that cannot travel as 7bit (long lines, a bare CR, NUL, 8-bit
// bytes) is encoded so that every line stays short, and decodes unchanged.
TEST_F(Assemble, EncodingKeepsEveryLineShort) {
    struct Case {
        const char* what;
        std::string body;
        // False for the bare CR and binary cases, whose bodies the reader does not return
        // unchanged.
        bool text_read_back;  // the reader keeps this text as it is
    };
    const Case cases[] = {
        {"long line", std::string(3000, 'w') + "\n", true},
        {"bare CR", "one\rtwo\n", false},
        {"8-bit", "Grüße\n", true},
        {"ASCII", "short\nlines\n", true},
        {"8-bit without a final line break", "Grüße", true},
        {"binary", std::string("\0\x01\xff\n\r", 5), false},
    };
    for (const Case& c : cases) {
        state::DraftData draft;
        draft.body = c.body;
        // Both entries are staged from the same bytes and only the first is kept, so exactly one
        // attachment carries the content.
        draft.attachments = {stage(c.body, "same.bin"), stage(c.body, "same.txt")};
        draft.attachments.resize(1);  // the same content is one entry
        const std::string bytes = build(draft);
        std::size_t line = 0;
        for (char ch : bytes) {
            line = ch == '\n' ? 0 : line + 1;
            ASSERT_LE(line, 999u) << c.what;
        }
        auto parsed = lib::mime::parse(bytes);
        ASSERT_TRUE(parsed.ok()) << c.what;
        ASSERT_EQ(parsed->attachments.size(), 1u);
        // The attachment must decode byte for byte, NUL and 0xff included.
        EXPECT_EQ(std::string(parsed->attachments[0].content.begin(), parsed->attachments[0].content.end()), c.body)
            << c.what;
        if (c.text_read_back) {
            EXPECT_EQ(parsed->text_body, c.body) << c.what;
        }
    }
}

// The largest attachment staging takes, filled with irregular bytes so a repeating pattern does
// not make the encoding look easier.
TEST_F(Assemble, AttachmentAtTheSizeLimitRoundTrips) {
    std::string big(state::kMaxAttachmentBytes, '\0');
    // A fixed seed gives the same content on every run.
    std::uint32_t x = 88172645u;
    for (char& c : big) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        // Each byte keeps the low 8 bits of the xorshift state.
        c = static_cast<char>(x);
    }
    state::DraftData draft;
    draft.attachments = {stage(big, "big.bin")};
    const std::string bytes = build(draft);
    auto parsed = lib::mime::parse(bytes);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    ASSERT_EQ(parsed->attachments.size(), 1u);
    EXPECT_TRUE(parsed->attachments[0].content == std::vector<std::uint8_t>(big.begin(), big.end()));
}

TEST(Rfc5322Date, Format) {
    struct Case {
        std::int64_t t;
        const char* want;
    };
    // The day of month is not padded ("5 Jan"), while hours, minutes and seconds are. Time 0 gives
    // the Unix epoch.
    const Case cases[] = {
        {1782808200, "Tue, 30 Jun 2026 08:30:00 +0000"},
        {1799193549, "Tue, 5 Jan 2027 23:59:09 +0000"},
        {0, "Thu, 1 Jan 1970 00:00:00 +0000"},
    };
    for (const Case& c : cases) EXPECT_EQ(rfc5322_date(c.t), c.want);
}

}  // namespace
}  // namespace mail::compose
