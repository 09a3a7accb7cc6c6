// A fake IMAP server over TLS on loopback that plays a script, for tests of
// what a real server will not do on demand: silence, dripping bytes,
// floods, huge unrequested data, tricky search results.
//
// A script is text, one step per line (blank lines and lines starting with
// "#" are skipped):
//   S: <text>          send <text> and CRLF; "{tag}" becomes the tag of the
//                      last command read, "{crlf}" a CRLF within the same
//                      write
//   C: <prefix>        read one command line; what follows its tag must
//                      start with <prefix>, else the server answers
//                      "{tag} BAD unexpected command" and hangs up
//   drip <ms>: <text>  send <text> and CRLF one byte every <ms> milliseconds
//   flood: <text>      send <text> and CRLF over and over until the client
//                      hangs up
//   fill <n>           send <n> bytes "x" (the inside of a literal)
//   pause <ms>         say nothing for <ms> milliseconds
//   starttls           (plain servers) run the TLS handshake; later steps
//                      go over TLS
//   wait               say nothing until the client hangs up
//   close              hang up
// When the steps run out, each further command is answered "{tag} OK done"
// (LOGOUT with "* BYE" first, then the server hangs up).
//
// Connection i plays scripts[i], the last script again for later ones;
// one at a time unless Options::concurrent.
// Every command line received is logged, in order, without its tag.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/base/result.h"

namespace integration {

class FakeImap {
public:
    struct Options {
        std::vector<std::string> scripts;
        // False: accept TCP and never answer the TLS handshake.
        bool tls = true;
        // True (with tls): speak plain text until a "starttls" step.
        bool plain_start = false;
        // True: each connection is played on a thread of its own, so that
        // a later one is served while an earlier one still runs.
        bool concurrent = false;
    };

    // Starts listening on 127.0.0.1 with the shared test certificate (whose
    // CA it makes trusted through SSL_CERT_FILE).
    static lib::Result<std::unique_ptr<FakeImap>> start(Options options);
    ~FakeImap();

    std::uint16_t port() const { return port_; }
    std::vector<std::string> received() const;
    int connections() const { return connections_.load(); }
    // Connections that ended (the client hung up or the script closed).
    int finished() const { return finished_.load(); }

private:
    FakeImap() = default;
    void serve();
    void play(int fd, const std::string& script);
    bool wait_readable(int fd, int timeout_ms = -1);

    Options options_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<int> current_fd_{-1};
    std::atomic<bool> stopping_{false};
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<int> finished_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> received_;
    std::thread thread_;
    // With Options::concurrent: the connections' threads and open sockets.
    std::vector<std::thread> players_;
    std::vector<int> open_fds_;
};

}  // namespace integration
