/*
 * Runs an IMAP client conversation over a net::Stream, one command at a time. Each public Session
 * method wraps an Impl coroutine in guarded, which turns thrown errors into failures and gives up
 * the connection. Most commands take the path run → send → collect → read_response → read_within.
 * The Impl's parser, tag source, capability cache, progress deadline and rate-floor window are
 * shared by all of these and serve whichever command is in hand. connect must succeed first, since
 * every command checks `usable`. Any failure that leaves the stream in an unknown state ends in
 * fail_connection.
 */
#include "lib/imap/session.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <algorithm>
#include <charconv>
#include <functional>
#include <unordered_map>
#include <system_error>
#include <utility>

#include "lib/crypto/base64.h"
#include "lib/imap/command.h"

namespace lib::imap {

namespace {

using namespace asio::experimental::awaitable_operators;
using std::chrono::milliseconds;

using Clock = std::chrono::steady_clock;

// The most room asked of the parser per read. It does not bound the size of a response, which can
// span many reads.
constexpr std::size_t kReadChunk = 64 * 1024;
// Bytes that count as progress while a command waits for its answer.
constexpr std::uint64_t kProgressBytes = 1024;
// How a read ends when an IDLE's own time is up (never shown).
constexpr std::string_view kIdleOver = "idle time over";

// Truncates toward zero: 1500 ms gives "1 second" and 500 ms gives "0 seconds".
std::string seconds_text(milliseconds limit) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return s == 1 ? "1 second" : std::to_string(s) + " seconds";
}

// from_chars takes leading digits and stops at the first other character, so "3 x" gives 3. Empty
// text, a leading space or sign, or a value above 4294967295 gives nullopt.
std::optional<std::uint32_t> to_u32(std::string_view text) {
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p == text.data()) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> to_u64(std::string_view text) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p == text.data()) return std::nullopt;
    return v;
}

// Server-supplied text shown to the user: printable, bounded.
std::string printable(std::string_view text, std::size_t max) {
    // Control bytes and DEL become spaces, while bytes of 0x80 and above are kept. The "..." is
    // added only when input remains after `max` characters.
    std::string out;
    for (char c : text) {
        if (out.size() >= max) {
            out += "...";
            break;
        }
        auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u == 0x7f ? ' ' : c);
    }
    return out;
}

bool has_any(std::string_view text, std::string_view chars) {
    return text.find_first_of(chars) != std::string_view::npos;
}

}  // namespace

// Holds one connection's state. deadline, window_start and consumer_error belong to the command in
// hand, so commands must not overlap.
struct Session::Impl {
    Impl(Limits l, Guards g) : limits(l), guards(g), parser(l) {}

    struct Reply {
        StatusResponse done;
        std::vector<Response> untagged;
    };

    // Whether a command keeps an untagged response (it may also edit it);
    // everything else is dropped at once and only counted.
    using Keep = std::function<bool(Response&)>;

    // Both are copied at construction and read by every command.
    Limits limits;
    Guards guards;
    Parser parser;
    std::unique_ptr<net::Stream> stream;
    // Set by connect and cleared by fail_connection. run, append, idle and start_tls refuse to
    // start while it is false.
    bool usable = false;
    TagSource tags;
    std::vector<std::string> caps;
    // Cleared whenever the list may be stale (after STARTTLS, LOGIN or AUTHENTICATE), so
    // ensure_capabilities asks the server again.
    bool caps_known = false;
    // The words of an untagged BYE. A later read failure is reported with these words instead of
    // the bare I/O error.
    std::string bye;
    bool recording = false;
    std::vector<std::string> recorded;
    // Bytes handed to the parser since the connection opened.
    std::uint64_t received = 0;
    // Tells the caller whether the last call's failure cost the connection. Calls reset it on
    // entry.
    bool connection_failed = false;
    // Counts every send, including literals and continuation replies. login compares it to tell
    // whether anything reached the wire.
    std::uint64_t lines_sent = 0;
    // Tagged completions received for commands that went through collect or append.
    std::uint64_t answered = 0;
    // Cleared before SELECT and on connection loss, and set only after SELECT succeeds.
    std::string selected;
    // Set by a command's consumer of kept responses to end the command.
    std::optional<Error> consumer_error;

    void fail_connection() {
        // Leaves the stream object in place so that later calls can still ask it is_open. The
        // close ends any read or write still pending on it.
        usable = false;
        selected.clear();
        connection_failed = true;
        if (stream) stream->close();
    }

    // Bytes the parser has turned into responses so far.
    std::uint64_t consumed() const { return received - parser.buffered(); }

    // The time by which the server must have made progress, when limited:
    // kProgressBytes received, or a response the command keeps or its
    // completion. Dripping bytes or unrequested chatter is no progress.
    std::optional<Clock::time_point> deadline;
    // The message used when `deadline` passes.
    std::string timeout_text;
    // Bytes read since the progress deadline was last renewed. At kProgressBytes the deadline
    // moves forward.
    std::uint64_t window_bytes = 0;
    bool rolling = false;  // false while the greeting's fixed deadline holds

    // The transfer-rate floor of the command in hand: bytes moved since the
    // window began; each whole window must move min_rate × window bytes.
    Clock::time_point window_start;
    // Bytes moved since window_start, by both reads and writes.
    std::uint64_t window_moved = 0;

    // The floor is on only when both the rate and the window are positive.
    bool floor_on() const { return guards.min_rate > 0 && guards.rate_window.count() > 0; }
    // The rate is in bytes per second and the window in milliseconds. For example, 1024 B/s over
    // 30000 ms needs 30720 bytes.
    std::uint64_t floor_bytes() const {
        return guards.min_rate * static_cast<std::uint64_t>(guards.rate_window.count()) / 1000;
    }
    std::string floor_text() const {
        // Rounds down to whole KB: a rate of 1536 reads as "1 KB".
        const std::string rate = guards.min_rate >= 1024 ? std::to_string(guards.min_rate / 1024) + " KB"
                                                         : std::to_string(guards.min_rate) + " bytes";
        return "connection timed out: the server sent less than " + rate + " per second for " +
               seconds_text(guards.rate_window);
    }
    void start_floor() {
        window_start = Clock::now();
        window_moved = 0;
    }
    // After bytes moved: false when a whole window ended under the floor.
    bool moved(std::uint64_t n) {
        // Bytes are counted even with the floor off, so turning it on later does not start from a
        // false zero.
        window_moved += n;
        if (!floor_on()) return true;
        const auto now = Clock::now();
        // Until the window has fully passed there is no verdict.
        if (now - window_start < guards.rate_window) return true;
        if (window_moved < floor_bytes()) return false;
        // The next window starts now, not at the old end, so the time the last read took is not
        // counted twice.
        window_start = now;
        window_moved = 0;
        return true;
    }
    // When the floor ends the command unless bytes arrive first.
    std::optional<Clock::time_point> floor_deadline() const {
        // There is no floor deadline once this window's quota is met. Only a window still short
        // can end the command.
        if (!floor_on() || window_moved >= floor_bytes()) return std::nullopt;
        return window_start + guards.rate_window;
    }

    // Called when a command starts and whenever real progress is made. It also turns on rolling,
    // which ends the greeting's fixed deadline. An idle guard of zero or less means no silence
    // limit.
    void expect_progress() {
        window_bytes = 0;
        rolling = true;
        if (guards.idle.count() <= 0) {
            deadline.reset();
            return;
        }
        deadline = Clock::now() + guards.idle;
        timeout_text = "connection timed out: the server made no progress for " + seconds_text(guards.idle);
    }

    // One read, raced against the deadline when there is one (and, while a
    // command waits for its answer, the rate floor's).
    asio::awaitable<Result<std::size_t>> read_within(std::span<char> room) {
        // Copies are taken because the progress step below can move `deadline` during the read.
        std::optional<Clock::time_point> until = deadline;
        std::string text = timeout_text;
        // The rate floor applies only while rolling, so it does not apply to the greeting or to
        // IDLE's own wait.
        if (auto floor = rolling ? floor_deadline() : std::nullopt; floor && (!until || *floor < *until)) {
            until = floor;
            text = floor_text();
        }
        if (!until) {
            auto n = co_await stream->read_some(room);
            co_return n;
        }
        asio::steady_timer timer(co_await asio::this_coro::executor, *until);
        // The || operator runs both waits and cancels the loser, so the timer cannot fire after a
        // read wins.
        auto raced = co_await (stream->read_some(room) ||
                               timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
        // The timer won. operation_aborted here means the wait was cancelled from outside, not
        // that time ran out.
        if (raced.index() == 1) {
            auto [ec] = std::get<1>(raced);
            if (ec == asio::error::operation_aborted) co_return err(FailureKind::cancelled, "connection cancelled");
            co_return err(FailureKind::timeout, text);
        }
        auto n = std::move(std::get<0>(raced));
        if (n) {
            // For example, with guards.idle at 60 s, reading 1024 bytes in total since the last
            // renewal pushes the deadline 60 s past now.
            window_bytes += *n;
            if (rolling && window_bytes >= kProgressBytes) expect_progress();
            if (rolling && !moved(*n)) co_return err(FailureKind::timeout, floor_text());
        }
        co_return n;
    }

    // Only a CAPABILITY response code replaces the cached list. "[CAPABILITY IMAP4rev1  IDLE]"
    // gives {"IMAP4rev1", "IDLE"}, and the doubled space yields no empty name.
    void note_code(const StatusResponse& s) {
        if (s.code_name() != "CAPABILITY") return;
        caps.clear();
        std::string_view rest = s.code_argument();
        while (!rest.empty()) {
            auto space = rest.find(' ');
            auto word = rest.substr(0, space);
            if (!word.empty()) caps.emplace_back(word);
            if (space == std::string_view::npos) break;
            rest.remove_prefix(space + 1);
        }
        caps_known = true;
    }

    // Capability names compare ignoring ASCII case.
    bool has_cap(std::string_view name) const {
        for (const auto& c : caps) {
            if (iequals(c, name)) return true;
        }
        return false;
    }

    void record(std::string line) {
        // Lines are kept only while recording is on. Trailing CR and LF are stripped, so entries
        // are bare command lines.
        if (!recording) return;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        recorded.push_back(std::move(line));
    }

    // The next response, within the current deadline.
    asio::awaitable<Result<Response>> read_response() {
        while (true) {
            // A parser error means the byte stream can no longer be trusted, so the connection is
            // dropped.
            auto next = parser.next();
            if (!next) {
                fail_connection();
                co_return next.take_error();
            }
            // An empty optional means the parser needs more bytes; a value is one whole response.
            if (next->has_value()) {
                Response r = std::move(**next);
                co_return r;
            }
            // Reads go straight into the parser's buffer. commit then tells it how many of the
            // prepared bytes are real.
            auto room = parser.prepare(kReadChunk);
            auto n = co_await read_within(room);
            if (!n) {
                Error e = n.take_error();
                // Once the server said BYE, a closed stream is its refusal rather than a network
                // fault.
                if (!bye.empty()) e = err(FailureKind::rejected, "server closed the connection: " + bye);
                fail_connection();
                co_return e;
            }
            parser.commit(*n);
            // `received` grows only here and in idle's own loop. consumed() subtracts what the
            // parser still buffers.
            received += *n;
        }
    }



    // Writes the bytes in pieces: each must be taken within Guards::idle,
    // and the rate floor holds over them. A command line starts the floor's
    // window afresh.
    asio::awaitable<Status> send(std::string line) {
        // Every line renews the progress deadline and starts a fresh floor window. A reply to a
        // continuation therefore gets a full window as well.
        ++lines_sent;
        expect_progress();
        start_floor();
        constexpr std::size_t kPiece = 64 * 1024;
        Status sent;
        // Each piece of up to 64 KB gets its own idle deadline. A 150 KB message is written as
        // three pieces.
        for (std::size_t at = 0; at < line.size() && sent; at += kPiece) {
            const std::string_view piece = std::string_view(line).substr(at, kPiece);
            std::optional<Clock::time_point> until;
            // Used only when the idle limit is the nearer deadline.
            std::string text = "connection timed out: the server took nothing for " + seconds_text(guards.idle);
            if (guards.idle.count() > 0) until = Clock::now() + guards.idle;
            if (auto floor = floor_deadline(); floor && (!until || *floor < *until)) {
                until = floor;
                text = floor_text();
            }
            if (!until) {
                sent = co_await stream->write_all(piece);
            } else {
                asio::steady_timer timer(co_await asio::this_coro::executor, *until);
                auto raced = co_await (stream->write_all(piece) ||
                                       timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable)));
                if (raced.index() == 0) {
                    sent = std::move(std::get<0>(raced));
                } else {
                    auto [ec] = std::get<1>(raced);
                    sent = ec == asio::error::operation_aborted ? err(FailureKind::cancelled, "connection cancelled")
                                                                : err(FailureKind::timeout, text);
                }
            }
            // A piece written in time can still fail the floor once its window has ended under
            // quota.
            if (sent && !moved(piece.size())) sent = err(FailureKind::timeout, floor_text());
        }
        // A partial write leaves the server mid-command, so the connection cannot be reused.
        if (!sent) fail_connection();
        co_return sent;
    }

    // Reads up to the tagged completion of `tag`; untagged data is kept when
    // `keep` wants it and counted against the limits either way.
    // With `hold` false, kept responses are the consumer's (`keep` took
    // them) and count against no limit.
    asio::awaitable<Result<Reply>> collect(std::string tag, std::string command, const Keep& keep, bool hold = true) {
        Reply reply;
        std::uint64_t kept_bytes = 0;
        std::uint64_t ignored_bytes = 0;
        std::uint64_t ignored_count = 0;
        // Each response's size is the bytes the parser consumed since the previous one. If
        // consumed() goes from 1000 to 1350, that response counts 350 bytes.
        std::uint64_t mark = consumed();
        while (true) {
            auto r = co_await read_response();
            if (!r) co_return r.take_error();
            const std::uint64_t now = consumed();
            const std::uint64_t size = now - mark;
            mark = now;
            Response& resp = *r;
            if (auto* s = std::get_if<StatusResponse>(&resp)) {
                // Commands do not overlap, so a tagged answer with any other tag cannot belong to
                // this session.
                if (!s->tag.empty()) {
                    if (s->tag != tag) {
                        fail_connection();
                        co_return err(FailureKind::protocol, "server answered a command that was not sent (tag " + printable(s->tag, 20) + ")");
                    }
                    // The completion may carry a CAPABILITY code, as after a sign-in.
                    note_code(*s);
                    ++answered;
                    reply.done = std::move(*s);
                    co_return reply;
                }
                // Remembered so that the read failure that follows can be reported with the
                // server's words.
                if (s->condition == Condition::bye) {
                    bye = s->describe();
                    if (bye.empty()) bye = "BYE";
                }
                note_code(*s);
            } else if (auto* c = std::get_if<CapabilityData>(&resp)) {
                caps = c->names;
                caps_known = true;
            } else if (std::holds_alternative<Continuation>(resp)) {
                fail_connection();
                co_return err(FailureKind::protocol, command + ": server asked for data the command does not have");
            }
            // `keep` also sees status and capability responses, after they have updated the cache.
            // A kept response counts as progress.
            if (keep && keep(resp)) {
                expect_progress();
                // Set inside `keep`. The rest of the answer is left unread, so the connection is
                // dropped with the consumer's error.
                if (consumer_error) {
                    Error e = std::move(*consumer_error);
                    consumer_error.reset();
                    fail_connection();
                    co_return e;
                }
                // Responses handed to the consumer are neither stored nor counted.
                if (!hold) continue;
                kept_bytes += size;
                if (kept_bytes > guards.max_kept_bytes) {
                    fail_connection();
                    // The limit is shown in whole MB, rounded down.
                    co_return err(FailureKind::protocol, command + ": server answer exceeds " + std::to_string(guards.max_kept_bytes >> 20) +
                                  " MB");
                }
                reply.untagged.push_back(std::move(resp));
            } else {
                // Responses that are not kept count against both the byte limit and the count
                // limit.
                ignored_bytes += size;
                ++ignored_count;
                if (ignored_bytes > guards.max_ignored_bytes || ignored_count > guards.max_ignored_responses) {
                    fail_connection();
                    co_return err(FailureKind::protocol, command + ": server sent too much data that was not asked for");
                }
            }
        }
    }

    asio::awaitable<Result<Reply>> run(Command cmd, Keep keep = {}, bool hold = true) {
        // Reset so that the flag reflects only this call.
        connection_failed = false;
        if (!usable) {
            connection_failed = true;
            co_return err("not connected");
        }
        std::string tag = tags.next();
        auto line = cmd.line(tag);
        if (!line) co_return line.take_error();
        // The password is never recorded, only the tag and a mask.
        if (cmd.name() == "LOGIN") {
            record(tag + " LOGIN ***");
        } else {
            record(*line);
        }
        auto sent = co_await send(std::move(*line));
        if (!sent) co_return sent.take_error();
        auto reply = co_await collect(tag, cmd.name(), keep, hold);
        co_return reply;
    }

    // Runs the command and requires OK.
    asio::awaitable<Result<Reply>> run_ok(Command cmd, Keep keep = {}, bool hold = true) {
        // The name is taken before `cmd` is moved into run.
        std::string name = cmd.name();
        auto reply = co_await run(std::move(cmd), std::move(keep), hold);
        if (!reply) co_return reply;
        // A NO or BAD is returned as a typed failure. The Reply, with any kept data, is discarded.
        if (reply->done.condition != Condition::ok) co_return refusal_error(reply->done, name);
        co_return reply;
    }

    asio::awaitable<Status> ensure_capabilities() {
        // Returns at once when the list is known. Otherwise it sends CAPABILITY, whose untagged
        // answer collect stores in `caps`.
        if (caps_known) co_return ok_status();
        auto reply = co_await run_ok(Command("CAPABILITY"));
        if (!reply) co_return reply.take_error();
        co_return ok_status();
    }

    asio::awaitable<Status> connect(net::ConnectOptions options) {
        // Drops any previous connection and resets all per-connection state. connection_failed
        // stays true until the greeting is accepted, so any early return counts as a connection
        // failure.
        fail_connection();
        stream.reset();
        parser = Parser(limits);
        tags = TagSource();
        caps.clear();
        caps_known = false;
        bye.clear();
        received = 0;
        connection_failed = true;
        // Connecting, the handshake and the greeting share one limit.
        const auto started = Clock::now();
        // The smaller of the two limits wins, and a timeout of zero or less counts as none.
        // Options of 30 s with a guard of 10 s give 10 s; options of 0 also give 10 s.
        if (guards.connect.count() > 0 && (options.timeout.count() <= 0 || options.timeout > guards.connect))
            options.timeout = guards.connect;
        auto opened = co_await net::Stream::connect(std::move(options));
        if (!opened) co_return opened.take_error();
        stream = std::move(*opened);
        usable = true;
        deadline.reset();
        if (guards.connect.count() > 0) {
            // Counted from `started`, so time spent connecting and on the handshake shortens the
            // wait for the greeting.
            deadline = started + guards.connect;
            timeout_text = "connection timed out: no greeting from the server";
        }
        window_bytes = 0;
        // A fixed deadline: greeting bytes do not extend it and the rate floor does not apply.
        rolling = false;
        auto greeting = co_await read_response();
        if (!greeting) co_return greeting.take_error();
        auto* s = std::get_if<StatusResponse>(&*greeting);
        // The greeting must be an untagged status response.
        if (!s || !s->tag.empty()) {
            fail_connection();
            co_return err(FailureKind::protocol, "unexpected greeting from the server");
        }
        if (s->condition == Condition::bye) {
            fail_connection();
            co_return err(FailureKind::rejected, "server refused the connection: " + s->describe(), s->code_name());
        }
        // An untagged NO or BAD as the greeting is not a valid start.
        if (s->condition != Condition::ok && s->condition != Condition::preauth) {
            fail_connection();
            co_return err(FailureKind::protocol, "unexpected greeting from the server: " + s->describe());
        }
        // The greeting may carry a CAPABILITY code, which spares a later CAPABILITY command.
        note_code(*s);
        connection_failed = false;
        co_return ok_status();
    }

    asio::awaitable<Status> start_tls() {
        connection_failed = false;
        if (!usable) {
            connection_failed = true;
            co_return err("not connected");
        }
        // Already encrypted: nothing is sent.
        if (stream->encrypted()) co_return ok_status();
        auto known = co_await ensure_capabilities();
        if (!known) co_return known;
        if (!has_cap("STARTTLS")) {
            fail_connection();
            co_return err(FailureKind::tls, "the server does not offer STARTTLS");
        }
        auto reply = co_await run_ok(Command("STARTTLS"));
        if (!reply) co_return reply.take_error();
        // Whatever came with the answer was sent before the handshake and
        // could pose as answers after it.
        if (parser.buffered() > 0) {
            fail_connection();
            co_return err(FailureKind::protocol, "the server sent data after agreeing to STARTTLS");
        }
        // The handshake gets the connect guard as its limit.
        auto upgraded = co_await stream->start_tls(guards.connect);
        if (!upgraded) {
            fail_connection();
            co_return upgraded;
        }
        // The parser and capabilities from before the handshake are discarded. Capabilities are
        // asked again over the encrypted stream.
        parser = Parser(limits);
        received = 0;
        caps.clear();
        caps_known = false;
        co_return ok_status();
    }

    asio::awaitable<Status> login(std::string user, std::string password) {
        auto known = co_await ensure_capabilities();
        if (!known) co_return known;
        // A local refusal: nothing is sent and the connection stays usable.
        if (has_cap("LOGINDISABLED")) {
            connection_failed = false;
            co_return err(FailureKind::rejected, "server does not accept a password sign-in on this connection (LOGINDISABLED)",
                          "LOGINDISABLED");
        }
        Command cmd("LOGIN");
        cmd.string(user).string(password);
        // The server may announce different capabilities after sign-in, so the cache is dropped.
        // It is restored only when the refusal came before anything was sent, such as when the
        // command line could not be built.
        const bool had_caps = caps_known;
        const std::uint64_t sent_before = lines_sent;
        caps_known = false;
        auto reply = co_await run_ok(std::move(cmd));
        // Refused before sending: what was known still holds.
        if (!reply && lines_sent == sent_before) caps_known = had_caps;
        if (!reply) co_return reply.take_error();
        co_return ok_status();
    }

    asio::awaitable<Status> authenticate_xoauth2(std::string user, std::string token) {
        // This method sends and reads directly rather than through run and collect, because it
        // must answer continuation requests.
        if (!usable) co_return err("not connected");
        // \x01 separates the mechanism's fields, and CR, LF or NUL would break the command line.
        if (has_any(user, std::string_view("\x01\r\n\0", 4)) || has_any(token, std::string_view("\x01\r\n\0", 4)))
            co_return err(FailureKind::authentication, "user name or access token contains a control character");
        auto known = co_await ensure_capabilities();
        if (!known) co_return known;
        // The user and token fields are separated by \x01, and the whole payload ends with two
        // \x01 bytes.
        std::string initial = crypto::base64_encode("user=" + user + "\x01" "auth=Bearer " + token + "\x01\x01");
        // With SASL-IR the initial response rides on the command line; otherwise it is sent when
        // the server's first continuation arrives.
        bool inline_ir = has_cap("SASL-IR");
        caps_known = false;
        std::string tag = tags.next();
        record(tag + " AUTHENTICATE XOAUTH2 ***");
        std::string line = tag + " AUTHENTICATE XOAUTH2" + (inline_ir ? " " + initial : std::string()) + "\r\n";
        auto sent = co_await send(std::move(line));
        if (!sent) co_return sent;
        bool initial_sent = inline_ir;
        bool answered = false;
        std::string challenge;
        while (true) {
            auto r = co_await read_response();
            if (!r) co_return r.take_error();
            if (auto* c = std::get_if<Continuation>(&*r)) {
                std::string reply_line;
                // Without SASL-IR, the first continuation asks for the initial response.
                if (!initial_sent) {
                    reply_line = initial + "\r\n";
                    initial_sent = true;
                } else if (!answered) {
                    // The mechanism's error report; an empty response ends
                    // the exchange and the server answers NO.
                    auto decoded = crypto::base64_decode(c->text);
                    // A challenge that is not valid base64 is shown as raw text. Either way it is
                    // made printable and kept to 400 characters.
                    challenge = decoded ? printable(std::string_view(reinterpret_cast<const char*>(decoded->data()),
                                                                     decoded->size()),
                                                    400)
                                        : printable(c->text, 400);
                    reply_line = "\r\n";
                    answered = true;
                } else {
                    // Any further continuation is answered with "*", which cancels the exchange.
                    reply_line = "*\r\n";
                }
                auto more = co_await send(std::move(reply_line));
                if (!more) co_return more;
                continue;
            }
            if (auto* s = std::get_if<StatusResponse>(&*r)) {
                // Untagged status responses are noted and passed over, since only the tagged one
                // ends the exchange.
                if (s->tag.empty()) {
                    if (s->condition == Condition::bye) bye = s->describe();
                    note_code(*s);
                    continue;
                }
                if (s->tag != tag) {
                    fail_connection();
                    co_return err(FailureKind::protocol, "server answered a command that was not sent");
                }
                note_code(*s);
                if (s->condition == Condition::ok) co_return ok_status();
                Error refused = refusal_error(*s, "AUTHENTICATE");
                // The mechanism's decoded report is added to the refusal so that the cause of the
                // refusal is visible.
                if (!challenge.empty()) refused.message += " (server said: " + challenge + ")";
                co_return refused;
            }
            if (auto* c = std::get_if<CapabilityData>(&*r)) {
                caps = c->names;
                caps_known = true;
            }
        }
    }

    asio::awaitable<Result<std::vector<ListData>>> list() {
        Command cmd("LIST");
        // Empty reference and "*" ask for every mailbox at every level.
        cmd.string("").raw("*");
        // LSUB responses that arrive during LIST are not kept.
        auto reply = co_await run_ok(std::move(cmd), [](Response& r) {
            auto* l = std::get_if<ListData>(&r);
            return l && !l->lsub;
        });
        if (!reply) co_return reply.take_error();
        std::vector<ListData> out;
        for (auto& r : reply->untagged) {
            if (auto* l = std::get_if<ListData>(&r); l && !l->lsub) out.push_back(std::move(*l));
        }
        co_return out;
    }

    // Like list(), but it keeps only LSUB responses.
    asio::awaitable<Result<std::vector<ListData>>> lsub() {
        Command cmd("LSUB");
        cmd.string("").raw("*");
        auto reply = co_await run_ok(std::move(cmd), [](Response& r) {
            auto* l = std::get_if<ListData>(&r);
            return l && l->lsub;
        });
        if (!reply) co_return reply.take_error();
        std::vector<ListData> out;
        for (auto& r : reply->untagged) {
            if (auto* l = std::get_if<ListData>(&r); l && l->lsub) out.push_back(std::move(*l));
        }
        co_return out;
    }

    asio::awaitable<Result<SelectInfo>> select(std::string mailbox, bool condstore) {
        Command cmd("SELECT");
        cmd.string(mailbox);
        if (condstore) cmd.raw("(CONDSTORE)");
        // Cleared before sending, so a failed SELECT leaves no mailbox selected.
        selected.clear();
        auto reply = co_await run_ok(std::move(cmd), [](Response& r) {
            // Only EXISTS is kept among the counts. If several arrive, the last one wins in the
            // loop below.
            if (auto* c = std::get_if<CountData>(&r)) return c->kind == CountData::Kind::exists;
            if (std::holds_alternative<FlagsData>(r)) return true;
            if (auto* s = std::get_if<StatusResponse>(&r)) {
                auto name = s->code_name();
                return name == "UIDVALIDITY" || name == "UIDNEXT" || name == "HIGHESTMODSEQ";
            }
            return false;
        });
        if (!reply) co_return reply.take_error();
        SelectInfo info;
        for (auto& r : reply->untagged) {
            if (auto* c = std::get_if<CountData>(&r); c && c->kind == CountData::Kind::exists) {
                info.exists = c->number;
            } else if (auto* f = std::get_if<FlagsData>(&r)) {
                info.flags = std::move(f->flags);
            } else if (auto* s = std::get_if<StatusResponse>(&r)) {
                auto name = s->code_name();
                // A code argument that is missing or unreadable leaves the field absent.
                if (name == "UIDVALIDITY") info.uid_validity = to_u32(s->code_argument());
                if (name == "UIDNEXT") info.uid_next = to_u32(s->code_argument());
                if (name == "HIGHESTMODSEQ") info.highest_modseq = to_u64(s->code_argument());
            }
        }
        // READ-ONLY comes from the tagged completion's code, not from untagged data.
        info.read_only = reply->done.code_name() == "READ-ONLY";
        selected = mailbox;
        co_return info;
    }

    asio::awaitable<Result<std::vector<std::uint32_t>>> search(Command cmd) {
        // Numbers from every SEARCH response are joined in the order they arrived.
        auto reply = co_await run_ok(std::move(cmd), [](Response& r) { return std::holds_alternative<SearchData>(r); });
        if (!reply) co_return reply.take_error();
        std::vector<std::uint32_t> out;
        for (auto& r : reply->untagged) {
            if (auto* s = std::get_if<SearchData>(&r)) out.insert(out.end(), s->numbers.begin(), s->numbers.end());
        }
        co_return out;
    }

    asio::awaitable<Result<std::vector<FetchData>>> uid_fetch(std::vector<std::uint32_t> uids, std::string items) {
        // An empty UID list sends no command.
        if (uids.empty()) co_return std::vector<FetchData>{};
        Command cmd("UID FETCH");
        cmd.raw(sequence_set(uids)).raw(items);
        // One answer per asked-for UID; a later one replaces it only when it
        // brings the content the first lacked (a flag update came first).
        std::vector<std::uint32_t> wanted = uids;
        // Sorted and without duplicates, so binary_search can test whether a UID was asked for.
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        // Maps each UID to its index in `out`, which keeps the order of first answers.
        std::unordered_map<std::uint32_t, std::size_t> slot;
        std::vector<FetchData> out;
        out.reserve(wanted.size());
        auto reply = co_await run_ok(std::move(cmd), [&](Response& r) {
            auto* f = std::get_if<FetchData>(&r);
            // FETCH responses without a UID, or for UIDs not asked for, count as ignored data.
            if (!f || !f->uid || !std::binary_search(wanted.begin(), wanted.end(), *f->uid)) return false;
            auto [at, fresh] = slot.emplace(*f->uid, out.size());
            if (fresh) {
                out.push_back(std::move(*f));
                return true;
            }
            FetchData& held = out[at->second];
            // A FLAGS-only update followed by a BODY[] answer is replaced by the later one. A
            // second answer that brings nothing new counts as ignored.
            const bool brings = (f->body && !held.body) || (f->header && !held.header);
            if (!brings) return false;
            held = std::move(*f);
            return true;
        });
        if (!reply) co_return reply.take_error();
        co_return out;
    }

    asio::awaitable<Status> uid_fetch_each(std::vector<std::uint32_t> uids, std::string items, LiteralSink* sink,
                                           std::size_t stream_from, std::function<Status(FetchData&)> each) {
        if (uids.empty()) co_return ok_status();
        Command cmd("UID FETCH");
        cmd.raw(sequence_set(uids)).raw(items);
        std::vector<std::uint32_t> wanted = uids;
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        // Each asked-for UID is handed on only once.
        std::vector<bool> handed(wanted.size(), false);
        // The sink serves this command only; the parser is this connection's.
        struct Streaming {
            Parser& parser;
            ~Streaming() { parser.stream_literals(nullptr, 0); }
        } streaming{parser};
        // `stream_from` is passed to the parser unchanged.
        if (sink != nullptr) parser.stream_literals(sink, stream_from);
        // Clears any error left by an earlier command.
        consumer_error.reset();
        auto reply = co_await run_ok(
            std::move(cmd),
            [&](Response& r) {
                auto* f = std::get_if<FetchData>(&r);
                // Answers carrying neither a body nor a streamed body, such as flag updates, are
                // not handed on.
                if (!f || !f->uid || (!f->body && !f->streamed_body)) return false;
                auto at = std::lower_bound(wanted.begin(), wanted.end(), *f->uid);
                if (at == wanted.end() || *at != *f->uid) return false;
                std::vector<bool>::reference slot = handed[static_cast<std::size_t>(at - wanted.begin())];
                if (slot) return false;
                slot = true;
                // The consumer's failure is stored; collect then ends the command and drops the
                // connection.
                if (auto done = each(*f); !done) consumer_error = done.take_error();
                return true;
            },
            false);
        if (!reply) co_return reply.take_error();
        co_return ok_status();
    }

    asio::awaitable<Status> fetch_part(std::uint32_t uid, std::string section, LiteralSink& sink) {
        // Only digits and single dots are accepted, with no dot at either end. "1.2" passes, while
        // "", ".1" and "1..2" fail without touching the connection.
        bool valid = !section.empty() && section.front() != '.' && section.back() != '.';
        for (const char ch : section) valid = valid && ((ch >= '0' && ch <= '9') || ch == '.');
        if (!valid || section.find("..") != std::string::npos) co_return err("not a body part number: " + section);
        Command cmd("UID FETCH");
        // BODY.PEEK does not set \Seen on the message.
        cmd.number(uid).raw("(UID BODY.PEEK[" + section + "])");
        struct Streaming {
            Parser& parser;
            ~Streaming() { parser.stream_literals(nullptr, 0); }
        } streaming{parser};
        parser.stream_literals(&sink, 1);
        bool answered = false;
        bool empty = false;
        auto reply = co_await run_ok(
            std::move(cmd),
            [&](Response& r) {
                auto* f = std::get_if<FetchData>(&r);
                // Only the first answer for this UID and section counts. An answer without a UID
                // does not match.
                if (!f || f->uid != uid || f->part_section != section || answered) return false;
                answered = true;
                // The part already went to the sink through the parser.
                if (f->streamed_part) return true;
                // A NIL part is recorded and reported after the command completes.
                if (!f->part) {
                    empty = true;
                    return true;
                }
                // A short part arrives as a string: handed on the same way.
                sink.begin(0, f->part->size());
                sink.write(*f->part);
                sink.end();
                return true;
            },
            false);
        if (!reply) co_return reply.take_error();
        if (!answered) co_return err("the server sent no part " + section + " of the message");
        if (empty) co_return err("the server has no part " + section + " of the message");
        co_return ok_status();
    }

    asio::awaitable<Result<std::vector<FetchData>>> flags_in_range(std::uint32_t first, std::uint32_t last,
                                                                   std::uint64_t changed_since) {
        // UID 0 or a reversed range sends no command.
        if (first == 0 || last < first) co_return std::vector<FetchData>{};
        Command cmd("UID FETCH");
        cmd.raw(std::to_string(first) + ":" + std::to_string(last)).raw("(UID FLAGS)");
        // CHANGEDSINCE is added only for a nonzero mod-sequence.
        if (changed_since != 0) cmd.raw("(CHANGEDSINCE " + std::to_string(changed_since) + ")");
        std::unordered_map<std::uint32_t, std::size_t> slot;
        std::vector<FetchData> out;
        auto reply = co_await run_ok(std::move(cmd), [&](Response& r) {
            auto* f = std::get_if<FetchData>(&r);
            // Answers without FLAGS, or for UIDs outside first..last, count as ignored data.
            if (!f || !f->uid || !f->flags || *f->uid < first || *f->uid > last) return false;
            // The last answer for a UID is its current state.
            auto [at, fresh] = slot.emplace(*f->uid, out.size());
            if (fresh) {
                out.push_back(std::move(*f));
            } else {
                out[at->second] = std::move(*f);
            }
            return true;
        });
        if (!reply) co_return reply.take_error();
        co_return out;
    }

    asio::awaitable<Status> store(std::uint32_t uid, StoreAction action, std::string flags) {
        // The table is indexed by the action's integer value, so its order must follow
        // StoreAction's.
        static const char* const words[] = {"+FLAGS", "-FLAGS", "+FLAGS.SILENT", "-FLAGS.SILENT"};
        Command cmd("UID STORE");
        cmd.number(uid).raw(words[static_cast<int>(action)]).raw(flags);
        auto reply = co_await run_ok(std::move(cmd));
        if (!reply) co_return reply.take_error();
        co_return ok_status();
    }

    asio::awaitable<Status> expunge(std::uint32_t uid) {
        auto known = co_await ensure_capabilities();
        if (!known) co_return known;
        // UID EXPUNGE needs UIDPLUS. Without it nothing is sent.
        if (!has_cap("UIDPLUS")) co_return err(FailureKind::rejected, "server does not offer UID EXPUNGE (no UIDPLUS)");
        Command cmd("UID EXPUNGE");
        cmd.number(uid);
        auto reply = co_await run_ok(std::move(cmd));
        if (!reply) co_return reply.take_error();
        co_return ok_status();
    }

    asio::awaitable<Status> move(std::uint32_t uid, std::string mailbox) {
        auto known = co_await ensure_capabilities();
        if (!known) co_return known;
        // MOVE is used when offered. Otherwise the message is copied, flagged \Deleted and
        // expunged by UID.
        if (has_cap("MOVE")) {
            Command cmd("UID MOVE");
            cmd.number(uid).string(mailbox);
            auto reply = co_await run_ok(std::move(cmd));
            if (!reply) co_return reply.take_error();
            co_return ok_status();
        }
        if (!has_cap("UIDPLUS")) co_return err(FailureKind::rejected, "server offers neither MOVE nor UIDPLUS; the message was not moved");
        Command copy("UID COPY");
        copy.number(uid).string(mailbox);
        // A failure after the copy succeeds leaves the message in both mailboxes.
        auto copied = co_await run_ok(std::move(copy));
        if (!copied) co_return copied.take_error();
        auto flagged = co_await store(uid, StoreAction::add_silent, "(\\Deleted)");
        if (!flagged) co_return flagged;
        auto expunged = co_await expunge(uid);
        co_return expunged;
    }

    asio::awaitable<Status> append(std::string mailbox, std::string flags, std::string message) {
        connection_failed = false;
        if (!usable) {
            connection_failed = true;
            co_return err("not connected");
        }
        // A message holding a NUL byte is refused before anything is sent.
        if (message.find('\0') != std::string::npos) co_return err("the message holds a NUL byte and cannot be stored");
        Command cmd("APPEND");
        // The literal size counts only the message. The CRLF added later ends the command line.
        cmd.string(mailbox).raw(flags).raw("{" + std::to_string(message.size()) + "}");
        const std::string tag = tags.next();
        auto line = cmd.line(tag);
        if (!line) co_return line.take_error();
        record(*line);
        auto sent = co_await send(std::move(*line));
        if (!sent) co_return sent;
        // The server asks for the literal with a continuation, or refuses.
        while (true) {
            auto r = co_await read_response();
            if (!r) co_return r.take_error();
            if (std::holds_alternative<Continuation>(*r)) break;
            // Untagged status responses are noted and skipped. The tagged one means the server
            // answered without taking the literal.
            if (auto* st = std::get_if<StatusResponse>(&*r)) {
                note_code(*st);
                if (st->tag.empty()) {
                    if (st->condition == Condition::bye) bye = st->describe();
                    continue;
                }
                if (st->tag != tag) {
                    fail_connection();
                    co_return err(FailureKind::protocol, "server answered a command that was not sent (tag " + printable(st->tag, 20) + ")");
                }
                ++answered;
                // An OK before the literal leaves the message bytes unsent, so the conversation
                // cannot continue.
                if (st->condition == Condition::ok) {
                    fail_connection();
                    co_return err(FailureKind::protocol, "APPEND: server finished before taking the message");
                }
                co_return refusal_error(*st, "APPEND");
            }
        }
        // The CRLF after the literal ends the APPEND command line.
        message += "\r\n";
        auto body = co_await send(std::move(message));
        if (!body) co_return body;
        // With no `keep`, every untagged response counts against the ignored limits.
        auto reply = co_await collect(tag, "APPEND", {});
        if (!reply) co_return reply.take_error();
        if (reply->done.condition != Condition::ok) co_return refusal_error(reply->done, "APPEND");
        co_return ok_status();
    }

    asio::awaitable<Result<bool>> idle(milliseconds limit) {
        // Returns true when an EXISTS, EXPUNGE or FETCH arrived during the wait or before the
        // completion.
        connection_failed = false;
        if (!usable) {
            connection_failed = true;
            co_return err("not connected");
        }
        const std::string tag = tags.next();
        record(tag + " IDLE");
        auto sent = co_await send(tag + " IDLE\r\n");
        if (!sent) co_return sent.take_error();
        // The server first agrees with a continuation, or refuses.
        while (true) {
            auto r = co_await read_response();
            if (!r) co_return r.take_error();
            if (std::holds_alternative<Continuation>(*r)) break;
            // Before the continuation, untagged responses are passed over without being counted.
            if (auto* st = std::get_if<StatusResponse>(&*r); st && !st->tag.empty()) {
                if (st->tag != tag) {
                    fail_connection();
                    co_return err(FailureKind::protocol, "server answered a command that was not sent (tag " + printable(st->tag, 20) + ")");
                }
                co_return refusal_error(*st, "IDLE");
            }
        }
        // Idling: no silence limit, only the caller's.
        bool changed = false;
        // Counts every response while idling, including the one that signals a change.
        std::uint64_t chatter = 0;
        const auto until = Clock::now() + limit;
        while (!changed) {
            auto next = parser.next();
            if (!next) {
                fail_connection();
                co_return next.take_error();
            }
            if (next->has_value()) {
                Response& resp = **next;
                if (++chatter > guards.max_ignored_responses) {
                    fail_connection();
                    co_return err(FailureKind::protocol, "IDLE: server sent too much data that was not asked for");
                }
                if (auto* c = std::get_if<CountData>(&resp)) {
                    // EXISTS and EXPUNGE mean a change; RECENT alone does not.
                    changed = c->kind != CountData::Kind::recent;
                } else if (std::holds_alternative<FetchData>(resp)) {
                    changed = true;  // flags changed
                } else if (auto* st = std::get_if<StatusResponse>(&resp)) {
                    // IDLE ends only with DONE from this side, so a tagged answer now cannot come
                    // from this command.
                    if (!st->tag.empty()) {
                        fail_connection();
                        co_return err(FailureKind::protocol, "server ended IDLE unasked");
                    }
                    if (st->condition == Condition::bye) bye = st->describe().empty() ? "BYE" : st->describe();
                }
                continue;
            }
            // Checked before each read, so responses already buffered are still handled when time
            // is up.
            if (Clock::now() >= until) break;
            auto room = parser.prepare(kReadChunk);
            // The caller's limit is the only deadline. rolling is turned off, so bytes do not
            // extend it and the rate floor does not apply. The special text tells this time-up
            // apart from a real failure.
            deadline = until;
            timeout_text = kIdleOver;
            rolling = false;
            auto n = co_await read_within(room);
            if (!n) {
                // Time is up: leave the loop and send DONE.
                if (n.error() == kIdleOver) break;
                Error e = n.take_error();
                if (!bye.empty()) e = err(FailureKind::rejected, "server closed the connection: " + bye);
                fail_connection();
                co_return e;
            }
            parser.commit(*n);
            received += *n;
        }
        // DONE ends the IDLE; collect then reads up to the tagged completion.
        auto done = co_await send("DONE\r\n");
        if (!done) co_return done.take_error();
        // Changes that arrive between DONE and the completion still count. Returning false leaves
        // them as ignored data.
        auto reply = co_await collect(tag, "IDLE", [&](Response& r) {
            if (auto* c = std::get_if<CountData>(&r); c && c->kind != CountData::Kind::recent) changed = true;
            if (std::holds_alternative<FetchData>(r)) changed = true;
            return false;
        });
        if (!reply) co_return reply.take_error();
        if (reply->done.condition != Condition::ok) co_return refusal_error(reply->done, "IDLE");
        co_return changed;
    }

    asio::awaitable<Status> logout() {
        if (!usable) co_return err("not connected");
        auto reply = co_await run(Command("LOGOUT"));
        // Checked before fail_connection, which does not clear `bye`.
        bool said_bye = !bye.empty();
        // The connection is given up whatever the answer.
        fail_connection();
        if (!reply) {
            // A read failure after BYE is the server closing as expected, so the logout counts as
            // done.
            if (said_bye) co_return ok_status();
            co_return reply.take_error();
        }
        if (reply->done.condition != Condition::ok) co_return refusal_error(reply->done, "LOGOUT");
        co_return ok_status();
    }
};

namespace {

// Public entry points end here: a cancelled or failed coroutine becomes a
// value and the connection is given up.
template <class T>
asio::awaitable<Result<T>> guarded(Session::Impl& impl, asio::awaitable<Result<T>> inner) {
    // Catches what asio or other code throws inside a command. Both exception kinds drop the
    // connection, and an aborted operation is reported as a cancellation.
    try {
        auto r = co_await std::move(inner);
        co_return r;
    } catch (const std::system_error& e) {
        impl.fail_connection();
        if (e.code() == asio::error::operation_aborted) co_return err(FailureKind::cancelled, "connection cancelled");
        co_return err(std::string("connection error: ") + e.code().message());
    } catch (const std::exception& e) {
        impl.fail_connection();
        co_return err(std::string("connection error: ") + e.what());
    }
}

}  // namespace

Session::Session(Limits limits, Guards guards) : impl_(std::make_unique<Impl>(limits, guards)) {}
// Closes the stream before the Impl and its stream are destroyed.
Session::~Session() { impl_->fail_connection(); }

asio::awaitable<Status> Session::connect(net::ConnectOptions options) {
    return guarded(*impl_, impl_->connect(std::move(options)));
}
asio::awaitable<Status> Session::start_tls() { return guarded(*impl_, impl_->start_tls()); }
asio::awaitable<Status> Session::login(std::string user, std::string password) {
    return guarded(*impl_, impl_->login(std::move(user), std::move(password)));
}
asio::awaitable<Status> Session::authenticate_xoauth2(std::string user, std::string access_token) {
    return guarded(*impl_, impl_->authenticate_xoauth2(std::move(user), std::move(access_token)));
}
asio::awaitable<Result<std::vector<ListData>>> Session::list() { return guarded(*impl_, impl_->list()); }

asio::awaitable<Result<std::vector<ListData>>> Session::lsub() {
    return guarded(*impl_, impl_->lsub());
}
asio::awaitable<Result<SelectInfo>> Session::select(std::string mailbox, bool condstore) {
    return guarded(*impl_, impl_->select(std::move(mailbox), condstore));
}
asio::awaitable<Result<std::vector<std::uint32_t>>> Session::uid_search(std::string criterion) {
    Command cmd("UID SEARCH");
    // The criterion is sent exactly as given.
    cmd.raw(criterion);
    return guarded(*impl_, impl_->search(std::move(cmd)));
}
asio::awaitable<Result<std::vector<std::uint32_t>>> Session::uid_search_header(std::string field, std::string value) {
    // The field name counts as an atom only when it is non-empty and made of letters, digits and
    // hyphens. Otherwise an empty string is passed to raw in its place.
    bool atom = !field.empty();
    for (char c : field) {
        atom = atom && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
    }
    Command cmd("UID SEARCH");
    cmd.raw("HEADER").raw(atom ? field : std::string()).string(value);
    return guarded(*impl_, impl_->search(std::move(cmd)));
}
asio::awaitable<Result<std::vector<FetchData>>> Session::uid_fetch(std::vector<std::uint32_t> uids,
                                                                   std::string items) {
    return guarded(*impl_, impl_->uid_fetch(std::move(uids), std::move(items)));
}
asio::awaitable<Status> Session::uid_fetch_each(std::vector<std::uint32_t> uids, std::string items,
                                               LiteralSink* sink, std::size_t stream_from,
                                               std::function<Status(FetchData&)> each) {
    return guarded(*impl_, impl_->uid_fetch_each(std::move(uids), std::move(items), sink, stream_from, std::move(each)));
}
asio::awaitable<Status> Session::uid_fetch_part(std::uint32_t uid, std::string section, LiteralSink& sink) {
    return guarded(*impl_, impl_->fetch_part(uid, std::move(section), sink));
}
asio::awaitable<Result<std::vector<FetchData>>> Session::uid_fetch_flags(std::uint32_t first, std::uint32_t last,
                                                                         std::uint64_t changed_since) {
    return guarded(*impl_, impl_->flags_in_range(first, last, changed_since));
}
asio::awaitable<Status> Session::uid_store(std::uint32_t uid, StoreAction action, std::string flag_list) {
    return guarded(*impl_, impl_->store(uid, action, std::move(flag_list)));
}
asio::awaitable<Status> Session::uid_move(std::uint32_t uid, std::string mailbox) {
    return guarded(*impl_, impl_->move(uid, std::move(mailbox)));
}
asio::awaitable<Status> Session::uid_expunge(std::uint32_t uid) { return guarded(*impl_, impl_->expunge(uid)); }
asio::awaitable<Status> Session::append(std::string mailbox, std::string flag_list, std::string message) {
    return guarded(*impl_, impl_->append(std::move(mailbox), std::move(flag_list), std::move(message)));
}
asio::awaitable<Status> Session::logout() { return guarded(*impl_, impl_->logout()); }
asio::awaitable<Result<bool>> Session::idle(std::chrono::milliseconds limit) {
    return guarded(*impl_, impl_->idle(limit));
}
asio::awaitable<Status> Session::noop() {
    // The lambda captures nothing; the Impl comes in as a parameter, which the coroutine frame
    // keeps.
    auto inner = [](Impl& i) -> asio::awaitable<Status> {
        auto reply = co_await i.run_ok(Command("NOOP"));
        if (!reply) co_return reply.take_error();
        co_return ok_status();
    };
    return guarded(*impl_, inner(*impl_));
}

asio::awaitable<Result<std::vector<std::string>>> Session::refresh_capabilities() {
    Impl& impl = *impl_;
    auto inner = [](Impl& i) -> asio::awaitable<Result<std::vector<std::string>>> {
        // Forces a fresh CAPABILITY command even when the list is known.
        i.caps_known = false;
        auto known = co_await i.ensure_capabilities();
        if (!known) co_return known.take_error();
        co_return i.caps;
    };
    return guarded(impl, inner(impl));
}

asio::awaitable<Result<bool>> Session::offers(std::string name) {
    // The name is a by-value parameter, so the coroutine frame owns it after this function
    // returns.
    auto inner = [](Impl& i, std::string n) -> asio::awaitable<Result<bool>> {
        // Reset so that a cached answer does not report an earlier failure.
        i.connection_failed = false;
        auto known = co_await i.ensure_capabilities();
        if (!known) co_return known.take_error();
        co_return i.has_cap(n);
    };
    return guarded(*impl_, inner(*impl_, std::move(name)));
}

const std::vector<std::string>& Session::capabilities() const { return impl_->caps; }
bool Session::has_capability(std::string_view name) const { return impl_->has_cap(name); }
// All three must hold: connected, a stream present and still open.
bool Session::connected() const { return impl_->usable && impl_->stream && impl_->stream->is_open(); }
void Session::close() { impl_->fail_connection(); }
// Reflects the most recent call, since calls reset it on entry.
bool Session::last_failure_was_connection() const { return impl_->connection_failed; }
const std::string& Session::selected_mailbox() const { return impl_->selected; }
std::uint64_t Session::answered_commands() const { return impl_->answered; }
void Session::record_commands(bool on) { impl_->recording = on; }
const std::vector<std::string>& Session::recorded_commands() const { return impl_->recorded; }

}  // namespace lib::imap
