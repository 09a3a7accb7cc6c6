// Bringing the stored copy of one server mailbox up to date, as an Asio
// coroutine over a signed-in session (engine .cc files only: it pulls in
// Asio). What it does on the wire:
//
//   - SELECT (with CONDSTORE where offered), always, for the mailbox's current UIDVALIDITY, UIDNEXT and
//     HIGHESTMODSEQ;
//   - nothing more when they equal the stored ones and the server keeps
//     mod-sequences (nothing was added, changed or removed);
//   - a mailbox never stored, or stored under another UIDVALIDITY (its
//     stored messages dropped): UID SEARCH ALL and the 50 newest fetched whole;
//   - otherwise the messages above the stored UIDNEXT (the 50 newest of
//     them fetched whole), removals found by a UID SEARCH of the stored
//     range, and flag changes of the stored range (only those changed since
//     the stored HIGHESTMODSEQ where the server keeps mod-sequences).
//
// The outcome is written to the store in one transaction, after every
// command has been answered: a sync cut short leaves the store as it was.
// The store is used under `lock` (other requests and the Inbox watch share
// it).
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "state/mail.h"
#include "store/local_store.h"

namespace lib::imap {
class Session;
}

namespace mail::engine {

struct StoreAccess {
    store::LocalStore& store;
    std::mutex& lock;
    // Where large messages are written as they arrive (engine/fetch_spool.h);
    // empty: the system's temporary folder.
    std::filesystem::path spool = {};
};

// Syncs the role's mailbox (not Starred, which is a search of INBOX) and
// answers the newest 50 stored records after the sync, followed by the
// stored records below them whose flags the sync changed (at most 1,000).
// `removed`, when given, receives the ids of the kept messages the server
// no longer has (none kept under another UID of the mailbox).
asio::awaitable<lib::Result<std::vector<state::MailMessage>>> sync_folder(
    lib::imap::Session& session, StoreAccess access, const std::string& account, state::FolderRole role,
    std::int64_t fallback_minute, std::vector<state::MessageId>* removed = nullptr);

// The next older page of the role's mailbox: the `limit` highest UIDs below
// the lowest kept one, fetched whole and kept (SELECT when the mailbox is not
// open, UID SEARCH of the range below, UID FETCH). `complete` once nothing
// older is left on the server. A mailbox never synced, or whose
// UIDVALIDITY changed, is synced first (its newest page).
struct OlderPage {
    std::vector<state::MailMessage> messages;
    bool complete = false;
};
asio::awaitable<lib::Result<OlderPage>> older_page(lib::imap::Session& session, StoreAccess access,
                                                   const std::string& account, state::FolderRole role,
                                                   std::int64_t fallback_minute, std::size_t limit);

// The server's matches for `text` in the role's mailbox, kept and
// answered: the mailbox is synced first (so that what is kept is current),
// then UID SEARCH CHARSET UTF-8 with one TEXT "<term>" per term of the
// query (lib/base/search_terms.h; line breaks sent as spaces);
// of the 50 highest matching UIDs, those not kept are fetched whole and
// kept. The records of those 50, newest UID first.
asio::awaitable<lib::Result<std::vector<state::MailMessage>>> search_server(lib::imap::Session& session,
                                                                            StoreAccess access,
                                                                            const std::string& account,
                                                                            state::FolderRole role,
                                                                            const std::string& text,
                                                                            std::int64_t fallback_minute);

// At most this many stored records answer a search of the kept mail.
inline constexpr std::size_t kStoredSearchLimit = 200;
// The kept records of the account, in every mailbox, whose subject, sender
// or text holds `text`, without the server.
lib::Result<std::vector<state::MailMessage>> search_stored(StoreAccess access, const std::string& account,
                                                           const std::string& text);

// The starred records kept for the account, of every role's mailbox, newest
// date first (at most kStarredLimit), each with the folder it is kept in:
// what the Starred folder lists. Without the server.
inline constexpr std::size_t kStarredLimit = 500;
lib::Result<std::vector<state::MailMessage>> stored_starred(StoreAccess access, const std::string& account);

// The newest 50 stored records of the role's mailbox, without the server.
lib::Result<std::vector<state::MailMessage>> stored_folder(StoreAccess access, const std::string& account,
                                                           state::FolderRole role);

}  // namespace mail::engine
