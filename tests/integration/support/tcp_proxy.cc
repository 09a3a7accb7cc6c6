#include "tests/integration/support/tcp_proxy.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "tests/support/loopback.h"

namespace integration {

lib::Result<std::unique_ptr<TcpProxy>> TcpProxy::start(std::uint16_t upstream_port) {
    std::unique_ptr<TcpProxy> p(new TcpProxy());
    p->upstream_ = upstream_port;
    auto listener = test_support::listen_on_loopback(16);
    if (!listener.ok()) return lib::err(listener.error());
    p->listen_fd_ = listener->fd;
    p->port_ = listener->port;
    // The pipe exists before the thread starts, so serve always has a wake end to poll.
    if (::pipe2(p->wake_, O_CLOEXEC) != 0) return lib::err("pipe: " + std::string(std::strerror(errno)));
    // The thread holds a raw pointer; the destructor joins it before any member goes away.
    p->thread_ = std::thread([raw = p.get()] { raw->serve(); });
    return p;
}

TcpProxy::~TcpProxy() {
    stopping_ = true;
    char c = 'x';
    // The byte only wakes the poll in serve, so the write's result is not needed.
    [[maybe_unused]] auto n = ::write(wake_[1], &c, 1);
    // Shutting the sockets makes each relay's recv return 0, so relays end at once instead of on
    // their next 200 ms poll.
    cut_all();
    if (thread_.joinable()) thread_.join();
    // serve is the only thread that adds relays, so once it has been joined relays_ no longer
    // grows and can be walked.
    for (auto& t : relays_)
        if (t.joinable()) t.join();
    for (int fd : {listen_fd_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void TcpProxy::cut_all() {
    std::lock_guard lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
}

void TcpProxy::serve() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // No timeout: only a new connection or the wake pipe ends the wait.
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
        if (fds[1].revents || stopping_) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The upstream port is read for each new connection, so set_upstream affects only
        // connections accepted later.
        a.sin_port = htons(upstream_.load());
        if (::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(server);
            ::close(client);
            continue;
        }
        ++connections_;
        std::lock_guard lock(mutex_);
        open_fds_.push_back(client);
        open_fds_.push_back(server);
        relays_.emplace_back([this, client, server] { relay(client, server); });
    }
}

void TcpProxy::relay(int client, int server) {
    using Clock = std::chrono::steady_clock;
    char buf[16384];
    const auto started = Clock::now();
    std::uint64_t paced = 0;  // server bytes sent while a rate was set
    std::uint64_t client_paced = 0;
    while (!stopping_) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        // The 200 ms timeout lets an idle relay notice stopping_.
        if (::poll(fds, 2, 200) < 0 && errno != EINTR) break;
        bool closed = false;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            const std::uint64_t rate = client_rate_.load();
            // A paced read takes about a twentieth of a second's worth, at least 1 byte and at
            // most the buffer: at 1000 B/s, 50 bytes per read.
            const std::size_t want = rate ? std::min<std::size_t>(sizeof buf, std::max<std::uint64_t>(rate / 20, 1)) : sizeof buf;
            const ssize_t n = ::recv(client, buf, want, 0);
            if (n <= 0 || ::send(server, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                closed = true;
            } else if (rate) {
                client_paced += static_cast<std::uint64_t>(n);
                // Sleeps until the total paced bytes would be due at the rate since the relay
                // started: 150 bytes at 1000 B/s are due 150 ms after start.
                std::this_thread::sleep_until(started + std::chrono::microseconds(client_paced * 1000000 / rate));
            }
        }
        if (!closed && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            const std::uint64_t rate = rate_.load();
            // Small reads when paced, so that the link stays steady.
            const std::size_t want = rate ? std::min<std::size_t>(sizeof buf, std::max<std::uint64_t>(rate / 20, 1)) : sizeof buf;
            const ssize_t n = ::recv(server, buf, want, 0);
            if (n <= 0 || ::send(client, buf, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
                closed = true;
            } else {
                // Counts every byte from the server, paced or not.
                server_bytes_ += static_cast<std::uint64_t>(n);
                if (rate) {
                    paced += static_cast<std::uint64_t>(n);
                    // As for the client side: 100 bytes at 500 B/s are due 200 ms after the relay
                    // started.
                    const auto due = started + std::chrono::microseconds(paced * 1000000 / rate);
                    std::this_thread::sleep_until(due);
                }
            }
        }
        if (closed) break;
    }
    // Each descriptor leaves open_fds_ under the lock before it is closed, so cut_all never shuts
    // down a number that was closed and reused.
    std::lock_guard lock(mutex_);
    for (int fd : {client, server}) {
        ::shutdown(fd, SHUT_RDWR);
        open_fds_.erase(std::remove(open_fds_.begin(), open_fds_.end(), fd), open_fds_.end());
        ::close(fd);
    }
}

}  // namespace integration
