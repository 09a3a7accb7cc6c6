// The application's link to the mail engine: sending requests with what to
// do with their answers (a continuation, kept under the request's id until
// its Completed) and the engine-busy flag, and applying the engine's events
// to the mail state and the mailbox document (status line and its tone,
// sync-state reports of the account each event is about), plus the initial
// sync, the automatic refresh and the offline state: when a fetch or
// connect fails because the server cannot be reached (refused, unreachable,
// timed out; never a refused sign-in), the window shows the kept mail under
// "You’re offline · Showing downloaded mail" and the fetch is tried again
// after 5 s, doubling to 5 min, or at once when the network comes back; the
// first fetch that succeeds ends the offline state. Everything here runs on the window thread
// and never waits for the engine. Scene starts have no engine; every call
// then does nothing (requests are dropped, nothing is pending).
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <string>

#include "engine/engine.h"
#include "runtime/persist/document.h"
#include "runtime/ui/core/app.h"
#include "state/mail_state.h"
#include "validate/account_config.h"

namespace mail::app {

// The running engine with the window side's bookkeeping (the engine, the
// pending-request table, the waker slot); defined in engine_link.cc.
class EngineHandle;

// What to do with the events that answer one request. Each part runs on the
// window thread in apply_engine_events, after the link has applied the event
// itself (status line, sync state, fetched messages in the store); `doc` may
// be null. The link drops the continuation with the request's Completed.
struct Continuation {
    std::function<void(state::MailState&, runtime::persist::Doc*, const engine::Fetched&)> fetched;
    std::function<void(state::MailState&, runtime::persist::Doc*, const engine::Sent&)> sent;
    std::function<void(state::MailState&, const engine::Failed&)> failed;
    // With the request's Completed when no Failed came before it.
    std::function<void(state::MailState&, runtime::persist::Doc*)> succeeded;
};

struct EngineLink {
    EngineLink();
    ~EngineLink();
    EngineLink(EngineLink&&) noexcept;
    EngineLink& operator=(EngineLink&&) noexcept;

    // Absent in scene starts.
    std::unique_ptr<EngineHandle> engine;
    // Requests are outstanding (also set by the "loading" scene).
    bool busy = false;
    bool initial_sync_sent = false;
    std::int64_t last_refresh_minute = 0;
    // Where sync states are recorded (the configuration root); none: not at all.
    std::optional<std::filesystem::path> sync_root;
    // The server could not be reached; the next try is due at `retry_at`,
    // `retry_pause` after the last failure.
    bool offline = false;
    bool retry_in_flight = false;
    std::chrono::steady_clock::time_point retry_at{};
    std::chrono::milliseconds retry_pause{0};
    // Folders of the active account that have no older page left on the
    // server, and the request fetching an older page, if one is.
    std::array<bool, state::kFolderRoles.size()> complete{};
    std::optional<engine::RequestId> older_request;
    state::FolderRole older_role = state::FolderRole::Inbox;
    // Folders whose last older page failed: no further older page is asked
    // for until a fetch of the folder succeeds, so a list resting at its end
    // does not ask again on every turn.
    std::array<bool, state::kFolderRoles.size()> older_held{};
    // Older pages of each folder fetched so far: the next one is larger.
    std::array<std::size_t, state::kFolderRoles.size()> older_pages{};
    // Messages (by id text) with Flag requests under way, and how many.
    std::map<std::string, int> flagging;
    // Unread Inbox messages the server had that this run had not listed
    // before, once the Inbox has been fetched from the server once (its
    // first fetch lists what was there already); taken by the window.
    std::vector<state::MessageId> arrivals;
    bool inbox_fetched = false;

    bool present() const { return engine != nullptr; }
    // Number of requests sent and not yet completed.
    std::size_t pending_count() const;
    // Whether the request is in the pending table.
    bool is_pending(const engine::RequestId& id) const;
    // Whether a request of this kind is sent and not yet completed.
    bool has_pending(engine::RequestKind kind) const;
};

// The normal start's engine: the live backend, else the offline one. Ends
// the program ("spawn mail engine worker") when the worker cannot start.
EngineLink start_engine_link();
// A link over a given backend (tests, other front ends); sync states go to
// `sync_root`. The error is the worker failing to start.
lib::Result<EngineLink> make_engine_link(std::unique_ptr<engine::Backend> backend,
                                         std::optional<std::filesystem::path> sync_root, bool offline = false);

// Gives the engine the window's waker (called in the first update turn), so
// that arriving events ask for an update turn.
void connect_waker(EngineLink& link, runtime::ui::Waker waker);

// Sends a request: nothing without an engine; "Mail worker is unavailable"
// on the status line when the worker is gone; otherwise the id, entered in
// the pending table with the request's kind and its continuation, and the
// busy flag set.
std::optional<engine::RequestId> send_request(EngineLink& link, state::MailState& state,
                                              engine::RequestPayload payload, Continuation then = {});

// Update turn, step 2: drains and applies every waiting engine event, in
// arrival order, without waiting. `doc` may be null (nothing recorded then).
void apply_engine_events(EngineLink& link, state::MailState& state, runtime::persist::Doc* doc);
// Update turn, step 4 (first update only): the kept mail of the current
// folder (a stored-only Fetch), then the initial Connect and Fetch.
void start_initial_sync(EngineLink& link, state::MailState& state);
// Saving an account: Connect and Fetch of its Inbox.
void sync_saved_account(EngineLink& link, state::MailState& state, const state::StoredConfig& config);
// Update turn, step 5 (only with an engine): the automatic refresh check,
// with the state's current minute.
void auto_refresh(EngineLink& link, state::MailState& state);
// The list has been scrolled to its end: the next older page of the current
// folder, unless one is being fetched, the folder is complete, a search is
// shown or the server is out of reach.
void fetch_older(EngineLink& link, state::MailState& state);

// While offline: the Fetch of the current folder once its retry is due.
void retry_when_due(EngineLink& link, state::MailState& state);
// How long until the next retry is due (zero when due now); none when not
// offline.
std::optional<std::chrono::milliseconds> retry_due_in(const EngineLink& link);
// The desktop reports the network back: a retry is due at once.
void network_back(EngineLink& link);
// Whether a failure means the server could not be reached (refused,
// unreachable, timed out).
bool is_unreachable(const engine::Failed& failed);

// Fetch of the current folder of the active account; "Syncing…".
std::optional<engine::RequestId> refresh(EngineLink& link, state::MailState& state, Continuation then = {});
// After input: turns the state's queued intents into requests and sends them.
// A flag change that succeeds confirms the user's decision in the document
// (doc::flags_reached_server), after which the server's state shows again.
void send_intents(EngineLink& link, state::MailState& state);
// Sends the record's read and starred values to the server as a Flag
// request; its success confirms the decision in the document. A fetch that
// finds the server disagreeing with a decision not yet confirmed (made
// offline, or whose request failed) sends it this way, unless a Flag request
// for the message is still under way.
void send_flags(EngineLink& link, state::MailState& state, state::StoredConfig config, state::MailMessage record);
// The setup sheet's OAuth sign-in request.
std::optional<engine::RequestId> send_sign_in(EngineLink& link, state::MailState& state, std::string address,
                                              oauth::Provider provider);

// Records an account's sync state (1 started, 2 succeeded, 3 offline, 4 needs
// authentication, 5 failed); nothing for an empty address. A failed report
// is logged and otherwise ignored.
void report_sync(const std::optional<std::filesystem::path>& root, const std::string& address, int code);

// Whether a failed request asks the user to sign in again: its failure is of
// kind authentication, or it was the sign-in itself. The text is not read.
bool needs_authentication(const engine::Failed& failed);

}  // namespace mail::app
