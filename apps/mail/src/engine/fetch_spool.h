// Fetching whole messages without holding them, as an Asio coroutine over a
// signed-in lib::imap::Session (engine .cc files only: it pulls in Asio).
//
// One UID FETCH of (UID FLAGS INTERNALDATE BODY.PEEK[]) for the wanted
// UIDs. Each message becomes its record as soon as its answer is complete,
// and its bytes are let go: a message under kWholeMessageLimit arrives in
// memory and is kept whole; a larger one is written, as it arrives, to an
// unnamed file in the spool folder (gone once it is read) and kept as its
// headers, text and the list of its attachments, each with its size and
// not downloaded. So a fetch holds about one message at a time, whatever
// the messages' size, besides the records it answers.
//
// The records are those of stored_from_fetch: one per answered UID whose
// bytes parse as a message, in the order of `wanted`. Errors are the
// session's (the caller words them); a spool file that cannot be written
// ends the fetch with "could not write a fetched message to disk: <why>".
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "lib/base/result.h"
#include "state/mail.h"
#include "store/local_store.h"

namespace lib::imap {
class Session;
}

namespace mail::engine {

// Messages of this size and above are written to the spool as they arrive.
inline constexpr std::size_t kWholeMessageLimit = 4u << 20;

// `spool` empty: the system's temporary folder. The folder is made when
// missing.
asio::awaitable<lib::Result<std::vector<store::StoredMessage>>> fetch_messages(
    lib::imap::Session& session, std::vector<std::uint32_t> wanted, state::FolderRole role,
    std::int64_t fallback_minute, std::filesystem::path spool);

}  // namespace mail::engine
