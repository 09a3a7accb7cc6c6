/*
 * The coroutines here carry out the requests over one Session. open_session connects, upgrades
 * with STARTTLS when TLS is off, and signs in; list_mailboxes and fetch_folder only read.
 * flag_message, locate_message, move_message and purge_message each act on one message: they first
 * ask stored_uid for a UID the store holds (mailbox selected, UIDVALIDITY checked), else
 * select_and_locate finds one by Message-ID. After a server change succeeds, keep_change writes it
 * to the store under the shared lock. Failures pass through failure, reported or described, which
 * reword connection errors in the user's words.
 */
#include "engine/imap_jobs.h"

#include <algorithm>
#include <asio.hpp>

#include "engine/fetch_spool.h"
#include "engine/imap_rules.h"
#include "lib/base/log.h"
#include "lib/imap/session.h"
#include "lib/net/net.h"
#include "validate/connection_error.h"

namespace mail::engine {
namespace {

using lib::imap::Session;
using lib::imap::StoreAction;

// Strips leading and trailing ASCII whitespace; an all-blank string gives an empty one, which
// open_session treats as no host.
std::string trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return std::string(s.substr(first, last - first + 1));
}

// A failed command's error as the request reports it: a broken connection
// in the user's words; the kind and code stay as the session set them.
lib::Error failure(const Session& session, lib::Error error) {
    // Only a failure the session marks as a connection failure is reworded; a NO or BAD answer
    // keeps the server's own text.
    if (session.last_failure_was_connection()) error.message = validate::describe_connection_error(error.message);
    return error;
}

// A success passes through unchanged; only a failing status goes through failure.
lib::Status reported(const Session& session, lib::Status status) {
    if (status) return status;
    return failure(session, status.take_error());
}

// A connection or sign-in failure in the user's words, of the same kind.
lib::Error described(lib::Error error) {
    // Unlike failure, this rewords every error without asking the session, since it is used only
    // for connecting, TLS and sign-in in open_session.
    error.message = validate::describe_connection_error(error.message);
    return error;
}

// SELECT the mailbox unless the kept connection has it open already (a
// command in the selected mailbox sees its current state).
asio::awaitable<lib::Status> open_mailbox(Session& session, std::string_view mailbox) {
    // An empty name is never taken as already open, so it always goes to SELECT.
    if (!mailbox.empty() && session.selected_mailbox() == mailbox) co_return lib::ok_status();
    auto selected = co_await session.select(std::string(mailbox));
    if (!selected) co_return failure(session, selected.take_error());
    co_return lib::ok_status();
}

// SELECT the record's mailbox (Starred is searched in INBOX) and find the
// highest UID whose Message-ID header is the record's.
asio::awaitable<lib::Result<std::uint32_t>> select_and_locate(Session& session, const state::MailMessage& message) {
    const std::string mailbox = message.place().server_name();
    auto selected = co_await open_mailbox(session, mailbox);
    if (!selected) co_return selected.take_error();
    auto id = search_message_id(message);
    // No command is sent for a record without a usable Message-ID (none, empty, or only quotes and
    // blanks).
    if (!id) co_return lib::err("message has no Message-ID to locate it on the server");
    auto uids = co_await session.uid_search_header("MESSAGE-ID", *id);
    if (!uids) co_return failure(session, uids.take_error());
    if (uids->empty()) co_return lib::err("message not found on the server");
    // BODY.PEEK reads the header without setting \Seen; the header is fetched because the search
    // only gives candidates, and header_names_message confirms an exact match.
    auto heads = co_await session.uid_fetch(*uids, "(UID BODY.PEEK[HEADER.FIELDS (MESSAGE-ID)])");
    if (!heads) co_return failure(session, heads.take_error());
    // UID 0 is not a valid IMAP UID, so it marks that nothing matched; of several matches the
    // highest wins, e.g. UIDs 12 and 40 both matching gives 40.
    std::uint32_t best = 0;
    for (const auto& head : *heads) {
        if (!head.uid || !head.header) continue;
        if (header_names_message(*head.header, message)) best = std::max(best, *head.uid);
    }
    if (best == 0) co_return lib::err("message not found on the server");
    co_return best;
}

// The stored UID and flags of the record, with its mailbox selected, when
// the store knows a UID that is still valid; none otherwise (located by
// Message-ID then).
asio::awaitable<lib::Result<std::optional<store::FlagChange>>> stored_uid(Session& session,
                                                                          const state::MailMessage& message,
                                                                          const KeptMail* kept) {
    using Found = std::optional<store::FlagChange>;
    // Without a store the caller falls back to locating by Message-ID.
    if (kept == nullptr) co_return Found();
    const std::string mailbox = message.place().server_name();
    Found found;
    std::optional<store::MailboxState> stored_state;
    {
        // The lock covers only the two store reads and is released at the end of this block,
        // before any network wait.
        std::lock_guard hold(kept->access.lock);
        auto f = kept->access.store.find(kept->account, mailbox, message.id);
        auto m = kept->access.store.mailbox(kept->account, mailbox);
        // A store error is not reported: the message is then located by Message-ID instead.
        if (!f || !m) co_return Found();
        found = *f;
        stored_state = *m;
    }
    // The message is not kept, or its mailbox was never stored.
    if (!found || !stored_state) co_return Found();
    // With the mailbox already open, the stored UID is used without a new SELECT.
    if (session.selected_mailbox() == mailbox) co_return found;
    auto selected = co_await session.select(mailbox);
    if (!selected) co_return failure(session, selected.take_error());
    // Under a different UIDVALIDITY the stored UID may name another message, so none is returned;
    // the mailbox stays selected for the Message-ID search that follows.
    if (selected->uid_validity != stored_state->uidvalidity) co_return Found();
    co_return found;
}

// Writes a change of stored messages to the store (the mailbox's server
// state as stored); a failure is logged, the server has the change.
void keep_change(const KeptMail* kept, const state::MailMessage& message, std::vector<store::FlagChange> flags,
                 std::vector<std::uint32_t> removed) {
    // Without a store there is nothing to update.
    if (kept == nullptr) return;
    const std::string mailbox = message.place().server_name();
    std::lock_guard hold(kept->access.lock);
    auto state = kept->access.store.mailbox(kept->account, mailbox);
    // A mailbox the store has no state for is left alone.
    if (!state || !*state) return;
    // The stored server state is written back as it is, so only the flag changes and removals
    // differ; the list of new messages is empty.
    store::MailboxUpdate update{kept->account, mailbox, **state, {}, std::move(flags), std::move(removed)};
    // The server already holds the change, so a store failure is only logged and the request still
    // succeeds.
    if (auto written = kept->access.store.apply(update); !written)
        lib::log::warn("could not keep a change on this computer", {{"error", written.error()}});
}

}  // namespace

asio::awaitable<lib::Status> open_session(Session& session, const state::StoredConfig& config,
                                          const Credentials& credentials) {
    // The host is trimmed and its name checked before any connection is attempted.
    const std::string host = trim(config.imap_host);
    if (host.empty()) co_return lib::err("no IMAP host");
    if (auto name = lib::net::check_server_name(host); !name)
        co_return lib::err("invalid IMAP host name: " + name.error());
    lib::net::ConnectOptions options;
    options.host = host;
    // The configured port wins; with 0 the default IMAP port is used for TLS and 143 for plain,
    // e.g. port 0 with TLS off gives 143.
    options.port = config.imap_port != 0 ? config.imap_port : config.imap_tls ? state::kDefaultImapPort : std::uint16_t{143};
    // With TLS switched off the connection starts plain and must be
    // upgraded with STARTTLS before anything else.
    options.security = config.imap_tls ? lib::net::Security::tls : lib::net::Security::plain;
    auto connected = co_await session.connect(options);
    if (!connected) co_return described(connected.take_error());
    // STARTTLS runs before sign-in, so the login or token is only sent once TLS is up; a failure
    // ends the request before any credential is written.
    if (!config.imap_tls) {
        auto upgraded = co_await session.start_tls();
        if (!upgraded) co_return described(upgraded.take_error());
    }
    lib::Status signed_in;
    // A password signs in with LOGIN; any other kind sends the secret as an XOAUTH2 token.
    if (credentials.kind == Credentials::Kind::Password) {
        signed_in = co_await session.login(credentials.login, credentials.secret);
    } else {
        signed_in = co_await session.authenticate_xoauth2(credentials.login, credentials.secret);
    }
    if (!signed_in) co_return described(signed_in.take_error());
    co_return lib::ok_status();
}

asio::awaitable<lib::Result<FoldersListed>> list_mailboxes(Session& session) {
    // Both LIST and LSUB must succeed; LSUB supplies the subscriptions that server_folders marks.
    auto listed = co_await session.list();
    if (!listed) co_return failure(session, listed.take_error());
    auto subscribed = co_await session.lsub();
    if (!subscribed) co_return failure(session, subscribed.take_error());
    FoldersListed out;
    out.names.reserve(listed->size());
    // The names keep every listed entry in the server's order, including ones server_folders drops
    // (unselectable, duplicate).
    for (const auto& entry : *listed) out.names.push_back(entry.name);
    out.folders = server_folders(*listed, *subscribed);
    co_return out;
}

asio::awaitable<lib::Result<std::vector<state::MailMessage>>> fetch_folder(Session& session,
                                                                           state::FolderRef folder,
                                                                           std::int64_t fallback_minute,
                                                                           std::filesystem::path spool) {
    const std::string mailbox = folder.server_name();
    // The NOOP is only needed when open_mailbox will skip the SELECT; a fresh SELECT already gives
    // the current state.
    if (!mailbox.empty() && session.selected_mailbox() == mailbox) {
        // Open since an earlier request: a NOOP lets the server take in what
        // was delivered since, so the search below sees it.
        auto alive = co_await session.noop();
        if (!alive) co_return failure(session, alive.take_error());
    }
    auto selected = co_await open_mailbox(session, mailbox);
    if (!selected) co_return selected.take_error();
    // Named first: GCC 12 destroys a temporary within co_await twice.
    const std::string criterion =
        folder.is_mailbox() ? std::string("ALL") : std::string(state::folder_role_search_criterion(folder.role));
    // A plain mailbox is searched with ALL; a role folder uses its role's search criterion in the
    // selected mailbox.
    auto found = co_await session.uid_search(criterion);
    if (!found) co_return failure(session, found.take_error());
    // UIDs are deduplicated and the highest taken up to the default limit, newest first.
    const std::vector<std::uint32_t> uids = newest_uids(std::move(*found));
    auto fetched = co_await fetch_messages(session, uids, folder.role, fallback_minute, spool);
    if (!fetched) co_return failure(session, fetched.take_error());
    std::vector<state::MailMessage> records;
    records.reserve(fetched->size());
    for (store::StoredMessage& m : *fetched) {
        // The fetched records only know the role, so the folder's mailbox is set on each here.
        m.record.mailbox = folder.mailbox;
        records.push_back(std::move(m.record));
    }
    co_return records;
}

// With a stored UID, only the flags that differ from the stored ones are sent; when located by
// Message-ID the server's current flags are unknown, so both are sent.
asio::awaitable<lib::Status> flag_message(Session& session, state::MailMessage message, const KeptMail* kept) {
    auto known = co_await stored_uid(session, message, kept);
    if (!known) co_return known.take_error();
    if (*known) {
        const store::FlagChange was = **known;
        if (message.read != was.read) {
            auto seen = co_await session.uid_store(was.uid, message.read ? StoreAction::add : StoreAction::remove,
                                                   "(\\Seen)");
            // If \Flagged then fails, the \Seen change already made on the server stays and the
            // store is not updated.
            if (!seen) co_return reported(session, std::move(seen));
        }
        if (message.starred != was.starred) {
            auto flagged = co_await session.uid_store(
                was.uid, message.starred ? StoreAction::add : StoreAction::remove, "(\\Flagged)");
            if (!flagged) co_return reported(session, std::move(flagged));
        }
        // The store takes the record's flags even when neither differed and no command was sent.
        keep_change(kept, message, {{was.uid, message.read, message.starred}}, {});
        co_return lib::ok_status();
    }
    auto uid = co_await select_and_locate(session, message);
    if (!uid) co_return uid.take_error();
    auto seen = co_await session.uid_store(*uid, message.read ? StoreAction::add : StoreAction::remove, "(\\Seen)");
    if (!seen) co_return reported(session, std::move(seen));
    auto flagged =
        co_await session.uid_store(*uid, message.starred ? StoreAction::add : StoreAction::remove, "(\\Flagged)");
    // The located path leaves the store unchanged.
    co_return reported(session, std::move(flagged));
}

asio::awaitable<lib::Result<std::uint32_t>> locate_message(Session& session, const state::MailMessage& message,
                                                           const KeptMail* kept) {
    auto known = co_await stored_uid(session, message, kept);
    if (!known) co_return known.take_error();
    if (*known) co_return (*known)->uid;
    co_return co_await select_and_locate(session, message);
}

asio::awaitable<lib::Status> move_message(Session& session, state::MailMessage message,
                                          state::FolderRef destination, const KeptMail* kept) {
    auto known = co_await stored_uid(session, message, kept);
    if (!known) co_return known.take_error();
    std::uint32_t uid = 0;
    if (*known) {
        uid = (*known)->uid;
    } else {
        auto located = co_await select_and_locate(session, message);
        if (!located) co_return located.take_error();
        uid = *located;
    }
    const std::string target = destination.server_name();
    // The message keeps its stored UID only in the source mailbox, so after a successful move the
    // store records it as removed there; the destination copy is not added.
    auto moved = co_await session.uid_move(uid, target);
    if (moved) keep_change(kept, message, {}, {uid});
    co_return reported(session, std::move(moved));
}

asio::awaitable<lib::Status> purge_message(Session& session, state::MailMessage message, const KeptMail* kept) {
    // Only UID EXPUNGE removes this message alone: without it nothing is
    // marked, so no later expunge by any client can take the message.
    auto uidplus = co_await session.offers("UIDPLUS");
    if (!uidplus) co_return failure(session, uidplus.take_error());
    // The request fails as rejected before anything is selected or marked.
    if (!*uidplus) co_return lib::err(lib::FailureKind::rejected, "server cannot safely expunge this message: it does not offer UID EXPUNGE (no UIDPLUS)");
    auto known = co_await stored_uid(session, message, kept);
    if (!known) co_return known.take_error();
    std::uint32_t uid = 0;
    if (*known) {
        uid = (*known)->uid;
    } else {
        auto located = co_await select_and_locate(session, message);
        if (!located) co_return located.take_error();
        uid = *located;
    }
    // The silent form asks the server not to answer with the message's new flags.
    auto marked = co_await session.uid_store(uid, StoreAction::add_silent, "(\\Deleted)");
    if (!marked) {
        lib::Error e = failure(session, marked.take_error());
        // The prefix tells the user nothing was expunged, whatever the cause of the failure.
        e.message = "server cannot safely expunge this message: " + e.message;
        co_return e;
    }
    // Only this UID is expunged, so other messages marked \Deleted by any client stay; the store
    // drops it only on success.
    auto expunged = co_await session.uid_expunge(uid);
    if (expunged) keep_change(kept, message, {}, {uid});
    co_return reported(session, std::move(expunged));
}

}  // namespace mail::engine
