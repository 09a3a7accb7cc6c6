/*
 * Tests the engine with scripted backends: every request is answered by its events and then one
 * Completed, a slow request of one lane holds back only that lane, sending never blocks, and the
 * destructor does not wait for a busy backend. It also checks what the offline and live backends
 * answer before any network is used, and the kinds, labels and ids of the protocol. drain collects
 * events by polling try_next_event until enough Completed events arrive or a deadline passes.
 */
#include "engine/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "engine/live_backend.h"
#include "engine/offline_backend.h"

namespace mail::engine {
namespace {

using namespace std::chrono_literals;

// An account complete enough for a password sign-in: both hosts and a password are set.
state::StoredConfig account(std::string email = "alice@example.test") {
    state::StoredConfig c;
    c.email = std::move(email);
    c.imap_host = "imap.example.test";
    c.smtp_host = "smtp.example.test";
    c.password = "secret";
    return c;
}

Request make_request(RequestPayload payload) {
    // A fresh random id, so each event can be matched to the request it answers.
    auto id = RequestId::random();
    EXPECT_TRUE(id.ok());
    return Request{*id, std::move(payload)};
}

// Collects events until `count` Completed events have arrived.
std::vector<Event> drain(Engine& engine, std::size_t completed, std::chrono::milliseconds limit = 5000ms) {
    std::vector<Event> events;
    std::size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Stops at the deadline even when too few have arrived, so a missing Completed fails the size
    // checks instead of hanging the test.
    while (seen < completed && std::chrono::steady_clock::now() < deadline) {
        if (auto e = engine.try_next_event()) {
            if (e->tag() == EventTag::Completed) ++seen;
            events.push_back(std::move(*e));
        } else {
            // Nothing waiting: poll again after a millisecond instead of spinning.
            std::this_thread::sleep_for(1ms);
        }
    }
    return events;
}

// Answers each kind with a different number of events; Move throws.
class ScriptedBackend : public Backend {
public:
    // Connect sends two events, Fetch one after a short delay, Purge a Failed, Move throws, and
    // the rest send nothing; the engine still ends each with Completed.
    void handle(const Request& r, const EventSink& emit) override {
        switch (r.kind()) {
            case RequestKind::Connect:
                emit(Event{r.id, Connected{r.account()}});
                emit(Event{r.id, FoldersListed{{"INBOX", "Sent"}}});
                break;
            case RequestKind::Fetch:
                // The delay shows that later requests of the same lane wait for this one.
                std::this_thread::sleep_for(20ms);
                emit(Event{r.id, Fetched{state::FolderRole::Inbox, r.account(), {}}});
                break;
            case RequestKind::Move:
                // The engine turns this into a Failed carrying the request's label.
                throw std::runtime_error("boom");
            case RequestKind::Purge:
                emit(failed_event(r, "nope"));
                break;
            default:
                break;  // success signalled by Completed alone
        }
    }
};

TEST(EngineWorker, EveryRequestEndsWithOneCompletedAfterItsEvents) {
    std::atomic<int> wakes{0};
    // Counts every wake so the count can be checked against the number of events.
    auto engine = Engine::start(std::make_unique<ScriptedBackend>(), [&] { ++wakes; });
    ASSERT_TRUE(engine.ok()) << engine.error();

    std::vector<Request> sent = {
        make_request(ConnectRequest{account()}),
        make_request(FetchRequest{account(), state::FolderRole::Inbox}),
        make_request(FlagRequest{account(), {}}),
        make_request(MoveRequest{account(), {}, state::FolderRole::Trash}),
        make_request(PurgeRequest{account(), {}}),
    };
    // All in the default lane, so they run one at a time in this order.
    for (const Request& r : sent) ASSERT_TRUE((*engine)->send(r));
    const std::vector<Event> events = drain(**engine, sent.size());

    // Events come grouped by request, in the order the requests were sent,
    // each group closed by exactly one Completed of the request's kind.
    const std::vector<std::vector<EventTag>> expected = {
        {EventTag::Connected, EventTag::FoldersListed, EventTag::Completed},
        {EventTag::Fetched, EventTag::Completed},
        {EventTag::Completed},
        {EventTag::Failed, EventTag::Completed},
        {EventTag::Failed, EventTag::Completed},
    };
    // Walks the events against the expected groups in order; at ends one past the last event
    // matched.
    std::size_t at = 0;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        for (EventTag tag : expected[i]) {
            ASSERT_LT(at, events.size());
            EXPECT_EQ(events[at].id, sent[i].id) << "request " << i;
            EXPECT_EQ(events[at].tag(), tag) << "request " << i;
            EXPECT_EQ(answered_kind(events[at]), sent[i].kind());
            ++at;
        }
    }
    // No events beyond the expected ones.
    EXPECT_EQ(at, events.size());
    // The throwing backend became a Failed with the request's own label.
    EXPECT_EQ(std::get<Failed>(events[6].payload).label, "move");
    // One wake per queued event.
    EXPECT_EQ(wakes.load(), static_cast<int>(events.size()));
}

// Holds every request until released.
class GateBackend : public Backend {
public:
    // Waits until released, then sends one Fetched; the engine adds the Completed.
    void handle(const Request& r, const EventSink& emit) override {
        std::unique_lock lock(mutex);
        // wait releases the mutex while blocked, so the test can lock it to set released.
        open.wait(lock, [&] { return released; });
        emit(Event{r.id, Fetched{state::FolderRole::Inbox, r.account(), {}}});
    }
    std::mutex mutex;
    std::condition_variable open;
    bool released = false;
};

// Lanes by account: a request of one account that hangs holds back only
// the later requests of its own lane, which then run in the order sent.
class LaneBackend : public Backend {
public:
    // One lane per account address.
    std::string lane(const Request& r) const override { return r.account(); }
    void handle(const Request& r, const EventSink& emit) override {
        // Only this address blocks; every other one answers at once.
        if (r.account() == "slow@example.test") {
            std::unique_lock lock(mutex_);
            cv_.wait(lock, [&] { return released_; });
        }
        emit(Event{r.id, Connected{r.account()}});
    }
    // Sets the flag under the lock, then wakes the waiting lane thread.
    void release() {
        {
            std::lock_guard lock(mutex_);
            released_ = true;
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool released_ = false;
};

TEST(EngineWorker, ARequestOfOneLaneNeverWaitsForAnother) {
    auto backend = std::make_unique<LaneBackend>();
    LaneBackend* raw = backend.get();
    auto engine = Engine::start(std::move(backend));
    ASSERT_TRUE(engine.ok()) << engine.error();
    const Request slow_first = make_request(ConnectRequest{account("slow@example.test")});
    const Request slow_second = make_request(ConnectRequest{account("slow@example.test")});
    const Request quick = make_request(ConnectRequest{account("quick@example.test")});
    ASSERT_TRUE((*engine)->send(slow_first));
    ASSERT_TRUE((*engine)->send(slow_second));
    ASSERT_TRUE((*engine)->send(quick));
    // Only the quick request can finish while the slow lane is held: its Connected and its
    // Completed.
    auto early = drain(**engine, 1, 3000ms);
    ASSERT_EQ(early.size(), 2u);
    EXPECT_EQ(early[0].id, quick.id);
    EXPECT_EQ(early[1].id, quick.id);
    EXPECT_EQ(early[1].tag(), EventTag::Completed);
    // Releases the slow lane; its two requests then answer in the order sent.
    raw->release();
    auto rest = drain(**engine, 2);
    ASSERT_EQ(rest.size(), 4u);
    EXPECT_EQ(rest[0].id, slow_first.id);
    EXPECT_EQ(rest[1].id, slow_first.id);
    EXPECT_EQ(rest[2].id, slow_second.id);
    EXPECT_EQ(rest[3].id, slow_second.id);
}

TEST(EngineWorker, SendingNeverWaitsForTheBackend) {
    auto gate = std::make_unique<GateBackend>();
    GateBackend& g = *gate;
    auto engine = Engine::start(std::move(gate));
    ASSERT_TRUE(engine.ok());
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE((*engine)->send(make_request(FetchRequest{account(), state::FolderRole::Inbox})));
    // Three sends return quickly even though the backend holds the first request.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
    // The backend has not answered yet.
    EXPECT_FALSE((*engine)->try_next_event().has_value());
    {
        std::lock_guard lock(g.mutex);
        g.released = true;
    }
    g.open.notify_all();
    // Three requests of two events each: Fetched and Completed.
    EXPECT_EQ(drain(**engine, 3).size(), 6u);
}

TEST(EngineWorker, DroppingTheEngineWhileBusyDoesNotWait) {
    auto gate = std::make_unique<GateBackend>();
    GateBackend* g = gate.get();
    auto engine = Engine::start(std::move(gate));
    ASSERT_TRUE(engine.ok());
    ASSERT_TRUE((*engine)->send(make_request(FetchRequest{account(), state::FolderRole::Inbox})));
    // Gives the worker time to hand the request to the backend, so the engine is busy when
    // dropped.
    std::this_thread::sleep_for(20ms);
    const auto start = std::chrono::steady_clock::now();
    // Busy, so the destructor does not wait for the worker.
    engine->reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    // Let the worker finish the request in hand; its events are dropped.
    {
        // Notified under the lock: the worker may destroy the backend as
        // soon as it can go on.
        std::lock_guard lock(g->mutex);
        g->released = true;
        g->open.notify_all();
    }
    // Leaves the detached worker time to finish and destroy the backend before the test ends.
    std::this_thread::sleep_for(50ms);
}

// One request, with the label and message of the Failed that should answer it.
struct OfflineCase {
    RequestPayload payload;
    std::string label;
    std::string message;
};

TEST(OfflineBackend, AnswersEveryRequestWithOneExplanation) {
    state::MailMessage m;
    m.message_id = "x@example.test";
    state::DraftData draft;
    draft.to = "bob@example.test";
    // Fetch messages name the folder, shown with Starred and Inbox; Flag, Move and Purge all
    // answer with the same note that the change stayed local.
    const std::vector<OfflineCase> cases = {
        {ConnectRequest{account()}, "offline",
         "IMAP is unavailable for alice@example.test; rebuild with the live mail backend to connect"},
        {FetchRequest{account(), state::FolderRole::Starred}, "offline",
         "Cannot refresh Starred for alice@example.test while IMAP is offline"},
        {FetchRequest{account(), state::FolderRole::Inbox}, "offline",
         "Cannot refresh Inbox for alice@example.test while IMAP is offline"},
        {FlagRequest{account(), m}, "offline", "Local change saved; it was not synchronized to IMAP"},
        {MoveRequest{account(), m, state::FolderRole::Archive}, "offline",
         "Local change saved; it was not synchronized to IMAP"},
        {PurgeRequest{account(), m}, "offline", "Local change saved; it was not synchronized to IMAP"},
        {SendRequest{account(), draft}, "send", "SMTP is offline; validated 1234 MIME bytes locally but did not send"},
        {SignInRequest{"carol@gmail.com", oauth::Provider::Google}, "oauth",
         "OAuth sign-in for carol@gmail.com requires the live build"},
    };
    // The builder returns 1234 bytes, which the Send message reports as the MIME size; the third
    // argument marks the engine offline.
    auto engine = Engine::start(
        make_offline_backend([](const state::StoredConfig&, const state::DraftData&) -> lib::Result<std::string> {
            return std::string(1234, 'x');
        }),
        {}, true);
    ASSERT_TRUE(engine.ok());
    EXPECT_TRUE((*engine)->offline());
    std::vector<Request> sent;
    for (const auto& c : cases) {
        sent.push_back(make_request(c.payload));
        ASSERT_TRUE((*engine)->send(sent.back()));
    }
    const auto events = drain(**engine, cases.size());
    // Exactly one Failed and one Completed per request, in the order sent.
    ASSERT_EQ(events.size(), cases.size() * 2);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Event& failed = events[2 * i];
        ASSERT_EQ(failed.tag(), EventTag::Failed) << i;
        EXPECT_EQ(failed.id, sent[i].id);
        // The Failed carries the kind of the request it answers.
        EXPECT_EQ(std::get<Failed>(failed.payload).kind, sent[i].kind());
        EXPECT_EQ(std::get<Failed>(failed.payload).label, cases[i].label) << i;
        EXPECT_EQ(std::get<Failed>(failed.payload).message, cases[i].message) << i;
        EXPECT_EQ(events[2 * i + 1].tag(), EventTag::Completed);
    }
}

TEST(OfflineBackend, SendReportsWhyTheMessageCouldNotBeBuilt) {
    struct Case {
        MessageBuilder builder;
        std::string message;
    };
    // The builder's error text becomes the message of the Failed.
    const Case cases[] = {
        {[](const state::StoredConfig&, const state::DraftData&) -> lib::Result<std::string> {
             return lib::err("no recipients");
         },
         "no recipients"},
    };
    for (const Case& c : cases) {
        auto backend = make_offline_backend(c.builder);
        std::vector<Event> events;
        Request r = make_request(SendRequest{account(), {}});
        // Called directly, without an engine, so the backend's single Failed is all there is and
        // no Completed follows.
        backend->handle(r, [&](Event e) { events.push_back(std::move(e)); });
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::get<Failed>(events[0].payload).label, "send");
        EXPECT_EQ(std::get<Failed>(events[0].payload).message, c.message);
    }
}

// What the live backend decides before it reaches the network.
TEST(LiveBackend, FailuresBeforeAnyConnection) {
    LiveOptions options;
    // No client id for any provider, so the sign-in case fails before the network is used.
    options.credentials.client_id = [](oauth::Provider) { return std::optional<std::string>(); };
    auto backend = make_live_backend(options);
    ASSERT_TRUE(backend.ok()) << backend.error();

    state::StoredConfig no_host = account();
    // A host of only white space counts as no host.
    no_host.imap_host = "  \t";
    state::StoredConfig no_password = account();
    no_password.password.clear();
    state::StoredConfig bad_name = account();
    // A host name with a space in it is rejected as invalid.
    bad_name.imap_host = "imap example.test";
    state::MailMessage m;

    struct Case {
        RequestPayload payload;
        std::string label;
        std::string message;  // a prefix
    };
    // Each failure is told apart by the request's label and a message prefix; the live backend
    // labels Send "smtp".
    const Case cases[] = {
        {FetchRequest{no_host, state::FolderRole::Inbox}, "fetch", "no IMAP host"},
        {ConnectRequest{no_password}, "connect", "no password set for this account"},
        {FlagRequest{no_password, m}, "flag", "no password set for this account"},
        {ConnectRequest{bad_name}, "connect", "invalid IMAP host name: "},
        {PurgeRequest{no_host, m}, "purge", "no IMAP host"},
        {SendRequest{account(), {}}, "smtp", "no valid recipients"},
        {SignInRequest{"dana@outlook.com", oauth::Provider::Microsoft}, "oauth",
         "set ZELK_MAIL_MICROSOFT_CLIENT_ID to sign in"},
    };
    for (const Case& c : cases) {
        std::vector<Event> events;
        Request r = make_request(c.payload);
        (*backend)->handle(r, [&](Event e) { events.push_back(std::move(e)); });
        ASSERT_EQ(events.size(), 1u) << c.message;
        ASSERT_EQ(events[0].tag(), EventTag::Failed);
        const Failed& f = std::get<Failed>(events[0].payload);
        EXPECT_EQ(f.label, c.label);
        EXPECT_EQ(f.kind, r.kind());
        // rfind from position 0 returns 0 only when the message starts with the prefix.
        EXPECT_EQ(f.message.rfind(c.message, 0), 0u) << f.message;
    }
}

TEST(Protocol, KindsLabelsAndMatching) {
    // Every request kind with its label; Send is labelled "smtp", not "send".
    const std::map<RequestKind, std::string> labels = {
        {RequestKind::Connect, "connect"}, {RequestKind::Fetch, "fetch"}, {RequestKind::Flag, "flag"},
        {RequestKind::Move, "move"},       {RequestKind::Purge, "purge"}, {RequestKind::Send, "smtp"},
        {RequestKind::OAuthSignIn, "oauth"}, {RequestKind::Download, "download"},
    };
    for (const auto& [kind, label] : labels) EXPECT_EQ(request_label(kind), label);
    EXPECT_EQ(make_request(SignInRequest{"x@gmail.com", oauth::Provider::Google}).kind(), RequestKind::OAuthSignIn);
    EXPECT_EQ(make_request(PurgeRequest{}).kind(), RequestKind::Purge);
    EXPECT_EQ(make_request(DownloadRequest{}).kind(), RequestKind::Download);

    RequestId id{};
    // Each event payload with the request kind it implies; Failed and Completed carry the kind
    // inside them.
    const std::pair<EventPayload, RequestKind> implied[] = {
        {Connected{}, RequestKind::Connect},   {FoldersListed{}, RequestKind::Connect},
        {Fetched{}, RequestKind::Fetch},       {Sent{}, RequestKind::Send},
        {SignedIn{}, RequestKind::OAuthSignIn}, {Failed{RequestKind::Move, "move", "x"}, RequestKind::Move},
        {Completed{RequestKind::Purge}, RequestKind::Purge}, {Downloaded{}, RequestKind::Download},
    };
    for (const auto& [payload, kind] : implied) EXPECT_EQ(answered_kind(Event{id, payload}), kind);

    auto a = RequestId::random();
    auto b = RequestId::random();
    ASSERT_TRUE(a.ok() && b.ok());
    // Two random ids differ.
    EXPECT_NE(*a, *b);
    EXPECT_EQ(a->text().size(), 36u);
    EXPECT_EQ(a->text()[14], '4');
}

}  // namespace
}  // namespace mail::engine
