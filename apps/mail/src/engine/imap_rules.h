// The parts of IMAP syncing that need no connection: which UIDs a fetch asks
// for, how the server's FETCH answers become message records, and which
// failures end the Inbox watch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/failure_kind.h"
#include "state/mail.h"
#include "state/raw_message.h"
#include "store/local_store.h"

namespace lib::imap {
struct FetchData;
struct ListData;
}

namespace mail::engine {

// Messages fetched per request.
inline constexpr std::size_t kFetchLimit = 50;

// The size of the next older page of a folder after `pages_before` older
// pages: 50, doubling with each page the user scrolls to, at most 500, so
// that completing a large folder takes few round trips while the first
// pages come as quickly as the newest.
std::size_t older_page_size(std::size_t pages_before);

// The `limit` highest UIDs, highest first (repeats counted once).
std::vector<std::uint32_t> newest_uids(std::vector<std::uint32_t> uids, std::size_t limit = kFetchLimit);

// One record per answered UID that carries a body that parses as a message,
// in the order of `requested` (highest UID first); answers without a body
// (flag updates) and bodies that do not parse are left out. Read is \Seen,
// starred \Flagged; the date is INTERNALDATE, else the Date header, else
// `fallback_minute`; the folder is `role`.
std::vector<state::MailMessage> records_from_fetch(const std::vector<lib::imap::FetchData>& answers,
                                                   const std::vector<std::uint32_t>& requested,
                                                   state::FolderRole role, std::int64_t fallback_minute);

// What a FETCH answer tells of its message beside its bytes: read is \Seen,
// starred \Flagged, INTERNALDATE, the folder `role` and the fallback date.
state::FetchedFacts facts_of(const lib::imap::FetchData& answer, state::FolderRole role,
                             std::int64_t fallback_minute);

// The same records, each with the UID it was fetched under.
std::vector<store::StoredMessage> stored_from_fetch(const std::vector<lib::imap::FetchData>& answers,
                                                    const std::vector<std::uint32_t>& requested,
                                                    state::FolderRole role, std::int64_t fallback_minute);

// The Message-ID text a message is searched by: the stored value with every
// double quote removed; nothing when the message has none, or when nothing
// but blanks is left (such a search would match every message).
std::optional<std::string> search_message_id(const state::MailMessage& message);

// Whether a header block fetched for a search candidate (its Message-ID
// field) names exactly the record's Message-ID. Both sides are read the way
// fetched messages are (folded lines joined, angle brackets and blanks
// around dropped), and double quotes are left out as in the search, so a Message-ID that merely contains the wanted text, as
// IMAP's substring search would accept, is not a match.
bool header_names_message(std::string_view header_block, const state::MailMessage& message);

// The mailboxes of a LIST answer that can be opened (not \Noselect or
// \NonExistent), in its order, each marked subscribed when the LSUB answer
// names it (the Inbox always is), with its role: INBOX (any letter case) is
// the Inbox; then each role goes to the first mailbox carrying its
// SPECIAL-USE attribute (\Sent, \Drafts, \Archive, \Trash, \Junk); a role
// still without a mailbox goes to the first one whose last name part is one
// of its usual names, in any letter case (Sent: "Sent", "Sent Items", "Sent
// Messages", "Sent Mail"; Drafts: "Drafts", "Draft"; Archive: "Archive",
// "Archives"; Trash: "Trash", "Deleted Items", "Deleted Messages", "Bin";
// Junk: "Junk", "Spam", "Junk E-mail", "Junk Email"). No mailbox has two
// roles, no role two mailboxes; Starred is no mailbox's.
std::vector<state::ServerFolder> server_folders(const std::vector<lib::imap::ListData>& listed,
                                                const std::vector<lib::imap::ListData>& subscribed);

// Whether a failure to open the Inbox watch's connection ends the watch:
// only a refused sign-in (the same credentials would be refused again; a
// later request with new ones starts it anew). Every other failure, a
// server's temporary refusal included, is retried after a pause.
bool watch_gives_up(lib::FailureKind kind);

// The current minute since the Unix epoch (0 before the epoch).
std::int64_t current_minute();

}  // namespace mail::engine
