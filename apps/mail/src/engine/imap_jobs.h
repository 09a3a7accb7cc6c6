// The IMAP work of the requests as Asio coroutines over a signed-in
// lib::imap::Session, run on the strand that owns the session. For engine
// .cc files only (it pulls in Asio).
//
// Errors: opening (connecting, TLS, greeting, sign-in) and any later failure
// of the connection itself (dropped, timed out, flooded) read as the
// connection-error classifier words them; a NO or BAD answer reads as the
// server's text. Mutations go by the UID the message store keeps for the
// record (`kept`), when it knows one still valid (the mailbox's UIDVALIDITY
// unchanged): a flag change sends one UID STORE per flag that differs from
// the stored one, and the store takes in the outcome. Otherwise they change
// only the message whose Message-ID header equals the record's: the
// server's substring search gives candidates, their headers are checked,
// the highest matching UID is taken.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/credentials.h"
#include "engine/folder_sync.h"
#include "engine/protocol.h"
#include "lib/base/result.h"
#include "state/mail.h"
#include "validate/account_config.h"

namespace lib::imap {
class Session;
}

namespace mail::engine {

// Command lines sent, for callers that ask for them.
using CommandLog = std::vector<std::string>;

// Connects over TLS to the configured host (port 993 when 0), reads the
// greeting and signs in. With TLS switched off in the settings the
// connection starts plain (port 143 when 0) and is upgraded with STARTTLS
// before anything else; a server that does not offer it fails, and no
// credential is ever written before TLS is up.
asio::awaitable<lib::Status> open_session(lib::imap::Session& session, const state::StoredConfig& config,
                                          const Credentials& credentials);

// LIST "" * and LSUB "" *: every mailbox name in the server's order, and
// the mailboxes with their roles and subscriptions (server_folders).
asio::awaitable<lib::Result<FoldersListed>> list_mailboxes(lib::imap::Session& session);

// SELECT, UID SEARCH, UID FETCH of the newest 50 whole messages (large
// ones through the spool folder, engine/fetch_spool.h).
asio::awaitable<lib::Result<std::vector<state::MailMessage>>> fetch_folder(lib::imap::Session& session,
                                                                           state::FolderRef folder,
                                                                           std::int64_t fallback_minute,
                                                                           std::filesystem::path spool = {});

// The message store and the account whose records it is asked about.
struct KeptMail {
    StoreAccess access;
    std::string account;
};

// Selects the record's mailbox and gives the UID of its server copy (the
// stored one, else found by Message-ID as above).
asio::awaitable<lib::Result<std::uint32_t>> locate_message(lib::imap::Session& session,
                                                           const state::MailMessage& message,
                                                           const KeptMail* kept = nullptr);

// The record's flags written to its server copy (both, when it is located
// by its Message-ID).
asio::awaitable<lib::Status> flag_message(lib::imap::Session& session, state::MailMessage message,
                                          const KeptMail* kept = nullptr);
// UID MOVE (or COPY, \Deleted, UID EXPUNGE) to the destination's mailbox.
asio::awaitable<lib::Status> move_message(lib::imap::Session& session, state::MailMessage message,
                                          state::FolderRef destination, const KeptMail* kept = nullptr);
// \Deleted and UID EXPUNGE of that UID only; without UIDPLUS nothing is
// changed.
asio::awaitable<lib::Status> purge_message(lib::imap::Session& session, state::MailMessage message,
                                           const KeptMail* kept = nullptr);

}  // namespace mail::engine
