// IMAP with TLS switched off in the settings: a plain connection upgraded
// with STARTTLS, required. Against Dovecot's plain listener the engine
// connects, fetches and watches, and verification passes; against scripted
// servers that do not offer STARTTLS, or that slip data in right after
// agreeing to it, every path fails before a credential is written.
#include <gtest/gtest.h>

#include <atomic>

#include "engine/live_backend.h"
#include "tests/integration/support/dovecot.h"
#include "tests/integration/support/fake_imap.h"
#include "validate/verify.h"

namespace {

using integration::Dovecot;
using integration::FakeImap;
using mail::engine::Event;
using mail::engine::EventTag;
using mail::engine::Failed;
using mail::state::FolderRole;

// With imap_tls false, these tests expect a plain connection that must then be upgraded with
// STARTTLS before the sign-in.
mail::state::StoredConfig plain_account(std::uint16_t port) {
    mail::state::StoredConfig c;
    c.email = "alice@example.test";
    c.username = "alice";
    c.password = "secret1";
    c.imap_host = "localhost";
    c.imap_port = port;
    c.imap_tls = false;
    c.smtp_host = "localhost";
    return c;
}

// A new backend is made on every call, so each request opens its own connection. The callback
// overwrites the list, so the caller sees the last list reported.
std::vector<Event> run(mail::engine::RequestPayload payload, std::vector<std::string>* commands = nullptr) {
    mail::engine::LiveOptions options;
    if (commands) options.on_commands = [commands](const std::vector<std::string>& lines) { *commands = lines; };
    auto backend = mail::engine::make_live_backend(options);
    EXPECT_TRUE(backend.ok()) << backend.error();
    std::vector<Event> events;
    if (!backend.ok()) return events;
    auto id = mail::engine::RequestId::random();
    EXPECT_TRUE(id.ok());
    (*backend)->handle(mail::engine::Request{*id, std::move(payload)}, [&](Event e) { events.push_back(std::move(e)); });
    return events;
}

// Anything other than exactly one Failed event gives a placeholder text, which matches none of the
// expected errors, so the comparison fails and shows why.
std::string failure(const std::vector<Event>& events) {
    if (events.size() != 1 || events[0].tag() != EventTag::Failed) return "(not one Failed event)";
    return std::get<Failed>(events[0].payload).message;
}

TEST(ImapStartTls, DovecotConnectsFetchesAndVerifiesOverStartTls) {
    ZELK_SKIP_WITHOUT_DOVECOT();
    auto server = Dovecot::start({.users = {{"alice", "secret1"}}, .starttls = true});
    ASSERT_TRUE(server.ok()) << server.error();
    // A starttls_port of zero would mean no plain listener was started.
    ASSERT_NE((*server)->starttls_port(), 0);
    ASSERT_TRUE((*server)->seed("alice", "INBOX", integration::numbered_messages(3)).ok());
    const auto config = plain_account((*server)->starttls_port());

    std::vector<std::string> commands;
    auto connected = run(mail::engine::ConnectRequest{config}, &commands);
    // Success gives two events, and only the first, Connected, is checked. On failure the server
    // log is printed as well.
    ASSERT_EQ(connected.size(), 2u) << failure(connected) << (*server)->log();
    EXPECT_EQ(connected[0].tag(), EventTag::Connected);
    // STARTTLS comes before the sign-in.
    std::size_t starttls = commands.size(), login = commands.size();
    // Both indices start at commands.size() to mean "not seen", and each keeps its first match.
    // The leading spaces in " STARTTLS" and " LOGIN " match the command word after the tag.
    for (std::size_t i = 0; i < commands.size(); ++i) {
        if (commands[i].find(" STARTTLS") != std::string::npos && starttls == commands.size()) starttls = i;
        if (commands[i].find(" LOGIN ") != std::string::npos && login == commands.size()) login = i;
    }
    ASSERT_LT(starttls, commands.size());
    ASSERT_LT(login, commands.size());
    EXPECT_LT(starttls, login);

    // This fetch runs on a new backend, so STARTTLS is negotiated again on a fresh connection.
    auto fetched = run(mail::engine::FetchRequest{config, FolderRole::Inbox});
    ASSERT_EQ(fetched.size(), 1u);
    ASSERT_EQ(fetched[0].tag(), EventTag::Fetched) << failure(fetched);
    EXPECT_EQ(std::get<mail::engine::Fetched>(fetched[0].payload).messages.size(), 3u);

    // The cancel flag is never set, so only the check's own limits end it.
    std::atomic<bool> never{false};
    auto checked = mail::validate::check_imap(config, never, {});
    EXPECT_TRUE(checked.ok()) << checked.error();
    // The same account with TLS from the first byte on the plain port fails:
    // the switch decides, not the port.
    auto tls_on_plain_port = config;
    tls_on_plain_port.imap_tls = true;
    // The three-second limit keeps a TLS attempt against the plain listener from stalling the
    // test.
    EXPECT_FALSE(mail::validate::check_imap(tls_on_plain_port, never, {.check_limit = std::chrono::seconds(3)}).ok());
}

TEST(ImapStartTls, MisbehavingServersFailBeforeAnyCredential) {
    struct Case {
        const char* what;
        std::string script;
        std::string error;
    };
    // Each script describes the server's side of one conversation. In the first, the greeting
    // lacks STARTTLS. In the second, an explicit CAPABILITY reply lacks it. In the third, a second
    // response follows the STARTTLS OK in the same write. In the fourth, STARTTLS is refused, and
    // its text becomes the error.
    const Case cases[] = {
        {"no STARTTLS offered", "S: * OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] ready\nwait\n",
         "connection failed: the server does not offer STARTTLS"},
        {"no STARTTLS after asking", "S: * OK ready\nC: CAPABILITY\nS: * CAPABILITY IMAP4rev1\nS: {tag} OK done\nwait\n",
         "connection failed: the server does not offer STARTTLS"},
        {"data right after the OK",
         "S: * OK [CAPABILITY IMAP4rev1 STARTTLS] ready\nC: STARTTLS\n"
         "S: {tag} OK begin TLS now{crlf}* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] injected\nstarttls\n",
         "connection failed: the server sent data after agreeing to STARTTLS"},
        {"refused STARTTLS", "S: * OK [CAPABILITY IMAP4rev1 STARTTLS] ready\nC: STARTTLS\nS: {tag} NO not now\nwait\n",
         "connection failed: not now"},
    };
    for (const Case& c : cases) {
        auto fake = FakeImap::start({.scripts = {c.script}, .plain_start = true});
        ASSERT_TRUE(fake.ok()) << fake.error();
        const auto config = plain_account((*fake)->port());
        // The engine's connect and check_imap each make a connection to the same fake, which is
        // why at least two connections are expected below.
        EXPECT_EQ(failure(run(mail::engine::ConnectRequest{config})), c.error) << c.what;
        std::atomic<bool> never{false};
        auto checked = mail::validate::check_imap(config, never, {.check_limit = std::chrono::seconds(5)});
        EXPECT_FALSE(checked.ok()) << c.what;
        // A credential command in any received line, on any connection, fails the case.
        for (const std::string& line : (*fake)->received()) {
            EXPECT_EQ(line.find("LOGIN"), std::string::npos) << c.what << ": " << line;
            EXPECT_EQ(line.find("AUTHENTICATE"), std::string::npos) << c.what << ": " << line;
        }
        EXPECT_GE((*fake)->connections(), 2) << c.what;
    }
}

}  // namespace
