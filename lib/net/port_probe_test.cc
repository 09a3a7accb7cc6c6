/*
 * Runs probe_opening() against scripted loopback servers. Each OneConnection accepts one client on
 * a thread and plays a lambda on its socket. Each case checks the probe's verdict and that it
 * arrives well within its time, and a second test checks that setting the cancel flag ends a long
 * wait early.
 */
#include "lib/net/port_probe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

#include "tests/support/loopback.h"

namespace lib::net {
namespace {

using namespace std::chrono_literals;

// One connection served by a script on its own thread: the script gets the
// accepted socket.
class OneConnection {
public:
    explicit OneConnection(std::function<void(int)> script) {
        auto l = test_support::listen_on_loopback();
        EXPECT_TRUE(l.ok()) << l.error();
        if (!l.ok()) return;
        listener_ = l->fd;
        port_ = l->port;
        thread_ = std::thread([this, script = std::move(script)] {
            // Only one connection is accepted; the script's socket is closed after the script
            // returns.
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            script(fd);
            ::close(fd);
        });
    }
    ~OneConnection() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

void say(int fd, std::string_view bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// The first byte the client sends, or -1 when it sends nothing in 3 s.
int heard(int fd) {
    // The 3 s limit keeps a silent client from holding the server thread indefinitely.
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    unsigned char b = 0;
    return ::recv(fd, &b, 1, 0) == 1 ? b : -1;
}

TEST(PortProbe, TellsAGreetingFromATlsAnswer) {
    const std::string alert("\x15\x03\x03\x00\x02\x02\x28", 7);
    struct Case {
        const char* name;
        std::function<void(int)> server;
        Opening expected;
    } cases[] = {
        {"IMAP greeting", [](int fd) { say(fd, "* OK ready\r\n"); }, Opening::clear_text},
        {"SMTP greeting", [](int fd) { say(fd, "220 mail.example ESMTP\r\n"); }, Opening::clear_text},
        // Silent until the client speaks, then a TLS alert: a TLS port.
        {"TLS answers the hello",
         [alert](int fd) {
             // The probe's hello is a TLS handshake record, so its first byte is 0x16; only then
             // does the server answer with a reply that begins with a byte the probe reads as TLS.
             if (heard(fd) == 0x16) say(fd, alert);
         },
         Opening::tls},
        // A server that waits for the hello and then answers in text.
        {"late text answer",
         [](int fd) {
             // Any byte from the probe, in practice the start of its hello, triggers a text reply
             // that the probe's second read classifies as clear text.
             if (heard(fd) >= 0) say(fd, "* BAD not TLS\r\n");
         },
         Opening::clear_text},
        {"silent", [](int fd) { heard(fd); }, Opening::unknown},
        {"closes at once", [](int) {}, Opening::unknown},
    };
    for (auto& c : cases) {
        OneConnection server(c.server);
        const auto t0 = std::chrono::steady_clock::now();
        // With 500 ms per stage, even the silent case ends after about one wait: the server's
        // heard() returns on the hello and closes, and the probe reads end of stream.
        EXPECT_EQ(probe_opening({"127.0.0.1", server.port(), 500ms, nullptr}), c.expected) << c.name;
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s) << c.name;
    }
    const test_support::RefusingPort refusing;
    EXPECT_EQ(probe_opening({"127.0.0.1", refusing.port(), 500ms, nullptr}), Opening::unknown);
}

TEST(PortProbe, ACancelEndsTheWait) {
    OneConnection silent([](int fd) { heard(fd); });
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(100ms);
        cancel = true;
    });
    const auto t0 = std::chrono::steady_clock::now();
    // The 10 s wait would fail the 1 s check; only the flag, looked at every 50 ms, ends it after
    // about 100 ms.
    EXPECT_EQ(probe_opening({"127.0.0.1", silent.port(), 10s, &cancel}), Opening::unknown);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    canceller.join();
}

}  // namespace
}  // namespace lib::net
