// The server's copy of a sent message against a real Dovecot and the fake
// SMTP server: the live backend's Send stores the exact submitted bytes in
// Sent with \Seen, a later fetch of Sent gives that copy the id of the local
// one (so the list shows one message), and a Sent mailbox the server does
// not have leaves the delivery standing with the server's refusal.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/live_backend.h"
#include "lib/imap/client.h"
#include "state/message_id.h"
#include "tests/integration/support/dovecot.h"
#include "tests/integration/support/smtp_server.h"

namespace {

using integration::Dovecot;
using integration::SmtpServer;
using mail::engine::Event;
using mail::engine::EventTag;
using mail::engine::Failed;
using mail::engine::Sent;
using mail::state::FolderRole;

// The fixture starts one fake SMTP server per test in SetUp, while each test starts its own
// Dovecot through start_dovecot, so a test can choose whether the IMAP server has a Sent mailbox
// at all.
class SentCopy : public ::testing::Test {
protected:
    // Both macros skip the test when their server helper is unavailable. The SMTP user
    // alice/secret1 matches the IMAP user, so the single set of credentials from account signs in
    // on both servers.
    void SetUp() override {
        ZELK_SKIP_WITHOUT_DOVECOT();
        ZELK_SKIP_WITHOUT_SMTP_SERVER();
        auto smtp = SmtpServer::start({.security = integration::SmtpSecurity::StartTls,
                                       .users = {{"alice", "secret1"}}});
        ASSERT_TRUE(smtp.ok()) << smtp.error();
        smtp_ = std::move(*smtp);
    }

    // A failed start records a non-fatal expectation and returns nullptr, so the caller's
    // ASSERT_TRUE(imap) ends the test; false yields a server without Sent, which the
    // refused-append test needs.
    std::unique_ptr<Dovecot> start_dovecot(bool sent_mailbox) {
        auto d = Dovecot::start({.users = {{"alice", "secret1"}}, .sent_mailbox = sent_mailbox});
        EXPECT_TRUE(d.ok()) << d.error();
        return d.ok() ? std::move(*d) : nullptr;
    }

    // Hosts and ports come from the running servers, so the account reaches this test's Dovecot
    // and fake SMTP server and nothing else.
    mail::state::StoredConfig account(const Dovecot& imap) const {
        mail::state::StoredConfig c;
        c.display_name = "Alice";
        c.email = "alice@example.test";
        c.username = "alice";
        c.password = "secret1";
        c.imap_host = imap.host();
        c.imap_port = imap.port();
        c.smtp_host = smtp_->host();
        c.smtp_port = smtp_->port();
        return c;
    }

    // Each call builds a new live backend with default options, so the later Fetch shares nothing
    // with the Send but what the servers hold. Only events pushed to the callback before handle
    // returns are collected, and a backend that fails to start yields an empty vector that the
    // callers' size checks reject.
    static std::vector<Event> run(mail::engine::RequestPayload payload) {
        auto backend = mail::engine::make_live_backend({});
        EXPECT_TRUE(backend.ok()) << backend.error();
        std::vector<Event> events;
        if (!backend.ok()) return events;
        auto id = mail::engine::RequestId::random();
        EXPECT_TRUE(id.ok());
        (*backend)->handle(mail::engine::Request{*id, std::move(payload)},
                           [&](Event e) { events.push_back(std::move(e)); });
        return events;
    }

    // Text for assertion output: a lone Failed event shows the engine's message, anything else
    // only the count, e.g. "2 events".
    static std::string describe(const std::vector<Event>& events) {
        if (events.size() == 1 && events[0].tag() == EventTag::Failed)
            return std::get<Failed>(events[0].payload).message;
        return std::to_string(events.size()) + " events";
    }

    // Every message of the mailbox with its flags, as the server gives them.
    static std::vector<lib::imap::FetchData> server_copies(const Dovecot& imap, const std::string& mailbox) {
        lib::imap::ClientOptions o;
        o.host = imap.host();
        o.port = imap.port();
        o.timeout = std::chrono::seconds(20);
        auto client = lib::imap::Client::connect(o);
        EXPECT_TRUE(client.ok()) << client.error();
        if (!client.ok()) return {};
        EXPECT_TRUE((*client)->login("alice", "secret1").ok());
        EXPECT_TRUE((*client)->select(mailbox).ok());
        // The fetch uses BODY.PEEK[], which in IMAP does not set \Seen, so the flag checked later
        // comes from the append and not from this read.
        auto uids = (*client)->uid_search("ALL");
        EXPECT_TRUE(uids.ok());
        // An empty mailbox returns an empty vector without a fetch, which is what the provider
        // test expects of an untouched Sent.
        if (!uids.ok() || uids->empty()) return {};
        auto got = (*client)->uid_fetch(*uids, "(UID FLAGS BODY.PEEK[])");
        EXPECT_TRUE(got.ok()) << got.error();
        return got.ok() ? *got : std::vector<lib::imap::FetchData>{};
    }

    // The quoted display name with a comma and the Bcc recipient go through the real composer, yet
    // the stored copy must still equal the bytes the SMTP server received.
    static mail::state::DraftData draft(std::string subject) {
        mail::state::DraftData d;
        d.to = "\"Rivera, Alex\" <alex@example.test>";
        d.bcc = "hidden@example.test";
        d.subject = std::move(subject);
        d.body = "Kept on the server.\n";
        return d;
    }

    std::unique_ptr<SmtpServer> smtp_;
};

TEST_F(SentCopy, SentMailboxHoldsTheSubmittedBytesOnce) {
    auto imap = start_dovecot(true);
    ASSERT_TRUE(imap);
    auto events = run(mail::engine::SendRequest{account(*imap), draft("Kept"), {}});
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tag(), EventTag::Sent) << describe(events) << imap->log();
    const Sent& sent = std::get<Sent>(events[0].payload);
    // An empty copy_error means the append to Sent succeeded alongside the delivery.
    EXPECT_EQ(sent.copy_error, "");
    ASSERT_FALSE(sent.message_id.empty());

    const auto received = smtp_->messages();
    ASSERT_EQ(received.size(), 1u);
    // Sent.size counts the submitted bytes, the same bytes SMTP received and Sent must hold.
    EXPECT_EQ(sent.size, received[0].data.size());
    const auto copies = server_copies(*imap, "Sent");
    ASSERT_EQ(copies.size(), 1u);
    ASSERT_TRUE(copies[0].body);
    EXPECT_EQ(*copies[0].body, received[0].data);
    ASSERT_TRUE(copies[0].flags);
    EXPECT_NE(std::find(copies[0].flags->begin(), copies[0].flags->end(), "\\Seen"), copies[0].flags->end());

    // A fetch of Sent (as after a restart) gives the server's copy the id
    // the local copy took from the same Message-ID: one message.
    auto fetched = run(mail::engine::FetchRequest{account(*imap), FolderRole::Sent});
    ASSERT_EQ(fetched.size(), 1u);
    ASSERT_EQ(fetched[0].tag(), EventTag::Fetched) << describe(fetched);
    const auto& messages = std::get<mail::engine::Fetched>(fetched[0].payload).messages;
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message_id, sent.message_id);
    // The local id is derived from the Message-ID, so the server's copy gets the same id and the
    // list shows one message rather than two.
    EXPECT_EQ(messages[0].id, mail::state::MessageId::from_message_id(sent.message_id));
    EXPECT_TRUE(messages[0].read);
}

// Dovecot runs here without a Sent mailbox: the event is still Sent, not Failed, because the
// delivery happened, and the server's refusal is kept in copy_error.
TEST_F(SentCopy, RefusedAppendLeavesTheDeliveryWithTheReason) {
    auto imap = start_dovecot(false);
    ASSERT_TRUE(imap);
    auto events = run(mail::engine::SendRequest{account(*imap), draft("Nowhere to keep"), {}});
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tag(), EventTag::Sent) << describe(events);
    const Sent& sent = std::get<Sent>(events[0].payload);
    EXPECT_NE(sent.copy_error.find("Mailbox doesn't exist: Sent"), std::string::npos) << sent.copy_error;
    ASSERT_EQ(smtp_->messages().size(), 1u);
    EXPECT_EQ(sent.size, smtp_->messages()[0].data.size());
}

// Google and Microsoft file sent mail themselves: no copy from the client.
TEST_F(SentCopy, ProviderAccountsGetNoCopyFromTheClient) {
    auto imap = start_dovecot(true);
    ASSERT_TRUE(imap);
    auto config = account(*imap);
    // The Dovecot still has a Sent mailbox and the SMTP host is unchanged, so the delivery
    // succeeds and an empty Sent shows that the provider host alone stopped the append.
    config.imap_host = "imap.gmail.com";  // never contacted
    auto events = run(mail::engine::SendRequest{config, draft("Filed by the provider"), {}});
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tag(), EventTag::Sent) << describe(events);
    EXPECT_EQ(std::get<Sent>(events[0].payload).copy_error, "");
    EXPECT_TRUE(server_copies(*imap, "Sent").empty());
}

}  // namespace
