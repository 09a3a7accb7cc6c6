// The window side of the engine: pending requests, event matching and
// application, status texts, sync-state reports, refreshes, and an update
// turn that never waits for the engine.
#include "app/engine_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>
#include <tuple>

#include "app/mail_app.h"
#include "doc/apply.h"
#include "doc/mailbox.h"
#include "doc/reflect.h"
#include "engine/testing/script_backend.h"
#include "runtime/accounts/sync_status.h"
#include "runtime/ui/host/headless.h"
#include "validate/connection_error.h"

namespace mail::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::Event;
using engine::Request;
using engine::RequestKind;
using engine::test_support::ScriptBackend;
using runtime::accounts::SyncState;
using state::FolderRole;
using state::MailMessage;

// Builds a test message whose id is derived from the message-id text, so a later check can rebuild
// the same id by calling this again with the same text and any date. Each message is from the same
// sender and lands in Inbox unless another folder is given.
MailMessage message(const std::string& id_text, std::int64_t date, FolderRole folder = FolderRole::Inbox) {
    MailMessage m;
    m.message_id = id_text + "@example.test";
    m.id = state::MessageId::from_message_id(*m.message_id);
    m.subject = "Subject " + id_text;
    m.from = {"Ann", "ann@example.test"};
    m.date = date;
    m.folder = folder;
    return m;
}

// Fixture that gives each test a fresh directory, a scripted engine backend and a one-account mail
// state. Tests change the engine's behaviour by assigning to *script, because the backend holds
// the same shared Script. Requests go out through link, and events are applied back into st and
// doc.
class Link : public ::testing::Test {
protected:
    void SetUp() override {
        // The directory name uses the process id and the test name, so separate tests and runs
        // never share one sync-status file.
        root = fs::temp_directory_path() / ("zelk-link-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // remove_all runs before create_directories, so anything left from an earlier run with the
        // same pid and name is cleared first.
        fs::remove_all(root);
        fs::create_directories(root);
        script = std::make_shared<ScriptBackend::Script>();
        auto backend = std::make_unique<ScriptBackend>(script);
        // The push handle is taken before the backend is moved into the link, because the
        // unique_ptr is empty after the move.
        push = backend->push();
        auto made = make_engine_link(std::move(backend), root);
        // An ASSERT inside SetUp stops the test here and shows the error text from
        // make_engine_link.
        ASSERT_TRUE(made.ok()) << made.error();
        link = std::move(*made);
        state::AccountEntry a;
        a.id = "alice@example.test";
        a.config.email = "alice@example.test";
        a.config.imap_host = "imap.example.test";
        a.config.password = "pw";
        // The state holds this single account, which the tests reach as st.accounts[0] when they
        // build requests.
        st = state::MailState::with_accounts({a}, 0, 29'000'000);
    }
    void TearDown() override {
        // The link is reset to a default EngineLink before remove_all, so its engine is dropped
        // before the directory it writes into is deleted.
        link = EngineLink();
        fs::remove_all(root);
    }

    // Applies events until the pending table is empty.
    void settle() {
        // The engine answers on its own thread, so this polls every 2 ms for up to 5 s instead of
        // waiting on a signal.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        do {
            // Events are applied before pending_count is checked, so events already queued are
            // still applied even when nothing is pending on entry.
            apply_engine_events(link, st, &doc);
            if (link.pending_count() == 0) return;
            std::this_thread::sleep_for(2ms);
        } while (std::chrono::steady_clock::now() < deadline);
        // ADD_FAILURE does not abort, so the test goes on and its later checks report what state
        // was reached.
        ADD_FAILURE() << "requests still pending";
    }

    // Reads the sync-status file under root afresh on each call. It returns nullopt when the
    // account has no entry, which tests rely on after deleting the file.
    std::optional<SyncState> sync_state(const std::string& account) {
        auto all = runtime::accounts::read_sync_statuses(root);
        auto it = all.find(account);
        if (it == all.end()) return std::nullopt;
        return it->second.state;
    }

    fs::path root;
    std::shared_ptr<ScriptBackend::Script> script;
    std::shared_ptr<ScriptBackend::Push> push;
    EngineLink link;
    state::MailState st;
    runtime::persist::Doc doc = runtime::persist::Doc::open_in_memory();
};

// A default EngineLink has no engine, so every send path must fail quietly.
TEST_F(Link, WithoutAnEngineNothingIsSent) {
    EngineLink none;
    // send_request returns an empty optional when there is no engine, and it adds no pending entry
    // and does not set busy.
    EXPECT_FALSE(send_request(none, st, engine::ConnectRequest{st.accounts[0].config}).has_value());
    EXPECT_EQ(none.pending_count(), 0u);
    EXPECT_FALSE(none.busy);
    // With no engine, initial_sync_sent stays false.
    start_initial_sync(none, st);
    EXPECT_FALSE(none.initial_sync_sent);
    const MailMessage m = message("local", 10);
    st.store.upsert(m);
    // set_read records one pending intent, as the next line confirms.
    ASSERT_TRUE(st.set_read(m.id, true));
    ASSERT_EQ(st.pending_intents().size(), 1u);
    send_intents(none, st);
    // The change stays local: the intent is dropped, not kept for later.
    EXPECT_TRUE(st.pending_intents().empty());
    // The local read flag is kept even though its intent was thrown away.
    EXPECT_TRUE(st.store.get(m.id)->read);
}

TEST_F(Link, FetchedMergesLocalDecisionsAndSelects) {
    const MailMessage a = message("a", 100), b = message("b", 200), gone = message("gone", 300);
    // The user already marked a read (not yet on the server), moved b to
    // Archive and purged gone.
    ASSERT_TRUE(doc.change([&](doc::Tx& tx) {
                      // These calls write the document's own record of earlier user decisions. The
                      // fetch must merge them over whatever the server sends.
                      doc::ensure_present(tx, a.id.text());
                      doc::set_read(tx, a.id.text(), true);
                      // Marks the read flag as not yet sent to the server, so the server's view
                      // must not overwrite it.
                      doc::set_unsent(tx, a.id.text(), doc::ServerFlag::read, true);
                      doc::ensure_present(tx, b.id.text());
                      doc::set_folder(tx, b.id.text(), FolderRole::Archive);
                      doc::purge(tx, gone.id.text());
                  }).ok());
    *script = [&](const Request& r, const engine::EventSink& emit) {
        // The server returns all three messages, including the purged one, in the order gone, b,
        // a.
        emit(Event{r.id, engine::Fetched{FolderRole::Inbox, "alice@example.test", {gone, b, a}}});
    };
    // busy turns true as soon as the request is queued, before any event arrives.
    auto id = send_request(link, st, engine::FetchRequest{st.accounts[0].config, FolderRole::Inbox});
    ASSERT_TRUE(id);
    EXPECT_TRUE(link.busy);
    settle();
    EXPECT_FALSE(link.busy);

    // The count is of fetched records, not of kept ones: 3 came in, while only 2 stay in the
    // store.
    EXPECT_EQ(st.status, "Synced 3 messages");
    // gone is dropped because the document says it was purged. b keeps the Archive folder and a
    // keeps its read flag, both taken from the document.
    ASSERT_EQ(st.store.size(), 2u);
    EXPECT_FALSE(st.store.contains(gone.id));
    EXPECT_TRUE(st.store.get(a.id)->read);
    EXPECT_EQ(st.store.get(b.id)->folder, FolderRole::Archive);
    // b is in Archive now, so the Inbox list starts with a.
    EXPECT_EQ(st.selected, a.id);
    EXPECT_TRUE(doc::present(doc, a.id.text()));
    EXPECT_FALSE(doc::present(doc, gone.id.text()));
    EXPECT_EQ(doc::get_read(doc, a.id.text()), true);
    // The fetch also records the server's unstarred state for a in the document.
    EXPECT_EQ(doc::get_starred(doc, a.id.text()), false);
    EXPECT_EQ(sync_state("alice@example.test"), SyncState::succeeded);
}

// A fetch selects a message only when it is for the folder on screen. The status names the fetched
// folder when nothing came back.
TEST_F(Link, FetchedStatusAndSelectionByFolder) {
    struct Case {
        FolderRole shown;
        FolderRole fetched;
        std::vector<MailMessage> records;
        std::string status;
        // Whether a message must be selected after the fetch.
        bool selects;
    };
    // In the second case, an Archive fetch is stored but selects nothing because Inbox is shown.
    // In the last case, the Junk status is shown even while Inbox is on screen.
    const Case cases[] = {
        {FolderRole::Inbox, FolderRole::Inbox, {message("one", 10)}, "Synced 1 message", true},
        {FolderRole::Inbox, FolderRole::Archive, {message("two", 10, FolderRole::Archive)}, "Synced 1 message", false},
        {FolderRole::Starred, FolderRole::Starred, {}, "Starred up to date", false},
        {FolderRole::Inbox, FolderRole::Junk, {}, "Junk up to date", false},
    };
    for (const Case& c : cases) {
        // The fixture state is shared by all cases, so the store, selection and folder are reset
        // before each one.
        st.store.clear();
        st.selected.reset();
        st.folder = c.shown;
        *script = [&](const Request& r, const engine::EventSink& emit) {
            emit(Event{r.id, engine::Fetched{c.fetched, "alice@example.test", c.records}});
        };
        ASSERT_TRUE(send_request(link, st, engine::FetchRequest{st.accounts[0].config, c.fetched}));
        settle();
        EXPECT_EQ(st.status, c.status);
        EXPECT_EQ(st.store.size(), c.records.size());
        EXPECT_EQ(st.selected.has_value(), c.selects) << c.status;
    }
}

// Events are matched by request id and by kind. A Fetched under a Connect's id, events under an id
// never sent, and a Completed of the wrong kind all leave the state untouched.
TEST_F(Link, UnmatchedAndWrongKindEventsAreDropped) {
    const MailMessage m = message("stray", 10);
    *script = [&](const Request& r, const engine::EventSink& emit) {
        // A Fetched under a Connect's id, and events for an id never sent.
        emit(Event{r.id, engine::Fetched{FolderRole::Inbox, "alice@example.test", {m}}});
        // RequestId::random returns an optional, which is dereferenced for the unknown id.
        auto other = engine::RequestId::random();
        emit(Event{*other, engine::Connected{"mallory@example.test"}});
        emit(Event{*other, engine::Completed{RequestKind::Fetch}});
        // A Completed that names Fetch does not end a Connect request, so that request stays
        // pending until its own completion.
        emit(Event{r.id, engine::Completed{RequestKind::Fetch}});  // wrong kind: stays pending
    };
    auto id = send_request(link, st, engine::ConnectRequest{st.accounts[0].config});
    ASSERT_TRUE(id);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // The loop polls by hand with a 5 s deadline, then the checks below show that nothing was
    // applied.
    while (link.pending_count() > 0 && std::chrono::steady_clock::now() < deadline) {
        apply_engine_events(link, st, &doc);
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_TRUE(st.store.empty());
    EXPECT_EQ(st.status, "");
    EXPECT_FALSE(link.busy);  // the worker's own Completed(Connect) ended it
}

// The push sink carries events that answer no request. Only a Fetched for the active account is
// merged, and it makes no pending entry.
TEST_F(Link, PushedMailOfTheActiveAccountIsMergedWithoutARequest) {
    const MailMessage fresh = message("pushed", 20);
    const MailMessage foreign = message("foreign", 30);
    auto own_id = engine::RequestId::random();
    auto other_id = engine::RequestId::random();
    ASSERT_TRUE(own_id && other_id);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // push->send returns false until the engine has handed out its push sink, so the first event
    // is retried until it is accepted or 5 s pass.
    while (!push->send(Event{*own_id, engine::Fetched{FolderRole::Inbox, "alice@example.test", {fresh}}})) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the engine never handed out its push sink";
        std::this_thread::sleep_for(2ms);
    }
    // Another account's mail, and a pushed event that is not a Fetched.
    ASSERT_TRUE(push->send(Event{*other_id, engine::Fetched{FolderRole::Inbox, "mallory@example.test", {foreign}}}));
    // A pushed event that is not a Fetched must be ignored, even when it names the active account.
    ASSERT_TRUE(push->send(Event{*other_id, engine::Connected{"alice@example.test"}}));
    // Applies events until the pushed mail appears, within the same deadline.
    while (st.store.size() == 0 && std::chrono::steady_clock::now() < deadline) {
        apply_engine_events(link, st, &doc);
        std::this_thread::sleep_for(2ms);
    }
    // One more apply makes sure the two later pushed events have also been applied before the
    // checks, so their lack of effect is really tested.
    apply_engine_events(link, st, &doc);
    ASSERT_EQ(st.store.size(), 1u);
    EXPECT_NE(st.store.get(fresh.id), nullptr);
    // Pushed mail sets the same status text as a requested fetch.
    EXPECT_EQ(st.status, "Synced 1 message");
    EXPECT_EQ(link.pending_count(), 0u);
    EXPECT_FALSE(link.busy);
}

// Table of one request per case, the events the engine emits for it, the status text that results
// and the sync state written for the account. A status from a failure reads label, colon, message.
TEST_F(Link, EveryEventsEffect) {
    struct Case {
        engine::RequestPayload payload;
        // A function rather than a vector, so each case builds its own event list, which is then
        // copied into the script.
        std::function<std::vector<engine::EventPayload>()> events;
        std::string status;
        std::optional<SyncState> sync;
    };
    const auto config = st.accounts[0].config;
    // Connect with Connected and FoldersListed gives the started state. A finished sign-in gives
    // succeeded. An authentication failure gives needs_authentication.
    const Case cases[] = {
        {engine::ConnectRequest{config},
         [] { return std::vector<engine::EventPayload>{engine::Connected{"alice@example.test"},
                                                       engine::FoldersListed{{"INBOX"}}}; },
         "Connected alice@example.test", SyncState::started},
        {engine::SignInRequest{"alice@example.test", oauth::Provider::Google},
         [] { return std::vector<engine::EventPayload>{engine::SignedIn{"alice@example.test"}}; },
         "Signed in as alice@example.test", SyncState::succeeded},
        {engine::ConnectRequest{config},
         [] {
             return std::vector<engine::EventPayload>{
                 engine::Failed{RequestKind::Connect, "connect",
                                "authentication failed \xE2\x80\x94 check the username and password",
                                lib::FailureKind::authentication, "AUTHENTICATIONFAILED", "alice@example.test"}};
         },
         "connect: authentication failed \xE2\x80\x94 check the username and password", SyncState::needs_authentication},
        {engine::ConnectRequest{config},
         [] {
             return std::vector<engine::EventPayload>{
                 engine::Failed{RequestKind::Connect, "connect", "connection refused \xE2\x80\x94 check the host and port",
                                lib::FailureKind::refused, "", "alice@example.test"}};
         },
         // The active account's server out of reach: offline, not an error.
         std::string(state::kOfflineStatus), SyncState::offline},
        {engine::SignInRequest{"alice@example.test", oauth::Provider::Google},
         [] {
             // A sign-in failure with no failure kind still records needs_authentication, because
             // the request was a sign-in.
             return std::vector<engine::EventPayload>{
                 engine::Failed{RequestKind::OAuthSignIn, "oauth", "timed out waiting for the sign-in redirect"}};
         },
         "oauth: timed out waiting for the sign-in redirect", SyncState::needs_authentication},
        {engine::FlagRequest{config, message("x", 1)},
         [] {
             // A Flag failure with the default kind records failed, and its label is shown as
             // given.
             return std::vector<engine::EventPayload>{
                 engine::Failed{RequestKind::Flag, "offline", "Local change saved; it was not synchronized to IMAP"}};
         },
         "offline: Local change saved; it was not synchronized to IMAP", SyncState::failed},
    };
    for (const Case& c : cases) {
        // The status file is deleted so that each case's sync state comes from its own events
        // only.
        fs::remove(root / runtime::accounts::kSyncStatusFile);
        auto events = c.events();
        *script = [events](const Request& r, const engine::EventSink& emit) {
            for (const auto& e : events) emit(Event{r.id, e});
        };
        ASSERT_TRUE(send_request(link, st, c.payload));
        settle();
        EXPECT_EQ(st.status, c.status);
        EXPECT_EQ(sync_state("alice@example.test"), c.sync) << c.status;
    }
}

// A failure is decided on its kind, never on its words: the sync state goes
// to the account the request was about, the status line shows the text in
// the error tone, and the server's wording is put in the user's words.
TEST_F(Link, FailureKindDecidesSyncStateAndTone) {
    // A second account, so the test can show that failures are recorded for the account each
    // request was about.
    state::AccountEntry bob;
    bob.id = "bob@example.test";
    bob.config.email = "bob@example.test";
    bob.config.imap_host = "imap.example.test";
    bob.config.password = "pw";
    // The state is rebuilt with both accounts, keeping the fixture's first account at index 0.
    st = state::MailState::with_accounts({st.accounts[0], bob}, 0, 29'000'000);
    const auto alice_config = st.accounts[0].config;
    const auto bob_config = st.accounts[1].config;
    // Turns raw server text into the user's wording. The engine's message is given already
    // described, and the expected status is that text after the label.
    auto described = [](std::string_view raw) { return validate::describe_connection_error(raw); };

    struct Case {
        const char* name;
        engine::RequestPayload payload;
        lib::FailureKind failure;
        std::string code;
        std::string message;  // as the engine words it
        std::string status;
        const char* account;  // where the state is recorded; the other account gets none
        SyncState sync;
    };
    // Same kind, different words: the text "Login" in an UNAVAILABLE reply or in a mailbox name
    // does not make it an authentication failure. Both are rejected and give failed. A refused or
    // timed-out second account gives failed, not offline, because it is not the active account.
    const Case cases[] = {
        {"refused sign-in", engine::ConnectRequest{alice_config}, lib::FailureKind::authentication,
         "AUTHENTICATIONFAILED", described("[AUTHENTICATIONFAILED] Authentication failed."),
         "connect: authentication failed \xE2\x80\x94 check the username and password", "alice@example.test",
         SyncState::needs_authentication},
        {"login service unavailable", engine::FetchRequest{alice_config, FolderRole::Inbox},
         lib::FailureKind::rejected, "UNAVAILABLE", described("[UNAVAILABLE] Login service temporarily unavailable"),
         "fetch: connection failed: [UNAVAILABLE] Login service temporarily unavailable", "alice@example.test",
         SyncState::failed},
        {"refused SMTP sign-in", engine::SendRequest{alice_config, {}}, lib::FailureKind::authentication,
         "535 5.7.8", described("535 5.7.8 Error: authentication failed: bad password"),
         "smtp: authentication failed \xE2\x80\x94 check the username and password", "alice@example.test",
         SyncState::needs_authentication},
        {"mailbox named Login", engine::MoveRequest{alice_config, message("m", 1), FolderRole::Archive},
         lib::FailureKind::rejected, "NONEXISTENT", "[NONEXISTENT] Unknown Mailbox: Login",
         "move: [NONEXISTENT] Unknown Mailbox: Login", "alice@example.test", SyncState::failed},
        {"certificate", engine::FlagRequest{alice_config, message("m", 1)}, lib::FailureKind::tls, "",
         described("TLS handshake error: certificate verify error: self-signed certificate"),
         "flag: TLS/certificate error \xE2\x80\x94 the server's certificate wasn't trusted", "alice@example.test",
         SyncState::failed},
        {"second account times out", engine::FetchRequest{bob_config, FolderRole::Inbox}, lib::FailureKind::timeout,
         "", described("connection timed out: no greeting from the server"),
         "fetch: connection timed out \xE2\x80\x94 the server didn't respond", "bob@example.test", SyncState::failed},
        {"second account without a password", engine::ConnectRequest{bob_config}, lib::FailureKind::authentication,
         "", "no password set for this account", "connect: no password set for this account", "bob@example.test",
         SyncState::needs_authentication},
        {"second account's sign-in", engine::SignInRequest{"bob@example.test", oauth::Provider::Google},
         lib::FailureKind::timeout, "", "timed out waiting for the sign-in redirect",
         "oauth: timed out waiting for the sign-in redirect", "bob@example.test", SyncState::needs_authentication},
        {"second account refused", engine::PurgeRequest{bob_config, message("m", 1)}, lib::FailureKind::refused, "",
         described("could not connect to 127.0.0.1:993: Connection refused"),
         "purge: connection refused \xE2\x80\x94 check the host and port", "bob@example.test", SyncState::failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(root / runtime::accounts::kSyncStatusFile);
        // The status is cleared with a success tone, so the error-tone check below shows that each
        // case set the tone itself.
        st.set_status("", state::StatusTone::success);
        *script = [c](const Request& r, const engine::EventSink& emit) {
            lib::Error e = lib::err(c.failure, c.message, c.code);
            emit(engine::failed_event(r, std::move(e)));
        };
        ASSERT_TRUE(send_request(link, st, c.payload));
        settle();
        EXPECT_EQ(st.status, c.status);
        EXPECT_EQ(st.status_tone, state::StatusTone::error);
        // Picks the account the case did not name, which must have no entry because the file was
        // deleted before the case.
        const std::string other =
            std::string(c.account) == "alice@example.test" ? "bob@example.test" : "alice@example.test";
        EXPECT_EQ(sync_state(c.account), c.sync);
        EXPECT_EQ(sync_state(other), std::nullopt);
    }
}

// The Failed event carries what the request was about and what the error said.
TEST(FailedEvent, CarriesKindCodeAndAccount) {
    state::StoredConfig config;
    config.email = "bob@example.test";
    auto id = engine::RequestId::random();
    ASSERT_TRUE(id);
    const Request fetch{*id, engine::FetchRequest{config, FolderRole::Inbox}};
    // The lib::Error overload keeps the error's failure kind and code.
    const Event e = engine::failed_event(fetch, lib::err(lib::FailureKind::rejected, "busy", "UNAVAILABLE"));
    const auto& f = std::get<engine::Failed>(e.payload);
    EXPECT_EQ(e.id, *id);
    EXPECT_EQ(f.kind, RequestKind::Fetch);
    EXPECT_EQ(f.label, "fetch");
    EXPECT_EQ(f.message, "busy");
    EXPECT_EQ(f.failure, lib::FailureKind::rejected);
    EXPECT_EQ(f.code, "UNAVAILABLE");
    EXPECT_EQ(f.account, "bob@example.test");
    const Request sign_in{*id, engine::SignInRequest{"carol@example.test", oauth::Provider::Google}};
    // The string overload takes the label and message directly and sets the failure kind to other.
    const Event offline = engine::failed_event(sign_in, "offline", "no network");
    const auto& g = std::get<engine::Failed>(offline.payload);
    EXPECT_EQ(g.label, "offline");
    EXPECT_EQ(g.failure, lib::FailureKind::other);
    EXPECT_EQ(g.account, "carol@example.test");
}

// A refresh's Continuation is called after the link has applied the event, and only while its
// request is pending.
TEST_F(Link, RefreshContinuationHearsItsAnswer) {
    std::vector<std::string> heard;
    Continuation then;
    // Records the status at call time, which shows the fetch had already been applied when the
    // callback ran.
    then.fetched = [&](state::MailState& s, runtime::persist::Doc* d, const engine::Fetched& f) {
        EXPECT_EQ(d, &doc);
        heard.push_back("fetched " + f.account + " / " + s.status);
    };
    then.failed = [&](state::MailState& s, const engine::Failed& f) {
        heard.push_back("failed " + f.message + " / " + s.status);
    };
    *script = [](const Request& r, const engine::EventSink& emit) {
        emit(Event{r.id, engine::Fetched{FolderRole::Inbox, "alice@example.test", {}}});
    };
    // refresh stores now_minute in last_refresh_minute, which the automatic refresh later measures
    // from.
    st.now_minute = 29'000'123;
    ASSERT_TRUE(refresh(link, st, then));
    // refresh sets the syncing status with the info tone and writes the started sync state before
    // any answer comes.
    EXPECT_EQ(st.status, "Syncing\xE2\x80\xA6");
    EXPECT_EQ(st.status_tone, state::StatusTone::info);
    EXPECT_EQ(link.last_refresh_minute, 29'000'123);
    EXPECT_EQ(sync_state("alice@example.test"), SyncState::started);
    settle();
    // The link applied the fetch before the continuation heard it.
    EXPECT_EQ(heard, std::vector<std::string>{"fetched alice@example.test / Inbox up to date"});
    EXPECT_EQ(st.status_tone, state::StatusTone::success);

    // After its Completed the request's continuation is gone: a late event
    // under its id reaches nobody.
    heard.clear();
    std::mutex m;
    std::optional<engine::RequestId> previous;
    *script = [&](const Request& r, const engine::EventSink& emit) {
        std::lock_guard lock(m);
        if (previous) emit(Event{*previous, engine::Failed{RequestKind::Fetch, "fetch", "too late"}});
        else emit(Event{r.id, engine::Failed{RequestKind::Fetch, "fetch", "server said no"}});
        // Remembers this request's id under the mutex, so the next call can send its late event
        // under it.
        previous = r.id;
    };
    ASSERT_TRUE(refresh(link, st, then));
    settle();
    // Only the first failure reached the continuation, and the status had already been set from it
    // when the callback ran.
    EXPECT_EQ(heard, std::vector<std::string>{"failed server said no / fetch: server said no"});
    EXPECT_EQ(st.status_tone, state::StatusTone::error);
    // This refresh has no continuation. Its own request gets no event, only the late one under the
    // old id, which is dropped.
    ASSERT_TRUE(refresh(link, st));
    settle();
    // heard is unchanged and the status stays at the syncing text, so the late failure reached
    // neither the continuation nor the status.
    EXPECT_EQ(heard, std::vector<std::string>{"failed server said no / fetch: server said no"});
    EXPECT_EQ(st.status, "Syncing\xE2\x80\xA6");

    // Without an address there is nothing to refresh.
    st.accounts[0].config.email.clear();
    // refresh returns false when the account has no email address.
    EXPECT_FALSE(refresh(link, st));
}

// auto_refresh sends a fetch once five minutes have passed since last_refresh_minute, and never
// while a request is in flight.
TEST_F(Link, AutomaticRefreshEveryFiveMinutes) {
    std::atomic<int> fetches{0};
    *script = [&](const Request& r, const engine::EventSink&) {
        if (r.kind() == RequestKind::Fetch) ++fetches;
    };
    st.now_minute = 1000;
    auto_refresh(link, st);  // first check only notes the minute
    EXPECT_EQ(link.last_refresh_minute, 1000);
    // Only 4 minutes after 1000, so nothing is sent and the status is untouched.
    st.now_minute = 1004;
    auto_refresh(link, st);
    EXPECT_EQ(link.pending_count(), 0u);
    EXPECT_EQ(st.status, "");
    // At 1005, 5 minutes have passed: one fetch goes out and the minute moves to 1005.
    st.now_minute = 1005;
    auto_refresh(link, st);
    EXPECT_EQ(link.pending_count(), 1u);
    EXPECT_EQ(st.status, "Syncing\xE2\x80\xA6");
    EXPECT_EQ(link.last_refresh_minute, 1005);
    // While busy nothing more starts.
    st.now_minute = 1020;
    auto_refresh(link, st);
    EXPECT_EQ(link.pending_count(), 1u);
    // The count of 1 shows that the call at 1020 sent nothing while busy.
    settle();
    EXPECT_EQ(fetches.load(), 1);
}

// The initial sync sends three requests in order: a stored-only fetch of the shown folder, a
// Connect, then a server fetch of Inbox. Calling it a second time sends nothing.
TEST_F(Link, InitialSyncReadsTheKeptMailThenConnectsAndFetchesTheInbox) {
    std::mutex m;
    std::vector<std::tuple<RequestKind, FolderRole, bool>> seen;
    *script = [&](const Request& r, const engine::EventSink&) {
        std::lock_guard lock(m);
        // Junk and false mark a request that is not a fetch, as in the Connect entry below.
        FolderRole role = FolderRole::Junk;
        bool stored = false;
        if (auto* f = std::get_if<engine::FetchRequest>(&r.payload)) {
            role = f->role;
            stored = f->stored_only;
        }
        seen.emplace_back(r.kind(), role, stored);
    };
    // The stored-only fetch follows the folder on screen, Archive here, while the server fetch is
    // always for Inbox.
    st.folder = FolderRole::Archive;
    start_initial_sync(link, st);
    EXPECT_TRUE(link.initial_sync_sent);
    EXPECT_EQ(st.status, "Syncing\xE2\x80\xA6");
    // initial_sync_sent is already true, so this call adds nothing to seen.
    start_initial_sync(link, st);
    settle();
    std::lock_guard lock(m);
    EXPECT_EQ(seen, (std::vector<std::tuple<RequestKind, FolderRole, bool>>{
                        {RequestKind::Fetch, FolderRole::Archive, true},
                        {RequestKind::Connect, FolderRole::Junk, false},
                        {RequestKind::Fetch, FolderRole::Inbox, false}}));
}

// A start without the server: the kept mail is listed under the offline
// status, the fetch is tried again after growing pauses, and the first one
// that succeeds ends the offline state.
TEST_F(Link, AnUnreachableServerShowsKeptMailAndRetriesUntilItIsBack) {
    const MailMessage kept = message("kept", 100), fresh = message("fresh", 200);
    std::mutex m;
    bool server_up = false;
    int server_tries = 0;
    *script = [&](const Request& r, const engine::EventSink& emit) {
        std::lock_guard lock(m);
        const auto* f = std::get_if<engine::FetchRequest>(&r.payload);
        if (f && f->stored_only) {
            // The fourth Fetched field is set the way a stored-only answer sets it, matching the
            // request's stored_only.
            emit(Event{r.id, engine::Fetched{FolderRole::Inbox, "alice@example.test", {kept}, true}});
            return;
        }
        ++server_tries;
        if (!server_up) {
            emit(engine::failed_event(r, lib::err(lib::FailureKind::refused, "connection refused")));
            return;
        }
        if (f) emit(Event{r.id, engine::Fetched{FolderRole::Inbox, "alice@example.test", {fresh, kept}}});
    };
    start_initial_sync(link, st);
    settle();
    EXPECT_TRUE(st.store.contains(kept.id));
    // A refused connection for the active account turns on the offline flag in both the state and
    // the link, with the warning tone.
    EXPECT_TRUE(st.offline);
    EXPECT_TRUE(link.offline);
    EXPECT_EQ(st.status, state::kOfflineStatus);
    EXPECT_EQ(st.status_tone, state::StatusTone::warning);
    EXPECT_EQ(sync_state("alice@example.test"), SyncState::offline);
    // The connect and the fetch both failed: one pause of 5 s, not two.
    ASSERT_TRUE(retry_due_in(link));
    EXPECT_GT(*retry_due_in(link), 4s);
    // Two failed requests gave one pause of 5 s. The remaining time lies between 4 s and 5 s plus
    // 1 ms, so the pause was not doubled twice.
    EXPECT_LE(*retry_due_in(link), 5s + 1ms);
    // Not due yet: nothing is sent.
    retry_when_due(link, st);
    EXPECT_EQ(link.pending_count(), 0u);

    // Each failed try doubles the pause, up to five minutes.
    const std::chrono::milliseconds pauses[] = {10s, 20s, 40s, 80s, 160s, 300s, 300s};
    for (auto pause : pauses) {
        // network_back makes the retry due at once, so the loop need not wait out each pause.
        network_back(link);  // due at once
        EXPECT_EQ(retry_due_in(link), std::optional<std::chrono::milliseconds>(0ms));
        // A due retry sends exactly one request.
        retry_when_due(link, st);
        EXPECT_EQ(link.pending_count(), 1u);
        settle();
        EXPECT_TRUE(st.offline);
        EXPECT_EQ(link.retry_pause, pause);
    }

    {
        std::lock_guard lock(m);
        server_up = true;
    }
    // With the server up, one more due retry succeeds.
    network_back(link);
    retry_when_due(link, st);
    settle();
    EXPECT_FALSE(st.offline);
    EXPECT_FALSE(link.offline);
    // After a success there is no retry scheduled, and retry_due_in returns nullopt.
    EXPECT_FALSE(retry_due_in(link));
    EXPECT_TRUE(st.store.contains(fresh.id));
    EXPECT_EQ(st.status, "Synced 2 messages");
    EXPECT_EQ(sync_state("alice@example.test"), SyncState::succeeded);
    std::lock_guard lock(m);
    // The server was tried 10 times: 2 failed requests at start, 7 failed retries, and 1 success.
    EXPECT_EQ(server_tries, 2 + 7 + 1);
}

// The next older page is asked for once at a time, never for a complete
// folder, a search or while offline.
TEST_F(Link, OlderPagesUntilTheFolderIsComplete) {
    std::mutex m;
    int older_asked = 0;
    int pages_left = 2;
    *script = [&](const Request& r, const engine::EventSink& emit) {
        std::lock_guard lock(m);
        const auto* f = std::get_if<engine::FetchRequest>(&r.payload);
        if (f == nullptr || !f->older) return;
        ++older_asked;
        const bool last = --pages_left == 0;
        emit(Event{r.id, engine::Fetched{FolderRole::Inbox, "alice@example.test",
                                         {message("page" + std::to_string(pages_left), 10 + pages_left)}, false, last}});
    };
    fetch_older(link, st);
    // The first older fetch is still pending, so this call adds nothing.
    fetch_older(link, st);  // one at a time
    EXPECT_EQ(link.pending_count(), 1u);
    settle();
    st.search_query = "page";
    // A non-empty search query blocks older fetches.
    fetch_older(link, st);  // not for a search
    EXPECT_EQ(link.pending_count(), 0u);
    st.search_query.clear();
    link.offline = true;
    // link.offline being true blocks older fetches.
    fetch_older(link, st);  // not while offline
    EXPECT_EQ(link.pending_count(), 0u);
    link.offline = false;
    fetch_older(link, st);
    settle();
    // complete is indexed by the folder role, so the mark applies to Inbox only.
    EXPECT_TRUE(link.complete[static_cast<std::size_t>(FolderRole::Inbox)]);
    fetch_older(link, st);  // complete
    EXPECT_EQ(link.pending_count(), 0u);
    // Another folder is not complete.
    st.folder = FolderRole::Archive;
    *script = [](const Request&, const engine::EventSink&) {};
    fetch_older(link, st);
    EXPECT_EQ(link.pending_count(), 1u);
    settle();
    // An older page that fails is not asked for again on the next turns,
    // only after a fetch of the folder has succeeded.
    st.folder = FolderRole::Trash;
    *script = [](const Request& r, const engine::EventSink& emit) {
        // An older page of Trash fails, which blocks further older fetches for Trash.
        emit(Event{r.id, engine::Failed{RequestKind::Fetch, "fetch", "no password set for this account",
                                        lib::FailureKind::authentication, "", "alice@example.test"}});
    };
    fetch_older(link, st);
    settle();
    fetch_older(link, st);
    EXPECT_EQ(link.pending_count(), 0u);
    *script = [](const Request& r, const engine::EventSink& emit) {
        // The refresh here is a normal fetch, not an older one. Its success allows older fetches
        // of Trash again.
        emit(Event{r.id, engine::Fetched{FolderRole::Trash, "alice@example.test", {}, false, false}});
    };
    refresh(link, st);
    settle();
    fetch_older(link, st);
    EXPECT_EQ(link.pending_count(), 1u);
    settle();
    std::lock_guard lock(m);
    // Only two older fetches reached the first script: the two Inbox pages. Later ones met scripts
    // that do not count.
    EXPECT_EQ(older_asked, 2);
    EXPECT_TRUE(st.store.contains(message("page1", 11).id));
    EXPECT_TRUE(st.store.contains(message("page0", 10).id));
}

// Only a server out of reach is offline; a refusal of any other kind is
// shown as it was, and nothing is retried.
TEST_F(Link, OnlyAnUnreachableServerIsOffline) {
    // Whether a failure of this kind must leave the link offline with a retry scheduled.
    struct Case {
        lib::FailureKind failure;
        bool offline;
    };
    // Refused, unreachable and timeout keep the offline state with the warning tone and a retry.
    // Every other kind clears offline, shows the failure text in the error tone, and schedules no
    // retry.
    const Case cases[] = {
        {lib::FailureKind::refused, true},         {lib::FailureKind::unreachable, true},
        {lib::FailureKind::timeout, true},         {lib::FailureKind::authentication, false},
        {lib::FailureKind::tls, false},            {lib::FailureKind::rejected, false},
        {lib::FailureKind::protocol, false},       {lib::FailureKind::other, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(lib::failure_kind_name(c.failure)));
        // Each refusal comes while offline: only an unreachable server keeps it so.
        link.offline = true;
        st.offline = true;
        *script = [c](const Request& r, const engine::EventSink& emit) {
            emit(engine::failed_event(r, lib::err(c.failure, "it failed")));
        };
        ASSERT_TRUE(send_request(link, st, engine::FetchRequest{st.accounts[0].config, FolderRole::Inbox}));
        settle();
        EXPECT_EQ(st.offline, c.offline);
        EXPECT_EQ(retry_due_in(link).has_value(), c.offline);
        EXPECT_EQ(st.status_tone, c.offline ? state::StatusTone::warning : state::StatusTone::error);
        // Outside the offline cases the status reads label, colon, message.
        if (!c.offline) EXPECT_EQ(st.status, "fetch: it failed");
    }
}

TEST_F(Link, SentReachesOnlyItsOwnRequestsContinuation) {
    // The first send is answered at once, the second only when released.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int calls = 0;
    *script = [&](const Request& r, const engine::EventSink& emit) {
        std::unique_lock lock(m);
        if (calls++ > 0) cv.wait(lock, [&] { return release; });
        emit(Event{r.id, engine::Sent{calls == 1 ? 1111u : 4321u}});
    };
    // This send has no continuation, so its Sent must reach no callback.
    auto other = send_request(link, st, engine::SendRequest{st.accounts[0].config, {}});
    ASSERT_TRUE(other);
    std::vector<std::uint64_t> delivered;
    Continuation then;
    then.sent = [&](state::MailState& s, runtime::persist::Doc*, const engine::Sent& sent) {
        delivered.push_back(sent.size);
        s.set_status("delivered", state::StatusTone::success);
    };
    auto mine = send_request(link, st, engine::SendRequest{st.accounts[0].config, {}}, then);
    ASSERT_TRUE(mine);
    // has_pending stays true while either send is outstanding.
    EXPECT_TRUE(link.has_pending(RequestKind::Send));
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits only until the first send is finished, while the second is still blocked in the
    // script.
    while (link.is_pending(*other) && std::chrono::steady_clock::now() < deadline) {
        apply_engine_events(link, st, &doc);
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(link.is_pending(*other));
    EXPECT_TRUE(link.is_pending(*mine));
    EXPECT_TRUE(delivered.empty());
    // Applying a Sent with no continuation leaves the status untouched, and the blocked second
    // send has set nothing yet.
    EXPECT_EQ(st.status, "");
    {
        std::lock_guard lock(m);
        // Releases the blocked script under the mutex, so the wait predicate sees true.
        release = true;
        cv.notify_all();
    }
    settle();
    // Only the second send's size reached the continuation, and its status text was kept.
    EXPECT_EQ(delivered, std::vector<std::uint64_t>{4321u});
    EXPECT_EQ(st.status, "delivered");
    EXPECT_FALSE(link.has_pending(RequestKind::Send));
}

TEST_F(Link, IntentsBecomeRequests) {
    std::mutex m;
    std::vector<RequestKind> kinds;
    *script = [&](const Request& r, const engine::EventSink&) {
        std::lock_guard lock(m);
        kinds.push_back(r.kind());
    };
    const MailMessage a = message("a", 10);
    // Each call below queues one intent: read and star make two Flags, the move makes a Move, the
    // purge makes a Purge, and showing a folder makes a Fetch. send_intents sends them in that
    // order.
    st.store.upsert(a);
    st.set_read(a.id, true);
    st.set_starred(a.id, true);
    st.move_to(a.id, FolderRole::Trash);
    st.purge(a.id);
    st.show_folder(FolderRole::Sent);
    send_intents(link, st);
    settle();
    std::lock_guard lock(m);
    EXPECT_EQ(kinds, (std::vector<RequestKind>{RequestKind::Flag, RequestKind::Flag, RequestKind::Move,
                                               RequestKind::Purge, RequestKind::Fetch}));
}

// A message the server's folder no longer has leaves the list at once,
// unless the user has moved it out of that folder meanwhile.
TEST_F(Link, RemovedMessagesLeaveTheirFolder) {
    const MailMessage kept = message("kept", 100), gone = message("gone", 200), moved = message("moved", 300);
    // All three start in Inbox. moved is then moved to Archive by the user, and gone is opened so
    // that it is selected.
    for (const MailMessage& m : {kept, gone, moved}) st.store.upsert(m);
    st.move_to(moved.id, FolderRole::Archive);
    st.open_message(gone.id);
    // take_intents drops the Move and open intents, so the fetch below is the only request.
    st.take_intents();
    *script = [&](const Request& r, const engine::EventSink& emit) {
        engine::Fetched f{FolderRole::Inbox, "alice@example.test", {kept}};
        // removed also names an id the store never held. That id is ignored.
        f.removed = {gone.id, moved.id, message("never-seen", 1).id};
        emit(Event{r.id, std::move(f)});
    };
    ASSERT_TRUE(send_request(link, st, engine::FetchRequest{st.accounts[0].config, FolderRole::Inbox}));
    settle();
    EXPECT_FALSE(st.store.contains(gone.id));
    ASSERT_TRUE(st.store.contains(moved.id));
    // moved is named as removed from Inbox but stays, because the user's move had already put it
    // in Archive.
    EXPECT_EQ(st.store.get(moved.id)->folder, FolderRole::Archive);
    // The open message was removed, so selection falls to the first message of the list.
    EXPECT_EQ(st.selected, kept.id) << "the open message went; the list's first is selected";
    EXPECT_EQ(st.visible_list().size(), 1u);
}

// Typing asks the kept mail once per update turn (the last query); the
// server search runs in the shown folder and says what it found.
TEST_F(Link, SearchesBecomeFetchesOfTheKeptMailAndTheServer) {
    // The script echoes stored_only back in the Fetched, so stored and server answers both return
    // the one old message.
    std::mutex m;
    std::vector<engine::FetchRequest> asked;
    const MailMessage old = message("old", 5);
    *script = [&](const Request& r, const engine::EventSink& emit) {
        const auto& f = std::get<engine::FetchRequest>(r.payload);
        {
            std::lock_guard lock(m);
            asked.push_back(f);
        }
        emit(Event{r.id, engine::Fetched{f.role, "alice@example.test", {old}, f.stored_only}});
    };
    st.show_folder(FolderRole::Archive);
    // Drops the Archive fetch queued by show_folder, so only the search requests are sent.
    st.take_intents();
    st.set_search_query("su");
    // Two queries typed before one send_intents give a single stored-only fetch for the last
    // query.
    st.set_search_query("sub");
    send_intents(link, st);
    settle();
    EXPECT_EQ(st.visible_list().size(), 1u) << "the kept match joins the search results";
    // A server search runs in the shown folder, Archive, with the current query. The status says
    // where it searched and then how many messages it found.
    st.search_on_server();
    send_intents(link, st);
    EXPECT_EQ(st.status, "Searching Archive on the server\u2026");
    settle();
    EXPECT_EQ(st.status, "Found 1 message in Archive on the server");
    std::lock_guard lock(m);
    ASSERT_EQ(asked.size(), 2u);
    // Both fetches carry the last query. The first reads only the kept mail and the second asks
    // the server.
    EXPECT_EQ(asked[0].search, "sub");
    EXPECT_TRUE(asked[0].stored_only);
    EXPECT_EQ(asked[1].search, "sub");
    EXPECT_FALSE(asked[1].stored_only);
    EXPECT_EQ(asked[1].role, FolderRole::Archive);
}

// The user's star is recorded in the document and sent; while the server
// has not taken it, a fetch reporting the message unstarred keeps the star
// and sends it again; once a Flag request succeeds, the server's later state
// is what the store shows.
TEST_F(Link, AStarWinsUntilTheServerTakesItThenTheServerDecides) {
    std::mutex m;
    std::vector<engine::FlagRequest> flags;
    // Flag requests are refused while refuse_flags is set. Once accepted, they change on_server's
    // flags with no event, so the worker's completion ends them.
    bool refuse_flags = true;
    MailMessage on_server = message("s", 10);
    *script = [&](const Request& r, const engine::EventSink& emit) {
        std::lock_guard lock(m);
        if (const auto* f = std::get_if<engine::FlagRequest>(&r.payload)) {
            flags.push_back(*f);
            if (refuse_flags) return emit(engine::failed_event(r, "connection refused"));
            on_server.starred = f->message.starred;
            on_server.read = f->message.read;
            return;
        }
        if (r.kind() == RequestKind::Fetch)
            emit(Event{r.id, engine::Fetched{FolderRole::Inbox, "alice@example.test", {on_server}}});
    };
    // A refresh followed by settle. The ASSERT inside returns only from this lambda.
    auto fetch = [&] {
        ASSERT_TRUE(refresh(link, st));
        settle();
    };
    // Writes the user's action into the document, which marks the flag unsent, then drains the
    // actions the state had queued.
    auto record = [&](const state::MailAction& a) {
        ASSERT_TRUE(doc::apply_action(doc, a).ok());
        (void)st.take_actions();
    };
    fetch();
    const std::string key = on_server.id.text();
    ASSERT_FALSE(st.store.get(on_server.id)->starred);

    // Starred while the server refuses: the star stays, unsent.
    ASSERT_TRUE(st.set_starred(on_server.id, true));
    // The store and the document both record the star, as a real user action would.
    record(state::SetStarred{{key}, true});
    send_intents(link, st);
    settle();
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_TRUE(doc::is_unsent(doc, key, doc::ServerFlag::starred));
    fetch();
    // The server still reports the message unstarred, but the unsent star in the document keeps
    // the star in the store.
    EXPECT_TRUE(st.store.get(on_server.id)->starred);
    // The fetch found the server without the star and sent it again.
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_TRUE(flags[1].message.starred);
    EXPECT_TRUE(doc::is_unsent(doc, key, doc::ServerFlag::starred));

    // The next fetch's resend reaches the server: confirmed.
    refuse_flags = false;
    fetch();
    ASSERT_EQ(flags.size(), 3u);
    // The accepted Flag clears the unsent mark, so the server's state decides from now on.
    EXPECT_FALSE(doc::is_unsent(doc, key, doc::ServerFlag::starred));
    EXPECT_TRUE(on_server.starred);

    // Unstarred and read elsewhere: the next fetch shows it, and sends nothing.
    on_server.starred = false;
    on_server.read = true;
    // With nothing unsent, the server's unstarred and read state is taken as it is, and no Flag is
    // sent.
    fetch();
    EXPECT_FALSE(st.store.get(on_server.id)->starred);
    EXPECT_TRUE(st.store.get(on_server.id)->read);
    EXPECT_EQ(flags.size(), 3u);
    // link.flagging holds nothing once the flags are settled.
    EXPECT_TRUE(link.flagging.empty());
}

// A whole update turn of the application while the engine is slow: it
// returns at once, and the answer arrives in a later turn after a wake.
TEST(MailAppWithEngine, UpdateTurnNeverWaitsForTheEngine) {
    // Each request takes 400 ms in the script. A fetch then returns one message, while other
    // requests end with no event.
    auto script = std::make_shared<ScriptBackend::Script>();
    *script = [](const Request& r, const engine::EventSink& emit) {
        std::this_thread::sleep_for(400ms);
        if (r.kind() == RequestKind::Fetch)
            emit(Event{r.id, engine::Fetched{FolderRole::Inbox, "alice@example.test", {message("late", 50)}}});
    };
    // nullopt gives the link no directory for sync-status files.
    auto link = make_engine_link(std::make_unique<ScriptBackend>(script), std::nullopt);
    ASSERT_TRUE(link.ok());
    state::AccountEntry a;
    a.id = "alice@example.test";
    a.config.email = "alice@example.test";
    MailApp::Parts parts;
    parts.state = state::make_shared_state(state::MailState::with_accounts({a}, 0, 29'000'000));
    parts.engine = std::move(*link);
    MailApp app(std::move(parts));
    auto doc = std::make_shared<runtime::persist::Doc>(runtime::persist::Doc::open_in_memory());
    runtime::ui::HeadlessOptions o;
    o.state = runtime::ui::AppState::hold(doc);
    // A headless session drives the app's update turns against an in-memory document at a fixed
    // 1280 by 800 size.
    runtime::ui::HeadlessSession session(app, {1280, 800}, std::move(o));

    const auto start = std::chrono::steady_clock::now();
    // Two turns together must take under 200 ms, although any request takes 400 ms, so a turn
    // never waits for the engine.
    session.turn();
    session.turn();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 200ms);
    EXPECT_TRUE(app.engine_busy());
    EXPECT_EQ(app.state()->borrow()->status, "Syncing\xE2\x80\xA6");
    // The first turns have sent requests but nothing has arrived yet: the syncing status is shown
    // and the store is still empty.
    EXPECT_TRUE(app.state()->borrow()->store.empty());

    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Turns continue until the engine is idle, and each turn must stay under 200 ms.
    while (app.engine_busy() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        const auto turn_start = std::chrono::steady_clock::now();
        session.turn();
        EXPECT_LT(std::chrono::steady_clock::now() - turn_start, 200ms);
    }
    // At least one wake shows that the engine woke the session when events arrived.
    EXPECT_GE(session.wakes(), 1);
    EXPECT_FALSE(app.engine_busy());
    // The fetched message was applied in a later turn, with the status counting 1 message.
    EXPECT_EQ(app.state()->borrow()->status, "Synced 1 message");
    EXPECT_EQ(app.state()->borrow()->store.size(), 1u);
}

}  // namespace
}  // namespace mail::app
