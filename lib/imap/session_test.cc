// The session's command logic against a scripted loopback server (plain
// TCP): what it sends, and how it reads odd or broken answers.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <functional>
#include <thread>

#include "lib/crypto/base64.h"
#include "lib/imap/session.h"
#include "tests/support/loopback.h"

namespace {

using lib::imap::Session;

// Replies are sent in order; a reply with `read` first waits for one client
// line. "{tag}" in a reply is the tag of the last client command.
struct Step {
    // The bytes to send, unchanged apart from "{tag}". One reply may hold several responses, or
    // stop partway through a literal so that the connection ends inside it.
    std::string reply;
    // The default waits for a client line first. A greeting step sets it false because the server
    // speaks before the client sends anything.
    bool read = true;
};

// Accepts a single connection on loopback in a background thread, plays the script against it, and
// records every line the client sent. The session under test runs on another thread, so
// `received()` reads the record only after that thread is joined.
class ScriptedServer {
public:
    // The thread starts at once, so it is already polling the listener when `drive` connects. If
    // listening fails, the descriptor is -1 and the port 0, so the connect fails rather than the
    // test waiting forever.
    explicit ScriptedServer(std::vector<Step> script) : script_(std::move(script)) {
        const auto listener = test_support::listen_on_loopback(1);
        listen_ = listener.ok() ? listener->fd : -1;
        port_ = listener.ok() ? listener->port : 0;
        thread_ = std::thread([this] { serve(); });
    }
    // Joins before closing the listener, so the serving thread never polls a descriptor that has
    // been closed under it.
    ~ScriptedServer() {
        if (thread_.joinable()) thread_.join();
        ::close(listen_);
    }
    std::uint16_t port() const { return port_; }
    // Lines the client sent, without line ends; only read after the
    // session is done (the thread has ended by then or soon after).
    std::vector<std::string> received() {
        // Joining first means `received_` is read only after `serve` has stopped writing it. This
        // waits until the script ends or a read gives up after its five-second limit.
        if (thread_.joinable()) thread_.join();
        return received_;
    }

private:
    // Returns the next CRLF-terminated line, without the CRLF. Bytes past that line stay in `buf_`
    // for the next call. For example, with `buf_` holding "a1 IDLE\r\nDONE\r\n", two calls return
    // "a1 IDLE" and then "DONE" with no further recv. Returns false when five seconds pass without
    // data, or when recv reports the end of the stream or an error.
    bool read_line(int fd, std::string& line) {
        while (true) {
            auto end = buf_.find("\r\n");
            if (end != std::string::npos) {
                line = buf_.substr(0, end);
                buf_.erase(0, end + 2);
                return true;
            }
            // The five-second poll bounds each wait, so a session that never sends its line ends
            // the script instead of hanging the test.
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
            char tmp[4096];
            ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
            if (n <= 0) return false;
            buf_.append(tmp, static_cast<std::size_t>(n));
        }
    }

    // Plays the steps in order. When a read fails, the rest of the script is skipped and the
    // connection is closed.
    void serve() {
        pollfd p{listen_, POLLIN, 0};
        // Waits at most five seconds for the one connection. If nobody connects, nothing is
        // recorded.
        if (::poll(&p, 1, 5000) <= 0) return;
        int fd = ::accept(listen_, nullptr, nullptr);
        std::string tag;
        for (const auto& step : script_) {
            if (step.read) {
                std::string line;
                if (!read_line(fd, line)) break;
                received_.push_back(line);
                // The tag is the text before the first space. A line without a space, such as
                // "DONE" or a bare XOAUTH2 response, keeps the previous tag. So after "a1 IDLE"
                // and "DONE", "{tag}" still expands to a1.
                if (line.find(' ') != std::string::npos) tag = line.substr(0, line.find(' '));
            }
            std::string reply = step.reply;
            // Each pass searches again from the start and replaces the five characters of "{tag}".
            // Every occurrence is replaced, so one reply can answer several commands with the same
            // tag.
            for (auto at = reply.find("{tag}"); at != std::string::npos; at = reply.find("{tag}"))
                reply.replace(at, 5, tag);
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        // The script is over: close at once, so that a session expecting
        // more sees the end of the connection rather than waiting.
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
    }

    std::vector<Step> script_;
    int listen_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    // Holds received bytes not yet returned as lines. A client that sends two lines in one packet
    // still yields them one at a time.
    std::string buf_;
    // Written only by the serving thread. It is read only after that thread has been joined.
    std::vector<std::string> received_;
};

// Announces its capabilities in the greeting, so a session that uses it never asks for them with
// CAPABILITY. The first command it sends is therefore tagged a1.
const std::string kGreeting = "* OK [CAPABILITY IMAP4rev1 SASL-IR UIDPLUS MOVE] ready\r\n";

// Connects a session to the server, runs `body` on it, and returns the
// steps' outcomes that body recorded.
std::vector<std::string> drive(ScriptedServer& server,
                               std::function<asio::awaitable<void>(Session&, std::vector<std::string>&)> body) {
    // A single-threaded io_context. `io.run()` returns once the spawned coroutine finishes. The
    // Session lives inside that coroutine, so it is gone before `drive` returns.
    asio::io_context io;
    std::vector<std::string> out;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            Session s;
            // Plain security, because the scripted server speaks bare TCP and never runs a TLS
            // handshake.
            lib::net::ConnectOptions o{"127.0.0.1", server.port(), lib::net::Security::plain};
            auto c = co_await s.connect(o);
            out.push_back(c.ok() ? "connect ok" : "connect: " + c.error());
            // The body runs only after a successful connect. A failed connect is logged as
            // "connect: <error>" and ends the log.
            if (c.ok()) co_await body(s, out);
        },
        asio::detached);
    io.run();
    return out;
}

// Turns a Status into "ok" or its error text, so outcomes can be compared as strings.
std::string outcome(const lib::Status& s) { return s.ok() ? "ok" : s.error(); }

TEST(ImapSession, MoveUsesMoveElseCopyStoreExpunge) {
    struct Case {
        std::string caps;
        std::vector<Step> script;
        std::string result;
        std::vector<std::string> sent;
    } cases[] = {
        {"IMAP4rev1 MOVE UIDPLUS",
         {{"{tag} OK moved\r\n"}},
         "ok",
         {"a4 UID MOVE 7 \"Archive\""}},
        {"IMAP4rev1 UIDPLUS",
         {{"{tag} OK [COPYUID 1 7 3] copied\r\n"}, {"{tag} OK stored\r\n"}, {"* 3 EXPUNGE\r\n{tag} OK gone\r\n"}},
         "ok",
         {"a4 UID COPY 7 \"Archive\"", "a5 UID STORE 7 +FLAGS.SILENT (\\Deleted)", "a6 UID EXPUNGE 7"}},
        {"IMAP4rev1 UIDPLUS",
         {{"{tag} NO [TRYCREATE] no such mailbox\r\n"}},
         "[TRYCREATE] no such mailbox",
         {"a4 UID COPY 7 \"Archive\""}},
        {"IMAP4rev1", {}, "server offers neither MOVE nor UIDPLUS; the message was not moved", {}},
    };
    // Each case gets a fresh server and session, so command tags start again at a1.
    for (const auto& c : cases) {
        // Neither the greeting nor the sign-in tells the capabilities, so
        // the session asks before LOGIN (LOGINDISABLED) and after it.
        std::vector<Step> script = {{"* OK hello\r\n", false},
                                    {"* CAPABILITY IMAP4rev1\r\n{tag} OK\r\n"},
                                    {"{tag} OK logged in\r\n"},
                                    {"* CAPABILITY " + c.caps + "\r\n{tag} OK\r\n"}};
        // The case's replies follow the four fixed sign-in steps. They therefore answer the
        // commands uid_move sends, starting with a4.
        script.insert(script.end(), c.script.begin(), c.script.end());
        ScriptedServer server(script);
        auto out = drive(server, [](Session& s, std::vector<std::string>& log) -> asio::awaitable<void> {
            auto in = co_await s.login("u", "p");
            log.push_back(outcome(in));
            auto moved = co_await s.uid_move(7, "Archive");
            log.push_back(outcome(moved));
        });
        EXPECT_EQ(out, (std::vector<std::string>{"connect ok", "ok", c.result})) << c.caps;
        // The sign-in uses tags a1 to a3. With neither MOVE nor UIDPLUS, the last case expects
        // nothing after a3, because uid_move fails before sending.
        std::vector<std::string> sent = {"a1 CAPABILITY", "a2 LOGIN \"u\" \"p\"", "a3 CAPABILITY"};
        sent.insert(sent.end(), c.sent.begin(), c.sent.end());
        EXPECT_EQ(server.received(), sent) << c.caps;
    }
}

TEST(ImapSession, XOAuth2InitialResponseInlineOrAfterContinuation) {
    // The literal is split after "\x01" because a hex escape takes every hex digit that follows.
    // Written as one literal, "\x01auth" would swallow the 'a'.
    const std::string initial = lib::crypto::base64_encode(std::string("user=me@example.com\x01" "auth=Bearer tok\x01\x01"));
    // The server sends this JSON base64-encoded in its continuation. The third case expects it
    // decoded inside the final error.
    const std::string challenge = lib::crypto::base64_encode(std::string(R"({"status":"401","schemes":"bearer"})"));
    struct Case {
        std::string greeting;
        std::vector<Step> script;
        std::string result;
        std::vector<std::string> sent;
    } cases[] = {
        {"* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] hi\r\n",
         {{"{tag} OK [CAPABILITY IMAP4rev1 MOVE] welcome\r\n"}},
         "ok",
         {"a1 AUTHENTICATE XOAUTH2 " + initial}},
        {"* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] hi\r\n",
         {{"+ \r\n"}, {"{tag} OK welcome\r\n"}},
         "ok",
         {"a1 AUTHENTICATE XOAUTH2", initial}},
        {"* OK [CAPABILITY IMAP4rev1 SASL-IR AUTH=XOAUTH2] hi\r\n",
         {{"+ " + challenge + "\r\n"}, {"a1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"}},
         "[AUTHENTICATIONFAILED] Authentication failed. (server said: {\"status\":\"401\",\"schemes\":\"bearer\"})",
         {"a1 AUTHENTICATE XOAUTH2 " + initial, ""}},
        // Without capabilities in the greeting the session asks first.
        {"* OK hi\r\n",
         {{"* CAPABILITY IMAP4rev1 SASL-IR\r\n{tag} OK\r\n"}, {"{tag} NO go away\r\n"}},
         "go away",
         {"a1 CAPABILITY", "a2 AUTHENTICATE XOAUTH2 " + initial}},
    };
    // Only the greeting differs in where capabilities come from. The steps after it depend on
    // whether SASL-IR lets the initial response ride on the command line.
    for (const auto& c : cases) {
        std::vector<Step> script = {{c.greeting, false}};
        script.insert(script.end(), c.script.begin(), c.script.end());
        ScriptedServer server(script);
        auto out = drive(server, [](Session& s, std::vector<std::string>& log) -> asio::awaitable<void> {
            auto in = co_await s.authenticate_xoauth2("me@example.com", "tok");
            log.push_back(outcome(in));
        });
        // In the third case the session answers the challenge with an empty line, which is the ""
        // the server records before it sends the tagged NO.
        EXPECT_EQ(out, (std::vector<std::string>{"connect ok", c.result})) << c.greeting;
        EXPECT_EQ(server.received(), c.sent) << c.greeting;
    }
}

TEST(ImapSession, BrokenAnswersEndTheConnectionWithAReason) {
    struct Case {
        std::string name;
        std::vector<Step> script;
        std::string result;
    } cases[] = {
        {"bye greeting", {{"* BYE Too many connections\r\n", false}}, "connect: server refused the connection: Too many connections"},
        {"tagged greeting", {{"a1 OK hi\r\n", false}}, "connect: unexpected greeting from the server"},
        {"garbage greeting", {{"\x16\x03\x01 binary\r\n", false}}, "connect: malformed server response: expected a tag, \"*\" or \"+\" near \"??? binary\""},
        {"closed before greeting", {}, "connect: connection closed by server"},
        {"bye then close", {{kGreeting, false}, {"* BYE Shutting down\r\n"}}, "server closed the connection: Shutting down"},
        {"closed inside a literal", {{kGreeting, false}, {"* 1 FETCH (UID 1 BODY[] {100}\r\nabc"}}, "connection closed by server"},
        {"continuation for a plain command", {{kGreeting, false}, {"+ go on\r\n"}},
         "SELECT: server asked for data the command does not have"},
        {"answer to another tag", {{kGreeting, false}, {"zz9 OK what\r\n"}},
         "server answered a command that was not sent (tag zz9)"},
        {"no without text", {{kGreeting, false}, {"{tag} NO\r\n"}}, "SELECT refused by the server (NO)"},
    };
    // Each case sends a single broken or refusing answer, either as the greeting or in reply to
    // SELECT.
    for (const auto& c : cases) {
        ScriptedServer server(c.script);
        auto out = drive(server, [](Session& s, std::vector<std::string>& log) -> asio::awaitable<void> {
            auto sel = co_await s.select("INBOX");
            log.push_back(sel.ok() ? "ok" : sel.error());
            log.push_back(s.connected() ? "still connected" : "closed");
        });
        std::string joined;
        for (const auto& o : out) joined += (joined.empty() ? "" : " | ") + o;
        // Three shapes of log. When connect fails, the body never runs and the log ends there. A
        // NO without text leaves the connection open. Every other broken answer closes it.
        if (c.result.rfind("connect: ", 0) == 0) {
            EXPECT_EQ(joined, c.result) << c.name;
        } else if (c.name == "no without text") {
            EXPECT_EQ(joined, "connect ok | " + c.result + " | still connected") << c.name;
        } else {
            EXPECT_EQ(joined, "connect ok | " + c.result + " | closed") << c.name;
        }
    }
}

TEST(ImapSession, AfterAFailureNothingMoreIsSent) {
    ScriptedServer server({{kGreeting, false}, {"* BYE bye\r\n"}});
    auto out = drive(server, [](Session& s, std::vector<std::string>& log) -> asio::awaitable<void> {
        auto sel = co_await s.select("INBOX");
        log.push_back(sel.ok() ? "ok" : sel.error());
        auto again = co_await s.uid_search("ALL");
        log.push_back(again.ok() ? "ok" : again.error());
    });
    // The second command fails locally with "not connected". The server records only the SELECT,
    // so nothing was written after the BYE.
    EXPECT_EQ(out, (std::vector<std::string>{"connect ok", "server closed the connection: bye", "not connected"}));
    EXPECT_EQ(server.received(), (std::vector<std::string>{"a1 SELECT \"INBOX\""}));
}

TEST(ImapSession, SignInTextsThatCannotBeSentAreRefusedLocally) {
    ScriptedServer server({{kGreeting, false}, {"{tag} OK fine\r\n"}});
    auto out = drive(server, [](Session& s, std::vector<std::string>& log) -> asio::awaitable<void> {
        // Recording starts before any command. The recording ends up with just the one LOGIN that
        // was sent, its arguments masked, so the refused commands left no line.
        s.record_commands(true);
        auto bad = co_await s.login("u", "pa\r\nss");
        log.push_back(outcome(bad));
        auto oauth = co_await s.authenticate_xoauth2("u\x01", "t");
        log.push_back(outcome(oauth));
        // The quotes and spaces in this password are escaped inside the quoted string rather than
        // refused. The server sees it tagged a2, so a refused command used up a1 without sending
        // anything.
        auto good = co_await s.login("u", "secret \"x\"");
        log.push_back(outcome(good));
        for (const auto& line : s.recorded_commands()) log.push_back("recorded " + line);
    });
    EXPECT_EQ(out, (std::vector<std::string>{
                       "connect ok",
                       "LOGIN: text with a line break or NUL character cannot be sent as an IMAP string",
                       "user name or access token contains a control character", "ok", "recorded a2 LOGIN ***"}));
    // The refused texts never reached the wire; the password did once, quoted.
    EXPECT_EQ(server.received(), (std::vector<std::string>{"a2 LOGIN \"u\" \"secret \\\"x\\\"\""}));
}

TEST(ImapSession, LoginIsNeverSentWhenTheServerDisablesIt) {
    const std::string refused = "server does not accept a password sign-in on this connection (LOGINDISABLED)";
    struct Case {
        std::string name;
        std::vector<Step> script;
        std::string result;
        std::vector<std::string> sent;
    } cases[] = {
        {"announced in the greeting", {{"* OK [CAPABILITY IMAP4rev1 LOGINDISABLED] hi\r\n", false}}, refused, {}},
        {"told when asked",
         {{"* OK hi\r\n", false}, {"* CAPABILITY IMAP4rev1 STARTTLS LOGINDISABLED\r\n{tag} OK\r\n"}},
         refused,
         {"a1 CAPABILITY"}},
        {"not disabled",
         {{"* OK hi\r\n", false}, {"* CAPABILITY IMAP4rev1\r\n{tag} OK\r\n"}, {"{tag} OK in\r\n"}},
         "ok",
         {"a1 CAPABILITY", "a2 LOGIN \"u\" \"p\""}},
    };
    // In the first two cases the refusal comes from the capability list alone. LOGIN never reaches
    // the wire, and only the CAPABILITY question does.
    for (const auto& c : cases) {
        ScriptedServer server(c.script);
        auto out = drive(server, [](Session& s, std::vector<std::string>& log) -> asio::awaitable<void> {
            auto in = co_await s.login("u", "p");
            log.push_back(outcome(in));
        });
        EXPECT_EQ(out, (std::vector<std::string>{"connect ok", c.result})) << c.name;
        EXPECT_EQ(server.received(), c.sent) << c.name;
    }
}

TEST(ImapSession, IdleEndsOnAddedRemovedOrReflaggedMessagesOrWhenItsTimeIsUp) {
    struct Case {
        std::string name;
        std::string while_idling;  // sent after the continuation
        std::string result;
    } cases[] = {
        {"new message", "* 4 EXISTS\r\n", "changed"},
        {"removed message", "* 2 EXPUNGE\r\n", "changed"},
        {"flag change", "* 1 FETCH (FLAGS (\\Seen))\r\n", "changed"},
        {"RECENT only", "* 3 RECENT\r\n", "no change"},
        {"nothing", "", "no change"},
    };
    for (const auto& c : cases) {
        // The continuation and the case's untagged data go out in one send. The tagged OK waits
        // until the server has read DONE. In the "nothing" case, only the 300 ms limit ends the
        // IDLE.
        ScriptedServer server({{kGreeting, false}, {"+ idling\r\n" + c.while_idling}, {"{tag} OK idle done\r\n"}});
        auto out = drive(server, [](Session& s, std::vector<std::string>& log) -> asio::awaitable<void> {
            // The short limit keeps the no-change cases quick. They still must send DONE and read
            // the tagged OK before returning.
            auto idled = co_await s.idle(std::chrono::milliseconds(300));
            log.push_back(!idled ? idled.error() : *idled ? "changed" : "no change");
            log.push_back(s.connected() ? "still connected" : "closed");
        });
        EXPECT_EQ(out, (std::vector<std::string>{"connect ok", c.result, "still connected"})) << c.name;
        // Every case, the RECENT-only one included, ends with exactly "a1 IDLE" and "DONE". DONE
        // carries no tag.
        EXPECT_EQ(server.received(), (std::vector<std::string>{"a1 IDLE", "DONE"})) << c.name;
    }
    // Here the server answers IDLE with BAD instead of a continuation. The result is the server's
    // text, and no DONE is expected.
    ScriptedServer refusing({{kGreeting, false}, {"{tag} BAD IDLE not here\r\n"}});
    auto out = drive(refusing, [](Session& s, std::vector<std::string>& log) -> asio::awaitable<void> {
        auto idled = co_await s.idle(std::chrono::milliseconds(300));
        log.push_back(idled ? "idled" : idled.error());
    });
    EXPECT_EQ(out, (std::vector<std::string>{"connect ok", "IDLE not here"}));
}

TEST(ImapSession, FetchSkipsUnsolicitedDataAndSelectReadsTheMailboxState) {
    // The SELECT answer carries FLAGS, EXISTS, UIDVALIDITY, UIDNEXT and a READ-ONLY code. The
    // FETCH answer mixes an unsolicited EXISTS, the two asked-for bodies, and a FETCH for UID 2,
    // which was not asked for.
    ScriptedServer server({
        {kGreeting, false},
        {"* FLAGS (\\Seen \\Flagged)\r\n* 3 EXISTS\r\n* 0 RECENT\r\n* OK [UIDVALIDITY 42] ok\r\n"
         "* OK [UIDNEXT 9] ok\r\n{tag} OK [READ-ONLY] done\r\n"},
        {"* 4 EXISTS\r\n* 2 FETCH (UID 8 FLAGS (\\Seen) BODY[] {5}\r\nhello)\r\n* 1 FETCH (FLAGS (\\Deleted) UID 2)\r\n"
         "* 1 FETCH (UID 7 BODY[] {3}\r\nabc FLAGS ())\r\n{tag} OK done\r\n"},
        {"* BYE logging out\r\n{tag} OK bye\r\n"},
    });
    auto out = drive(server, [](Session& s, std::vector<std::string>& log) -> asio::awaitable<void> {
        auto info = co_await s.select("INBOX");
        if (info) {
            log.push_back("exists " + std::to_string(info->exists) + " validity " +
                          std::to_string(info->uid_validity.value_or(0)) + " next " +
                          std::to_string(info->uid_next.value_or(0)) + (info->read_only ? " read-only" : "") +
                          " flags " + std::to_string(info->flags.size()));
        }
        // The UIDs are sent as "8,7", in the order given. Results keep the server's order, which
        // here is also 8 then 7.
        std::vector<std::uint32_t> wanted = {8, 7};
        // Without an items argument the default list is sent, which the server records as "(UID
        // FLAGS INTERNALDATE BODY.PEEK[])".
        auto f = co_await s.uid_fetch(wanted);
        if (f) {
            for (const auto& m : *f)
                log.push_back("uid " + std::to_string(m.uid.value_or(0)) + " body " + (m.body ? *m.body : std::string("-")));
        }
        // The server sends BYE and then the tagged OK. The expected "ok" shows that BYE during
        // LOGOUT is not a failure.
        auto out = co_await s.logout();
        log.push_back(outcome(out));
    });
    // The flag update for UID 2, which was not asked for, is dropped.
    EXPECT_EQ(out, (std::vector<std::string>{"connect ok", "exists 3 validity 42 next 9 read-only flags 2",
                                             "uid 8 body hello", "uid 7 body abc", "ok"}));
    EXPECT_EQ(server.received(), (std::vector<std::string>{"a1 SELECT \"INBOX\"",
                                                           "a2 UID FETCH 8,7 (UID FLAGS INTERNALDATE BODY.PEEK[])",
                                                           "a3 LOGOUT"}));
}

TEST(ImapSession, FlagsOfARangeAreReadSinceAModSequence) {
    struct Case {
        const char* name;
        std::uint64_t since;
        const char* sent;
    };
    const Case cases[] = {
        {"every flag", 0, "a2 UID FETCH 3:9 (UID FLAGS)"},
        {"changed since", 715, "a2 UID FETCH 3:9 (UID FLAGS) (CHANGEDSINCE 715)"},
    };
    for (const Case& c : cases) {
        ScriptedServer server({
            {kGreeting, false},
            {"* FLAGS (\\Seen)\r\n* 7 EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\n* OK [UIDNEXT 10] ok\r\n"
             "* OK [HIGHESTMODSEQ 18446744073709551000] ok\r\n{tag} OK [READ-WRITE] done\r\n"},
            {"* 1 FETCH (UID 3 FLAGS (\\Seen) MODSEQ (716))\r\n* 9 FETCH (UID 12 FLAGS ())\r\n"
             "* 2 FETCH (UID 4 FLAGS ())\r\n* 1 FETCH (UID 3 FLAGS (\\Seen \\Flagged))\r\n"
             "* 3 FETCH (UID 5 RFC822.SIZE 10)\r\n{tag} OK done\r\n"},
            {"* BYE logging out\r\n{tag} OK bye\r\n"},
        });
        // The same replies serve both cases. Only the command line differs, in whether
        // "(CHANGEDSINCE 715)" is appended.
        auto out = drive(server, [&c](Session& s, std::vector<std::string>& log) -> asio::awaitable<void> {
            auto info = co_await s.select("INBOX", true);
            if (info) log.push_back("modseq " + std::to_string(info->highest_modseq.value_or(0)));
            auto f = co_await s.uid_fetch_flags(3, 9, c.since);
            if (f) {
                for (const auto& m : *f)
                    log.push_back("uid " + std::to_string(m.uid.value_or(0)) + " flags " +
                                  std::to_string(m.flags->size()));
            }
            // A range whose first UID is above its last is empty. The logout is recorded as a3, so
            // this call sent nothing and used no tag.
            auto none = co_await s.uid_fetch_flags(9, 3, c.since);
            log.push_back(none && none->empty() ? "empty range: nothing" : "empty range: something");
            log.push_back(outcome(co_await s.logout()));
        });
        // UID 12 lies outside the range and UID 5 brought no flags; UID 3's
        // later answer is its state.
        EXPECT_EQ(out, (std::vector<std::string>{"connect ok", "modseq 18446744073709551000", "uid 3 flags 2",
                                                 "uid 4 flags 0", "empty range: nothing", "ok"}))
            << c.name;
        // Passing true to select appends "(CONDSTORE)" to the SELECT line.
        EXPECT_EQ(server.received(), (std::vector<std::string>{"a1 SELECT \"INBOX\" (CONDSTORE)", c.sent, "a3 LOGOUT"}))
            << c.name;
    }
}

TEST(ImapSession, LogoutAcceptsAServerThatHangsUpAfterBye) {
    // After the BYE the script ends and the server shuts the socket down, so the LOGOUT never gets
    // its tagged OK.
    ScriptedServer server({{kGreeting, false}, {"* BYE see you\r\n"}});
    auto out = drive(server, [](Session& s, std::vector<std::string>& log) -> asio::awaitable<void> {
        log.push_back(outcome(co_await s.logout()));
        log.push_back(s.connected() ? "connected" : "closed");
    });
    // Logout still reports "ok" after a BYE followed by the connection ending, and the session is
    // closed afterwards.
    EXPECT_EQ(out, (std::vector<std::string>{"connect ok", "ok", "closed"}));
}

}  // namespace
