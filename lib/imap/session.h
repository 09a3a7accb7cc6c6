// An IMAP client connection driven by Asio coroutines: connect over TLS, sign
// in, and the commands the mail engine uses. For .cc files that run on an
// Asio executor (engine, verification); everything else uses the blocking
// lib/imap/client.h.
//
// A Session runs on one strand (or a single-threaded io_context) and handles
// one command at a time. Errors are values: a NO or BAD answer gives the
// server's text ("[AUTHENTICATIONFAILED] Authentication failed."), a broken
// connection the transport's text. After a transport or protocol error the
// connection is closed and every later command fails with "not connected".
// Cancelling a pending command (an awaitable race, a cancellation slot) also
// closes the connection.
//
// A session never waits without end and never keeps more than asked for:
// connecting, the TLS handshake and the greeting must end within
// Guards::connect; while a command waits for its answer, a stretch of
// Guards::idle without a single byte from the server ends it ("connection
// timed out: ..."), however long a steadily arriving answer takes; and
// while a command runs, fewer than Guards::min_rate bytes per second moved
// (either way) over a whole Guards::rate_window end it too ("connection
// timed out: the server sent less than 1 KB per second for 60 seconds"), so
// that a server dripping bytes or answering once a minute cannot hold a
// command for ever. Commands are written in pieces under the same rules, so
// a long APPEND that moves steadily is never cut. Untagged
// data a command did not ask for is dropped as it arrives and counted; past
// Guards::max_ignored_bytes or max_ignored_responses, or when what a command
// keeps passes Guards::max_kept_bytes, the command fails and the connection
// is closed.
#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/imap/command.h"
#include "lib/imap/parser.h"
#include "lib/imap/response.h"
#include "lib/net/tls_stream.h"

namespace lib::imap {

struct Guards {
    std::chrono::milliseconds connect{30000};
    std::chrono::milliseconds idle{60000};
    std::uint64_t min_rate = 1024;  // bytes per second; zero: no floor
    std::chrono::milliseconds rate_window{60000};
    // Well above the newest 50 messages at the largest kept literal.
    std::uint64_t max_kept_bytes = 4ull << 30;
    std::uint64_t max_ignored_bytes = 256ull << 20;
    std::uint64_t max_ignored_responses = 2000000;
};

class Session {
public:
    explicit Session(Limits limits = {}, Guards guards = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Opens the connection (normally Security::tls) and reads the greeting.
    // Transport errors carry lib::net wordings; a BYE greeting gives
    // "server refused the connection: <text>".
    asio::awaitable<Status> connect(net::ConnectOptions options);

    // STARTTLS on a connection opened with Security::plain: the server must
    // list STARTTLS ("the server does not offer STARTTLS" otherwise, kind
    // tls). After its OK nothing more may have arrived ("the server sent
    // data after agreeing to STARTTLS", kind protocol: bytes sent before
    // the handshake could pose as answers after it); then the handshake
    // runs with connect()'s checks, and capabilities are asked anew. Any
    // failure closes the connection. Nothing to do on a TLS connection.
    asio::awaitable<Status> start_tls();

    // LOGIN with both texts as quoted strings. Texts with CR, LF or NUL are
    // refused before anything is sent, and so is everything when the server
    // announces LOGINDISABLED. Callers open a connection with TLS, or plain
    // and then start_tls(), before signing in.
    asio::awaitable<Status> login(std::string user, std::string password);

    // AUTHENTICATE XOAUTH2 with the initial response
    // base64("user=" user "\x01auth=Bearer " token "\x01\x01"), inline when
    // the server offers SASL-IR. When the server answers with a challenge
    // (its JSON error, base64-encoded) an empty response is sent and the
    // final error reads "<NO text> (server said: <decoded JSON>)".
    asio::awaitable<Status> authenticate_xoauth2(std::string user, std::string access_token);

    // LIST "" *: every mailbox, in the server's order.
    asio::awaitable<Result<std::vector<ListData>>> list();
    // LSUB "" *: every subscribed mailbox, in the server's order.
    asio::awaitable<Result<std::vector<ListData>>> lsub();

    // SELECT "<mailbox>" (read-write); with `condstore`, SELECT "<mailbox>"
    // (CONDSTORE), after which the server reports HIGHESTMODSEQ (send it
    // only to a server that offers CONDSTORE).
    asio::awaitable<Result<SelectInfo>> select(std::string mailbox, bool condstore = false);

    // UID SEARCH <criterion>, the criterion sent as written ("ALL",
    // "FLAGGED"). UIDs in the server's order.
    asio::awaitable<Result<std::vector<std::uint32_t>>> uid_search(std::string criterion);

    // UID SEARCH HEADER <field> "<value>" (field an atom such as MESSAGE-ID).
    asio::awaitable<Result<std::vector<std::uint32_t>>> uid_search_header(std::string field, std::string value);

    // UID FETCH <uids joined by ","> <items>; nothing is sent for no UIDs.
    // The FETCH responses for the asked-for UIDs, at most one per UID (the
    // first, or a later one that brings a body or header the first lacked),
    // in the server's order; answers for other messages are dropped.
    asio::awaitable<Result<std::vector<FetchData>>> uid_fetch(std::vector<std::uint32_t> uids,
                                                              std::string items = std::string(kFetchItems));

    // The same UID FETCH, holding nothing: each asked-for message is handed
    // to `each` as soon as its answer with the message arrives (once per
    // UID; answers without the message are dropped), and a message of at
    // least `stream_from` bytes goes to `sink` as it arrives, never into
    // memory (FetchData::streamed_body names it; literals the sink took
    // for anything else belong to no message). An error from `each` ends
    // the command and closes the connection.
    asio::awaitable<Status> uid_fetch_each(std::vector<std::uint32_t> uids, std::string items, LiteralSink* sink,
                                           std::size_t stream_from, std::function<Status(FetchData&)> each);

    // UID FETCH <uid> (UID BODY.PEEK[<section>]) for one body part by its
    // number ("2", "1.3"): its bytes, as sent (transfer encoding and all),
    // go to `sink` as they arrive, as one literal, never into memory.
    // Fails when the section is not a part number, or the server answers
    // without that part or with NIL.
    asio::awaitable<Status> uid_fetch_part(std::uint32_t uid, std::string section, LiteralSink& sink);

    // UID FETCH <first>:<last> (UID FLAGS), with (CHANGEDSINCE <n>) when
    // `changed_since` is not 0 (the server offers CONDSTORE): the flags of
    // every message in the range (only of those changed since that
    // mod-sequence), one answer per UID (the last the server sent), in the
    // server's order. Nothing is sent for an empty range.
    asio::awaitable<Result<std::vector<FetchData>>> uid_fetch_flags(std::uint32_t first, std::uint32_t last,
                                                                    std::uint64_t changed_since = 0);

    // UID STORE <uid> +FLAGS/-FLAGS[.SILENT] <flag list>, e.g. "(\\Seen)".
    asio::awaitable<Status> uid_store(std::uint32_t uid, StoreAction action, std::string flag_list);

    // UID MOVE <uid> "<mailbox>"; without MOVE: UID COPY, UID STORE
    // +FLAGS.SILENT (\Deleted) and UID EXPUNGE of that UID (needs UIDPLUS;
    // with neither nothing is changed and the result is an error).
    asio::awaitable<Status> uid_move(std::uint32_t uid, std::string mailbox);

    // UID EXPUNGE <uid>: removes only that message (needs UIDPLUS).
    // Callers that mark \Deleted first ask offers("UIDPLUS").
    asio::awaitable<Status> uid_expunge(std::uint32_t uid);

    // APPEND "<mailbox>" <flag list> {<size>} and, once the server asks for
    // it, the message as a literal. The message must not hold NUL. A refusal
    // (before or after the literal) gives the server's text, such as
    // "[TRYCREATE] Mailbox doesn't exist: Sent".
    asio::awaitable<Status> append(std::string mailbox, std::string flag_list, std::string message);

    // NOOP: whether the connection still works; what the server reports
    // meanwhile is dropped.
    asio::awaitable<Status> noop();

    // IDLE on the selected mailbox until the server reports a message
    // added or removed (EXISTS, EXPUNGE) or its flags changed (FETCH), or
    // `limit` passes, then DONE. True when a change was reported. The server may stay silent throughout;
    // after DONE the usual silence limit holds again.
    asio::awaitable<Result<bool>> idle(std::chrono::milliseconds limit);

    // LOGOUT, then closes the connection.
    asio::awaitable<Status> logout();

    // Asks the server (CAPABILITY) and remembers the answer.
    asio::awaitable<Result<std::vector<std::string>>> refresh_capabilities();

    // Whether the server offers the capability, asking it (CAPABILITY) when
    // the last sign-in did not announce them.
    asio::awaitable<Result<bool>> offers(std::string name);

    // Capabilities as last announced (greeting, sign-in or CAPABILITY).
    const std::vector<std::string>& capabilities() const;
    bool has_capability(std::string_view name) const;

    bool connected() const;
    void close();

    // The mailbox the last successful SELECT opened; empty when none is
    // (no SELECT yet, a refused one, or the connection is gone).
    const std::string& selected_mailbox() const;
    // Commands the server has answered (OK, NO or BAD) on this connection.
    std::uint64_t answered_commands() const;

    // Whether the last failure was the connection's (transport, time limit,
    // protocol, cancel) rather than a NO or BAD answer: after it the
    // session is closed and must be connected again.
    bool last_failure_was_connection() const;

    // The wire, for tests and debugging: each sent line with LOGIN and
    // AUTHENTICATE arguments replaced by "***". Off unless enabled.
    void record_commands(bool on);
    const std::vector<std::string>& recorded_commands() const;

    struct Impl;  // opaque

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace lib::imap
