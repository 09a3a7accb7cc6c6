// The live backend against a hostile scripted IMAP server: every request
// ends with the right event in bounded time and bounded memory, and no
// message other than the wanted one is ever changed.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/engine.h"
#include "engine/live_backend.h"
#include "tests/integration/support/fake_imap.h"

namespace {

using integration::FakeImap;
using mail::engine::Event;
using mail::engine::EventTag;
using mail::engine::Failed;
using mail::engine::RequestPayload;
using mail::state::FolderRole;
using mail::state::MailMessage;
using Clock = std::chrono::steady_clock;

// Expected text of every case that stalls the client rather than answering it.
const std::string kTimedOut = "connection timed out \xE2\x80\x94 the server didn't respond";
const std::string kGreeting = "S: * OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] fake ready\n";
const std::string kSignIn = "C: LOGIN\nS: {tag} OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] in\n";
// Reports 3 messages and opens the folder read-write.
const std::string kSelect = "C: SELECT\nS: * 3 EXISTS\nS: {tag} OK [READ-WRITE] selected\n";
// A search that finds UID 1 alone, so any FETCH data for other UIDs was never asked for.
const std::string kSearchOne = "C: UID SEARCH\nS: * SEARCH 1\nS: {tag} OK done\n";

// The wanted message's Message-ID, and one that merely contains it.
const std::string kWanted = "m@mail.gmail.com";
// kContaining ends with kWanted, so a substring match on the Message-ID would take it; only an
// exact comparison of the fetched header keeps UID 9 out.
const std::string kContaining = "CAHk9m@mail.gmail.com";

// Header fetch answer: UID 4 is the wanted message, UID 9 only contains its
// Message-ID. `with_wanted` false leaves only the look-alike.
std::string search_and_headers(bool with_wanted) {
    std::string s = "C: UID SEARCH HEADER MESSAGE-ID \"" + kWanted + "\"\n";
    // An IMAP HEADER search matches substrings, so the server returns the look-alike UID 9 next
    // to, or instead of, the wanted UID 4.
    s += with_wanted ? "S: * SEARCH 4 9\n" : "S: * SEARCH 9\n";
    s += "S: {tag} OK done\nC: UID FETCH\n";
    auto head = [](int uid, const std::string& id) {
        // The literal size counts CRLF line ends and the blank line: 13 + 16 + 1 + 4 = 34 bytes
        // for kWanted, and 39 for kContaining.
        const std::string field = "Message-ID: <" + id + ">\r\n\r\n";
        return "S: * " + std::to_string(uid) + " FETCH (UID " + std::to_string(uid) +
               " BODY[HEADER.FIELDS (MESSAGE-ID)] {" + std::to_string(field.size()) + "}\nS: Message-ID: <" + id +
               ">\nS: \nS: )\n";
    };
    if (with_wanted) s += head(4, kWanted);
    s += head(9, kContaining);
    return s + "S: {tag} OK fetched\n";
}

// ru_maxrss is the process's peak resident size in kilobytes and never falls, so the growth it
// shows is zero unless the request pushed past the earlier peak.
long peak_rss_kb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

enum class Kind { Fetch, Flag, Move, Purge };

struct Case {
    std::string name;
    // One script per connection, in the order connections arrive.
    std::vector<std::string> scripts;
    Kind kind = Kind::Fetch;
    // Empty: success (Fetched for a fetch, no event for a mutation).
    std::string failure;
    // False only for the silent handshake case, which skips the follow-up fetch at the end.
    bool tls = true;
    // Lines that must have been sent, and a text no line may contain.
    std::vector<std::string> sent;
    std::string never;
};

// Lets the test framework print a case by its name in failure messages.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EngineGuards : public ::testing::TestWithParam<Case> {};

TEST_P(EngineGuards, EndsWithTheRightEventInBoundedTimeAndMemory) {
    const Case& c = GetParam();
    // Later connections meet a well-behaved server: the worker goes on (a
    // fetch after a change on a connection of its own, the change's still open).
    std::vector<std::string> scripts = c.scripts;
    // One extra connection that only greets and signs in, for the follow-up fetch and for a fetch
    // that follows a change on a connection of its own.
    scripts.push_back(kGreeting + kSignIn);
    auto server = FakeImap::start({.scripts = scripts, .tls = c.tls, .concurrent = true});
    ASSERT_TRUE(server.ok()) << server.error();

    mail::engine::LiveOptions options;
    // Both limits are 1.5 s, so each stalled case should end well inside the 8 s bound below.
    options.imap_connect_limit = std::chrono::milliseconds(1500);
    options.imap_silence_limit = std::chrono::milliseconds(1500);
    auto backend = mail::engine::make_live_backend(std::move(options));
    ASSERT_TRUE(backend.ok()) << backend.error();

    mail::state::StoredConfig config;
    config.email = "erin@example.test";
    config.imap_host = "localhost";
    config.imap_port = (*server)->port();
    config.password = "pw";
    MailMessage m;
    m.message_id = kWanted;
    // A purge acts on a message in Trash; the other requests act on one in the Inbox.
    m.folder = c.kind == Kind::Purge ? FolderRole::Trash : FolderRole::Inbox;
    // read set and starred left clear, which is why the flag case expects +FLAGS (\Seen) and
    // -FLAGS (\Flagged).
    m.read = true;
    RequestPayload payload;
    switch (c.kind) {
        case Kind::Fetch: payload = mail::engine::FetchRequest{config, FolderRole::Inbox}; break;
        case Kind::Flag: payload = mail::engine::FlagRequest{config, m}; break;
        case Kind::Move: payload = mail::engine::MoveRequest{config, m, FolderRole::Archive}; break;
        case Kind::Purge: payload = mail::engine::PurgeRequest{config, m}; break;
    }

    const long rss_before = peak_rss_kb();
    const auto started = Clock::now();
    std::vector<Event> events;
    (*backend)->handle(mail::engine::Request{*mail::engine::RequestId::random(), payload},
                       [&](Event e) { events.push_back(std::move(e)); });
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    // Converted to MiB; the bound of 120 sits far below the 280 MB the large FETCH case sends.
    const long grew_mb = (peak_rss_kb() - rss_before) / 1024;

    EXPECT_LT(took.count(), 8000) << c.name;
    EXPECT_LT(grew_mb, 120) << c.name;
    if (c.failure.empty()) {
        if (c.kind == Kind::Fetch) {
            ASSERT_EQ(events.size(), 1u) << c.name;
            EXPECT_EQ(events[0].tag(), EventTag::Fetched) << c.name;
        } else {
            // As in the other file, the payload is read only when the expectation fails, that is
            // when an event came back.
            EXPECT_TRUE(events.empty()) << c.name << ": "
                                        << (events.empty() ? "" : std::get<Failed>(events[0].payload).message);
        }
    } else {
        ASSERT_EQ(events.size(), 1u) << c.name;
        ASSERT_EQ(events[0].tag(), EventTag::Failed) << c.name;
        EXPECT_EQ(std::get<Failed>(events[0].payload).message, c.failure) << c.name;
    }
    const auto lines = (*server)->received();
    for (const auto& want : c.sent)
        EXPECT_NE(std::find(lines.begin(), lines.end(), want), lines.end())
            << c.name << ": no \"" << want << "\" in " << ::testing::PrintToString(lines);
    if (!c.never.empty()) {
        for (const auto& line : lines) EXPECT_EQ(line.find(c.never), std::string::npos) << c.name << ": " << line;
    }
    // The follow-up fetch checks that the same backend still works after the hostile connection.
    if (!c.tls) return;
    std::vector<Event> next;
    (*backend)->handle(mail::engine::Request{*mail::engine::RequestId::random(), mail::engine::FetchRequest{config}},
                       [&](Event e) { next.push_back(std::move(e)); });
    ASSERT_EQ(next.size(), 1u) << c.name;
    EXPECT_EQ(next[0].tag(), EventTag::Fetched)
        << c.name << ": " << (next[0].tag() == EventTag::Failed ? std::get<Failed>(next[0].payload).message : "");
}

// Any received line containing this text fails the mutation cases, so no command may name the
// look-alike UID 9.
const std::string kNoChangeOf9 = " 9 ";  // STORE, MOVE, EXPUNGE name the UID between spaces

std::string mutation_script(bool with_wanted) { return kGreeting + kSignIn + kSelect + search_and_headers(with_wanted); }

INSTANTIATE_TEST_SUITE_P(
    Hostile, EngineGuards,
    ::testing::Values(
        Case{"silent TLS handshake", {""}, Kind::Fetch, kTimedOut, false},
        Case{"silent after TLS", {"wait\n"}, Kind::Fetch, kTimedOut},
        Case{"greeting one byte at a time", {"drip 200: * OK [CAPABILITY IMAP4rev1] a slow but never ending hello\n"},
             Kind::Fetch, kTimedOut},
        Case{"answer one byte at a time",
             {kGreeting + kSignIn + "C: SELECT\ndrip 100: * OK [UIDVALIDITY 1] dripping along for a long long time\n"},
             Kind::Fetch, kTimedOut},
        Case{"unrequested chatter one line at a time",
             {kGreeting + kSignIn + "C: SELECT\n" + [] {
                  std::string s;
                  // 40 unrequested lines keep data arriving while no tagged answer ever comes, so
                  // the request must still end by the time limit.
                  for (int i = 0; i < 40; ++i) s += "drip 10: * OK chatter\n";
                  return s;
              }()},
             Kind::Fetch, kTimedOut},
        Case{"literal announced then silence",
             {kGreeting + kSignIn + kSelect + kSearchOne + "C: UID FETCH\nS: * 1 FETCH (UID 1 BODY[] {5000}\nfill 100\nwait\n"},
             Kind::Fetch, kTimedOut},
        Case{"flood of untagged lines",
             {kGreeting + kSignIn + "C: SELECT\nflood: * OK still here\n"},
             Kind::Fetch,
             "connection failed: SELECT: server sent too much data that was not asked for"},
        Case{"large unrequested FETCH data",
             {kGreeting + kSignIn + kSelect + kSearchOne + "C: UID FETCH\n" +
              [] {
                  std::string s;
                  // 28 unrequested messages of 10,000,000 bytes each, for UIDs 100 to 127, while
                  // the search found only UID 1.
                  for (int i = 0; i < 28; ++i)
                      s += "S: * " + std::to_string(100 + i) + " FETCH (UID " + std::to_string(100 + i) +
                           " BODY[] {10000000}\nfill 10000000\nS: )\n";
                  return s + "S: {tag} OK done\n";
              }()},
             Kind::Fetch,
             "connection failed: UID FETCH: server sent too much data that was not asked for"},
        Case{"flag picks the exact Message-ID", {mutation_script(true)}, Kind::Flag, "",
             true, {"UID STORE 4 +FLAGS (\\Seen)", "UID STORE 4 -FLAGS (\\Flagged)"}, kNoChangeOf9},
        Case{"flag of a look-alike only", {mutation_script(false)}, Kind::Flag, "message not found on the server",
             true, {}, "STORE"},
        Case{"move picks the exact Message-ID", {mutation_script(true)}, Kind::Move, "", true,
             {"UID MOVE 4 \"Archive\""}, kNoChangeOf9},
        Case{"move of a look-alike only", {mutation_script(false)}, Kind::Move, "message not found on the server",
             true, {}, "MOVE"},
        Case{"purge picks the exact Message-ID", {mutation_script(true)}, Kind::Purge, "", true,
             {"UID STORE 4 +FLAGS.SILENT (\\Deleted)", "UID EXPUNGE 4"}, kNoChangeOf9},
        Case{"purge of a look-alike only", {mutation_script(false)}, Kind::Purge, "message not found on the server",
             true, {}, "STORE"},
        Case{"purge without UIDPLUS",
             {"S: * OK [CAPABILITY IMAP4rev1 MOVE] no uidplus\nC: LOGIN\nS: {tag} OK [CAPABILITY IMAP4rev1 MOVE] in\n"},
             Kind::Purge,
             "server cannot safely expunge this message: it does not offer UID EXPUNGE (no UIDPLUS)", true, {},
             "STORE"},
        Case{"LOGINDISABLED",
             {"S: * OK [CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED] no passwords\n"},
             Kind::Fetch,
             "connection failed: server does not accept a password sign-in on this connection (LOGINDISABLED)", true,
             {}, "LOGIN"}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name;
        // Test names allow only letters, digits and underscores, so "silent TLS handshake" becomes
        // silent_TLS_handshake.
        for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

// Closing the engine while a request waits on a silent server ends that
// request's connection at once, well before any time limit.
TEST(EngineGuardsClose, ClosingTheEngineCancelsTheRequestInHand) {
    auto server = FakeImap::start({{"wait\n"}, true});
    ASSERT_TRUE(server.ok()) << server.error();
    auto backend = mail::engine::make_live_backend({});
    ASSERT_TRUE(backend.ok()) << backend.error();
    // The engine takes ownership of the backend; send only queues the request, which then waits on
    // the silent server.
    auto engine = mail::engine::Engine::start(std::move(*backend));
    ASSERT_TRUE(engine.ok()) << engine.error();
    mail::state::StoredConfig config;
    config.email = "erin@example.test";
    config.imap_host = "localhost";
    config.imap_port = (*server)->port();
    config.password = "pw";
    ASSERT_TRUE((*engine)->send({*mail::engine::RequestId::random(), mail::engine::FetchRequest{config}}));
    // Up to 2 s for the request to reach the server, so the close happens while the request is in
    // hand.
    for (int i = 0; i < 200 && (*server)->connections() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ((*server)->connections(), 1);
    const auto closed_at = Clock::now();
    // Destroys the engine while its request still waits on the silent server.
    engine->reset();
    while ((*server)->finished() == 0 && Clock::now() - closed_at < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ((*server)->finished(), 1);
    // Under 1 s, shorter than the 10 s polling cap, so the connection ended because of the close
    // and not through a time limit.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closed_at).count(), 1000);
}

}  // namespace
