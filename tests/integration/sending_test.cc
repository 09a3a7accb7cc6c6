// Sending against the fake aiosmtpd server on loopback with the test CA: the
// live backend's Send on port 465 and over STARTTLS, the refusals with the
// texts the user sees, XOAUTH2 with a token from the vault, and what the
// server receives read back by Python's email package: names and subjects in
// many scripts, text and HTML, attachments byte for byte (up to 32 MiB), the
// invitation, reply threading, the envelope, and no Bcc field. The tests run
// in a private network namespace so a server can listen on 465.
#include <gtest/gtest.h>

#include <openssl/sha.h>

#include <cstdlib>
#include <functional>

#include "compose/staging.h"
#include "engine/credentials.h"
#include "engine/live_backend.h"
#include "engine/send_job.h"
#include "lib/json/strict.h"
#include "lib/mime/address_list.h"
#include "oauth/tokens.h"
#include "runtime/accounts/vault.h"
#include "tests/integration/private_network_environment.h"
#include "tests/integration/support/process.h"
#include "tests/integration/support/smtp_server.h"
#include "tests/support/loopback.h"

namespace {

using integration::SmtpPasswordMechanisms;
using integration::SmtpSecurity;
using integration::SmtpServer;
using lib::json::Json;
using mail::state::DraftData;
using mail::engine::Event;
using mail::engine::EventTag;
using mail::engine::Failed;
using mail::engine::Sent;
using mail::state::StoredConfig;

const std::string kParser = std::string(ZELK_SOURCE_DIR) + "/tests/integration/sending_parse.py";

constexpr const char* kInvitation =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
    "UID:1@example.test\r\nSUMMARY:Réunion\r\nDTSTART:20260630T083000Z\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

class Sending : public ::testing::Test {
protected:
    void SetUp() override {
        ZELK_SKIP_WITHOUT_SMTP_SERVER();
        auto dir = integration::TempDir::create("zelk-sending");
        ASSERT_TRUE(dir.ok()) << dir.error();
        dir_ = std::make_unique<integration::TempDir>(std::move(*dir));
        // The data root (blob store) and configuration root (vault) of this test.
        ::setenv("XDG_DATA_HOME", (dir_->path() + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (dir_->path() + "/config").c_str(), 1);
        store_ = runtime::blobstore::BlobStore(dir_->path() + "/data/zelk-mail/blobs");
        auto standard = runtime::blobstore::BlobStore::open_default();
        ASSERT_TRUE(standard);
        ASSERT_EQ(standard->directory(), store_->directory());
    }

    std::unique_ptr<SmtpServer> start(integration::SmtpServerOptions options) {
        if (options.users.empty() && options.tokens.empty()) options.users = {{"alice", "secret1"}};
        auto s = SmtpServer::start(std::move(options));
        EXPECT_TRUE(s.ok()) << s.error();
        return s.ok() ? std::move(*s) : nullptr;
    }

    static StoredConfig account(const SmtpServer& s, std::uint16_t port) {
        StoredConfig c;
        c.display_name = "Alice Ärger";
        c.email = "alice@example.test";
        c.imap_host = "localhost";
        c.smtp_host = " " + s.host() + " ";
        c.smtp_port = port;
        c.username = "alice";
        c.password = "secret1";
        return c;
    }

    // One Send through the live backend: its events (without Completed,
    // which the worker adds).
    std::vector<Event> send(const StoredConfig& config, const DraftData& draft,
                            mail::engine::CredentialSource credentials = mail::engine::CredentialSource::standard(),
                            mail::compose::Threading threading = {}) {
        mail::engine::LiveOptions options;
        options.credentials = std::move(credentials);
        auto backend = mail::engine::make_live_backend(std::move(options));
        EXPECT_TRUE(backend.ok()) << backend.error();
        std::vector<Event> events;
        if (!backend.ok()) return events;
        auto id = mail::engine::RequestId::random();
        EXPECT_TRUE(id.ok());
        (*backend)->handle(mail::engine::Request{*id, mail::engine::SendRequest{config, draft, threading}},
                           [&](Event e) { events.push_back(std::move(e)); });
        return events;
    }

    static std::string failure(const std::vector<Event>& events) {
        if (events.size() != 1 || events[0].tag() != EventTag::Failed) return "(not one Failed event)";
        const Failed& f = std::get<Failed>(events[0].payload);
        return f.label + ": " + f.message;
    }

    mail::state::DraftAttachment stage(std::string_view bytes, std::string_view name) {
        auto entry = mail::compose::stage_attachment(bytes, name, *store_);
        EXPECT_TRUE(entry.ok()) << entry.error();
        return entry.ok() ? *entry : mail::state::DraftAttachment{};
    }

    // What Python's email package reads from the received bytes.
    Json parse_received(const std::string& data) {
        const std::string path = dir_->path() + "/received.eml";
        EXPECT_TRUE(integration::write_file(path, data).ok());
        auto out = integration::run_program({"/usr/bin/python3", kParser, path});
        EXPECT_TRUE(out.ok()) << out.error();
        if (!out.ok()) return Json::object();
        auto json = lib::json::parse_strict(*out);
        EXPECT_TRUE(json.ok()) << *out;
        return json.ok() ? *json : Json::object();
    }

    std::unique_ptr<integration::TempDir> dir_;
    std::optional<runtime::blobstore::BlobStore> store_;
};

TEST_F(Sending, ImplicitTlsOnPort465DeliversAndReportsTheSubmittedSize) {
    if (auto why = integration::private_network_unavailable()) GTEST_SKIP() << *why;
    auto s = start({.security = SmtpSecurity::ImplicitTls, .port = 465});
    ASSERT_TRUE(s);
    DraftData draft;
    draft.to = "Bob <bob@example.test>";
    draft.bcc = "hidden@example.test";
    draft.subject = "Over TLS";
    draft.body = "Hello over implicit TLS.\n";
    auto events = send(account(*s, 0), draft);  // port 0 is 465
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tag(), EventTag::Sent) << failure(events) << s->log();
    auto got = s->messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<Sent>(events[0].payload).size, got[0].data.size());
    EXPECT_EQ(got[0].rcpt_tos, (std::vector<std::string>{"bob@example.test", "hidden@example.test"}));
    EXPECT_EQ(got[0].mechanism, "PLAIN");
    EXPECT_EQ(parse_received(got[0].data)["subject"], "Over TLS");
}

// Everything a draft can carry, over STARTTLS, read back by another program.
TEST_F(Sending, StartTlsDeliversWhatTheDraftSays) {
    auto s = start({.security = SmtpSecurity::StartTls});
    ASSERT_TRUE(s);
    std::string binary;
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) & 0xFF);
    binary += std::string("\r\n.\r\n..\0\r", 9);  // SMTP-significant bytes in the content
    const std::string text_file = "line one\nline two\r\n.\n";
    DraftData draft;
    draft.to = "\"Бьорн Ли\" <bjorn@example.test>; 山田 太郎 <taro@example.test>";
    draft.cc = "Zoë <zoe@example.test>, bob@example.test";
    draft.bcc = "Hidden Person <hidden@example.test>, bob@example.test";
    draft.subject = "Ünïcødé — 件名 — תודה — 🎉";
    draft.body = "Plain body ü\n.\nA line with a dot above.\n";
    draft.html_body = "<p>HTML body <b>ü</b></p>";
    draft.calendar_ics = kInvitation;
    draft.attachments = {stage(binary, "data.bin"), stage(text_file, "notes.txt"), stage("%PDF-1.4", "Bericht März.pdf")};

    auto events = send(account(*s, s->port()), draft);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tag(), EventTag::Sent) << failure(events) << s->log();
    auto got = s->messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<Sent>(events[0].payload).size, got[0].data.size());
    EXPECT_EQ(got[0].mail_from, "alice@example.test");
    EXPECT_EQ(got[0].rcpt_tos,
              (std::vector<std::string>{"bjorn@example.test", "taro@example.test", "zoe@example.test",
                                        "bob@example.test", "hidden@example.test", "bob@example.test"}));
    // No Bcc field, and the blind-copied name never travels in the bytes.
    EXPECT_EQ(got[0].data.find("Hidden Person"), std::string::npos);
    EXPECT_EQ(got[0].data.find("hidden@"), std::string::npos);

    Json m = parse_received(got[0].data);
    EXPECT_EQ(m["defects"], 0) << m.dump();
    for (const auto& name : m["header_names"]) EXPECT_NE(name.get<std::string>(), "Bcc");
    EXPECT_EQ(m["subject"], draft.subject);
    EXPECT_EQ(m["from"], Json::parse(R"([["Alice Ärger","alice@example.test"]])"));
    EXPECT_EQ(m["to"], Json::parse(R"([["Бьорн Ли","bjorn@example.test"],["山田 太郎","taro@example.test"]])"));
    EXPECT_EQ(m["cc"], Json::parse(R"([["Zoë","zoe@example.test"],["","bob@example.test"]])"));
    EXPECT_EQ(m["structure"], Json::parse(R"(["multipart/mixed","multipart/alternative","text/plain","text/html",
        "application/octet-stream","text/plain","application/pdf","text/calendar"])"));
    const Json& parts = m["parts"];
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[0]["text"], "Plain body ü\n.\nA line with a dot above.\n");
    EXPECT_EQ(parts[1]["text"], "<p>HTML body <b>ü</b></p>");
    EXPECT_EQ(parts[2]["filename"], "data.bin");
    EXPECT_EQ(parts[2]["sha256"], sha256_hex(binary));
    EXPECT_EQ(parts[3]["filename"], "notes.txt");
    EXPECT_EQ(parts[3]["disposition"], "attachment");
    EXPECT_EQ(parts[4]["filename"], "Bericht März.pdf");
    EXPECT_EQ(parts[4]["sha256"], sha256_hex("%PDF-1.4"));
    EXPECT_EQ(parts[5]["filename"], "invitation.ics");
    EXPECT_EQ(parts[5]["params"]["method"], "REQUEST");
    EXPECT_EQ(parts[5]["sha256"], sha256_hex(kInvitation));
}

TEST_F(Sending, ReplyCarriesItsThreading) {
    auto s = start({.security = SmtpSecurity::StartTls});
    ASSERT_TRUE(s);
    DraftData draft;
    draft.to = "Bob <bob@example.test>";
    draft.subject = "Re: Plans";
    draft.body = "\n\nOn Jun 30, 2026, 08:30, bob@example.test wrote:\n> Plans?";
    auto events = send(account(*s, s->port()), draft, mail::engine::CredentialSource::standard(),
                       {"child@example.test", {"root@example.test", "child@example.test"}});
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tag(), EventTag::Sent) << failure(events) << s->log();
    Json m = parse_received(s->messages().at(0).data);
    EXPECT_EQ(m["in_reply_to"], "<child@example.test>");
    EXPECT_EQ(m["references"], "<root@example.test> <child@example.test>");
    // A one-part message ends with the line break that ends its last line.
    EXPECT_EQ(m["parts"][0]["text"], draft.body + "\n");
}

// The largest attachment the composer takes (32 MiB) arrives whole.
TEST_F(Sending, LargeAttachmentArrivesByteForByte) {
    auto s = start({.security = SmtpSecurity::StartTls});
    ASSERT_TRUE(s);
    std::string big(32u << 20, '\0');
    std::uint32_t x = 2463534242u;
    for (char& c : big) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    DraftData draft;
    draft.to = "bob@example.test";
    draft.subject = "Big";
    draft.attachments = {stage(big, "big.bin")};
    auto events = send(account(*s, s->port()), draft);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tag(), EventTag::Sent) << failure(events) << s->log();
    auto got = s->messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<Sent>(events[0].payload).size, got[0].data.size());
    Json m = parse_received(got[0].data);
    ASSERT_EQ(m["parts"].size(), 2u);
    EXPECT_EQ(m["parts"][1]["size"], big.size());
    EXPECT_EQ(m["parts"][1]["sha256"], sha256_hex(big));
}

// Recipient fields as people type them: each either goes out with every
// header address readable by another program and the envelope holding
// exactly those plus Bcc, or is refused, naming the entry, before anything
// reaches the server.
TEST_F(Sending, TypedAddressListsReachExactlyTheirAddresses) {
    auto s = start({.security = SmtpSecurity::StartTls});
    ASSERT_TRUE(s);
    struct Case {
        const char* what;
        std::string to, cc, bcc;
        std::string refused;  // the entry the refusal names; empty when sent
        const char* want_to = "[]";
        const char* want_cc = "[]";
        std::vector<std::string> envelope;
        const char* want_groups = nullptr;  // Cc's groups, when checked
    };
    const std::vector<Case> cases = {
        {"quoted comma", "\"Rivera, Alex\" <alex@example.test>", "", "", "",
         R"([["Rivera, Alex","alex@example.test"]])", "[]", {"alex@example.test"}},
        {"semicolons", "dave@example.test; erin@example.test", "", "", "",
         R"([["","dave@example.test"],["","erin@example.test"]])", "[]", {"dave@example.test", "erin@example.test"}},
        {"group", "a@example.test", "Team: gina@example.test, hank@example.test;", "", "",
         R"([["","a@example.test"]])", R"([["","gina@example.test"],["","hank@example.test"]])",
         {"a@example.test", "gina@example.test", "hank@example.test"},
         R"([["Team",[["","gina@example.test"],["","hank@example.test"]]]])"},
        {"non-ASCII names", "Zoë Ünal <zoe@example.test>, 山田 太郎 <taro@example.test>", "", "", "",
         R"([["Zoë Ünal","zoe@example.test"],["山田 太郎","taro@example.test"]])", "[]",
         {"zoe@example.test", "taro@example.test"}},
        {"comment", "alex@example.test (Alex R)", "", "", "", R"([["Alex R","alex@example.test"]])", "[]",
         {"alex@example.test"}},
        {"empty entry", "a@example.test,, b@example.test", "", "", "",
         R"([["","a@example.test"],["","b@example.test"]])", "[]", {"a@example.test", "b@example.test"}},
        {"line break between", "a@example.test", "c@example.test\nd@example.test", "", "",
         R"([["","a@example.test"]])", R"([["","c@example.test"],["","d@example.test"]])",
         {"a@example.test", "c@example.test", "d@example.test"}},
        {"bcc and bcc group", "a@example.test", "", "Hidden <h@example.test>, Quiet: q@example.test;", "",
         R"([["","a@example.test"]])", "[]", {"a@example.test", "h@example.test", "q@example.test"}},
        {"stray word", "a@example.test, stray", "", "", "stray"},
        {"unquoted comma", "Rivera, Alex <alex@example.test>", "", "", "Rivera"},
        {"space in address", "a@example.test", "carol smith@example.test", "", "carol smith@example.test"},
        {"bcc typo", "a@example.test", "", "hidden@", "hidden@"},
        {"second at", "x@y@example.test", "", "", "x@y@example.test"},
        {"stray word in a group", "a@example.test", "Team: gina@example.test, hank;", "", "hank"},
    };
    for (const Case& c : cases) {
        const std::size_t before = s->messages().size();
        DraftData draft;
        draft.to = c.to;
        draft.cc = c.cc;
        draft.bcc = c.bcc;
        draft.subject = c.what;
        draft.body = "Body\n";
        auto events = send(account(*s, s->port()), draft);
        ASSERT_EQ(events.size(), 1u) << c.what;
        if (!c.refused.empty()) {
            EXPECT_EQ(failure(events),
                      "Send failed: Couldn\u2019t read \u201c" + c.refused + "\u201d as an email address")
                << c.what;
            EXPECT_EQ(s->messages().size(), before) << c.what;
            continue;
        }
        ASSERT_EQ(events[0].tag(), EventTag::Sent) << c.what << ": " << failure(events);
        ASSERT_EQ(s->messages().size(), before + 1) << c.what;
        const auto got = s->messages().back();
        EXPECT_EQ(got.rcpt_tos, c.envelope) << c.what;
        Json m = parse_received(got.data);
        EXPECT_EQ(m["address_defects"], 0) << c.what << "\n" << got.data.substr(0, got.data.find("\r\n\r\n"));
        EXPECT_EQ(m["defects"], 0) << c.what;
        EXPECT_EQ(m["to"], Json::parse(c.want_to)) << c.what;
        EXPECT_EQ(m["cc"], Json::parse(c.want_cc)) << c.what;
        if (c.want_groups) EXPECT_EQ(m["cc_groups"], Json::parse(c.want_groups)) << c.what;
        // Every header address is in the envelope; the rest of the envelope is Bcc.
        std::vector<std::string> header_addresses;
        for (const char* list : {"to", "cc"})
            for (const auto& pair : m[list]) header_addresses.push_back(pair[1].get<std::string>());
        auto bcc = lib::mime::parse_address_list(c.bcc);
        ASSERT_TRUE(bcc.ok());
        for (const auto& b : lib::mime::mailboxes_of(*bcc)) {
            header_addresses.push_back(b.address);
            EXPECT_EQ(got.data.find(b.address), std::string::npos) << c.what;
        }
        EXPECT_EQ(header_addresses, got.rcpt_tos) << c.what;
    }
}

TEST_F(Sending, RefusalsReadAsTheUserSeesThem) {
    auto starttls = start({.security = SmtpSecurity::StartTls});
    auto plain = start({.security = SmtpSecurity::Plain});
    auto token_only = start({.security = SmtpSecurity::StartTls,
                             .mechanisms = SmtpPasswordMechanisms::None,
                             .users = {{"alice", "secret1"}},
                             .tokens = {{"alice", "tok"}}});
    ASSERT_TRUE(starttls && plain && token_only);
    DraftData draft;
    draft.to = "bob@example.test";
    draft.subject = "Refused";

    StoredConfig wrong_password = account(*starttls, starttls->port());
    wrong_password.password = "wrong";
    StoredConfig no_host = account(*starttls, starttls->port());
    no_host.smtp_host = "  ";
    const test_support::RefusingPort refusing;
    StoredConfig closed = account(*starttls, refusing.port());

    struct Case {
        const char* what;
        StoredConfig config;
        DraftData draft;
        std::string want;
    };
    const Case cases[] = {
        {"535", wrong_password, draft, "smtp: authentication failed \u2014 check the username and password"},
        {"no STARTTLS", account(*plain, plain->port()), draft, "smtp: connection failed: the server does not offer STARTTLS"},
        {"XOAUTH2 only", account(*token_only, token_only->port()), draft,
         "smtp: connection failed: No compatible authentication mechanism was found"},
        {"closed port", closed, draft, "smtp: connection refused \u2014 check the host and port"},
        {"no host", no_host, draft, "smtp: no SMTP host"},
        {"no recipients", account(*starttls, starttls->port()), DraftData{" , ;", "", "", "", "", {}, {}, {}},
         "smtp: no valid recipients"},
    };
    for (const Case& c : cases) {
        auto events = send(c.config, c.draft);
        std::string got = failure(events);
        if (std::string_view(c.what) == "XOAUTH2 only") {
            // The classifier passes the SMTP client's text through; it holds
            // the mechanism sentence (and maybe more).
            EXPECT_EQ(got.rfind("smtp: connection failed: ", 0), 0u) << got;
            EXPECT_NE(got.find("No compatible authentication mechanism was found"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, c.want) << c.what;
        }
    }
    EXPECT_TRUE(starttls->messages().empty());
    EXPECT_TRUE(plain->messages().empty());
    EXPECT_TRUE(token_only->messages().empty());
    EXPECT_TRUE(token_only->auth_attempts().empty());
}

// A password account sends through a server that lists only PLAIN and
// through one that lists only LOGIN.
TEST_F(Sending, PasswordSignInUsesWhatTheServerLists) {
    struct Case {
        SmtpPasswordMechanisms listed;
        const char* used;
    };
    for (const Case& c : {Case{SmtpPasswordMechanisms::PlainOnly, "PLAIN"},
                          Case{SmtpPasswordMechanisms::LoginOnly, "LOGIN"},
                          Case{SmtpPasswordMechanisms::PlainAndLogin, "PLAIN"}}) {
        auto s = start({.security = SmtpSecurity::StartTls, .mechanisms = c.listed});
        ASSERT_TRUE(s);
        DraftData draft;
        draft.to = "bob@example.test";
        draft.subject = c.used;
        auto events = send(account(*s, s->port()), draft);
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(events[0].tag(), EventTag::Sent) << c.used << ": " << failure(events) << s->log();
        auto got = s->messages();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].mechanism, c.used);
        EXPECT_EQ(got[0].login, "alice");
    }
}

TEST_F(Sending, OAuthAccountSignsInWithXOAuth2FromTheVault) {
    auto s = start({.security = SmtpSecurity::StartTls, .tokens = {{"oauser@gmail.com", "access-token-1"}}});
    ASSERT_TRUE(s);
    const std::string vault_dir = dir_->path() + "/vault";
    auto vault = runtime::accounts::SecretVault::open_in(vault_dir);
    const mail::state::OAuthTokens fresh{"access-token-1", "refresh-1", 3600, mail::oauth::now_seconds()};
    ASSERT_TRUE(mail::engine::store_tokens(vault, "oauser@gmail.com", fresh).ok());
    StoredConfig c = account(*s, s->port());
    c.email = "oauser@gmail.com";
    c.username = "";
    c.password = "";
    c.auth = mail::state::AuthMethod::OAuth;
    DraftData draft;
    draft.to = "bob@example.test";
    draft.subject = "Token";
    auto source = mail::engine::CredentialSource::standard(vault_dir);
    auto events = send(c, draft, source);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tag(), EventTag::Sent) << failure(events) << s->log();
    auto got = s->messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].mechanism, "XOAUTH2");
    EXPECT_EQ(got[0].login, "oauser@gmail.com");

    // A token the server does not accept is a refused sign-in.
    ASSERT_TRUE(mail::engine::store_tokens(vault, "oauser@gmail.com", {"stale-token", "", 3600, mail::oauth::now_seconds()}).ok());
    events = send(c, draft, source);
    EXPECT_EQ(failure(events), "smtp: authentication failed \u2014 check the username and password");
    EXPECT_EQ(s->messages().size(), 1u);
}

// No user text adds or splits a header: what the server receives has the same
// header names, in the same number, whatever the names, subject and file
// names hold.
TEST_F(Sending, UserTextCannotAddOrSplitReceivedHeaders) {
    auto s = start({.security = SmtpSecurity::StartTls});
    ASSERT_TRUE(s);
    DraftData base;
    base.to = "Bob <bob@example.test>";
    base.cc = "Cy <cy@example.test>";
    base.subject = "s";
    base.body = "b";
    base.calendar_ics = kInvitation;
    base.attachments = {stage("attached", "a.txt")};

    std::vector<std::pair<std::string, std::function<void(DraftData&)>>> edits;
    const std::string hostile[] = {"x\r\nBcc: victim@example.test", "x\nX-Injected: 1", "x\rX-Injected: 1",
                                   std::string("x\0X-Injected: 1", 15), "x\r\n\r\nbody", std::string(3000, 'w'),
                                   "ü\r\nX-Injected: ü"};
    for (const std::string& h : hostile) {
        edits.push_back({"subject", [h](DraftData& d) { d.subject = h; }});
        // A line break separates entries: the first piece of such a name
        // is an unreadable entry, and the message is refused (below).
        edits.push_back({"to name", [h](DraftData& d) { d.to = h + " <bob@example.test>"; }});
        edits.push_back({"cc name", [h](DraftData& d) { d.cc = "\"" + h + "\" <cy@example.test>"; }});
        edits.push_back({"body", [h](DraftData& d) { d.body = h; }});
    }
    // File names and media types reach assembly only through staging, which
    // sanitises them; the entry rules refuse control characters besides.
    edits.push_back({"file name", [this](DraftData& d) {
                         d.attachments = {stage("attached", "evil\r\nX-Injected: 1.txt")};
                     }});

    auto baseline_events = send(account(*s, s->port()), base);
    ASSERT_EQ(baseline_events.size(), 1u);
    ASSERT_EQ(baseline_events[0].tag(), EventTag::Sent) << failure(baseline_events);
    Json baseline = parse_received(s->messages().back().data);
    std::vector<Json> want_parts;
    for (const auto& p : baseline["parts"]) want_parts.push_back(p["header_names"]);

    for (const auto& [where, edit] : edits) {
        DraftData d = base;
        edit(d);
        const std::size_t before = s->messages().size();
        auto events = send(account(*s, s->port()), d);
        ASSERT_EQ(events.size(), 1u) << where;
        if (where == "to name" && d.to.find_first_of("\r\n") != std::string::npos) {
            EXPECT_EQ(failure(events).rfind("Send failed: Couldn\u2019t read \u201c", 0), 0u) << failure(events);
            EXPECT_EQ(s->messages().size(), before) << where;
            continue;
        }
        ASSERT_EQ(events[0].tag(), EventTag::Sent) << where << ": " << failure(events);
        const std::string data = s->messages().back().data;
        Json m = parse_received(data);
        EXPECT_EQ(m["header_names"], baseline["header_names"]) << where << ": " << m["header_names"].dump();
        EXPECT_EQ(m["structure"], baseline["structure"]) << where;
        ASSERT_EQ(m["parts"].size(), want_parts.size()) << where;
        for (std::size_t i = 0; i < want_parts.size(); ++i)
            EXPECT_EQ(m["parts"][i]["header_names"], want_parts[i]) << where << " part " << i;
        EXPECT_EQ(s->messages().back().rcpt_tos.size(), 2u) << where;
    }
}

}  // namespace
