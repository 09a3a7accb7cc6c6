/*
 * Guesses whether a server port starts in clear text or in TLS. probe_opening() connects with
 * connect_to() and waits for a first byte with first_byte(). If none arrives, it sends the hello
 * from client_hello() and waits again. Every wait goes through wait_for(), which polls in 50 ms
 * slices so the cancel flag is seen, and Socket closes the descriptor on each return path.
 */
#include "lib/net/port_probe.h"

#include <netdb.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "lib/net/net.h"

namespace lib::net {
namespace {

using Clock = std::chrono::steady_clock;

// The client hello OpenSSL sends for this host (SNI for a name), made
// without a connection: a modern hello that every TLS server answers with a
// handshake record, or an alert.
std::string client_hello(const std::string& host) {
    // Memory BIOs let SSL_connect run without a socket: it writes the hello into `out` and stops,
    // waiting for a reply. Any failure leaves the result empty, which probe_opening treats as
    // unknown.
    std::string hello;
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return hello;
    SSL* ssl = SSL_new(ctx);
    if (ssl) {
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);  // owned by ssl from here
        // SNI carries names only, never an IP address.
        if (!is_ip_address(host)) SSL_set_tlsext_host_name(ssl, host.c_str());
        (void)SSL_connect(ssl);  // writes the hello, then wants the reply
        char* data = nullptr;
        const long n = BIO_get_mem_data(out, &data);
        if (n > 0 && data) hello.assign(data, static_cast<std::size_t>(n));
        SSL_free(ssl);
    }
    SSL_CTX_free(ctx);
    return hello;
}

class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

bool cancelled(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// Waits in 50 ms slices until the socket is ready for `events`; false on
// cancel, time out or an error.
bool wait_for(int fd, short events, Clock::time_point until, const std::atomic<bool>* cancel) {
    while (!cancelled(cancel)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left < 50 ? left : 50));
        // EINTR only starts another slice.
        if (n < 0 && errno != EINTR) return false;
        // A hang-up or an error also counts as ready, so the caller's recv or getsockopt finds the
        // failure at once instead of waiting out the time.
        if (n > 0) return (p.revents & events) != 0 || (p.revents & (POLLHUP | POLLERR)) != 0;
    }
    return false;
}

int connect_to(const ProbeOptions& o, Clock::time_point until) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(o.port);
    if (::getaddrinfo(o.host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int connected = -1;
    // All addresses share one deadline, so a slow first address leaves less time for the rest. The
    // result is -1 after a failed lookup, a cancel, or when every address fails.
    for (addrinfo* a = found; a && connected < 0 && !cancelled(o.cancel); a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        // A non-blocking connect may finish at once, as on loopback, or it may report EINPROGRESS
        // and finish later.
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            connected = fd;
            break;
        }
        int error = 0;
        socklen_t len = sizeof error;
        if (errno == EINPROGRESS && wait_for(fd, POLLOUT, until, o.cancel) &&
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0) {
            connected = fd;
            break;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return connected;
}

// The first byte the server sends before `until`, or -1.
int first_byte(int fd, Clock::time_point until, const std::atomic<bool>* cancel) {
    if (!wait_for(fd, POLLIN, until, cancel)) return -1;
    unsigned char b = 0;
    const ssize_t n = ::recv(fd, &b, 1, 0);
    // A closed connection reads 0 bytes and so also gives -1.
    return n == 1 ? b : -1;
}

bool is_text(int b) { return (b >= 0x20 && b < 0x7f) || b == '\r' || b == '\n'; }

}  // namespace

Opening probe_opening(const ProbeOptions& o) {
    const Socket s(connect_to(o, Clock::now() + o.wait));
    if (s.fd() < 0) return Opening::unknown;
    // Each stage gets its own fresh `wait`, so the connect, the greeting and the reply together
    // can take up to three times that value.
    int b = first_byte(s.fd(), Clock::now() + o.wait, o.cancel);
    if (b < 0) {
        if (cancelled(o.cancel)) return Opening::unknown;
        const std::string hello = client_hello(o.host);
        if (hello.empty() ||
            ::send(s.fd(), hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size()))
            return Opening::unknown;
        b = first_byte(s.fd(), Clock::now() + o.wait, o.cancel);
    }
    // 0x16 and 0x15 are the TLS record types for handshake and alert. A server that sends one of
    // them unprompted is counted as TLS too.
    if (b == 0x16 || b == 0x15) return Opening::tls;
    if (b >= 0 && is_text(b)) return Opening::clear_text;
    return Opening::unknown;
}

}  // namespace lib::net
