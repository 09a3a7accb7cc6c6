/*
 * Keeps the window's side of the mail engine. send_request files each request under a fresh id in
 * the pending table, together with its kind and continuation. apply_engine_events drains the
 * engine's events on the window thread, matches each to its pending entry and passes it to
 * apply_event. Fetched records get the mailbox document's decisions before they enter the store.
 * Failures either show on the status line or, when the server could not be reached, switch the
 * link offline with a doubling retry pause. Only a Completed event clears a pending entry and its
 * Flag count; WakeSlot is shared with the engine's wake callback and gets its waker from
 * connect_waker after the engine has started.
 */
#include "app/engine_link.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

#include "doc/reflect.h"
#include "engine/imap_rules.h"
#include "engine/live_backend.h"
#include "lib/base/log.h"
#include "lib/base/places.h"
#include "runtime/accounts/sync_status.h"
#include "runtime/ui/portal/open_link.h"
#include "state/text_rules.h"

namespace mail::app {

using engine::Event;
using engine::EventTag;
using engine::RequestId;
using engine::RequestKind;

// The waker arrives after the engine has started (first update turn); the
// worker reads it through this slot.
struct WakeSlot {
    // Guards the waker, because the engine's callback calls wake() while connect_waker replaces
    // the waker on the window thread.
    std::mutex mutex;
    runtime::ui::Waker waker;
    void wake() {
        std::lock_guard lock(mutex);
        waker.wake();
    }
};

// A request sent and not yet completed: its kind and what to do with its events.
struct PendingRequest {
    // Compared with answered_kind of each arriving event; an event whose kind differs is dropped
    // as wrong-kind.
    RequestKind kind = RequestKind::Connect;
    Continuation then;
    // Set by a Failed event, so the Completed that follows does not run the continuation's
    // succeeded part.
    bool failed = false;
    // A Flag request: the id text of its message.
    std::string flag_key;
};

// Held behind EngineLink's unique_ptr; the WakeSlot is also captured by the engine's wake
// callback, which keeps it alive as long as that callback exists.
class EngineHandle {
public:
    std::unique_ptr<engine::Engine> engine;
    std::shared_ptr<WakeSlot> wake;
    std::unordered_map<RequestId, PendingRequest> pending;
};

// Defaulted here, where EngineHandle is complete, as a unique_ptr to an incomplete type requires.
EngineLink::EngineLink() = default;
EngineLink::~EngineLink() = default;
EngineLink::EngineLink(EngineLink&&) noexcept = default;
EngineLink& EngineLink::operator=(EngineLink&&) noexcept = default;

// Without an engine nothing can be pending, so these queries answer zero and false.
std::size_t EngineLink::pending_count() const { return engine ? engine->pending.size() : 0; }
bool EngineLink::is_pending(const RequestId& id) const { return engine && engine->pending.count(id) != 0; }
// Scans every pending entry, because the table is keyed by id and not by kind.
bool EngineLink::has_pending(RequestKind kind) const {
    if (!engine) return false;
    for (const auto& [id, entry] : engine->pending)
        if (entry.kind == kind) return true;
    return false;
}

namespace {

std::optional<std::filesystem::path> configuration_root() { return lib::places::config_root(); }

// An engine that failed to start passes its error through unchanged; otherwise the new handle owns
// the engine and the same WakeSlot that the engine's callback wakes.
lib::Result<EngineLink> link_over(lib::Result<std::unique_ptr<engine::Engine>> started,
                                  std::shared_ptr<WakeSlot> wake, std::optional<std::filesystem::path> root) {
    if (!started) return started.take_error();
    EngineLink link;
    link.engine = std::make_unique<EngineHandle>();
    link.engine->engine = std::move(*started);
    link.engine->wake = std::move(wake);
    link.sync_root = std::move(root);
    return link;
}

// Uses a plain plural: 1 gives "1 message", while 0 and 3 give "0 messages" and "3 messages".
std::string plural(std::size_t n, const std::string& word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// An account without an email address cannot be fetched for, so it counts as none here.
const state::AccountEntry* active_with_address(const state::MailState& state) {
    const state::AccountEntry* a = state.active_account();
    if (a == nullptr || a->config.email.empty()) return nullptr;
    return a;
}

// Puts the document's decisions on a fetched record before it enters the
// store, so that nothing the user moved, marked or purged shows otherwise
// even for a moment. False for a purged message.
bool apply_local_decisions(const runtime::persist::Doc& doc, state::MailMessage& m) {
    // The id text is the key under which the document records decisions.
    const std::string id = m.id.text();
    if (doc::is_purged(doc, id)) return false;
    // With no recorded flags, the server's values stand as fetched.
    if (!doc::has_flags(doc, id)) return true;
    if (auto v = doc::get_read(doc, id)) m.read = *v;
    if (auto v = doc::get_starred(doc, id)) m.starred = *v;
    if (auto v = doc::get_folder(doc, id)) m.folder = *v;
    // Labels come from the document outright and replace whatever the server sent.
    m.labels = doc::get_labels(doc, id);
    return true;
}

// Offline retry pause: 5 s after the first failure, doubled by each failed retry up to the cap,
// giving 5, 10, 20, 40, 80 and 160 s, then 300 s rather than 320.
constexpr std::chrono::milliseconds kFirstRetry{5000};
constexpr std::chrono::milliseconds kLongestRetry{5 * 60 * 1000};

// An empty address matches no account, even one whose email is also empty.
const state::AccountEntry* account_with_address(const state::MailState& state, const std::string& address) {
    for (const state::AccountEntry& a : state.accounts)
        if (!address.empty() && a.config.email == address) return &a;
    return nullptr;
}

// `older_page`: the fetch brought an older page of the folder, whose
// messages are no arrivals.
void apply_fetched(EngineLink& link, state::MailState& state, runtime::persist::Doc* doc, engine::Fetched& fetched,
                   bool older_page = false) {
    // Decisions the server has not taken yet (made offline, or whose request
    // failed) are sent again once it answers.
    std::vector<state::MailMessage> resend;
    // Collected before upsert_fetched touches the document, so the comparison sees the document as
    // it was before this fetch; a fetch of kept mail (stored) triggers no resend.
    if (doc != nullptr) {
        if (!fetched.stored)
            for (const state::MailMessage& m : fetched.messages)
                if (doc::differs_from_unsent(*doc, m)) resend.push_back(m);
        if (auto recorded = doc::upsert_fetched(*doc, fetched.messages); !recorded)
            lib::log::warn("could not record fetched messages", {{"error", recorded.error()}});
    }
    // Counted before the loop moves the messages into the store, so messages skipped as purged are
    // included.
    const std::size_t n = fetched.messages.size();
    // Arrivals are watched only after one server fetch of the Inbox, because that first fetch
    // lists mail already there; older pages and kept mail are never arrivals.
    const bool watch_arrivals =
        !older_page && !fetched.stored && fetched.role == state::FolderRole::Inbox && link.inbox_fetched;
    for (state::MailMessage& m : fetched.messages) {
        if (doc != nullptr && !apply_local_decisions(*doc, m)) continue;
        // An id already in the store is no arrival, so a second refresh that lists the same unread
        // message adds nothing.
        if (watch_arrivals && !m.read && m.folder == state::FolderRole::Inbox && !state.store.contains(m.id))
            link.arrivals.push_back(m.id);
        state.store.upsert(std::move(m));
    }
    // Gone from the server's folder: the record leaves the list, unless the
    // user has moved it elsewhere meanwhile (the move took it off the server's
    // folder). A shown message gone this way hands the selection on to the
    // next row (MailState::follow_selection).
    for (const state::MessageId& id : fetched.removed) {
        const state::MailMessage* m = state.store.get(id);
        // A record the store does not have, or one already in another folder, is left alone; the
        // bulk selection drops each removed id as well.
        if (m == nullptr || m->folder != fetched.role) continue;
        state.store.remove(id);
        std::erase(state.bulk, id);
    }
    // Called once after all removals rather than once per id.
    if (!fetched.removed.empty()) state.follow_selection();
    // Resends need the account's config, so a fetch for an address no longer among the accounts
    // sends none.
    if (const state::AccountEntry* a = account_with_address(state, fetched.account)) {
        for (state::MailMessage& m : resend) {
            // Decisions are laid on the fetched record again so that the Flag request carries the
            // document's values; a purged message is skipped.
            if (!apply_local_decisions(*doc, m)) continue;
            // A Flag request already under way for this id will succeed or fail on its own, so no
            // second one is sent.
            if (!link.flagging.count(m.id.text())) send_flags(link, state, a->config, std::move(m));
        }
    }
    // Only a server fetch marks the Inbox as fetched, so arrivals are watched from the next server
    // fetch on.
    if (!fetched.stored && fetched.role == state::FolderRole::Inbox) link.inbox_fetched = true;
    // When the shown folder was fetched and nothing is selected, the first visible row becomes the
    // selection.
    if (fetched.role == state.folder && !state.selected) state.select_first_visible();
    // Kept mail says nothing about the server.
    if (fetched.stored) return;
    // Indexed by role: each array has one slot per folder role.
    if (fetched.complete) link.complete[static_cast<std::size_t>(fetched.role)] = true;
    // The next older page of this folder will be larger, because older_page_size is given this
    // count.
    if (older_page) ++link.older_pages[static_cast<std::size_t>(fetched.role)];
    // Any fetch from the server lifts the hold that a failed older page put on the folder.
    link.older_held[static_cast<std::size_t>(fetched.role)] = false;
    // A successful server fetch ends the offline state and resets the pause, so a later outage
    // starts again at 5 s.
    if (link.offline) {
        link.offline = false;
        link.retry_in_flight = false;
        link.retry_pause = std::chrono::milliseconds(0);
    }
    state.offline = false;
    state.set_status(n > 0 ? "Synced " + plural(n, "message")
                           : std::string(state::folder_role_display_name(fetched.role)) + " up to date",
                     state::StatusTone::success);
    // Code 2 records the account's sync as succeeded.
    report_sync(link.sync_root, fetched.account, 2);
}

// The status reads "{label}: {message}"; the sync state goes to the account
// the request was about (the active one for a failure that names none).
// A fetch or connect of the active account that could not reach the server.
bool takes_offline(const state::MailState& state, const engine::Failed& failed) {
    // Only fetches and connects can take the window offline; a failure of any other request kind
    // shows as an error instead.
    if (failed.kind != RequestKind::Fetch && failed.kind != RequestKind::Connect) return false;
    if (!is_unreachable(failed)) return false;
    const state::AccountEntry* a = state.active_account();
    // A failure for another account shows as an error and does not take the active account's view
    // offline.
    return a != nullptr && (failed.account.empty() || failed.account == a->config.email);
}

void go_offline(EngineLink& link, state::MailState& state, const std::string& account) {
    const auto now = std::chrono::steady_clock::now();
    // Going offline starts at the first pause; a further failure that is not a retry's, such as a
    // Connect and a Fetch both failing, leaves the pause as it is.
    if (!link.offline) {
        link.retry_pause = kFirstRetry;
    } else if (link.retry_in_flight) {
        // A retry failed (not a second failure of the first try).
        link.retry_pause = std::min(link.retry_pause * 2, kLongestRetry);
    }
    link.retry_in_flight = false;
    link.offline = true;
    // retry_when_due sends the next Fetch once this time is reached; network_back can move it to
    // now.
    link.retry_at = now + link.retry_pause;
    state.offline = true;
    state.set_status(std::string(state::kOfflineStatus), state::StatusTone::warning);
    // Code 3 records the account as offline.
    report_sync(link.sync_root, account, 3);
}

void apply_failed(EngineLink& link, state::MailState& state, const engine::Failed& failed) {
    // A failure that names no account is reported against the active one.
    std::string account = failed.account;
    if (account.empty())
        if (const state::AccountEntry* a = state.active_account()) account = a->config.email;
    if (takes_offline(state, failed)) return go_offline(link, state, account);
    if (link.offline && (failed.kind == RequestKind::Fetch || failed.kind == RequestKind::Connect)) {
        // The server answered, if only to refuse: no longer out of reach.
        link.offline = false;
        link.retry_in_flight = false;
        state.offline = false;
    }
    state.set_status(failed.label + ": " + failed.message, state::StatusTone::error);
    // Code 4 when the user must sign in again, code 5 for any other failure.
    report_sync(link.sync_root, account, needs_authentication(failed) ? 4 : 5);
}

void apply_event(EngineLink& link, state::MailState& state, runtime::persist::Doc* doc, Event& event,
                 const Continuation& then) {
    switch (event.tag()) {
        case EventTag::Connected: {
            const auto& c = std::get<engine::Connected>(event.payload);
            state.set_status("Connected " + c.account, state::StatusTone::success);
            // A connection only starts a sync; code 2 waits for a fetch or a sign-in.
            report_sync(link.sync_root, c.account, 1);
            break;
        }
        case EventTag::FoldersListed: {
            const auto& f = std::get<engine::FoldersListed>(event.payload);
            lib::log::info("server folders listed", {{"count", std::to_string(f.names.size())}});
            break;
        }
        case EventTag::Fetched: {
            auto& fetched = std::get<engine::Fetched>(event.payload);
            // Only the answer to the current older-page request counts as an older page.
            apply_fetched(link, state, doc, fetched, link.older_request == event.id);
            // The continuation runs after the link has merged the messages, so it sees the updated
            // store.
            if (then.fetched) then.fetched(state, doc, fetched);
            break;
        }
        case EventTag::Sent:
            // What a delivery changes is the sender's to say.
            if (then.sent) then.sent(state, doc, std::get<engine::Sent>(event.payload));
            break;
        case EventTag::SignedIn: {
            const auto& s = std::get<engine::SignedIn>(event.payload);
            state.set_status("Signed in as " + s.account, state::StatusTone::success);
            report_sync(link.sync_root, s.account, 2);
            break;
        }
        case EventTag::Failed: {
            const auto& failed = std::get<engine::Failed>(event.payload);
            // A failed older page holds that folder until a server fetch of it succeeds.
            if (link.older_request == event.id) link.older_held[static_cast<std::size_t>(link.older_role)] = true;
            apply_failed(link, state, failed);
            if (then.failed) then.failed(state, failed);
            break;
        }
        case EventTag::Completed:
            // Each completed Flag request lowers the message's Flag count; at zero the entry is
            // removed, so a later fetch may resend the message's flags.
            if (auto entry = link.engine->pending.find(event.id); entry != link.engine->pending.end()) {
                if (const std::string& key = entry->second.flag_key; !key.empty()) {
                    if (auto n = link.flagging.find(key); n != link.flagging.end() && --n->second <= 0)
                        link.flagging.erase(n);
                }
            }
            // Completed ends the request: its continuation is dropped and, if it was the
            // older-page request, another older page may be asked for.
            link.engine->pending.erase(event.id);
            if (link.older_request == event.id) link.older_request.reset();
            break;
    }
}

// A Fetched under an id the window never sent, for the active account:
// the server pushed new mail. Anything else unmatched is dropped.
bool is_pushed_mail(const state::MailState& state, const Event& event) {
    // Any unmatched Fetched for the active account counts, whatever folder it names.
    if (event.tag() != EventTag::Fetched) return false;
    const state::AccountEntry* active = state.active_account();
    return active != nullptr && std::get<engine::Fetched>(event.payload).account == active->config.email;
}

}  // namespace

EngineLink start_engine_link() {
    // The slot exists before the engine so that the engine's callback can capture it; wake calls
    // made before connect_waker reach the slot's default waker.
    auto wake = std::make_shared<WakeSlot>();
    engine::LiveOptions options;
    options.open_browser = [](const std::string& url) { return runtime::ui::link::try_os_open(url); };
    // Fetched mail is kept beside the mailbox document, bodies in its blob store.
    if (std::optional<std::filesystem::path> data = lib::places::data_root()) {
        options.store_file = *data / "messages.sqlite";
        options.store_blobs = *data / "blobs";
    }
    auto link = link_over(engine::start_engine(std::move(options), {}, [wake] { wake->wake(); }), wake,
                          configuration_root());
    // The window cannot run without its worker, so the error is logged and printed, and the
    // process exits with status 1.
    if (!link) {
        lib::log::error("spawn mail engine worker", {{"error", link.error()}});
        std::fprintf(stderr, "%s\n", link.error().c_str());
        std::exit(1);
    }
    return std::move(*link);
}

lib::Result<EngineLink> make_engine_link(std::unique_ptr<engine::Backend> backend,
                                         std::optional<std::filesystem::path> sync_root, bool offline) {
    auto wake = std::make_shared<WakeSlot>();
    // Unlike start_engine_link, this returns a start failure to the caller.
    return link_over(engine::Engine::start(std::move(backend), [wake] { wake->wake(); }, offline), wake,
                     std::move(sync_root));
}

void connect_waker(EngineLink& link, runtime::ui::Waker waker) {
    if (!link.present()) return;
    {
        std::lock_guard lock(link.engine->wake->mutex);
        link.engine->wake->waker = std::move(waker);
    }
    // Events that came before the waker still get a turn.
    link.engine->wake->wake();
}

std::optional<RequestId> send_request(EngineLink& link, state::MailState& state, engine::RequestPayload payload,
                                      Continuation then) {
    if (!link.present()) return std::nullopt;
    // A fresh random id keys the pending entry; failing to make one is reported the same way as a
    // worker that is gone.
    auto id = RequestId::random();
    if (!id) {
        state.set_status("Mail worker is unavailable", state::StatusTone::error);
        return std::nullopt;
    }
    engine::Request request{*id, std::move(payload)};
    // The kind is read before the request is moved into send.
    const RequestKind kind = request.kind();
    if (!link.engine->engine->send(std::move(request))) {
        state.set_status("Mail worker is unavailable", state::StatusTone::error);
        return std::nullopt;
    }
    // Entered only after send accepted the request, so a refused send leaves nothing pending;
    // events are drained on this same thread, so none is handled before its entry exists.
    link.engine->pending[*id] = PendingRequest{kind, std::move(then)};
    link.busy = true;
    return *id;
}

void apply_engine_events(EngineLink& link, state::MailState& state, runtime::persist::Doc* doc) {
    if (!link.present()) return;
    bool any = false;
    // try_next_event does not wait, so the loop ends as soon as the queue is empty.
    while (auto event = link.engine->engine->try_next_event()) {
        any = true;
        auto entry = link.engine->pending.find(event->id);
        // Pushed mail is checked only for ids with no pending entry, so an answer to a request is
        // never taken for pushed mail.
        if (entry == link.engine->pending.end() && is_pushed_mail(state, *event)) {
            // New mail the server announced: merged like a refresh of that
            // folder; no request was pending, and no Completed follows.
            apply_fetched(link, state, doc, std::get<engine::Fetched>(event->payload));
            continue;
        }
        // An event for an unknown id, or of a kind its request cannot produce, is logged and
        // skipped without touching state.
        if (entry == link.engine->pending.end() || entry->second.kind != engine::answered_kind(*event)) {
            lib::log::warn("ignoring unmatched or wrong-kind engine event", {{"request", event->id.text()}});
            continue;
        }
        // The continuation may send requests of its own, which can move the
        // table's entries: it runs from a copy.
        const Continuation then = entry->second.then;
        if (event->tag() == EventTag::Failed) entry->second.failed = true;
        // Decided before apply_event, which erases the entry on Completed.
        const bool succeeded = event->tag() == EventTag::Completed && !entry->second.failed;
        apply_event(link, state, doc, *event, then);
        if (succeeded && then.succeeded) then.succeeded(state, doc);
    }
    // With no events, state.changed and busy are left as they were.
    if (!any) return;
    state.changed = true;
    // busy follows the table: it clears once a Completed has erased the last entry.
    link.busy = !link.engine->pending.empty();
}

void start_initial_sync(EngineLink& link, state::MailState& state) {
    // The flag is set only after the requests went out, so with no active account a later turn
    // tries again.
    if (link.initial_sync_sent || !link.present() || state.accounts.empty()) return;
    const state::AccountEntry* a = state.active_account();
    if (a == nullptr) return;
    // Kept mail of the current folder is asked for first, so the list fills from the store before
    // the server answers.
    engine::FetchRequest kept{a->config, state.folder};
    kept.stored_only = true;
    send_request(link, state, std::move(kept));
    state.server_search = true;
    sync_saved_account(link, state, a->config);
    state.set_status("Syncing\xE2\x80\xA6", state::StatusTone::info);
    link.initial_sync_sent = true;
}

void sync_saved_account(EngineLink& link, state::MailState& state, const state::StoredConfig& config) {
    send_request(link, state, engine::ConnectRequest{config});
    send_request(link, state, engine::FetchRequest{config, state::FolderRole::Inbox});
}

void auto_refresh(EngineLink& link, state::MailState& state) {
    if (!link.present()) return;
    if (link.busy || state.accounts.empty() || link.offline) return;
    // Zero means no refresh has been recorded yet, so the first check only starts the clock.
    if (link.last_refresh_minute == 0) {
        link.last_refresh_minute = state.now_minute;
        return;
    }
    // Example: with the last refresh at minute 100, a refresh is sent at minute 105, and refresh
    // records that minute again.
    if (state.now_minute - link.last_refresh_minute >= 5) refresh(link, state);
}

void fetch_older(EngineLink& link, state::MailState& state) {
    // At most one older-page request runs at a time, across all folders.
    if (!link.present() || link.offline || link.older_request) return;
    const auto folder = static_cast<std::size_t>(state.folder);
    // No older page is asked for while the search query has any non-blank text.
    if (link.complete[folder] || link.older_held[folder] || !state::trim_white_space(state.search_query).empty())
        return;
    const state::AccountEntry* a = active_with_address(state);
    if (a == nullptr) return;
    engine::FetchRequest older{a->config, state.folder};
    older.older = true;
    // The page size grows with the number of older pages already fetched for this folder.
    older.page = engine::older_page_size(link.older_pages[folder]);
    // Remembered so that a Failed for this request holds the right folder even if the user has
    // switched folders meanwhile.
    link.older_role = state.folder;
    // If send_request fails this becomes empty, so a later turn may ask again.
    link.older_request = send_request(link, state, std::move(older));
}

void retry_when_due(EngineLink& link, state::MailState& state) {
    if (!link.present() || !link.offline || link.retry_in_flight) return;
    if (std::chrono::steady_clock::now() < link.retry_at) return;
    const state::AccountEntry* a = active_with_address(state);
    if (a == nullptr) return;
    // Not due again until this try has failed (which sets the next pause).
    if (send_request(link, state, engine::FetchRequest{a->config, state.folder})) link.retry_in_flight = true;
}

std::optional<std::chrono::milliseconds> retry_due_in(const EngineLink& link) {
    if (!link.offline || link.retry_in_flight) return std::nullopt;
    const auto left = link.retry_at - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return std::chrono::milliseconds(0);
    // The extra millisecond rounds up: with 2.4 ms left the cast gives 2 ms, so the answer is 3 ms
    // and a timer set to it does not fire before retry_at.
    return std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1);
}

void network_back(EngineLink& link) {
    // Only the time moves; the pause stays, so if this retry fails the next pause still doubles.
    if (link.offline) link.retry_at = std::chrono::steady_clock::now();
}

bool is_unreachable(const engine::Failed& failed) {
    // Every other failure kind, authentication included, does not count as unreachable.
    switch (failed.failure) {
        case lib::FailureKind::refused:
        case lib::FailureKind::unreachable:
        case lib::FailureKind::timeout:
            return true;
        default:
            return false;
    }
}

std::optional<RequestId> refresh(EngineLink& link, state::MailState& state, Continuation then) {
    const state::AccountEntry* a = active_with_address(state);
    if (a == nullptr || !link.present()) return std::nullopt;
    const std::string address = a->config.email;
    auto id = send_request(link, state, engine::FetchRequest{a->config, state.folder}, std::move(then));
    if (!id) return std::nullopt;
    // The sync is reported as started only once the request is actually out.
    report_sync(link.sync_root, address, 1);
    link.last_refresh_minute = state.now_minute;
    state.set_status("Syncing\xE2\x80\xA6", state::StatusTone::info);
    return id;
}

void send_intents(EngineLink& link, state::MailState& state) {
    // Intents are taken even without an engine, so they do not pile up in the state.
    std::vector<state::EngineIntent> intents = state.take_intents();
    if (!link.present()) return;  // a change stays local
    // Of the searches of the kept mail, only the last query typed is asked.
    std::size_t last_search = intents.size();
    // Example: with local searches at indexes 1 and 3 and a server search at 2, last_search is 3,
    // so index 1 is dropped and indexes 2 and 3 are sent.
    for (std::size_t i = 0; i < intents.size(); ++i)
        if (intents[i].kind == state::EngineIntent::Kind::Search && !intents[i].on_server) last_search = i;
    for (std::size_t i = 0; i < intents.size(); ++i) {
        state::EngineIntent& intent = intents[i];
        using K = state::EngineIntent::Kind;
        if (intent.kind == K::Fetch) {
            send_request(link, state, engine::FetchRequest{std::move(intent.config), intent.folder});
            continue;
        }
        if (intent.kind == K::Search) {
            if (!intent.on_server) {
                if (i != last_search) continue;
                engine::FetchRequest search{std::move(intent.config), intent.folder, true, false, std::move(intent.query)};
                send_request(link, state, std::move(search));
                continue;
            }
            const std::string folder(state::folder_role_display_name(intent.folder));
            engine::FetchRequest search{std::move(intent.config), intent.folder, false, false, std::move(intent.query)};
            Continuation then;
            // The status names the folder captured when the search was sent, not the one shown
            // when the answer arrives.
            then.fetched = [folder](state::MailState& s, runtime::persist::Doc*, const engine::Fetched& f) {
                s.set_status(f.messages.empty() ? "No messages in " + folder + " on the server match"
                                                : "Found " + plural(f.messages.size(), "message") + " in " + folder +
                                                      " on the server",
                             state::StatusTone::success);
            };
            if (send_request(link, state, std::move(search), std::move(then)))
                state.set_status("Searching " + folder + " on the server\xE2\x80\xA6", state::StatusTone::info);
            continue;
        }
        // Flag, Move and Purge need a message record; an intent without one is dropped.
        if (!intent.message) continue;
        switch (intent.kind) {
            case K::Flag:
                send_flags(link, state, std::move(intent.config), std::move(*intent.message));
                break;
            case K::Move:
                send_request(link, state,
                             engine::MoveRequest{std::move(intent.config), std::move(*intent.message), intent.folder});
                break;
            case K::Purge:
                send_request(link, state, engine::PurgeRequest{std::move(intent.config), std::move(*intent.message)});
                break;
            case K::Fetch:
            case K::Search:
                break;
        }
    }
}

void send_flags(EngineLink& link, state::MailState& state, state::StoredConfig config, state::MailMessage record) {
    std::string key = record.id.text();
    Continuation then;
    // Captures a copy of the record as sent, because record itself is moved into the request.
    then.succeeded = [sent = record](state::MailState&, runtime::persist::Doc* doc) {
        if (doc == nullptr) return;
        if (auto st = doc->change([&](doc::Tx& tx) { doc::flags_reached_server(tx, sent); }); !st)
            lib::log::warn("could not record a flag change the server took", {{"error", st.error()}});
    };
    auto id = send_request(link, state, engine::FlagRequest{std::move(config), std::move(record)}, std::move(then));
    if (!id) return;
    // The key goes on the pending entry so that its Completed can lower this count.
    link.engine->pending[*id].flag_key = key;
    // A count rather than a flag, so two Flag requests for one message keep it marked until both
    // have completed.
    ++link.flagging[key];
}

std::optional<RequestId> send_sign_in(EngineLink& link, state::MailState& state, std::string address,
                                      oauth::Provider provider) {
    return send_request(link, state, engine::SignInRequest{std::move(address), provider});
}

void report_sync(const std::optional<std::filesystem::path>& root, const std::string& address, int code) {
    if (address.empty()) return;
    // A new reporter for each call, for the account named by the address and under root.
    runtime::accounts::AccountSyncReporter reporter(runtime::accounts::AccountId(address), root);
    lib::Status st;
    switch (code) {
        case 1: st = reporter.started(); break;
        case 2: st = reporter.succeeded(); break;
        case 3: st = reporter.offline(); break;
        case 4: st = reporter.needs_authentication(); break;
        // Any code other than 1 to 4 records a failure.
        default: st = reporter.failed(); break;
    }
    if (!st) lib::log::warn("could not persist sync status", {{"error", st.error()}, {"account", address}});
}

bool needs_authentication(const engine::Failed& failed) {
    // A failed sign-in counts whatever its failure kind.
    return failed.failure == lib::FailureKind::authentication || failed.kind == RequestKind::OAuthSignIn;
}

}  // namespace mail::app
