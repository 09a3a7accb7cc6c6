// The copy of a delivered message kept in the account's Sent mailbox on
// the server: the exact submitted bytes, appended with \Seen to the mailbox
// the server marks \Sent (SPECIAL-USE), else to the Sent role's mailbox by
// name. Google and Microsoft file what their SMTP servers accept in Sent
// themselves: their accounts (every OAuth account, and any account whose
// IMAP server is theirs) get no copy from the client, which would be a
// second one. For engine .cc files only (it pulls in Asio).
#pragma once

#include <asio/awaitable.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "state/account.h"

namespace lib::imap {
class Session;
struct ListData;
}  // namespace lib::imap

namespace mail::engine {

// Whether the account's provider keeps sent mail in Sent by itself.
bool provider_files_sent_mail(const state::StoredConfig& config);

// The mailbox listed with the \Sent attribute (the first one), else the
// Sent role's mailbox name.
std::string sent_mailbox(const std::vector<lib::imap::ListData>& listed);

// The Message-ID of a message's header block, without angle brackets;
// nothing when it has none.
std::optional<std::string> message_id_of(std::string_view message);

// LIST, then APPEND of the bytes with (\Seen) to the Sent mailbox. Errors
// are the server's refusal or the connection's failure in the user's words.
asio::awaitable<lib::Status> append_sent_copy(lib::imap::Session& session, std::string message);

}  // namespace mail::engine
