#include "engine/live_backend.h"

#include <asio.hpp>
#include <atomic>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <type_traits>

#include "engine/folder_sync.h"
#include "engine/imap_jobs.h"
#include "engine/imap_rules.h"
#include "engine/send_job.h"
#include "engine/sent_copy.h"
#include "lib/base/log.h"
#include "lib/imap/session.h"

namespace mail::engine {
namespace {

using Strand = asio::strand<asio::io_context::executor_type>;

// The value of a mutation that succeeded.
struct Done {};

asio::awaitable<lib::Result<Done>> done_of(asio::awaitable<lib::Status> work) {
    auto status = co_await std::move(work);
    if (!status) co_return status.take_error();
    co_return Done{};
}

// The signed-in connection of one account, reused by its requests and used
// only on its strand.
struct AccountLink {
    explicit AccountLink(Strand s) : strand(std::move(s)) {}
    Strand strand;
    std::unique_ptr<lib::imap::Session> session;
    // What the session signed in with; other credentials need a new one.
    std::string signed_in_as;
    std::chrono::steady_clock::time_point last_used;
};

// A connection unused for longer is checked with NOOP before a request.
constexpr std::chrono::seconds kCheckAfter{60};

// Server, port and sign-in of a configuration: requests that agree on them
// share a connection.
std::string link_key(const state::StoredConfig& config, const Credentials& credentials) {
    std::string key = config.imap_host;
    key += '\n';
    key += std::to_string(config.imap_port);
    key += '\n';
    key += credentials.login;
    key += '\n';
    key += credentials.kind == Credentials::Kind::Password ? 'p' : 'o';
    return key;
}

// The Inbox watcher of one account: a second connection idling on INBOX.
struct InboxWatch {
    explicit InboxWatch(Strand s) : strand(std::move(s)) {}
    Strand strand;
    state::StoredConfig config;
    Credentials credentials;
    store::LocalStore* kept = nullptr;  // the backend's message store, if any
    asio::cancellation_signal cancel;
    // Set when the server turned out not to offer IDLE: never watched again.
    std::atomic<bool> no_idle{false};
    std::promise<void> ended;
    std::future<void> ended_future = ended.get_future();
};

// IDLE is renewed well before the 29 minutes after which servers may drop
// an idle client.
constexpr std::chrono::minutes kIdleRenew{20};
constexpr std::chrono::seconds kFirstBackoff{1};
// The watch opens its connection a moment after the Inbox fetch, so that a
// short-lived process (the command-line tool) never opens one.
constexpr std::chrono::seconds kWatchDelay{2};
constexpr std::chrono::seconds kMostBackoff{60};

class LiveBackend final : public Backend {
public:
    explicit LiveBackend(LiveOptions options) : options_(std::move(options)), guard_(io_.get_executor()) {}

    ~LiveBackend() override {
        // Watchers end first (cancelled on their strands), then the kept
        // connections close on theirs, while the runtime still runs, so
        // that nothing of theirs outlives it.
        stopping_ = true;
        for (auto& [key, watch] : watches_) {
            asio::post(watch->strand, [&w = *watch] { w.cancel.emit(asio::cancellation_type::all); });
            watch->ended_future.wait();
        }
        for (auto& [key, link] : links_) {
            std::promise<void> closed;
            auto done = closed.get_future();
            asio::post(link->strand, [&link = *link, &closed] {
                if (link.session) link.session->close();
                link.session.reset();
                closed.set_value();
            });
            done.wait();
        }
        guard_.reset();
        io_.stop();
        for (auto& t : threads_)
            if (t.joinable()) t.join();
    }

    void stop() override { stopping_ = true; }

    void set_push_sink(EventSink sink) override { push_ = std::move(sink); }

    // The runtime's two worker threads.
    lib::Status start() {
        try {
            for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
        } catch (const std::exception& e) {
            return lib::err(std::string("could not start the network runtime: ") + e.what());
        }
        return lib::ok_status();
    }

    // Per account: its fetches, its user's changes (star, read, move,
    // delete) and its sending each in a lane, on a connection, of their own;
    // set-up requests in one more.
    std::string lane(const Request& request) const override {
        return std::visit(
            [](const auto& p) -> std::string {
                using P = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<P, FetchRequest>) return "sync\n" + p.config.email;
                else if constexpr (std::is_same_v<P, FlagRequest> || std::is_same_v<P, MoveRequest> ||
                                   std::is_same_v<P, PurgeRequest>)
                    return "user\n" + p.config.email;
                else if constexpr (std::is_same_v<P, SendRequest>) return "send\n" + p.config.email;
                else return "setup";
            },
            request.payload);
    }

    void handle(const Request& request, const EventSink& emit) override {
        std::visit([&](const auto& payload) { on(request, payload, emit); }, request.payload);
    }

private:
    // Runs one job to completion on the given strand and waits; a stop
    // request cancels it (its pending network operation ends at once).
    template <class R>
    R run(Strand strand, std::function<asio::awaitable<R>(CommandLog*)> job) {
        CommandLog log;
        CommandLog* want = options_.on_commands ? &log : nullptr;
        std::promise<R> done;
        auto result = done.get_future();
        asio::cancellation_signal cancel;
        asio::co_spawn(
            strand,
            [&done, &job, want]() -> asio::awaitable<void> {
                R r = co_await job(want);
                done.set_value(std::move(r));
            },
            asio::bind_cancellation_slot(cancel.slot(), [&done](std::exception_ptr e) {
                if (!e) return;
                std::string what = "unexpected failure";
                try {
                    std::rethrow_exception(e);
                } catch (const std::exception& ex) {
                    what = ex.what();
                } catch (...) {
                }
                done.set_value(R(lib::err("IMAP work failed: " + what)));
            }));
        bool cancelled = false;
        std::promise<void> emitted;
        while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
            if (stopping_ && !cancelled) {
                cancelled = true;
                asio::post(strand, [&cancel, &emitted] {
                    cancel.emit(asio::cancellation_type::all);
                    emitted.set_value();
                });
            }
        }
        // The signal lives here: the posted emit must have run before it goes.
        if (cancelled) emitted.get_future().wait();
        R r = result.get();
        if (want) options_.on_commands(log);
        return r;
    }

    // A fresh connection for this request alone, logged out at the end.
    template <class T>
    lib::Result<T> run_once(const state::StoredConfig& config, const Credentials& creds,
                            std::function<asio::awaitable<lib::Result<T>>(lib::imap::Session&)> work) {
        return run<lib::Result<T>>(asio::make_strand(io_), [&](CommandLog* log) -> asio::awaitable<lib::Result<T>> {
            lib::imap::Session session;
            if (log) session.record_commands(true);
            auto opened = co_await open_session(session, config, creds);
            if (!opened) {
                if (log) *log = session.recorded_commands();
                co_return opened.take_error();
            }
            auto r = co_await work(session);
            if (r) {
                auto out = co_await session.logout();
                if (!out) r = out.take_error();
            }
            if (log) *log = session.recorded_commands();
            co_return r;
        });
    }

    AccountLink& link_for(const state::StoredConfig& config, const Credentials& creds, std::string_view lane) {
        std::lock_guard hold(links_lock_);
        auto& slot = links_[link_key(config, creds) + "\n" + std::string(lane)];
        if (!slot) slot = std::make_unique<AccountLink>(asio::make_strand(io_));
        return *slot;
    }

    // Runs the work on the account's kept connection of the lane (each lane
    // keeps its own: their requests run side by side), opening it first when
    // there is none. A connection that has been idle for a while is checked
    // with NOOP first; one found gone at the request's first command (no
    // answer at all, so nothing was changed) is opened again and the work
    // run once more. A failure of the connection later in the work ends the
    // request; the next one reconnects.
    template <class T>
    lib::Result<T> run_kept(std::string_view lane, const state::StoredConfig& config, const Credentials& creds,
                            std::function<asio::awaitable<lib::Result<T>>(lib::imap::Session&)> work) {
        AccountLink& link = link_for(config, creds, lane);
        const std::string secret_mark = creds.secret;
        return run<lib::Result<T>>(link.strand, [&](CommandLog* log) -> asio::awaitable<lib::Result<T>> {
            CommandLog lines;
            std::size_t from = 0;
            // Moves the lines this request sent into `lines`.
            auto take_lines = [&] {
                if (!log || !link.session) return;
                const auto& all = link.session->recorded_commands();
                lines.insert(lines.end(), all.begin() + static_cast<std::ptrdiff_t>(from), all.end());
                from = all.size();
            };
            auto finish = [&](lib::Result<T> r) {
                take_lines();
                if (log) *log = std::move(lines);
                if (link.session && !link.session->connected()) link.session.reset();
                link.last_used = std::chrono::steady_clock::now();
                return r;
            };
            if (link.session && (link.signed_in_as != secret_mark || !link.session->connected())) link.session.reset();
            bool reused = link.session != nullptr;
            if (reused) {
                from = link.session->recorded_commands().size();
                if (std::chrono::steady_clock::now() - link.last_used > kCheckAfter) {
                    auto alive = co_await link.session->noop();
                    if (!alive) {
                        take_lines();
                        link.session.reset();
                        reused = false;
                    }
                }
            }
            for (int attempt = 0;; ++attempt) {
                if (!link.session) {
                    from = 0;
                    link.session = std::make_unique<lib::imap::Session>(lib::imap::Limits{}, guards_);
                    link.session->record_commands(log != nullptr);
                    auto opened = co_await open_session(*link.session, config, creds);
                    if (!opened) {
                        take_lines();
                        link.session.reset();
                        co_return finish(opened.take_error());
                    }
                    link.signed_in_as = secret_mark;
                }
                const std::uint64_t answered = link.session->answered_commands();
                auto r = co_await work(*link.session);
                const bool gone_before_any_answer = !r && link.session->last_failure_was_connection() &&
                                                    link.session->answered_commands() == answered;
                if (!(reused && attempt == 0 && gone_before_any_answer && !stopping_)) co_return finish(std::move(r));
                take_lines();
                link.session.reset();
                reused = false;
            }
        });
    }

    lib::Result<Credentials> credentials(const state::StoredConfig& config) {
        return resolve_credentials(config, options_.credentials);
    }

    void on(const Request& r, const ConnectRequest& p, const EventSink& emit) {
        auto creds = credentials(p.config);
        if (!creds) return emit(failed_event(r, creds.take_error()));
        // A Connect checks the account from scratch: its own connection.
        auto listed = run_once<FoldersListed>(p.config, *creds,
                                              [](lib::imap::Session& s) { return list_mailboxes(s); });
        if (!listed) return emit(failed_event(r, listed.take_error()));
        emit(Event{r.id, Connected{p.config.email}});
        emit(Event{r.id, std::move(*listed)});
    }

    // The message store, opened on first use; none when there is no file
    // to keep it in or it cannot be opened (tried once).
    store::LocalStore* message_store() {
        std::lock_guard hold(store_open_lock_);
        if (store_tried_) return store_.get();
        store_tried_ = true;
        if (!options_.store_file) return nullptr;
        runtime::blobstore::BlobStore blobs(options_.store_blobs ? *options_.store_blobs
                                                                 : options_.store_file->parent_path() / "blobs");
        auto opened = store::LocalStore::open(*options_.store_file, std::move(blobs));
        if (!opened) {
            lib::log::warn("fetched mail will not be kept on this computer", {{"error", opened.error()}});
            return nullptr;
        }
        store_ = std::move(*opened);
        return store_.get();
    }

    // Where large fetched messages are written as they arrive: beside the
    // message store, else the system's temporary folder.
    std::filesystem::path spool() const {
        if (!options_.store_file) return {};
        return options_.store_file->parent_path() / "spool";
    }

    std::optional<KeptMail> kept_mail(const state::StoredConfig& config) {
        store::LocalStore* kept = message_store();
        if (kept == nullptr) return std::nullopt;
        return KeptMail{StoreAccess{*kept, store_lock_, spool()}, config.email};
    }

    // A fetch of the role's folder on the session: a sync of its stored
    // copy where there is a store, else the newest 50 whole.
    asio::awaitable<lib::Result<std::vector<state::MailMessage>>> fetch_on(lib::imap::Session& s,
                                                                          store::LocalStore* kept,
                                                                          const std::string& account,
                                                                          state::FolderRole role, std::int64_t minute,
                                                                          std::vector<state::MessageId>* removed) {
        // Named first: GCC 12 destroys a temporary within co_await twice.
        std::filesystem::path spool_dir = spool();
        if (kept == nullptr) co_return co_await fetch_folder(s, role, minute, std::move(spool_dir));
        StoreAccess access{*kept, store_lock_, std::move(spool_dir)};
        if (role == state::FolderRole::Starred) {
            // The Inbox brought up to date, then every kept starred message.
            auto inbox = co_await sync_folder(s, access, account, state::FolderRole::Inbox, minute, removed);
            if (!inbox) co_return inbox.take_error();
            co_return stored_starred(access, account);
        }
        co_return co_await sync_folder(s, access, account, role, minute, removed);
    }

    void on(const Request& r, const FetchRequest& p, const EventSink& emit) {
        const std::int64_t started = current_minute();
        store::LocalStore* kept = message_store();
        if (p.stored_only && !p.search.empty()) {
            std::vector<state::MailMessage> found;
            if (kept != nullptr) {
                auto records = search_stored(StoreAccess{*kept, store_lock_}, p.config.email, p.search);
                if (!records) return emit(failed_event(r, records.take_error()));
                found = std::move(*records);
            }
            return emit(Event{r.id, Fetched{p.role, p.config.email, std::move(found), true}});
        }
        if (p.stored_only) {
            if (kept == nullptr) return;
            const StoreAccess access{*kept, store_lock_, spool()};
            auto records = p.role == state::FolderRole::Starred ? stored_starred(access, p.config.email)
                                                                : stored_folder(access, p.config.email, p.role);
            if (!records) {
                lib::log::warn("could not read the mail kept on this computer", {{"error", records.error()}});
                return;
            }
            if (records->empty()) return;
            return emit(Event{r.id, Fetched{p.role, p.config.email, std::move(*records), true}});
        }
        auto creds = credentials(p.config);
        if (!creds) return emit(failed_event(r, creds.take_error()));
        if (!p.search.empty()) {
            if (kept == nullptr || p.role == state::FolderRole::Starred)
                return emit(failed_event(r, lib::err("searching on the server needs the mail kept on this computer")));
            auto found = run_kept<std::vector<state::MailMessage>>("sync", p.config, *creds, [&](lib::imap::Session& s) {
                return search_server(s, StoreAccess{*kept, store_lock_, spool()}, p.config.email, p.role, p.search,
                                     started);
            });
            if (!found) return emit(failed_event(r, found.take_error()));
            return emit(Event{r.id, Fetched{p.role, p.config.email, std::move(*found)}});
        }
        if (p.older) {
            // Without a store there is no older page: the folder is what was fetched.
            if (kept == nullptr || p.role == state::FolderRole::Starred)
                return emit(Event{r.id, Fetched{p.role, p.config.email, {}, false, true}});
            const StoreAccess access{*kept, store_lock_, spool()};
            auto page = run_kept<OlderPage>("sync", p.config, *creds, [&](lib::imap::Session& s) {
                return older_page(s, access, p.config.email, p.role, started, p.page == 0 ? kFetchLimit : p.page);
            });
            if (!page) return emit(failed_event(r, page.take_error()));
            return emit(Event{r.id, Fetched{p.role, p.config.email, std::move(page->messages), false, page->complete}});
        }
        std::vector<state::MessageId> removed;
        auto records = run_kept<std::vector<state::MailMessage>>("sync", p.config, *creds, [&](lib::imap::Session& s) {
            removed.clear();  // a try cut short may have named some
            return fetch_on(s, kept, p.config.email, p.role, started, &removed);
        });
        if (!records) return emit(failed_event(r, records.take_error()));
        if (p.role == state::FolderRole::Inbox) watch_inbox(p.config, *creds);
        Fetched fetched{p.role, p.config.email, std::move(*records)};
        fetched.removed = std::move(removed);
        emit(Event{r.id, std::move(fetched)});
    }

    void on(const Request& r, const FlagRequest& p, const EventSink& emit) {
        auto creds = credentials(p.config);
        if (!creds) return emit(failed_event(r, creds.take_error()));
        const std::optional<KeptMail> kept = kept_mail(p.config);
        auto done = run_kept<Done>("user", p.config, *creds, [&](lib::imap::Session& s) {
            return done_of(flag_message(s, p.message, kept ? &*kept : nullptr));
        });
        if (!done) emit(failed_event(r, done.take_error()));
    }

    void on(const Request& r, const MoveRequest& p, const EventSink& emit) {
        auto creds = credentials(p.config);
        if (!creds) return emit(failed_event(r, creds.take_error()));
        const std::optional<KeptMail> kept = kept_mail(p.config);
        auto done = run_kept<Done>("user", p.config, *creds, [&](lib::imap::Session& s) {
            return done_of(move_message(s, p.message, p.destination, kept ? &*kept : nullptr));
        });
        if (!done) emit(failed_event(r, done.take_error()));
    }

    void on(const Request& r, const PurgeRequest& p, const EventSink& emit) {
        auto creds = credentials(p.config);
        if (!creds) return emit(failed_event(r, creds.take_error()));
        const std::optional<KeptMail> kept = kept_mail(p.config);
        auto done = run_kept<Done>("user", p.config, *creds, [&](lib::imap::Session& s) {
            return done_of(purge_message(s, p.message, kept ? &*kept : nullptr));
        });
        if (!done) emit(failed_event(r, done.take_error()));
    }

    // The message is built here, once, before anything else: a draft that
    // cannot be assembled (an attachment missing from the blob store, say)
    // fails as "Send failed: {error}", as the composer words it. Once the
    // SMTP server has taken it, the same bytes go to the server's Sent
    // mailbox on the account's connection; a failure there is reported
    // with the delivery, never as a failed send.
    void on(const Request& r, const SendRequest& p, const EventSink& emit) {
        SendOptions options;
        options.threading = p.threading;
        auto bytes = assemble_draft(p.config, p.draft, options);
        if (!bytes) return emit(failed_event(r, "Send failed", bytes.take_error()));
        auto creds = credentials(p.config);
        if (!creds) return emit(failed_event(r, creds.take_error()));
        auto size = submit_assembled(p.config, *creds, p.draft, *bytes, options);
        if (!size) return emit(failed_event(r, size.take_error()));
        Sent sent{*size, message_id_of(*bytes).value_or(std::string()), {}};
        if (!provider_files_sent_mail(p.config)) {
            auto saved = run_kept<Done>("send", p.config, *creds, [&](lib::imap::Session& s) {
                return done_of(append_sent_copy(s, *bytes));
            });
            if (!saved) sent.copy_error = saved.error();
        }
        emit(Event{r.id, std::move(sent)});
    }

    void on(const Request& r, const SignInRequest& p, const EventSink& emit) {
        auto client_id = options_.credentials.client_id(p.provider);
        if (!client_id)
            return emit(failed_event(r, lib::err(lib::FailureKind::authentication,
                                                 "set " + std::string(oauth::client_id_variable(p.provider)) + " to sign in")));
        auto tokens = oauth::sign_in(p.provider, *client_id, p.address, options_.sign_in_limit, options_.open_browser);
        if (!tokens) return emit(failed_event(r, tokens.take_error()));
        runtime::accounts::SecretVault vault = options_.credentials.open_vault();
        if (auto saved = store_tokens(vault, p.address, *tokens); !saved)
            return emit(failed_event(r, lib::err(lib::FailureKind::authentication,
                                                 "could not save sign-in credentials: " + saved.error())));
        emit(Event{r.id, SignedIn{p.address}});
    }

    // Starts watching the account's Inbox unless it is watched already (a
    // watch that ended, say on refused credentials, starts again with the
    // request's; a server without IDLE is not asked again).
    void watch_inbox(const state::StoredConfig& config, const Credentials& creds) {
        if (!push_ || stopping_) return;
        std::lock_guard hold(watches_lock_);
        auto& slot = watches_[link_key(config, creds)];
        if (slot && (slot->no_idle || slot->ended_future.wait_for(std::chrono::seconds(0)) != std::future_status::ready))
            return;
        slot = std::make_unique<InboxWatch>(asio::make_strand(io_));
        slot->config = config;
        slot->credentials = creds;
        slot->kept = store_.get();
        InboxWatch& w = *slot;
        asio::co_spawn(w.strand, watch_loop(w),
                       asio::bind_cancellation_slot(w.cancel.slot(), [&w](std::exception_ptr) { w.ended.set_value(); }));
    }

    // Idles on INBOX; each reported change becomes a Fetched of the Inbox
    // (fetched on this connection) sent through the push sink. A dropped
    // connection is opened again after a pause that doubles up to a
    // minute; a server without IDLE or a refused sign-in ends the watch
    // (the periodic refresh still runs).
    asio::awaitable<void> watch_loop(InboxWatch& w) {
        auto backoff = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstBackoff);
        asio::steady_timer pause(co_await asio::this_coro::executor, kWatchDelay);
        co_await pause.async_wait(asio::use_awaitable);
        while (!stopping_) {
            lib::imap::Session session(lib::imap::Limits{}, guards_);
            auto opened = co_await open_session(session, w.config, w.credentials);
            if (!opened && watch_gives_up(opened.kind())) co_return;
            if (opened) {
                auto offered = co_await session.offers("IDLE");
                if (offered && !*offered) {
                    w.no_idle = true;
                    co_return;
                }
                auto selected = co_await session.select("INBOX");
                while (offered && selected && !stopping_) {
                    backoff = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstBackoff);
                    auto changed = co_await session.idle(kIdleRenew);
                    if (!changed) break;
                    if (!*changed) continue;
                    std::vector<state::MessageId> removed;
                    auto records = co_await fetch_on(session, w.kept, w.config.email, state::FolderRole::Inbox,
                                                     current_minute(), &removed);
                    if (!records) break;
                    auto id = RequestId::random();
                    if (id && push_ && !stopping_) {
                        Fetched fetched{state::FolderRole::Inbox, w.config.email, std::move(*records)};
                        fetched.removed = std::move(removed);
                        push_(Event{*id, std::move(fetched)});
                    }
                    selected = co_await session.select("INBOX");
                }
            }
            session.close();
            if (stopping_) break;
            pause.expires_after(backoff);
            co_await pause.async_wait(asio::use_awaitable);
            backoff = std::min(backoff * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kMostBackoff));
        }
    }

    LiveOptions options_;
    asio::io_context io_{2};
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    lib::imap::Guards guards_ = [this] {
        lib::imap::Guards g;
        g.connect = options_.imap_connect_limit;
        g.idle = options_.imap_silence_limit;
        g.min_rate = options_.imap_rate_floor;
        g.rate_window = options_.imap_rate_window;
        return g;
    }();
    // Touched by the lanes' threads under the locks (a link, once made, by
    // its lane only); each link's session only on its strand.
    std::map<std::string, std::unique_ptr<AccountLink>> links_;
    std::mutex links_lock_;
    std::map<std::string, std::unique_ptr<InboxWatch>> watches_;
    std::mutex watches_lock_;
    std::mutex store_open_lock_;
    EventSink push_;
    // Used on the strands under store_lock_; the destructor ends them first.
    std::unique_ptr<store::LocalStore> store_;
    bool store_tried_ = false;
    std::mutex store_lock_;
};

}  // namespace

lib::Result<std::unique_ptr<Backend>> make_live_backend(LiveOptions options) {
    try {
        auto backend = std::make_unique<LiveBackend>(std::move(options));
        if (auto started = backend->start(); !started) return started.take_error();
        return std::unique_ptr<Backend>(std::move(backend));
    } catch (const std::exception& e) {
        return lib::err(std::string("could not build the network runtime: ") + e.what());
    }
}

lib::Result<std::unique_ptr<Engine>> start_engine(LiveOptions options, MessageBuilder build_message,
                                                  std::function<void()> wake) {
    auto live = make_live_backend(std::move(options));
    if (live) return Engine::start(std::move(*live), std::move(wake), false);
    lib::log::warn("live engine unavailable, using offline backend", {{"error", live.error()}});
    return Engine::start(make_offline_backend(std::move(build_message)), std::move(wake), true);
}

}  // namespace mail::engine
