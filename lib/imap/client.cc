/*
 * Gives the coroutine-based IMAP Session a blocking interface. Each public command hands a lambda
 * to Impl::run, which spawns it on the client's own io_context and runs that context on the
 * caller's thread until the command completes. When a deadline or cancel flag exists, the command
 * is raced against watch(); whichever finishes first decides the result, and losing to the watcher
 * closes the session. The deadline is fixed once, in the Impl constructor, so it bounds all calls
 * together, connect included.
 */
#include "lib/imap/client.h"

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <functional>

#include "lib/imap/session.h"

namespace lib::imap {

namespace {

using namespace asio::experimental::awaitable_operators;
using Clock = std::chrono::steady_clock;

enum class Stop { timed_out, cancelled };

}  // namespace

struct Client::Impl {
    // A zero or negative timeout leaves no deadline; a positive one is counted from construction,
    // before the connection is opened.
    explicit Impl(const ClientOptions& o) : session(o.limits), cancel(o.cancel) {
        if (o.timeout.count() > 0) deadline = Clock::now() + o.timeout;
    }

    asio::io_context io;
    Session session;
    // Not owned; the flag has to outlive the client, since watch reads it on every turn.
    const std::atomic<bool>* cancel;
    std::optional<Clock::time_point> deadline;

    // Polls every 50 ms, but near the deadline waits only the time left plus 1 ms, so it wakes
    // just past the deadline rather than up to 50 ms late; with 20 ms left it waits 21 ms.
    asio::awaitable<Stop> watch() {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (true) {
            if (cancel && cancel->load()) co_return Stop::cancelled;
            auto wait = std::chrono::milliseconds(50);
            if (deadline) {
                auto now = Clock::now();
                if (now >= *deadline) co_return Stop::timed_out;
                wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now) +
                                          std::chrono::milliseconds(1));
            }
            timer.expires_after(wait);
            co_await timer.async_wait(asio::use_awaitable);
        }
    }

    // Runs one session operation to completion on this thread, raced
    // against the time limit and the cancel flag when there are any.
    template <class T>
    Result<T> run(std::function<asio::awaitable<Result<T>>()> op) {
        // Remains the result only if the spawned coroutine never stores one.
        Result<T> out = err("IMAP operation did not run");
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                // With neither limit set, the operation runs alone and no timer is put on the
                // context.
                if (!deadline && !cancel) {
                    auto r = co_await op();
                    out = std::move(r);
                    co_return;
                }
                // The || operator runs both awaitables and cancels the other as soon as one
                // completes; index 0 means the operation finished first.
                auto raced = co_await (op() || watch());
                if (raced.index() == 0) {
                    out = std::move(std::get<0>(raced));
                } else {
                    // Closed so the abandoned command's connection is not used again; the error
                    // kind tells a timeout from a cancel.
                    session.close();
                    out = std::get<1>(raced) == Stop::timed_out ? err(FailureKind::timeout, "IMAP operation timed out")
                                                                 : err(FailureKind::cancelled, "IMAP operation cancelled");
                }
            },
            [&](std::exception_ptr e) {
                if (e) {
                    session.close();
                    out = err("IMAP operation ended unexpectedly");
                }
            });
        // The previous run returned once the context ran out of work, leaving it stopped; without
        // restart this run would return at once without running the operation.
        io.restart();
        io.run();
        return out;
    }
};

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

Result<std::unique_ptr<Client>> Client::connect(const ClientOptions& options) {
    auto impl = std::make_unique<Impl>(options);
    net::ConnectOptions net_options;
    net_options.host = options.host;
    net_options.port = options.port;
    // With starttls the TCP connection starts plain and is upgraded by a second run call under the
    // same deadline.
    net_options.security = options.starttls ? net::Security::plain : net::Security::tls;
    Impl& i = *impl;
    auto done = i.run<void>([&]() { return i.session.connect(net_options); });
    if (!done) return done.take_error();
    if (options.starttls) {
        auto upgraded = i.run<void>([&]() { return i.session.start_tls(); });
        if (!upgraded) return upgraded.take_error();
    }
    // Uses new because Client's constructor is private, which make_unique cannot reach.
    return std::unique_ptr<Client>(new Client(std::move(impl)));
}

Status Client::login(const std::string& user, const std::string& password) {
    return impl_->run<void>([&]() { return impl_->session.login(user, password); });
}
Status Client::authenticate_xoauth2(const std::string& user, const std::string& access_token) {
    return impl_->run<void>([&]() { return impl_->session.authenticate_xoauth2(user, access_token); });
}
Result<std::vector<ListData>> Client::list() {
    return impl_->run<std::vector<ListData>>([&]() { return impl_->session.list(); });
}
Result<SelectInfo> Client::select(const std::string& mailbox) {
    return impl_->run<SelectInfo>([&]() { return impl_->session.select(mailbox); });
}
Result<std::vector<std::uint32_t>> Client::uid_search(const std::string& criterion) {
    return impl_->run<std::vector<std::uint32_t>>([&]() { return impl_->session.uid_search(criterion); });
}
Result<std::vector<std::uint32_t>> Client::uid_search_header(const std::string& field, const std::string& value) {
    return impl_->run<std::vector<std::uint32_t>>([&]() { return impl_->session.uid_search_header(field, value); });
}
Result<std::vector<FetchData>> Client::uid_fetch(const std::vector<std::uint32_t>& uids) {
    // Delegates with kFetchItems, the default item list named in the header.
    return uid_fetch(uids, std::string(kFetchItems));
}
Result<std::vector<FetchData>> Client::uid_fetch(const std::vector<std::uint32_t>& uids, const std::string& items) {
    return impl_->run<std::vector<FetchData>>([&]() { return impl_->session.uid_fetch(uids, items); });
}
Status Client::uid_store(std::uint32_t uid, StoreAction action, const std::string& flag_list) {
    return impl_->run<void>([&]() { return impl_->session.uid_store(uid, action, flag_list); });
}
Status Client::uid_move(std::uint32_t uid, const std::string& mailbox) {
    return impl_->run<void>([&]() { return impl_->session.uid_move(uid, mailbox); });
}
Status Client::uid_expunge(std::uint32_t uid) {
    return impl_->run<void>([&]() { return impl_->session.uid_expunge(uid); });
}
Status Client::logout() {
    return impl_->run<void>([&]() { return impl_->session.logout(); });
}

// These accessors read session state directly, without running the io_context.
const std::vector<std::string>& Client::capabilities() const { return impl_->session.capabilities(); }
bool Client::has_capability(std::string_view name) const { return impl_->session.has_capability(name); }
bool Client::connected() const { return impl_->session.connected(); }
void Client::record_commands(bool on) { impl_->session.record_commands(on); }
const std::vector<std::string>& Client::recorded_commands() const { return impl_->session.recorded_commands(); }

}  // namespace lib::imap
