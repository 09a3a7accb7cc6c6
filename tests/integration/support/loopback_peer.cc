/*
 * Runs a loopback TCP peer for tests on a background thread, one connection at a time. Depending
 * on its options, it stays silent, sends a plain greeting, or completes a TLS handshake
 * (optionally after one plain-text request and reply) and sends the greeting over TLS. start
 * prepares an SSL_CTX only for the TLS case, binds the listener, creates a wake pipe and starts
 * serve. Each wait for input goes through wait_readable, which also watches the wake pipe, so the
 * destructor can end any connection and the accept loop. The plain line read before an upgrade is
 * kept under mutex_ for upgrade_request.
 */
#include "tests/integration/support/loopback_peer.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tests/support/loopback.h"

namespace integration {

lib::Result<std::unique_ptr<LoopbackPeer>> LoopbackPeer::start(Options options) {
    std::unique_ptr<LoopbackPeer> p(new LoopbackPeer());
    p->options_ = std::move(options);
    // ctx_ is set only here, and handle uses its presence to choose TLS.
    if (!p->options_.silent && !p->options_.cert_file.empty()) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        if (!ctx) return lib::err("SSL_CTX_new failed");
        // Stored before the files are loaded, so the destructor frees the context even when
        // loading fails.
        p->ctx_ = ctx;
        if (SSL_CTX_use_certificate_chain_file(ctx, p->options_.cert_file.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx, p->options_.key_file.c_str(), SSL_FILETYPE_PEM) != 1)
            return lib::err("cannot load the test peer's certificate or key");
    }
    auto listener = test_support::listen_on_loopback(8);
    if (!listener.ok()) return lib::err(listener.error());
    p->listen_fd_ = listener->fd;
    p->port_ = listener->port;
    if (::pipe2(p->wake_, O_CLOEXEC) != 0) return lib::err("pipe: " + std::string(std::strerror(errno)));
    // The raw pointer stays valid because the object is heap-allocated and the destructor joins
    // before teardown.
    p->thread_ = std::thread([raw = p.get()] { raw->serve(); });
    return p;
}

// The wake byte is never read back, so the pipe stays readable and every later wait_readable
// returns false. This ends handle's loops and then serve.
LoopbackPeer::~LoopbackPeer() {
    if (thread_.joinable()) {
        char c = 'x';
        [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
        thread_.join();
    }
    for (int fd : {listen_fd_, wake_[0], wake_[1]}) {
        if (fd >= 0) ::close(fd);
    }
    if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string LoopbackPeer::upgrade_request() const {
    std::lock_guard lock(mutex_);
    return upgrade_request_;
}

// Waits until fd is readable; false when the peer is being destroyed.
bool LoopbackPeer::wait_readable(int fd) {
    // No timeout: only data, a hangup or the wake pipe ends the wait; EINTR is retried.
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0) {
        if (errno != EINTR) return false;
    }
    // If both descriptors are ready, shutdown wins.
    return fds[1].revents == 0;
}

void LoopbackPeer::serve() {
    while (wait_readable(listen_fd_)) {
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counts accepted connections, whatever happens in handle afterwards.
        ++connections_;
        handle(fd);
        ::close(fd);
    }
}

void LoopbackPeer::handle(int fd) {
    char buf[4096];
    // Silent mode never writes; it discards input until end of stream, an error or shutdown.
    if (options_.silent) {
        while (wait_readable(fd)) {
            if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
        return;
    }
    // Plain mode sends the greeting once and then drains input the same way.
    if (!ctx_) {
        ::send(fd, options_.greeting.data(), options_.greeting.size(), MSG_NOSIGNAL);
        while (wait_readable(fd)) {
            if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
        }
        return;
    }
    // The 5 s receive timeout bounds the blocking recv, SSL_accept and SSL_read calls, which do
    // not wait through wait_readable.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!options_.plain_greeting.empty()) {
        ::send(fd, options_.plain_greeting.data(), options_.plain_greeting.size(), MSG_NOSIGNAL);
        // One byte at a time, so that nothing of the TLS handshake that
        // follows the line is swallowed here.
        std::string line;
        // Stops at CRLF, end of stream, an error or the timeout; the stored line keeps its CRLF.
        char c = 0;
        while (line.find("\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1) line.push_back(c);
        {
            std::lock_guard lock(mutex_);
            upgrade_request_ = line;
        }
        ::send(fd, options_.upgrade_reply.data(), options_.upgrade_reply.size(), MSG_NOSIGNAL);
    }
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    // If the handshake fails, nothing is written and the connection is just freed.
    if (SSL_accept(ssl) == 1) {
        SSL_write(ssl, options_.greeting.data(), static_cast<int>(options_.greeting.size()));
        while (wait_readable(fd)) {
            if (SSL_read(ssl, buf, sizeof buf) <= 0) break;
        }
    }
    // Empties OpenSSL's error queue for this thread, so a failed handshake leaves nothing behind
    // for later calls.
    ERR_clear_error();
    SSL_free(ssl);
}

}  // namespace integration
