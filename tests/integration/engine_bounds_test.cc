// The live backend's bounds against scripted servers: a fetch of large
// messages holds about one message at a time; a request fails when its
// transfer rate stays under the floor for a whole window, and never while
// it moves steadily.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "engine/engine.h"
#include "engine/fetch_spool.h"
#include "engine/live_backend.h"
#include "lib/base/temp_dir.h"
#include "tests/integration/support/fake_imap.h"
#include "tests/integration/support/tcp_proxy.h"

namespace {

using integration::FakeImap;
using mail::engine::Event;
using mail::engine::EventTag;
using mail::engine::Failed;
using mail::engine::Fetched;
using Clock = std::chrono::steady_clock;

const std::string kGreeting = "S: * OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] fake ready\n";
const std::string kSignIn = "C: LOGIN\nS: {tag} OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] in\n";

// A kilobyte figure from /proc/self/status ("VmHWM", "VmRSS").
long status_kb(const std::string& field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// Starts the peak resident figure again from the current one.
bool reset_peak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    return static_cast<bool>(out);
}

mail::state::StoredConfig account(std::uint16_t port) {
    mail::state::StoredConfig config;
    config.email = "erin@example.test";
    config.imap_host = "localhost";
    config.imap_port = port;
    config.password = "pw";
    return config;
}

// The FETCH answer for one message: a short text and a base64 attachment
// of `encoded` characters ("x", which decodes to 3 bytes per 4).
std::string large_message_answer(int uid, std::uint64_t encoded) {
    const std::vector<std::string> head = {
        "From: Scanner <scanner@example.test>",
        "To: erin@example.test",
        "Subject: Scan " + std::to_string(uid),
        "Message-ID: <scan-" + std::to_string(uid) + "@example.test>",
        "MIME-Version: 1.0",
        "Content-Type: multipart/mixed; boundary=\"b\"",
        "",
        "--b",
        "Content-Type: text/plain",
        "",
        "Page " + std::to_string(uid) + " of the archive.",
        "--b",
        "Content-Type: image/tiff; name=\"scan.tif\"",
        "Content-Disposition: attachment; filename=\"scan.tif\"",
        "Content-Transfer-Encoding: base64",
        "",
    };
    const std::vector<std::string> tail = {"", "--b--"};
    std::uint64_t size = encoded;
    for (const auto& l : head) size += l.size() + 2;
    for (const auto& l : tail) size += l.size() + 2;
    // The last tail line's CRLF is the literal's own end; the ")" follows.
    std::string s = "S: * " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) + " FLAGS () BODY[] {" +
                    std::to_string(size) + "}\n";
    for (const auto& l : head) s += "S: " + l + "\n";
    s += "fill " + std::to_string(encoded) + "\n";
    for (const auto& l : tail) s += "S: " + l + "\n";
    return s + "S: )\n";
}

// 50 messages of 32 MiB each, fetched into the message store: the peak
// resident memory grows by less than 300 MB, and every message is listed
// with its text and its attachment's size, the attachment not downloaded.
TEST(EngineBounds, FiftyMessagesOf32MiBFetchInBoundedMemory) {
    constexpr int kCount = 50;
    constexpr std::uint64_t kEncoded = (32ull << 20) - 1024;  // a multiple of 4
    static_assert(kEncoded % 4 == 0);
    std::string script = kGreeting + kSignIn +
                         "C: SELECT\nS: * 50 EXISTS\nS: * OK [UIDVALIDITY 7] v\nS: * OK [UIDNEXT 51] n\n"
                         "S: {tag} OK [READ-WRITE] selected\nC: UID SEARCH ALL\nS: * SEARCH";
    for (int uid = 1; uid <= kCount; ++uid) script += " " + std::to_string(uid);
    script += "\nS: {tag} OK done\nC: UID FETCH\n";
    for (int uid = kCount; uid >= 1; --uid) script += large_message_answer(uid, kEncoded);
    script += "S: {tag} OK fetched\n";
    auto server = FakeImap::start({{script}});
    ASSERT_TRUE(server.ok()) << server.error();

    auto dir = lib::TempDir::create("bounded-fetch-");
    ASSERT_TRUE(dir.ok()) << dir.error();
    mail::engine::LiveOptions options;
    options.store_file = dir->path() / "messages.sqlite";
    auto backend = mail::engine::make_live_backend(std::move(options));
    ASSERT_TRUE(backend.ok()) << backend.error();

    ASSERT_TRUE(reset_peak());
    const long idle_kb = status_kb("VmRSS");
    std::vector<Event> events;
    const auto started = Clock::now();
    (*backend)->handle(mail::engine::Request{*mail::engine::RequestId::random(),
                                             mail::engine::FetchRequest{account((*server)->port())}},
                       [&](Event e) { events.push_back(std::move(e)); });
    const long peak_kb = status_kb("VmHWM");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    const long grew_mb = (peak_kb - idle_kb) / 1024;
    std::cout << "[ figure ] 50 x 32 MiB fetched in " << took.count() << " ms; peak resident " << peak_kb / 1024
              << " MB, " << grew_mb << " MB above the idle " << idle_kb / 1024 << " MB\n";

    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tag(), EventTag::Fetched)
        << (events[0].tag() == EventTag::Failed ? std::get<Failed>(events[0].payload).message : "");
    const auto& fetched = std::get<Fetched>(events[0].payload);
    ASSERT_EQ(fetched.messages.size(), static_cast<std::size_t>(kCount));
    for (const auto& m : fetched.messages) {
        EXPECT_EQ(m.subject.rfind("Scan ", 0), 0u) << m.subject;
        EXPECT_EQ(m.body, "Page " + m.subject.substr(5) + " of the archive.");
        ASSERT_EQ(m.attachments.size(), 1u) << m.subject;
        EXPECT_EQ(m.attachments[0].filename, "scan.tif");
        EXPECT_EQ(m.attachments[0].size, kEncoded / 4 * 3);
        EXPECT_FALSE(m.attachments[0].downloaded);
        EXPECT_TRUE(m.attachments[0].content.empty());
    }
    EXPECT_LT(grew_mb, 300);
    // The spool keeps nothing once the fetch is over.
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir->path() / "spool")) ++left;
    EXPECT_EQ(left, 0u);
}

const std::string kTimedOut = "connection timed out \xE2\x80\x94 the server didn't respond";

// A fetch of one message of `size` bytes, the whole exchange through a
// relay that passes the server's bytes at `rate` bytes per second.
struct RateCase {
    std::string name;
    std::string script;
    std::uint64_t rate = 0;  // 0: not relayed
    bool succeeds = false;
    long most_ms = 0;  // the request ends within this
    std::string last;  // the last command the server read starts so
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class EngineRateFloor : public ::testing::TestWithParam<RateCase> {};

std::string select_and_search(int uid) {
    return "C: SELECT\nS: * 1 EXISTS\nS: * OK [UIDVALIDITY 7] v\nS: * OK [UIDNEXT " + std::to_string(uid + 1) +
           "] n\nS: {tag} OK [READ-WRITE] selected\nC: UID SEARCH ALL\nS: * SEARCH " + std::to_string(uid) +
           "\nS: {tag} OK done\n";
}

std::string one_message(std::size_t text) {
    std::string body = "From: a@example.test\r\nSubject: Steady\r\n\r\n" + std::string(text, 'x') + "\r\n";
    return "C: UID FETCH\nS: * 1 FETCH (UID 1 FLAGS () BODY[] {" + std::to_string(body.size()) +
           "}\nS: From: a@example.test\nS: Subject: Steady\nS: \nfill " + std::to_string(text) + "\nS: \nS: )\nS: {tag} OK fetched\n";
}

// With a floor of 1 KiB/s over 2 s and a silence limit of 10 s: a server
// that drips 20 bytes a second, or answers only every 1.5 s, fails within
// about one window; 24 KB at 4 KiB/s (six seconds, three windows) arrive,
// at 300 bytes a second (80 s) the fetch fails a window after it began
// (the handshake and sign-in through that relay take some 5 s).
TEST_P(EngineRateFloor, FailsUnderTheFloorWithinItsWindowNeverWhileMovingSteadily) {
    const RateCase& c = GetParam();
    auto server = FakeImap::start({{c.script}});
    ASSERT_TRUE(server.ok()) << server.error();
    std::unique_ptr<integration::TcpProxy> relay;
    std::uint16_t port = (*server)->port();
    if (c.rate) {
        auto started = integration::TcpProxy::start(port);
        ASSERT_TRUE(started.ok()) << started.error();
        relay = std::move(*started);
        relay->set_server_rate(c.rate);
        port = relay->port();
    }
    mail::engine::LiveOptions options;
    options.imap_connect_limit = std::chrono::milliseconds(10000);
    options.imap_silence_limit = std::chrono::milliseconds(10000);
    options.imap_rate_floor = 1024;
    options.imap_rate_window = std::chrono::milliseconds(2000);
    auto backend = mail::engine::make_live_backend(std::move(options));
    ASSERT_TRUE(backend.ok()) << backend.error();
    std::vector<Event> events;
    const auto started = Clock::now();
    (*backend)->handle(mail::engine::Request{*mail::engine::RequestId::random(),
                                             mail::engine::FetchRequest{account(port)}},
                       [&](Event e) { events.push_back(std::move(e)); });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    ASSERT_EQ(events.size(), 1u);
    const auto lines = (*server)->received();
    if (c.succeeds) {
        ASSERT_EQ(events[0].tag(), EventTag::Fetched)
            << (events[0].tag() == EventTag::Failed ? std::get<Failed>(events[0].payload).message : "")
            << ::testing::PrintToString(lines);
        ASSERT_EQ(std::get<Fetched>(events[0].payload).messages.size(), 1u);
        EXPECT_EQ(std::get<Fetched>(events[0].payload).messages[0].subject, "Steady");
    } else {
        ASSERT_EQ(events[0].tag(), EventTag::Failed);
        EXPECT_EQ(std::get<Failed>(events[0].payload).message, kTimedOut);
    }
    EXPECT_LT(took, c.most_ms) << c.name;
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind(c.last, 0), 0u) << lines.back();
    std::cout << "[ figure ] " << c.name << ": " << took << " ms\n";
}

INSTANTIATE_TEST_SUITE_P(
    Rates, EngineRateFloor,
    ::testing::Values(
        RateCase{"20 bytes a second",
                 kGreeting + kSignIn + "C: SELECT\ndrip 50: * OK " + std::string(600, 'z') + "\n", 0, false, 4500, "SELECT"},
        RateCase{"one answer every 1.5 s",
                 kGreeting + kSignIn + "C: SELECT\n" + [] {
                     std::string s;
                     for (int i = 0; i < 20; ++i) s += "pause 1500\nS: * OK [UIDVALIDITY 7] still thinking\n";
                     return s + "S: {tag} OK [READ-WRITE] selected\n";
                 }(),
                 0, false, 4500, "SELECT"},
        RateCase{"steady 4 KiB a second", kGreeting + kSignIn + select_and_search(1) + one_message(24000), 4096, true,
                 15000, "UID FETCH"},
        RateCase{"steady 300 bytes a second", kGreeting + kSignIn + select_and_search(1) + one_message(24000), 300,
                 false, 12000, "UID FETCH"}),
    [](const ::testing::TestParamInfo<RateCase>& info) {
        std::string name;
        for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// A star sent while a fetch of the same account waits on a silent server is
// served on the account's second connection: it reaches the server and is
// answered while the fetch still runs.
TEST(EngineLanes, AStarIsServedWhileALongFetchOfTheSameAccountRuns) {
    const std::string fetch = kGreeting + kSignIn + select_and_search(4) +
                              "C: UID FETCH\nS: * 4 FETCH (UID 4 BODY[] {100000}\nfill 1000\nwait\n";
    const std::string wanted = "m@mail.example.test";
    const std::string field = "Message-ID: <" + wanted + ">\r\n\r\n";
    const std::string star = kGreeting + kSignIn +
                             "C: SELECT\nS: * 1 EXISTS\nS: {tag} OK [READ-WRITE] selected\n"
                             "C: UID SEARCH HEADER MESSAGE-ID \"" + wanted + "\"\nS: * SEARCH 4\nS: {tag} OK done\n"
                             "C: UID FETCH\nS: * 4 FETCH (UID 4 BODY[HEADER.FIELDS (MESSAGE-ID)] {" +
                             std::to_string(field.size()) + "}\nS: Message-ID: <" + wanted + ">\nS: \nS: )\nS: {tag} OK fetched\n";
    auto server = FakeImap::start({.scripts = {fetch, star}, .concurrent = true});
    ASSERT_TRUE(server.ok()) << server.error();
    auto backend = mail::engine::make_live_backend({});
    ASSERT_TRUE(backend.ok()) << backend.error();
    auto engine = mail::engine::Engine::start(std::move(*backend));
    ASSERT_TRUE(engine.ok()) << engine.error();
    const auto config = account((*server)->port());

    const auto fetch_id = *mail::engine::RequestId::random();
    ASSERT_TRUE((*engine)->send({fetch_id, mail::engine::FetchRequest{config}}));
    auto sent = [&](const std::string& prefix) {
        for (const auto& line : (*server)->received())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    };
    for (int i = 0; i < 500 && !sent("UID FETCH"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(sent("UID FETCH"));

    mail::state::MailMessage m;
    m.message_id = wanted;
    m.read = true;
    m.starred = true;
    const auto star_id = *mail::engine::RequestId::random();
    const auto starred_at = Clock::now();
    ASSERT_TRUE((*engine)->send({star_id, mail::engine::FlagRequest{config, m}}));
    bool star_done = false, fetch_done = false;
    std::string star_failure;
    while (!star_done && Clock::now() - starred_at < std::chrono::seconds(10)) {
        auto e = (*engine)->try_next_event();
        if (!e) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (e->id == star_id && e->tag() == EventTag::Failed) star_failure = std::get<Failed>(e->payload).message;
        if (e->id == star_id && e->tag() == EventTag::Completed) star_done = true;
        if (e->id == fetch_id && e->tag() == EventTag::Completed) fetch_done = true;
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - starred_at).count();
    std::cout << "[ figure ] star answered " << took << " ms after it was sent, the fetch still running\n";
    ASSERT_TRUE(star_done);
    EXPECT_EQ(star_failure, "");
    EXPECT_FALSE(fetch_done);
    EXPECT_TRUE(sent("UID STORE 4 +FLAGS (\\Flagged)")) << ::testing::PrintToString((*server)->received());
    EXPECT_EQ((*server)->connections(), 2);
    engine->reset();
}

}  // namespace
