// What the send job decides before any connection: envelope, port, host and
// the offline count. Submission itself is tested against a real SMTP server
// in tests/integration.
#include "engine/send_job.h"

#include <gtest/gtest.h>

#include <regex>

#include "engine/offline_backend.h"

namespace mail::engine {
namespace {

state::StoredConfig account() {
    state::StoredConfig c;
    c.display_name = "Alice";
    c.email = "  alice@example.test ";
    c.smtp_host = "smtp.example.test";
    c.password = "secret";
    return c;
}

Credentials password() { return {Credentials::Kind::Password, "alice", "secret"}; }

TEST(SendJob, EnvelopeIsExactlyTheAddressesOfToCcBcc) {
    struct Case {
        const char* what;
        state::DraftData draft;
        std::vector<std::string> want;  // empty: refused with `error`
        std::string error;
    };
    const Case cases[] = {
        {"order", {"b@x.org", "c@x.org", "d@x.org", "", "", {}, {}, {}}, {"b@x.org", "c@x.org", "d@x.org"}, ""},
        {"repeat in To and Bcc", {"B <b@x.org>; e@x.org", "", "b@x.org", "", "", {}, {}, {}},
         {"b@x.org", "e@x.org", "b@x.org"}, ""},
        {"quoted comma and group members",
         {"\"Rivera, Alex\" <alex@x.org>", "Team: gina@x.org, hank@x.org;", "", "", "", {}, {}, {}},
         {"alex@x.org", "gina@x.org", "hank@x.org"}, ""},
        {"unquoted comma", {"Rivera, Alex <alex@x.org>", "", "", "", "", {}, {}, {}}, {},
         "Couldn\u2019t read \u201cRivera\u201d as an email address"},
        {"a space in a Cc address", {"ok@x.org", "carol smith@x.org", "", "", "", {}, {}, {}}, {},
         "Couldn\u2019t read \u201ccarol smith@x.org\u201d as an email address"},
        {"a Bcc typo", {"ok@x.org", "", "hidden@", "", "", {}, {}, {}}, {},
         "Couldn\u2019t read \u201chidden@\u201d as an email address"},
        {"an address the server cannot be given", {"\"a b\"@x.org", "", "", "", "", {}, {}, {}}, {},
         "Couldn\u2019t read \u201c\"a b\"@x.org\u201d as an email address"},
        {"an empty group only", {"undisclosed-recipients:;", " , ", "", "", "", {}, {}, {}}, {},
         "no valid recipients"},
        {"nothing at all", {}, {}, "no valid recipients"},
    };
    // Refused cases stop at the error text. Accepted ones must also carry the trimmed From.
    for (const Case& c : cases) {
        auto envelope = smtp_envelope(account(), c.draft);
        if (c.want.empty()) {
            EXPECT_EQ(envelope.error(), c.error) << c.what;
            continue;
        }
        ASSERT_TRUE(envelope.ok()) << c.what << ": " << envelope.error();
        EXPECT_EQ(envelope->from, "alice@example.test");
        EXPECT_EQ(envelope->recipients, c.want) << c.what;
    }
    // A From that is not an address fails the envelope even when the recipients are fine.
    state::StoredConfig bad = account();
    bad.email = "alice at example";
    EXPECT_EQ(smtp_envelope(bad, {"b@x.org", "", "", "", "", {}, {}, {}}).error(),
              "invalid From address: \"alice at example\" is not a usable address");
}

TEST(SendJob, PortRule) {
    struct Case {
        std::uint16_t set, used;
    };
    // An unset port (0) uses 465. Any port that is set is used as given, including 25 and 2525.
    for (const Case& c : {Case{0, 465}, Case{465, 465}, Case{587, 587}, Case{25, 25}, Case{2525, 2525}}) {
        state::StoredConfig config = account();
        config.smtp_port = c.set;
        EXPECT_EQ(smtp_port(config), c.used);
    }
}

TEST(SendJob, FailuresBeforeAnyConnection) {
    state::DraftData to_bob;
    to_bob.to = "bob@example.test";
    state::DraftData nobody;
    state::DraftData missing_blob = to_bob;
    // A content-addressed reference, the prefix followed by 64 characters, naming a blob that
    // nothing here provides.
    missing_blob.attachments.push_back(
        {std::string(state::kContentAddressPrefix) + std::string(64, 'c'), "gone.pdf", "application/pdf", 10});
    state::StoredConfig no_host = account();
    // A host made only of spaces and tabs counts as no host.
    no_host.smtp_host = " \t ";

    SendOptions options;
    options.environment.store.reset();
    options.environment.host = "test";
    struct Case {
        const char* what;
        state::StoredConfig config;
        state::DraftData draft;
        std::string want;
    };
    // The first case shows the order of checks: a draft with both a missing attachment and a blank
    // host reports the attachment, so assembly comes before the host check. The third case has a
    // good host and no recipients.
    const Case cases[] = {
        {"assembly first", no_host, missing_blob, "attachment gone.pdf is not available on this device yet"},
        {"host", no_host, to_bob, "no SMTP host"},
        {"envelope", account(), nobody, "no valid recipients"},
    };
    for (const Case& c : cases) EXPECT_EQ(send_draft(c.config, password(), c.draft, options).error(), c.want) << c.what;
}

TEST(SendJob, OfflineBackendCountsTheAssembledBytes) {
    state::DraftData draft;
    draft.to = "bob@example.test";
    draft.bcc = "hidden@example.test";
    draft.subject = "Counted";
    draft.body = "Body";
    // The offline backend answers a send with exactly one Failed event, labelled send, whose
    // message holds the byte count of the message it assembled.
    auto backend = make_offline_backend();
    auto id = RequestId::random();
    ASSERT_TRUE(id.ok());
    std::vector<Event> events;
    backend->handle(Request{*id, SendRequest{account(), draft}}, [&](Event e) { events.push_back(std::move(e)); });
    ASSERT_EQ(events.size(), 1u);
    const Failed& f = std::get<Failed>(events[0].payload);
    EXPECT_EQ(f.label, "send");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(f.message, m,
                                 std::regex("SMTP is offline; validated ([0-9]+) MIME bytes locally but did not send")))
        << f.message;
    // Building the same draft directly gives the size to compare against; the two may differ by up
    // to 4 bytes.
    auto built = standard_message_builder()(account(), draft);
    ASSERT_TRUE(built.ok()) << built.error();
    // Date and Message-ID may differ by a character or two between builds.
    const long counted = std::stol(m[1].str());
    EXPECT_NEAR(counted, static_cast<long>(built->size()), 4);
    // The Bcc address must be absent from the built bytes; it is carried only in the envelope.
    EXPECT_EQ(built->find("hidden@"), std::string::npos);
}

}  // namespace
}  // namespace mail::engine
