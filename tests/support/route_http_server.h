// A tiny HTTP/1.1 server on 127.0.0.1 for tests (header-only; test code only).
// It answers one request per connection from a route table and counts the
// requests it received, so a test can prove that something was or was not
// fetched.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback.h"

namespace test_support {

struct HttpReply {
    int status = 200;
    std::string content_type = "application/octet-stream";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // extra headers, e.g. Location
    bool send_length = true;  // false: no Content-Length, the body ends when the connection closes
};

// A listener thread accepts connections and starts one worker thread for each. Routes, delays and
// counts are shared under mu_, and the totals are atomics. A pipe carries the stop signal to the
// listener and to any delayed workers.
class LoopbackHttpServer {
public:
    LoopbackHttpServer() {
        const auto listener = listen_on_loopback(64);
        // On failure no thread starts and listening() stays false.
        if (!listener.ok()) return;
        fd_ = listener->fd;
        port_ = listener->port;
        if (::pipe2(stop_pipe_, O_CLOEXEC) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }

    ~LoopbackHttpServer() {
        if (thread_.joinable()) {
            const char b = 1;
            // The byte is never read, so the pipe stays readable: the listener stops, and every
            // delayed worker, now or later, ends its wait at once.
            [[maybe_unused]] auto n = ::write(stop_pipe_[1], &b, 1);
            thread_.join();
        }
        // These are closed only after the join, so no thread still polls or accepts on them.
        for (int f : {fd_, stop_pipe_[0], stop_pipe_[1]}) {
            if (f >= 0) ::close(f);
        }
    }

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    bool listening() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Answers requests for exactly this path (query included) with the reply.
    void route(const std::string& path, HttpReply reply) {
        std::lock_guard<std::mutex> lock(mu_);
        routes_[path] = std::move(reply);
    }
    // Holds requests for this path this long before answering (for timeouts).
    void delay(const std::string& path, int milliseconds) {
        std::lock_guard<std::mutex> lock(mu_);
        delays_[path] = milliseconds;
    }

    int requests() const { return total_.load(); }
    // Accepted connections, whether or not a request followed.
    int connections() const { return connections_.load(); }
    int requests_for(const std::string& path) const {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = counts_.find(path);
        return it == counts_.end() ? 0 : it->second;
    }

private:
    void run() {
        std::vector<std::thread> workers;
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
            // A failed poll (an interrupted one, say) is simply retried.
            if (::poll(fds, 2, -1) < 0) continue;
            // The stop is checked first, so it wins over connections still queued.
            if (fds[1].revents) break;
            if (!(fds[0].revents & POLLIN)) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            connections_.fetch_add(1);
            workers.emplace_back([this, c] { serve(c); });
        }
        // Workers are joined only at stop, so the destructor waits for every open connection to
        // finish.
        for (auto& w : workers) w.join();
    }

    void serve(int c) {
        std::string request;
        char buf[4096];
        // Reads until the blank line after the headers, 64 KiB, five seconds of silence or EOF; a
        // request body is not read.
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n = ::read(c, buf, sizeof buf);
            if (n <= 0) break;
            request.append(buf, static_cast<std::size_t>(n));
        }
        // The path is the text between the first two spaces: "GET /a?b=1 HTTP/1.1" gives "/a?b=1".
        // A request without two spaces is counted under the empty path.
        std::string path;
        const std::size_t sp1 = request.find(' ');
        const std::size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
        if (sp2 != std::string::npos) path = request.substr(sp1 + 1, sp2 - sp1 - 1);
        HttpReply reply{404, "text/plain", "not found", {}};
        int delay_ms = 0;
        {
            std::lock_guard<std::mutex> lock(mu_);
            // Counted before the route lookup, so unrouted (404) requests show in requests_for
            // too.
            ++counts_[path];
            auto it = routes_.find(path);
            // Copied under the lock, so the reply can be sent without holding it.
            if (it != routes_.end()) reply = it->second;
            auto d = delays_.find(path);
            if (d != delays_.end()) delay_ms = d->second;
        }
        total_.fetch_add(1);
        if (delay_ms > 0) {
            // Waits on the stop pipe rather than sleeping, so destruction cuts the delay short.
            pollfd p{stop_pipe_[0], POLLIN, 0};
            ::poll(&p, 1, delay_ms);
        }
        // The reason phrase is always "X", whatever the status.
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\nContent-Type: " +
                           reply.content_type + "\r\nConnection: close\r\n";
        if (reply.send_length) head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        for (const auto& [k, v] : reply.headers) head += k + ": " + v + "\r\n";
        head += "\r\n";
        const std::string out = head + reply.body;
        std::size_t sent = 0;
        // Loops over partial sends. After it, SHUT_WR sends the end of stream that marks the
        // body's end when send_length is false.
        while (sent < out.size()) {
            // MSG_NOSIGNAL keeps a client that hung up from raising SIGPIPE; a failed send just
            // ends the reply.
            const ssize_t n = ::send(c, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(c, SHUT_WR);
        ::close(c);
    }

    int fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mu_;
    std::map<std::string, HttpReply> routes_;
    std::map<std::string, int> delays_;
    std::map<std::string, int> counts_;
    std::atomic<int> total_{0};
    std::atomic<int> connections_{0};
};

}  // namespace test_support
