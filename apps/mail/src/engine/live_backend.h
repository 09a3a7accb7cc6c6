// The live backend: IMAP over TLS on an asynchronous runtime with two worker
// threads; OAuth sign-in and token refresh over HTTPS. Each account keeps one
// signed-in IMAP connection that its Fetch, Flag, Move and Purge requests
// reuse (checked with NOOP, opened again when the server has dropped it);
// a Connect request checks the account on a connection of its own. After
// an Inbox fetch, where the server offers IDLE, a second connection idles
// on INBOX and every message added, removed or flagged there is answered
// with a Fetched of the Inbox through the push sink (Backend::set_push_sink).
//
// With a message store (LiveOptions::store_file), a fetch of a folder syncs
// the stored copy of its mailbox (engine/folder_sync.h) and answers its
// newest stored records; a fetch of Starred syncs the Inbox and answers
// every kept starred record of any folder (stored_starred); a stored-only
// fetch answers the same without the server. Without one every fetch gets
// the newest 50 whole (Starred: the Inbox's flagged messages).
//
// Every request ends: connecting, TLS and the greeting within
// `imap_connect_limit`, then no command may go `imap_silence_limit` without
// progress nor a whole `imap_rate_window` under `imap_rate_floor`; closing the engine (Backend::stop) cancels the request in hand. Also the engine's normal start, which falls back to the
// offline backend when the live one cannot be built.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "engine/credentials.h"
#include "engine/engine.h"
#include "engine/offline_backend.h"
#include "lib/base/result.h"
#include "oauth/sign_in.h"

namespace mail::engine {

struct LiveOptions {
    CredentialSource credentials = CredentialSource::standard();
    // How sign-in shows the provider's page; without one sign-in fails with
    // "could not open sign-in browser: ...".
    oauth::BrowserOpener open_browser;
    std::chrono::milliseconds sign_in_limit = oauth::kSignInLimit;
    // Called with the IMAP command lines of each request (sign-in arguments
    // hidden) once it ends; for tests and diagnostics.
    std::function<void(const std::vector<std::string>&)> on_commands;
    // Connecting, the TLS handshake and the greeting must end within the
    // first; a command fails after the second without a byte from the
    // server. Tests shorten them.
    std::chrono::milliseconds imap_connect_limit{30000};
    std::chrono::milliseconds imap_silence_limit{60000};
    // A request also fails when under `imap_rate_floor` bytes per second
    // move over a whole `imap_rate_window` (lib/imap/session.h).
    std::uint64_t imap_rate_floor = 1024;
    std::chrono::milliseconds imap_rate_window{60000};
    // Where fetched mail is kept, with the blob store for its bodies; opened
    // on the first fetch (a store that cannot be opened is logged, and the
    // fetches go on without one).
    std::optional<std::filesystem::path> store_file;
    std::optional<std::filesystem::path> store_blobs;
};

lib::Result<std::unique_ptr<Backend>> make_live_backend(LiveOptions options);

// The normal start: the live backend, or, when it cannot be built, the
// offline backend (logged as "live engine unavailable, using offline
// backend"). The error is only the worker thread failing to start.
lib::Result<std::unique_ptr<Engine>> start_engine(LiveOptions options, MessageBuilder build_message,
                                                  std::function<void()> wake);

}  // namespace mail::engine
