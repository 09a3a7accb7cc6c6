// The live backend's kept connection and Inbox push against a real Dovecot,
// seen through a relay that can slow the link down or cut it.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "engine/engine.h"
#include "engine/live_backend.h"
#include "tests/integration/support/dovecot.h"
#include "tests/integration/support/tcp_proxy.h"

namespace {

using integration::Dovecot;
using integration::TcpProxy;
using mail::engine::Event;
using mail::engine::EventTag;
using mail::engine::Failed;
using mail::engine::Fetched;
using mail::engine::RequestPayload;
using mail::state::FolderRole;
using Clock = std::chrono::steady_clock;

// Events from requests and from the push sink, in arrival order.
struct Inbox {
    // The push sink in backend() fills pushed from a backend thread while the test reads it, so
    // both sides take this mutex, and the sink notifies changed after each append.
    std::mutex mutex;
    std::condition_variable changed;
    // Only the push sink appends here; events answering a request go to the vector built in run()
    // instead, and the tests clear this list between waits.
    std::vector<Event> pushed;

    // The predicate runs under the lock, so a push that landed before the call returns true at
    // once and a spurious wakeup is ignored; false means nothing was pushed within limit.
    bool wait_for_push(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return !pushed.empty(); });
    }
};

// Every message shares one body, grown in 63-byte lines until it reaches body_bytes: for 200,000
// that takes 3,175 lines, 200,025 bytes. Dates step one minute apart, and each Message-ID carries
// the user and index.
std::vector<integration::SeedMessage> large_messages(const std::string& user, int count, std::size_t body_bytes) {
    std::vector<integration::SeedMessage> out;
    std::string body;
    while (body.size() < body_bytes) body += "The quick brown fox jumps over the lazy dog, line after line.\r\n";
    for (int i = 1; i <= count; ++i)
        out.push_back({integration::make_message("Large " + std::to_string(i), user + "-big-" + std::to_string(i) + "@example.test", body),
                       "", 1'700'000'000 + i * 60});
    return out;
}

// User plus system time of the whole process, all threads included; adding the microsecond fields
// may pass one million, but dividing the sum still gives the right total.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class KeptConnection : public ::testing::Test {
protected:
    // The server and the relay start fresh for each test. config() points the backend at the
    // relay's port rather than the server's, so the relay sees every connection and can throttle,
    // cut or redirect it.
    void SetUp() override {
        ZELK_SKIP_WITHOUT_DOVECOT();
        auto server = Dovecot::start({.users = {{"kim", "pw-kim"}}});
        ASSERT_TRUE(server.ok()) << server.error();
        server_ = std::move(*server);
        auto proxy = TcpProxy::start(server_->port());
        ASSERT_TRUE(proxy.ok()) << proxy.error();
        proxy_ = std::move(*proxy);
    }

    // Every backend made here reports pushes into inbox_. If creation fails, the failure is
    // recorded and null is returned, so the test stops at its first use.
    std::unique_ptr<mail::engine::Backend> backend(mail::engine::LiveOptions options = {}) {
        auto made = mail::engine::make_live_backend(std::move(options));
        EXPECT_TRUE(made.ok()) << made.error();
        if (!made) return nullptr;
        (*made)->set_push_sink([this](Event e) {
            std::lock_guard lock(inbox_.mutex);
            inbox_.pushed.push_back(std::move(e));
            inbox_.changed.notify_all();
        });
        return std::move(*made);
    }

    mail::state::StoredConfig config() const {
        mail::state::StoredConfig c;
        c.email = "kim@example.test";
        c.username = "kim";
        c.password = "pw-kim";
        c.imap_host = "localhost";
        c.imap_port = proxy_->port();
        return c;
    }

    // The collected vector is read as complete once handle returns, so these tests rely on handle
    // delivering its events before it returns.
    std::vector<Event> run(mail::engine::Backend& b, RequestPayload payload) {
        std::vector<Event> events;
        b.handle(mail::engine::Request{*mail::engine::RequestId::random(), std::move(payload)},
                 [&](Event e) { events.push_back(std::move(e)); });
        return events;
    }

    // The records of a request that must answer Fetched.
    std::vector<mail::state::MailMessage> fetched(const std::vector<Event>& events) {
        // A wrong count, or a Failed event, records a failure and returns an empty list, so the
        // caller's size check fails instead of reading a missing payload.
        EXPECT_EQ(events.size(), 1u);
        if (events.size() != 1) return {};
        if (events[0].tag() == EventTag::Failed) {
            ADD_FAILURE() << std::get<Failed>(events[0].payload).message;
            return {};
        }
        EXPECT_EQ(events[0].tag(), EventTag::Fetched);
        return std::get<Fetched>(events[0].payload).messages;
    }

    std::unique_ptr<Dovecot> server_;
    std::unique_ptr<TcpProxy> proxy_;
    Inbox inbox_;
};

// Ten flag requests through one backend must all travel over a single relay connection. A flag
// request answers with no event when it succeeds.
TEST_F(KeptConnection, RequestsShareOneConnection) {
    ASSERT_TRUE(server_->seed("kim", "INBOX", integration::numbered_messages(10, "kim", 1'700'000'000)).ok());
    auto b = backend();
    for (int k = 1; k <= 10; ++k) {
        mail::state::MailMessage m;
        m.message_id = "kim-" + std::to_string(k) + "@example.test";
        m.folder = FolderRole::Inbox;
        m.starred = true;
        auto events = run(*b, mail::engine::FlagRequest{config(), m});
        // The streamed text is only evaluated when the expectation fails, so events[0] is only
        // read when an event came back.
        EXPECT_TRUE(events.empty()) << std::get<Failed>(events[0].payload).message;
    }
    EXPECT_EQ(proxy_->connections(), 1);
    // Each stored message file of the Inbox must carry an F in its name once it has been starred.
    for (const auto& f : server_->message_files("kim", "INBOX")) EXPECT_NE(f.find("F"), std::string::npos) << f;
}

TEST_F(KeptConnection, AFetchRightAfterAnotherSeesNewMail) {
    ASSERT_TRUE(server_->seed("kim", "INBOX", integration::numbered_messages(2, "kim", 1'700'000'000)).ok());
    auto b = backend();
    ASSERT_EQ(fetched(run(*b, mail::engine::FetchRequest{config(), FolderRole::Inbox})).size(), 2u);
    // Mail is added behind the backend's back; the second fetch must list 3, not the 2 it saw
    // first.
    ASSERT_TRUE(server_->seed("kim", "INBOX", {{integration::make_message("Later", "kim-later@example.test", "new"), "", 1'700'100'000}}).ok());
    // The same kept connection, with the Inbox still open on it.
    EXPECT_EQ(fetched(run(*b, mail::engine::FetchRequest{config(), FolderRole::Inbox})).size(), 3u);
}

TEST_F(KeptConnection, NewMailInTheInboxIsPushedWithoutARefresh) {
    ASSERT_TRUE(server_->seed("kim", "INBOX", integration::numbered_messages(2, "kim", 1'700'000'000)).ok());
    auto b = backend();
    ASSERT_EQ(fetched(run(*b, mail::engine::FetchRequest{config(), FolderRole::Inbox})).size(), 2u);
    // The watcher's own connection, then a moment for it to start idling.
    for (int i = 0; i < 600 && proxy_->connections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(proxy_->connections(), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Watching costs no processor time (the relay's own threads wake five
    // times a second and are counted too).
    const double cpu_before = cpu_seconds();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double idle_cpu = cpu_seconds() - cpu_before;
    // Under 0.05 s across 2 s is below 2.5% of one core for the whole process.
    EXPECT_LT(idle_cpu, 0.05);

    // Taken before seeding, so took counts the delivery itself as well as the push.
    const auto delivered = Clock::now();
    ASSERT_TRUE(server_->seed("kim", "INBOX", {{integration::make_message("Pushed", "kim-pushed@example.test", "new"), "", 1'700'100'000}}).ok());
    ASSERT_TRUE(inbox_.wait_for_push(std::chrono::seconds(5))) << "no push within 5 s";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - delivered);
    {
        std::lock_guard lock(inbox_.mutex);
        ASSERT_EQ(inbox_.pushed[0].tag(), EventTag::Fetched);
        const auto& f = std::get<Fetched>(inbox_.pushed[0].payload);
        EXPECT_EQ(f.role, FolderRole::Inbox);
        EXPECT_EQ(f.account, "kim@example.test");
        ASSERT_EQ(f.messages.size(), 3u);
        // The push lists the whole Inbox, and the newly delivered message comes first.
        EXPECT_EQ(f.messages[0].message_id, "kim-pushed@example.test");
        // Cleared under the lock so the next wait_for_push only returns for a new event.
        inbox_.pushed.clear();
    }
    // A message removed by another client is pushed too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto files = server_->message_files("kim", "INBOX");
    ASSERT_EQ(files.size(), 3u);
    // Deleting the file straight from the server's store stands in for another client's removal;
    // the next push must list the 2 messages left.
    ASSERT_EQ(std::remove(files[0].c_str()), 0);
    ASSERT_TRUE(inbox_.wait_for_push(std::chrono::seconds(5))) << "no push within 5 s of a removal";
    std::lock_guard lock(inbox_.mutex);
    ASSERT_EQ(inbox_.pushed[0].tag(), EventTag::Fetched);
    EXPECT_EQ(std::get<Fetched>(inbox_.pushed[0].payload).messages.size(), 2u);
    std::printf("pushed new mail reached the events in %lld ms; %.3f s of processor time over 2 s of watching\n",
                static_cast<long long>(took.count()), idle_cpu);
}

TEST_F(KeptConnection, ACutDuringAFetchFailsThatFetchAndTheNextSucceeds) {
    ASSERT_TRUE(server_->seed("kim", "INBOX", large_messages("kim", 50, 200'000)).ok());
    auto b = backend();
    // About 10 MB of mail at 2 MB/s takes several seconds, long enough to cut the link part way
    // through.
    proxy_->set_server_rate(2'000'000);
    std::vector<Event> first;
    // The fetch blocks, so it runs on its own thread; first is written only there and read only
    // after join.
    std::thread fetch([&] { first = run(*b, mail::engine::FetchRequest{config(), FolderRole::Inbox}); });
    // Waits up to 10 s for 1 MB to pass, so the cut lands in the middle of the transfer.
    for (int i = 0; i < 1000 && proxy_->server_bytes() < 1'000'000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    proxy_->cut_all();
    fetch.join();
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(first[0].tag(), EventTag::Failed);
    EXPECT_EQ(std::get<Failed>(first[0].payload).message, "connection failed: connection closed by server");

    proxy_->set_server_rate(0);
    // The same backend must notice its kept connection is gone and open a new one for this fetch.
    EXPECT_EQ(fetched(run(*b, mail::engine::FetchRequest{config(), FolderRole::Inbox})).size(), 50u);
}

TEST_F(KeptConnection, ASlowButSteadyLinkIsNeverCut) {
    ASSERT_TRUE(server_->seed("kim", "INBOX", large_messages("kim", 50, 100'000)).ok());
    mail::engine::LiveOptions options;
    // Each body is 1,588 lines (100,044 bytes), about 5 MB for 50. The 1 s silence limit must
    // count only gaps in the data, never the length of a transfer that keeps arriving.
    options.imap_silence_limit = std::chrono::milliseconds(1000);
    auto b = backend(options);
    // About 5 MB at 1 MB/s: five times the silence limit.
    proxy_->set_server_rate(1'000'000);
    const auto started = Clock::now();
    const auto records = fetched(run(*b, mail::engine::FetchRequest{config(), FolderRole::Inbox}));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    EXPECT_EQ(records.size(), 50u);
    // Over 3 s shows the rate limit really slowed the transfer, so the silence limit was tested
    // against a long stream.
    EXPECT_GT(took.count(), 3000);
    std::printf("50 messages of 100 kB over a 1 MB/s link: %lld ms\n", static_cast<long long>(took.count()));
}

TEST_F(KeptConnection, AServerRestartIsSurvived) {
    ASSERT_TRUE(server_->seed("kim", "INBOX", integration::numbered_messages(3, "kim", 1'700'000'000)).ok());
    auto b = backend();
    // Both folders are fetched over the kept connection before the restart; Archive is empty.
    ASSERT_EQ(fetched(run(*b, mail::engine::FetchRequest{config(), FolderRole::Archive})).size(), 0u);
    ASSERT_EQ(fetched(run(*b, mail::engine::FetchRequest{config(), FolderRole::Inbox})).size(), 3u);

    ASSERT_TRUE(server_->stop().ok());
    // The new server has its own store, which is why 4 messages are seeded and the fetch expects
    // 4, not 7.
    auto again = Dovecot::start({.users = {{"kim", "pw-kim"}}});
    ASSERT_TRUE(again.ok()) << again.error();
    server_ = std::move(*again);
    ASSERT_TRUE(server_->seed("kim", "INBOX", integration::numbered_messages(4, "kim", 1'700'000'000)).ok());
    // The backend keeps dialling the relay's unchanged port; only the relay's upstream moves, so
    // the kept connection is dead and the next fetch must reconnect.
    proxy_->set_upstream(server_->port());

    EXPECT_EQ(fetched(run(*b, mail::engine::FetchRequest{config(), FolderRole::Inbox})).size(), 4u);
}

}  // namespace
