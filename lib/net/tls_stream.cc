/*
 * Client byte stream over TCP with optional TLS, built on asio coroutines. Stream::connect() runs
 * connect_steps(), raced against a timer when given a timeout. connect_steps() checks the name for
 * TLS, open_socket() resolves the host and tries each address, and Impl::handshake() verifies the
 * certificate against the host. The resulting Stream sends read_some() and write_all() through the
 * TLS stream when one exists and through the plain socket otherwise; start_tls() adds TLS to a
 * plain connection later. Failures are returned as error results carrying a FailureKind and a
 * message.
 */
#include "lib/net/tls_stream.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ssl.hpp>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "lib/net/net.h"

namespace lib::net {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Makes an awaited operation store its error in `ec` instead of throwing.
inline auto use_ec(asio::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

// One client context per trust setting: loading the default verify paths
// reads the whole CA bundle, so it is done once per SSL_CERT_FILE/DIR value.
std::shared_ptr<asio::ssl::context> client_context() {
    static std::mutex mutex;
    static std::string key;
    static std::shared_ptr<asio::ssl::context> cached;
    const char* file = std::getenv("SSL_CERT_FILE");
    const char* dir = std::getenv("SSL_CERT_DIR");
    // An unset variable is keyed by a placeholder character, so setting or unsetting either
    // variable changes the key and builds a new context.
    std::string now = std::string(file ? file : "\x01") + '\n' + (dir ? dir : "\x01");
    std::lock_guard lock(mutex);
    // Contexts already handed out stay alive through their shared_ptr when the cache is replaced;
    // the mutex guards all three statics.
    if (!cached || key != now) {
        auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
        asio::error_code ec;
        ctx->set_default_verify_paths(ec);
        // Servers must present a certificate that verifies against these paths.
        ctx->set_verify_mode(asio::ssl::verify_peer, ec);
        cached = std::move(ctx);
        key = std::move(now);
    }
    return cached;
}

std::string resolve_message(const asio::error_code& ec) {
    // Own words: the system's texts mention "authoritative", which reads
    // like a sign-in problem to anyone scanning for "auth".
    if (ec == asio::error::host_not_found) return "could not resolve host name: host not found";
    if (ec == asio::error::host_not_found_try_again)
        return "could not resolve host name: name server did not answer, try again later";
    if (ec == asio::error::no_data) return "could not resolve host name: no address for this name";
    if (ec == asio::error::no_recovery) return "could not resolve host name: name server error";
    return "could not resolve host name: " + ec.message();
}

std::string io_message(const asio::error_code& ec) {
    // A reset, a clean close, and a TLS close without notify all read as the server closing.
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated ||
        ec == asio::error::connection_reset)
        return "connection closed by server";
    if (ec == asio::error::operation_aborted) return "connection cancelled";
    if (ec == asio::error::timed_out) return "connection timed out";
    return "connection error: " + ec.message();
}

// The kind of a failed connect, read or write.
FailureKind io_kind(const asio::error_code& ec) {
    // Lookup failures do not pass through here; open_socket reports them as unreachable.
    if (ec == asio::error::operation_aborted) return FailureKind::cancelled;
    if (ec == asio::error::timed_out) return FailureKind::timeout;
    if (ec == asio::error::connection_refused) return FailureKind::refused;
    if (ec == asio::error::network_unreachable || ec == asio::error::host_unreachable ||
        ec == asio::error::network_down)
        return FailureKind::unreachable;
    return FailureKind::other;
}

std::string endpoint_text(const tcp::endpoint& ep) {
    std::string addr = ep.address().to_string();
    if (ep.address().is_v6()) addr = "[" + addr + "]";
    return addr + ":" + std::to_string(ep.port());
}

}  // namespace

// State of one connection. `tls` wraps a reference to `socket`, which is declared earlier and so
// destroyed later, and `context` keeps the SSL context alive while `tls` uses it. `host` is the
// name as given, trailing dot included.
struct Stream::Impl {
    explicit Impl(const asio::any_io_executor& ex) : socket(ex) {}
    tcp::socket socket;
    std::shared_ptr<asio::ssl::context> context;
    std::unique_ptr<asio::ssl::stream<tcp::socket&>> tls;
    std::string host;

    asio::awaitable<Status> handshake() {
        // Checked here as well because start_tls() reaches the handshake without going through
        // connect_steps().
        if (auto name = check_server_name(host); !name) co_return name;
        std::string name = host;
        // SNI and the certificate check use the name without its final dot, so "mail.example.com."
        // becomes "mail.example.com".
        if (!name.empty() && name.back() == '.') name.pop_back();
        context = client_context();
        tls = std::make_unique<asio::ssl::stream<tcp::socket&>>(socket, *context);
        SSL* ssl = tls->native_handle();
        X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
        // A wildcard must be a whole label, so a certificate name such as "w*.example.com" never
        // matches.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        // An address is matched against the certificate's IP entries and sent without SNI.
        if (is_ip_address(name)) {
            if (X509_VERIFY_PARAM_set1_ip_asc(param, name.c_str()) != 1)
                co_return err(FailureKind::tls, "TLS handshake error: cannot check the certificate against this address");
        } else {
            if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 || SSL_set1_host(ssl, name.c_str()) != 1)
                co_return err(FailureKind::tls, "TLS handshake error: cannot use this host name");
        }
        asio::error_code ec;
        co_await tls->async_handshake(asio::ssl::stream_base::client, use_ec(ec));
        if (!ec) co_return ok_status();
        // Read before tls.reset(), which frees the SSL object. A failed certificate check takes
        // precedence over the transport error it caused.
        long verify = SSL_get_verify_result(ssl);
        // Dropped so that encrypted() reports false after a failed handshake.
        tls.reset();
        if (verify != X509_V_OK)
            co_return err(FailureKind::tls, std::string("TLS handshake error: certificate verify error: ") +
                          X509_verify_cert_error_string(verify));
        if (ec == asio::error::operation_aborted) co_return err(FailureKind::cancelled, "connection cancelled");
        if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated)
            co_return err(FailureKind::tls, "TLS handshake error: connection closed by server");
        co_return err(FailureKind::tls, "TLS handshake error: " + ec.message());
    }
};

namespace {

asio::awaitable<Result<std::unique_ptr<tcp::socket>>> open_socket(const std::string& host, std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    tcp::resolver resolver(ex);
    asio::error_code ec;
    std::string name = host;
    // The dot is dropped only when looking up a name; an address is passed as it is.
    if (!name.empty() && name.back() == '.' && !is_ip_address(name)) name.pop_back();
    // numeric_service takes the port as a number, with no service lookup.
    auto results = co_await resolver.async_resolve(name, std::to_string(port), tcp::resolver::numeric_service,
                                                   use_ec(ec));
    if (ec == asio::error::operation_aborted) co_return err(FailureKind::cancelled, "connection cancelled");
    if (ec) co_return err(FailureKind::unreachable, resolve_message(ec));
    if (results.empty()) co_return err(FailureKind::unreachable, "could not resolve to any address");
    auto socket = std::make_unique<tcp::socket>(ex);
    std::string last;
    FailureKind last_kind = FailureKind::other;
    for (const auto& entry : results) {
        asio::error_code ignored;
        // Closes the previous attempt's socket; on the first pass nothing is open yet, and the
        // error is ignored.
        socket->close(ignored);
        asio::error_code cec;
        // Opened here, close-on-exec from the start, so that no program
        // started meanwhile on another thread inherits the connection.
        const tcp::endpoint endpoint = entry.endpoint();
        const int fd = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (fd < 0) {
            last = "could not connect to " + endpoint_text(endpoint) + ": " + std::strerror(errno);
            last_kind = FailureKind::other;
            continue;
        }
        socket->assign(endpoint.protocol(), fd, cec);
        if (cec) {
            ::close(fd);
            last = "could not connect to " + endpoint_text(endpoint) + ": " + cec.message();
            last_kind = FailureKind::other;
            continue;
        }
        co_await socket->async_connect(endpoint, use_ec(cec));
        if (!cec) {
            // Nagle's algorithm is turned off; a failure to turn it off does not fail the connect.
            socket->set_option(tcp::no_delay(true), ignored);
            co_return std::move(socket);
        }
        // A cancel, including one from connect()'s timer, ends the loop without trying further
        // addresses.
        if (cec == asio::error::operation_aborted) co_return err(FailureKind::cancelled, "connection cancelled");
        last = "could not connect to " + endpoint_text(entry.endpoint()) + ": " + cec.message();
        last_kind = io_kind(cec);
    }
    // Only the last address's error is reported. results is never empty here, so `last` is always
    // set.
    co_return err(last_kind, last);
}

}  // namespace

asio::awaitable<Status> Stream::connect_steps(ConnectOptions options, std::unique_ptr<Impl>& impl) {
    if (options.security == Security::tls) {
        // A bad name fails before any lookup, so its error is exactly check_server_name's.
        if (auto name = check_server_name(options.host); !name) co_return name;
    }
    auto socket = co_await open_socket(options.host, options.port);
    if (!socket) co_return socket.take_error();
    auto ex = co_await asio::this_coro::executor;
    impl = std::make_unique<Stream::Impl>(ex);
    // Impl is made only after a socket has connected.
    impl->socket = std::move(**socket);
    impl->host = options.host;
    if (options.security == Security::tls) {
        auto shaken = co_await impl->handshake();
        if (!shaken) co_return shaken;
    }
    co_return ok_status();
}

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Stream::~Stream() { close(); }

asio::awaitable<Result<std::unique_ptr<Stream>>> Stream::connect(ConnectOptions options) {
    try {
        std::unique_ptr<Impl> impl;
        auto timeout = options.timeout;
        // A zero or negative timeout means no time limit.
        if (timeout.count() <= 0) {
            auto done = co_await connect_steps(std::move(options), impl);
            if (!done) co_return done.take_error();
        } else {
            auto ex = co_await asio::this_coro::executor;
            asio::steady_timer timer(ex, timeout);
            // Whichever finishes first wins and the other is cancelled; index 1 means the timer
            // fired first.
            auto raced = co_await (connect_steps(std::move(options), impl) || timer.async_wait(asio::use_awaitable));
            if (raced.index() == 1) co_return err(FailureKind::timeout, "connection timed out");
            auto& done = std::get<0>(raced);
            if (!done) co_return done.take_error();
        }
        // Reached only after success, so every Stream made here holds an Impl.
        co_return std::unique_ptr<Stream>(new Stream(std::move(impl)));
    } catch (const std::exception& e) {
        co_return err(std::string("connection error: ") + e.what());
    }
}

asio::awaitable<Status> Stream::start_tls(std::chrono::milliseconds timeout) {
    try {
        // A second TLS layer is refused.
        if (impl_->tls) co_return err("connection is already encrypted");
        if (timeout.count() <= 0) {
            auto done = co_await impl_->handshake();
            co_return done;
        }
        auto ex = co_await asio::this_coro::executor;
        asio::steady_timer timer(ex, timeout);
        auto raced = co_await (impl_->handshake() || timer.async_wait(asio::use_awaitable));
        if (raced.index() == 1) {
            // A timed-out handshake closes the socket, so is_open() turns false and the Stream
            // cannot be used afterwards.
            close();
            co_return err(FailureKind::timeout, "connection timed out");
        }
        co_return std::get<0>(raced);
    } catch (const std::exception& e) {
        co_return err(FailureKind::tls, std::string("TLS handshake error: ") + e.what());
    }
}

asio::awaitable<Result<std::size_t>> Stream::read_some(std::span<char> buffer) {
    asio::error_code ec;
    std::size_t n = 0;
    try {
        // Reads go through TLS whenever a handshake has succeeded; n may be less than the buffer
        // size.
        if (impl_->tls) {
            n = co_await impl_->tls->async_read_some(asio::buffer(buffer.data(), buffer.size()), use_ec(ec));
        } else {
            n = co_await impl_->socket.async_read_some(asio::buffer(buffer.data(), buffer.size()), use_ec(ec));
        }
    } catch (const std::system_error& e) {
        ec = e.code();
    }
    if (ec) co_return err(io_kind(ec), io_message(ec));
    co_return n;
}

asio::awaitable<Status> Stream::write_all(std::string_view bytes) {
    asio::error_code ec;
    try {
        if (impl_->tls) {
            // async_write finishes only when every byte is written or an error occurs.
            co_await asio::async_write(*impl_->tls, asio::buffer(bytes.data(), bytes.size()), use_ec(ec));
        } else {
            co_await asio::async_write(impl_->socket, asio::buffer(bytes.data(), bytes.size()), use_ec(ec));
        }
    } catch (const std::system_error& e) {
        ec = e.code();
    }
    if (ec) co_return err(io_kind(ec), io_message(ec));
    co_return ok_status();
}

void Stream::close() {
    if (!impl_) return;
    asio::error_code ignored;
    // Errors are ignored, so close() may run more than once. Impl stays, so host() still works
    // while is_open() turns false.
    impl_->socket.shutdown(tcp::socket::shutdown_both, ignored);
    impl_->socket.close(ignored);
}

bool Stream::is_open() const { return impl_ && impl_->socket.is_open(); }
bool Stream::encrypted() const { return impl_ && impl_->tls != nullptr; }
// Needs impl_, which every Stream made by connect() has.
const std::string& Stream::host() const { return impl_->host; }

}  // namespace lib::net
