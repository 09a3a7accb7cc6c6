// A TCP relay on loopback between a client under test and a real server:
// it can pace what either side sends (a slow but steady link), cut every
// relayed connection at once (a dropped network or a server restart), and
// be pointed at another server port.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/base/result.h"

namespace integration {

class TcpProxy {
public:
    // Relays 127.0.0.1:port() to 127.0.0.1:upstream_port.
    static lib::Result<std::unique_ptr<TcpProxy>> start(std::uint16_t upstream_port);
    ~TcpProxy();

    std::uint16_t port() const { return port_; }
    void set_upstream(std::uint16_t port) { upstream_ = port; }
    // Bytes per second from the server to the client; 0 for no limit.
    void set_server_rate(std::uint64_t bytes_per_second) { rate_ = bytes_per_second; }
    // Bytes per second from the client to the server; 0 for no limit.
    void set_client_rate(std::uint64_t bytes_per_second) { client_rate_ = bytes_per_second; }
    // Ends every connection relayed so far (both sides see it closed).
    void cut_all();
    int connections() const { return connections_.load(); }
    // Bytes relayed from the server to the client so far.
    std::uint64_t server_bytes() const { return server_bytes_.load(); }

private:
    TcpProxy() = default;
    void serve();
    void relay(int client, int server);

    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<std::uint16_t> upstream_{0};
    std::atomic<std::uint64_t> rate_{0};
    std::atomic<std::uint64_t> client_rate_{0};
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::atomic<std::uint64_t> server_bytes_{0};
    std::mutex mutex_;
    std::vector<int> open_fds_;
    std::vector<std::thread> relays_;
    std::thread thread_;
};

}  // namespace integration
