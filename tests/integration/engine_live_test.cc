// The live engine backend against a real Dovecot over TLS: listing,
// fetching, the three mutations found by Message-ID, and the classified
// connection failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "engine/engine.h"
#include "engine/live_backend.h"
#include "tests/integration/support/dovecot.h"
#include "tests/integration/support/loopback_peer.h"
#include "tests/integration/support/pki.h"
#include "tests/integration/support/process.h"
#include "tests/support/loopback.h"

namespace {

using integration::Dovecot;
using mail::engine::Event;
using mail::engine::EventTag;
using mail::engine::Failed;
using mail::engine::Request;
using mail::engine::RequestPayload;
using mail::state::FolderRole;
using mail::state::MailMessage;

// Compared byte for byte with Failed::message, so any change to the engine's wording must be
// mirrored here.
const std::string kAuthFailed = "authentication failed \xE2\x80\x94 check the username and password";

class LiveEngine : public ::testing::Test {
protected:
    // Starts one Dovecot for the whole suite with a single fixed user. When unavailable_reason()
    // reports something it returns early, leaving server_ null so that SetUp can skip each test
    // instead of failing it.
    static void SetUpTestSuite() {
        if (Dovecot::unavailable_reason()) return;
        auto server = Dovecot::start({.users = {{"alice", "secret1"}}});
        ASSERT_TRUE(server.ok()) << server.error();
        server_ = std::move(*server);
    }
    static void TearDownTestSuite() { server_.reset(); }

    // Each test gets a fresh backend whose command hook records what was sent to the server. The
    // ASSERT on server_ turns a failed suite setup into a per-test failure instead of a null
    // dereference.
    void SetUp() override {
        ZELK_SKIP_WITHOUT_DOVECOT();
        ASSERT_TRUE(server_) << "the Dovecot fixture did not start";
        mail::engine::LiveOptions options;
        // The hook assigns rather than appends, so commands holds only the most recently reported
        // lines, and sent() checks just the latest request's dialogue.
        options.on_commands = [this](const std::vector<std::string>& lines) { commands = lines; };
        auto backend = mail::engine::make_live_backend(options);
        ASSERT_TRUE(backend.ok()) << backend.error();
        backend_ = std::move(*backend);
    }

    // A static counter names the users eng1, eng2, and so on, so every test works on its own empty
    // mailboxes on the shared server. The "pw-" password pattern must match the one config_for
    // builds.
    std::string new_user() {
        std::string name = "eng" + std::to_string(++users_made_);
        EXPECT_TRUE(server_->add_user(name, "pw-" + name).ok());
        return name;
    }

    // Builds the account for a user made by new_user: the same derived password, and IMAP pointed
    // at the shared server. The SMTP port is left at its default.
    mail::state::StoredConfig config_for(const std::string& user) {
        mail::state::StoredConfig c;
        c.email = user + "@example.test";
        c.username = user;
        c.password = "pw-" + user;
        c.imap_host = server_->host();
        c.imap_port = server_->port();
        c.smtp_host = server_->host();
        return c;
    }

    // The sink appends into a local vector captured by reference, so the caller sees only the
    // events the backend delivers before handle returns.
    std::vector<Event> run(RequestPayload payload) {
        auto id = mail::engine::RequestId::random();
        EXPECT_TRUE(id.ok());
        std::vector<Event> events;
        backend_->handle(Request{*id, std::move(payload)}, [&](Event e) { events.push_back(std::move(e)); });
        return events;
    }

    // The single Failed event of a request, or a test failure.
    std::string failure(const std::vector<Event>& events) {
        EXPECT_EQ(events.size(), 1u);
        // A placeholder text is returned instead of reading the wrong variant, so callers that
        // compare the result still fail with a readable value.
        if (events.size() != 1 || events[0].tag() != EventTag::Failed) return "(no single Failed event)";
        return std::get<Failed>(events[0].payload).message;
    }

    // Expects one Fetched event that echoes the requested role and the account's email. On a
    // Failed event its message is reported, and any mismatch returns an empty list.
    std::vector<MailMessage> fetch(const std::string& user, FolderRole role) {
        auto events = run(mail::engine::FetchRequest{config_for(user), role});
        EXPECT_EQ(events.size(), 1u);
        if (events.size() != 1 || events[0].tag() != EventTag::Fetched) {
            ADD_FAILURE() << (events.empty() || events[0].tag() != EventTag::Failed
                                  ? std::string("no Fetched event")
                                  : std::get<Failed>(events[0].payload).message);
            return {};
        }
        const auto& f = std::get<mail::engine::Fetched>(events[0].payload);
        EXPECT_EQ(f.role, role);
        EXPECT_EQ(f.account, user + "@example.test");
        return f.messages;
    }

    // A record the way the window would hold it.
    MailMessage record(const std::string& message_id, FolderRole folder) {
        MailMessage m;
        m.message_id = message_id;
        m.folder = folder;
        return m;
    }

    // Reads the flags straight from the server's message files: the letters after the last ":2,"
    // of each name (S seen, F flagged, T deleted), or an empty string when there is none. Callers
    // compare the result by position, so they rely on the order message_files returns.
    std::vector<std::string> flags_of(const std::string& user, const std::string& mailbox) {
        std::vector<std::string> out;
        for (const std::string& f : server_->message_files(user, mailbox)) {
            auto p = f.rfind(":2,");
            out.push_back(p == std::string::npos ? "" : f.substr(p + 3));
        }
        return out;
    }

    // A substring match, so anything the command line carries around the needle doesn't matter.
    bool sent(const std::string& needle) const {
        return std::any_of(commands.begin(), commands.end(),
                           [&](const std::string& l) { return l.find(needle) != std::string::npos; });
    }

    // Shared by every test of the suite. It is null when Dovecot could not be started.
    static std::unique_ptr<Dovecot> server_;
    static int users_made_;
    std::unique_ptr<mail::engine::Backend> backend_;
    std::vector<std::string> commands;
};

std::unique_ptr<Dovecot> LiveEngine::server_;
int LiveEngine::users_made_ = 0;

// A connect yields Connected and then FoldersListed. The names are sorted before comparing so the
// test doesn't depend on the server's listing order. The session must also send LOGOUT.
TEST_F(LiveEngine, ConnectListsTheMailboxes) {
    const std::string user = new_user();
    auto events = run(mail::engine::ConnectRequest{config_for(user)});
    ASSERT_EQ(events.size(), 2u) << (events.empty() ? "" : failure(events));
    ASSERT_EQ(events[0].tag(), EventTag::Connected);
    EXPECT_EQ(std::get<mail::engine::Connected>(events[0].payload).account, user + "@example.test");
    ASSERT_EQ(events[1].tag(), EventTag::FoldersListed);
    auto names = std::get<mail::engine::FoldersListed>(events[1].payload).names;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Archive", "Drafts", "INBOX", "Junk", "Sent", "Trash"}));
    EXPECT_TRUE(sent("LIST \"\" *"));
    EXPECT_TRUE(sent("LOGOUT"));
}

TEST_F(LiveEngine, ConnectTellsRolesAndSubscriptions) {
    const std::string user = new_user();
    // A subscribed "Projects", and "Old" that nobody subscribed to.
    ASSERT_TRUE(server_->seed(user, "Projects", integration::numbered_messages(1, user + "-p")).ok());
    ASSERT_TRUE(server_->seed(user, "Old", integration::numbered_messages(1, user + "-o")).ok());
    ASSERT_TRUE(server_->subscribe(user, "Projects").ok());
    auto events = run(mail::engine::ConnectRequest{config_for(user)});
    ASSERT_EQ(events.size(), 2u) << (events.empty() ? "" : failure(events));
    ASSERT_EQ(events[1].tag(), EventTag::FoldersListed);
    auto folders = std::get<mail::engine::FoldersListed>(events[1].payload).folders;
    // Sorted by name so the comparison ignores listing order. Only the special folders get a role,
    // and Old is reported unsubscribed because only Projects was subscribed.
    std::sort(folders.begin(), folders.end(),
              [](const mail::state::ServerFolder& a, const mail::state::ServerFolder& b) { return a.name < b.name; });
    using mail::state::ServerFolder;
    // Each names the server's hierarchy delimiter.
    ASSERT_FALSE(folders.empty());
    // The delimiter is taken from the first folder and must be non-zero and identical for every
    // entry.
    const char d = folders.front().delimiter;
    EXPECT_NE(d, 0);
    EXPECT_EQ(folders, (std::vector<ServerFolder>{
                           {"Archive", FolderRole::Archive, true, d},
                           {"Drafts", FolderRole::Drafts, true, d},
                           {"INBOX", FolderRole::Inbox, true, d},
                           {"Junk", FolderRole::Junk, true, d},
                           {"Old", std::nullopt, false, d},
                           {"Projects", std::nullopt, true, d},
                           {"Sent", FolderRole::Sent, true, d},
                           {"Trash", FolderRole::Trash, true, d},
                       }));
    // Subscriptions come from a separate LSUB listing.
    EXPECT_TRUE(sent("LSUB \"\" *"));
}

TEST_F(LiveEngine, FetchTakesTheFiftyNewestWithFlagsAndDates) {
    const std::string user = new_user();
    auto seed = integration::numbered_messages(120, user, 1'700'000'000);
    for (std::size_t i = 0; i < seed.size(); ++i) {
        const int k = static_cast<int>(i) + 1;
        // Message k is seen when k is a multiple of 3 and flagged when it is a multiple of 5; for
        // example, k=15 gets "SF" and k=7 gets no flags.
        seed[i].flags = std::string(k % 3 == 0 ? "S" : "") + (k % 5 == 0 ? "F" : "");
        seed[i].internal_date += 59;  // within the minute: truncated
    }
    ASSERT_TRUE(server_->seed(user, "INBOX", seed).ok());

    const auto messages = fetch(user, FolderRole::Inbox);
    // Only the newest 50 of the 120 come back, ordered from k=120 down to k=71.
    ASSERT_EQ(messages.size(), 50u);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const int k = 120 - static_cast<int>(i);
        const MailMessage& m = messages[i];
        EXPECT_EQ(m.message_id, user + "-" + std::to_string(k) + "@example.test");
        EXPECT_EQ(m.subject, "Message " + std::to_string(k));
        EXPECT_EQ(m.read, k % 3 == 0) << k;
        EXPECT_EQ(m.starred, k % 5 == 0) << k;
        // Dates are kept in whole minutes. For k=120, 1'700'000'000 + 60*119 + 59 = 1'700'007'199,
        // which divides down to 28'333'453, so the extra 59 seconds never round up.
        EXPECT_EQ(m.date, (1'700'000'000 + 60 * (k - 1) + 59) / 60) << k;
        EXPECT_EQ(m.folder, FolderRole::Inbox);
        EXPECT_EQ(m.from.address, "sender@example.test");
    }
    // One UID FETCH, newest first, bodies peeked: nothing became \Seen.
    std::string uid_list;
    // Builds "120,119,...,71", the UID set of the 50 newest messages. The expectation takes UID k
    // for message k.
    for (int k = 120; k > 70; --k) uid_list += (uid_list.empty() ? "" : ",") + std::to_string(k);
    EXPECT_EQ(std::count_if(commands.begin(), commands.end(),
                            [](const std::string& l) { return l.find("UID FETCH") != std::string::npos; }),
              1);
    EXPECT_TRUE(sent("UID FETCH " + uid_list + " (UID FLAGS INTERNALDATE BODY.PEEK[])"));
    // Multiples of 3 up to 120 give 40 seen files. Any more after the fetch would mean fetching
    // had marked messages seen.
    const auto flags = flags_of(user, "INBOX");
    EXPECT_EQ(std::count_if(flags.begin(), flags.end(),
                            [](const std::string& f) { return f.find('S') != std::string::npos; }),
              40);
}

// Starred is not a mailbox: it selects INBOX and searches FLAGGED. Messages 2 ("F") and 5 ("FS")
// match, come back newest first, and carry folder Starred.
TEST_F(LiveEngine, StarredIsTheFlaggedMailOfTheInbox) {
    const std::string user = new_user();
    auto seed = integration::numbered_messages(6, user);
    seed[1].flags = "F";
    seed[4].flags = "FS";
    ASSERT_TRUE(server_->seed(user, "INBOX", seed).ok());
    const auto messages = fetch(user, FolderRole::Starred);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].message_id, user + "-5@example.test");
    EXPECT_EQ(messages[1].message_id, user + "-2@example.test");
    for (const auto& m : messages) {
        EXPECT_EQ(m.folder, FolderRole::Starred);
        EXPECT_TRUE(m.starred);
    }
    EXPECT_TRUE(sent("SELECT \"INBOX\""));
    EXPECT_TRUE(sent("UID SEARCH FLAGGED"));
}

// Junk exists but is empty, so after SELECT no UID FETCH is issued and the list is empty.
TEST_F(LiveEngine, EmptyFolderSendsNoFetch) {
    const std::string user = new_user();
    EXPECT_TRUE(fetch(user, FolderRole::Junk).empty());
    EXPECT_TRUE(sent("SELECT \"Junk\""));
    EXPECT_FALSE(sent("UID FETCH"));
}

// Each case gives the desired read and starred state. In every case both flags are written
// explicitly with + or -, even when one of them doesn't change. Only message 1 is targeted, so
// message 2 keeps no flags.
TEST_F(LiveEngine, FlagWritesBothFlags) {
    struct Case {
        std::string initial;
        bool read, starred;
        std::string after;
        std::vector<std::string> stores;
    };
    const Case cases[] = {
        {"", true, false, "S", {"+FLAGS (\\Seen)", "-FLAGS (\\Flagged)"}},
        {"S", false, true, "F", {"-FLAGS (\\Seen)", "+FLAGS (\\Flagged)"}},
        {"FS", true, true, "FS", {"+FLAGS (\\Seen)", "+FLAGS (\\Flagged)"}},
    };
    for (const Case& c : cases) {
        const std::string user = new_user();
        auto seed = integration::numbered_messages(2, user);
        seed[0].flags = c.initial;
        ASSERT_TRUE(server_->seed(user, "INBOX", seed).ok());
        // The record carries only the Message-ID, the folder and the wanted flags. The UID, 1
        // here, is found by searching.
        MailMessage m = record(user + "-1@example.test", FolderRole::Inbox);
        m.read = c.read;
        m.starred = c.starred;
        auto events = run(mail::engine::FlagRequest{config_for(user), m});
        EXPECT_TRUE(events.empty()) << failure(events);
        for (const auto& s : c.stores) EXPECT_TRUE(sent("UID STORE 1 " + s)) << s;
        EXPECT_EQ(flags_of(user, "INBOX"), (std::vector<std::string>{c.after, ""}));
    }
}

// A record shown in Starred has no mailbox of its own, so it is looked up in INBOX. The existing F
// plus the new read state give "FS".
TEST_F(LiveEngine, FlagOfAStarredRecordSearchesTheInbox) {
    const std::string user = new_user();
    auto seed = integration::numbered_messages(1, user);
    seed[0].flags = "F";
    ASSERT_TRUE(server_->seed(user, "INBOX", seed).ok());
    MailMessage m = record(user + "-1@example.test", FolderRole::Starred);
    m.read = true;
    m.starred = true;
    auto events = run(mail::engine::FlagRequest{config_for(user), m});
    EXPECT_TRUE(events.empty()) << failure(events);
    EXPECT_EQ(flags_of(user, "INBOX"), (std::vector<std::string>{"FS"}));
}

// Message 2 moves by UID into Archive. INBOX drops to two files, and a fetch of Archive finds it
// there.
TEST_F(LiveEngine, MoveToArchive) {
    const std::string user = new_user();
    ASSERT_TRUE(server_->seed(user, "INBOX", integration::numbered_messages(3, user)).ok());
    auto events =
        run(mail::engine::MoveRequest{config_for(user), record(user + "-2@example.test", FolderRole::Inbox),
                                      FolderRole::Archive});
    EXPECT_TRUE(events.empty()) << failure(events);
    EXPECT_TRUE(sent("UID MOVE 2 \"Archive\""));
    EXPECT_EQ(server_->message_files(user, "INBOX").size(), 2u);
    const auto archived = fetch(user, FolderRole::Archive);
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].message_id, user + "-2@example.test");
}

// A FetchRequest's mailbox field takes precedence over its role, and the returned messages carry
// that mailbox name.
TEST_F(LiveEngine, ServerMailboxBeyondTheRolesIsFetchedAndTakesAMoveByName) {
    const std::string user = new_user();
    ASSERT_TRUE(server_->seed(user, "INBOX", integration::numbered_messages(2, user)).ok());
    ASSERT_TRUE(server_->seed(user, "Projects", integration::numbered_messages(1, user + "-p")).ok());
    mail::engine::FetchRequest request{config_for(user), FolderRole::Inbox};
    request.mailbox = "Projects";
    auto fetched = run(request);
    ASSERT_EQ(fetched.size(), 1u) << failure(fetched);
    ASSERT_EQ(fetched[0].tag(), EventTag::Fetched) << failure(fetched);
    const auto& projects = std::get<mail::engine::Fetched>(fetched[0].payload);
    EXPECT_EQ(projects.mailbox, "Projects");
    ASSERT_EQ(projects.messages.size(), 1u);
    EXPECT_EQ(projects.messages[0].mailbox, "Projects");
    EXPECT_EQ(projects.messages[0].message_id, user + "-p-1@example.test");

    // Into the mailbox, and back out of it into Archive.
    MailMessage m = record(user + "-2@example.test", FolderRole::Inbox);
    // The fourth argument names the destination mailbox and takes precedence over the Archive
    // role.
    auto events = run(mail::engine::MoveRequest{config_for(user), m, FolderRole::Archive, "Projects"});
    EXPECT_TRUE(events.empty()) << failure(events);
    EXPECT_TRUE(sent("UID MOVE 2 \"Projects\""));
    EXPECT_EQ(server_->message_files(user, "Projects").size(), 2u);
    // Setting mailbox on the record makes Projects the source. The next move takes it out of
    // Projects (2 files down to 1) and into Archive.
    m.mailbox = "Projects";
    events = run(mail::engine::MoveRequest{config_for(user), m, FolderRole::Archive});
    EXPECT_TRUE(events.empty()) << failure(events);
    EXPECT_EQ(server_->message_files(user, "Projects").size(), 1u);
    const auto archived = fetch(user, FolderRole::Archive);
    ASSERT_EQ(archived.size(), 1u);
    EXPECT_EQ(archived[0].message_id, user + "-2@example.test");
}

TEST_F(LiveEngine, PurgeExpungesOnlyThatMessage) {
    const std::string user = new_user();
    auto seed = integration::numbered_messages(3, user);
    seed[0].flags = "T";  // already marked \Deleted by someone else: must survive
    ASSERT_TRUE(server_->seed(user, "Trash", seed).ok());
    // Only message 3 is marked and expunged by UID. Message 1's earlier T survives, and message 2
    // stays untouched.
    auto events = run(mail::engine::PurgeRequest{config_for(user), record(user + "-3@example.test", FolderRole::Trash)});
    EXPECT_TRUE(events.empty()) << failure(events);
    EXPECT_TRUE(sent("UID STORE 3 +FLAGS.SILENT (\\Deleted)"));
    EXPECT_TRUE(sent("UID EXPUNGE 3"));
    EXPECT_EQ(flags_of(user, "Trash"), (std::vector<std::string>{"T", ""}));
}

// Each case must end in exactly one Failed event with the request's label. The cases are an
// unknown Message-ID, a known id looked up in Trash (which holds nothing), and a record with no
// Message-ID. The INBOX flags then show that nothing was changed.
TEST_F(LiveEngine, MessagesThatCannotBeLocated) {
    const std::string user = new_user();
    ASSERT_TRUE(server_->seed(user, "INBOX", integration::numbered_messages(2, user)).ok());
    // no_id keeps an empty message_id, which has its own failure message.
    MailMessage no_id;
    no_id.folder = FolderRole::Inbox;
    struct Case {
        RequestPayload payload;
        std::string label, message;
    };
    const Case cases[] = {
        {mail::engine::FlagRequest{config_for(user), record("nobody@example.test", FolderRole::Inbox)}, "flag",
         "message not found on the server"},
        {mail::engine::MoveRequest{config_for(user), record("nobody@example.test", FolderRole::Inbox),
                                   FolderRole::Trash},
         "move", "message not found on the server"},
        {mail::engine::PurgeRequest{config_for(user), record(user + "-1@example.test", FolderRole::Trash)}, "purge",
         "message not found on the server"},
        {mail::engine::FlagRequest{config_for(user), no_id}, "flag",
         "message has no Message-ID to locate it on the server"},
    };
    for (const Case& c : cases) {
        auto events = run(c.payload);
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(events[0].tag(), EventTag::Failed);
        EXPECT_EQ(std::get<Failed>(events[0].payload).label, c.label);
        EXPECT_EQ(std::get<Failed>(events[0].payload).message, c.message);
    }
    EXPECT_EQ(flags_of(user, "INBOX"), (std::vector<std::string>{"", ""}));
}

// Two messages share one Message-ID, at UIDs 1 and 3. Only the higher UID, 3, gets the read flag,
// so the flags become {"", "", "S"}.
TEST_F(LiveEngine, OfTwoCopiesTheHigherUidIsChanged) {
    const std::string user = new_user();
    const std::string id = user + "-twin@example.test";
    std::vector<integration::SeedMessage> seed = {
        {integration::make_message("first copy", id, "one"), "", 1'700'000'000},
        {integration::make_message("other", user + "-x@example.test", "x"), "", 1'700'000'060},
        {integration::make_message("second copy", id, "two"), "", 1'700'000'120},
    };
    ASSERT_TRUE(server_->seed(user, "INBOX", seed).ok());
    MailMessage m = record(id, FolderRole::Inbox);
    m.read = true;
    // A quote in the stored id is dropped before searching.
    m.message_id = "\"" + id + "\"";
    auto events = run(mail::engine::FlagRequest{config_for(user), m});
    EXPECT_TRUE(events.empty()) << failure(events);
    EXPECT_TRUE(sent("UID SEARCH HEADER MESSAGE-ID \"" + id + "\""));
    EXPECT_EQ(flags_of(user, "INBOX"), (std::vector<std::string>{"", "", "S"}));
}

// Each bad configuration must fail the same way on connect and on fetch: the same message and
// failure kind, a label naming the request, and account set to the config's email.
TEST_F(LiveEngine, ConnectionFailuresAreClassified) {
    const std::string user = new_user();
    auto wrong_password = config_for(user);
    wrong_password.password = "wrong";

    auto refused = config_for(user);
    // The case expects this port to refuse connections, so the object must outlive the loop below.
    const test_support::RefusingPort refusing;
    refused.imap_port = refusing.port();

    // A TLS server whose certificate comes from a CA nobody trusts.
    auto dir = integration::TempDir::create("zelk-untrusted");
    ASSERT_TRUE(dir.ok());
    auto pki = integration::make_pki(dir->path());
    ASSERT_TRUE(pki.ok()) << pki.error();
    auto peer = integration::LoopbackPeer::start({pki->server_cert, pki->server_key});
    ASSERT_TRUE(peer.ok()) << peer.error();
    auto untrusted = config_for(user);
    untrusted.imap_port = (*peer)->port();

    struct Case {
        mail::state::StoredConfig config;
        std::string message;
        lib::FailureKind kind;
    };
    const Case cases[] = {
        {wrong_password, kAuthFailed, lib::FailureKind::authentication},
        {refused, "connection refused \xE2\x80\x94 check the host and port", lib::FailureKind::refused},
        {untrusted, "TLS/certificate error \xE2\x80\x94 the server's certificate wasn't trusted",
         lib::FailureKind::tls},
    };
    for (const Case& c : cases) {
        auto connect = run(mail::engine::ConnectRequest{c.config});
        // A failed connect yields a single Failed event, with no FoldersListed after it.
        ASSERT_EQ(connect.size(), 1u);
        EXPECT_EQ(std::get<Failed>(connect[0].payload).label, "connect");
        EXPECT_EQ(std::get<Failed>(connect[0].payload).message, c.message);
        EXPECT_EQ(std::get<Failed>(connect[0].payload).failure, c.kind) << c.message;
        EXPECT_EQ(std::get<Failed>(connect[0].payload).account, c.config.email);
        auto fetched = run(mail::engine::FetchRequest{c.config, FolderRole::Inbox});
        // failure() checks that there is exactly one Failed event before the label and kind are
        // read directly.
        EXPECT_EQ(failure(fetched), c.message);
        EXPECT_EQ(std::get<Failed>(fetched[0].payload).label, "fetch");
        EXPECT_EQ(std::get<Failed>(fetched[0].payload).failure, c.kind) << c.message;
    }
}

// Through Engine the requests run on a worker. Events are polled for up to 60 seconds until three
// Completed events arrive, then mapped to their request's index. The expected order shows the
// requests handled one after another, each closed by Completed, with the bad-password failure not
// affecting the next request.
TEST_F(LiveEngine, ThroughTheWorkerEventsFollowTheRequestAndEndWithCompleted) {
    const std::string user = new_user();
    ASSERT_TRUE(server_->seed(user, "INBOX", integration::numbered_messages(3, user)).ok());
    // Engine::start takes the backend by move, so this test builds its own backend rather than
    // using the fixture's.
    auto backend = mail::engine::make_live_backend({});
    ASSERT_TRUE(backend.ok());
    auto engine = mail::engine::Engine::start(std::move(*backend));
    ASSERT_TRUE(engine.ok());
    auto bad = config_for(user);
    bad.password = "nope";
    std::vector<Request> requests;
    for (RequestPayload p : {RequestPayload(mail::engine::ConnectRequest{config_for(user)}),
                             RequestPayload(mail::engine::FetchRequest{bad, FolderRole::Inbox}),
                             RequestPayload(mail::engine::FetchRequest{config_for(user), FolderRole::Inbox})}) {
        requests.push_back(Request{*mail::engine::RequestId::random(), p});
        ASSERT_TRUE((*engine)->send(requests.back()));
    }
    std::vector<Event> events;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::count_if(events.begin(), events.end(), [](const Event& e) { return e.tag() == EventTag::Completed; }) <
               3 &&
           std::chrono::steady_clock::now() < deadline) {
        // Polls without blocking and sleeps 5 ms whenever nothing is queued.
        if (auto e = (*engine)->try_next_event()) events.push_back(std::move(*e));
        else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::vector<std::pair<std::size_t, EventTag>> got;
    for (const Event& e : events) {
        // Every event must carry the id of one of the sent requests.
        auto at = std::find_if(requests.begin(), requests.end(), [&](const Request& r) { return r.id == e.id; });
        ASSERT_NE(at, requests.end());
        got.emplace_back(static_cast<std::size_t>(at - requests.begin()), e.tag());
    }
    const std::vector<std::pair<std::size_t, EventTag>> expected = {
        {0, EventTag::Connected}, {0, EventTag::FoldersListed}, {0, EventTag::Completed},
        {1, EventTag::Failed},    {1, EventTag::Completed},     {2, EventTag::Fetched},
        {2, EventTag::Completed},
    };
    EXPECT_EQ(got, expected);
}

}  // namespace
