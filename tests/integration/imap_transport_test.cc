// How connection failures read: each wording must carry the words by which
// the account checks classify it (resolve, refused, certificate, timed out).
#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "lib/imap/client.h"
#include "lib/imap/session.h"
#include "lib/net/net.h"
#include "tests/integration/support/loopback_peer.h"
#include "tests/integration/support/pki.h"
#include "tests/integration/support/process.h"
#include "tests/support/loopback.h"

namespace {

using integration::LoopbackPeer;
using lib::imap::Client;
using lib::imap::ClientOptions;

// Sets SSL_CERT_FILE for one test and puts the old value back.
class CertFileScope {
public:
    // The old value is copied into a std::string before setenv runs, because the pointer getenv
    // returned may not stay valid once the variable changes. A null value unsets the variable,
    // which leaves only the system's store to verify against.
    explicit CertFileScope(const char* value) {
        const char* old = std::getenv("SSL_CERT_FILE");
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) {
            ::setenv("SSL_CERT_FILE", value, 1);
        } else {
            ::unsetenv("SSL_CERT_FILE");
        }
    }
    // If the variable was absent before, it is unset again rather than set to an empty string. In
    // the case loops below, each scope ends with its iteration, so every case starts from the
    // value the test began with.
    ~CertFileScope() {
        if (had_) {
            ::setenv("SSL_CERT_FILE", old_.c_str(), 1);
        } else {
            ::unsetenv("SSL_CERT_FILE");
        }
    }

private:
    // had_ tells "was unset" apart from "was set to empty", which old_ alone cannot do.
    bool had_ = false;
    std::string old_;
};

// Every transport test goes through this one call to Client::connect. The 20 second default bounds
// a case that fails to end, and a null cancel means no flag is watched.
lib::Result<std::unique_ptr<Client>> connect(const std::string& host, std::uint16_t port,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(20),
                                             const std::atomic<bool>* cancel = nullptr) {
    ClientOptions o;
    o.host = host;
    o.port = port;
    o.timeout = timeout;
    o.cancel = cancel;
    return Client::connect(o);
}

class ImapTransport : public ::testing::Test {
protected:
    // The skip comes before shared_pki is asked for, so a machine without the openssl command
    // skips these tests instead of failing them.
    void SetUp() override {
        if (integration::find_program("openssl").empty()) GTEST_SKIP() << "the openssl command is not installed";
        auto pki = integration::shared_pki();
        ASSERT_TRUE(pki.ok()) << pki.error();
        pki_ = *pki;
    }
    integration::Pki pki_;
};

// With only the shared CA trusted, the test expects both a host name and an IP literal to verify
// against the same server certificate.
TEST_F(ImapTransport, TrustedPeerGreets) {
    CertFileScope trust(pki_.ca_cert.c_str());
    auto peer = LoopbackPeer::start({pki_.server_cert, pki_.server_key});
    ASSERT_TRUE(peer.ok()) << peer.error();
    for (const char* host : {"localhost", "127.0.0.1"}) {
        auto c = connect(host, (*peer)->port());
        EXPECT_TRUE(c.ok()) << host << ": " << c.error();
    }
}

// Two more PKIs are built in fresh temporary directories: an unrelated CA, and one whose server
// certificate is made for mail.example.test and not for localhost.
TEST_F(ImapTransport, UntrustedCertificates) {
    auto other = integration::TempDir::create();
    ASSERT_TRUE(other.ok());
    auto other_ca = integration::make_pki(other->path());
    ASSERT_TRUE(other_ca.ok()) << other_ca.error();
    auto wrong_name_dir = integration::TempDir::create();
    ASSERT_TRUE(wrong_name_dir.ok());
    auto wrong_name = integration::make_pki(wrong_name_dir->path(), {"mail.example.test"});
    ASSERT_TRUE(wrong_name.ok()) << wrong_name.error();

    auto peer = LoopbackPeer::start({pki_.server_cert, pki_.server_key});
    ASSERT_TRUE(peer.ok()) << peer.error();
    auto misnamed = LoopbackPeer::start({wrong_name->server_cert, wrong_name->server_key});
    ASSERT_TRUE(misnamed.ok()) << misnamed.error();

    // Each case pairs a trust file with a host and port and the exact error wording the account
    // checks look for.
    struct Case {
        const char* trust;  // SSL_CERT_FILE, or null for the system's store only
        std::string host;
        std::uint16_t port;
        std::string error;
    } cases[] = {
        {other_ca->ca_cert.c_str(), "localhost", (*peer)->port(),
         "TLS handshake error: certificate verify error: unable to get local issuer certificate"},
        {nullptr, "localhost", (*peer)->port(),
         "TLS handshake error: certificate verify error: unable to get local issuer certificate"},
        {wrong_name->ca_cert.c_str(), "localhost", (*misnamed)->port(),
         "TLS handshake error: certificate verify error: hostname mismatch"},
        {wrong_name->ca_cert.c_str(), "127.0.0.1", (*misnamed)->port(),
         "TLS handshake error: certificate verify error: IP address mismatch"},
    };
    // ASSERT_FALSE ends the test at the first case that connects when it should not. EXPECT_EQ
    // lets the later cases still report their wording.
    for (const auto& c : cases) {
        CertFileScope trust(c.trust);
        auto r = connect(c.host, c.port);
        ASSERT_FALSE(r.ok()) << c.host;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST_F(ImapTransport, NetworkFailuresNameTheirCause) {
    // The refused message must name both the host and the port, followed by the system's own
    // refusal text.
    const test_support::RefusingPort refusing;
    const std::uint16_t closed = refusing.port();
    auto refused = connect("127.0.0.1", closed);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "could not connect to 127.0.0.1:" + std::to_string(closed) + ": Connection refused");

    // The .invalid top-level name is reserved and never resolves. rfind(prefix, 0) == 0 checks
    // that the error starts with the prefix.
    auto unknown = connect("no-such-host.invalid", 993);
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().rfind("could not resolve host name: ", 0), 0u) << unknown.error();
    // Nothing in it may read like a sign-in failure.
    EXPECT_EQ(unknown.error().find("auth"), std::string::npos) << unknown.error();

    // A name containing a space is expected to fail with exactly the text
    // lib::net::check_server_name gives for that name.
    auto bad_name = connect("imap example.com", 993);
    ASSERT_FALSE(bad_name.ok());
    EXPECT_EQ(bad_name.error(), lib::net::check_server_name("imap example.com").error());

    // A TLS client talking to a plain-text server.
    auto plain = LoopbackPeer::start({});
    ASSERT_TRUE(plain.ok()) << plain.error();
    // Only the prefix is checked, since the rest of the wording comes from the TLS library's
    // handshake failure.
    auto mixed = connect("127.0.0.1", (*plain)->port());
    ASSERT_FALSE(mixed.ok());
    EXPECT_EQ(mixed.error().rfind("TLS handshake error: ", 0), 0u) << mixed.error();
}

TEST_F(ImapTransport, SilentServersTimeOutOrAreCancelled) {
    auto silent = LoopbackPeer::start({.silent = true});
    ASSERT_TRUE(silent.ok()) << silent.error();

    auto started = std::chrono::steady_clock::now();
    // The 300 ms limit must end the attempt well inside the 3 second bound, which leaves room for
    // a slow machine.
    auto timed = connect("127.0.0.1", (*silent)->port(), std::chrono::milliseconds(300));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(timed.ok());
    EXPECT_EQ(timed.error(), "IMAP operation timed out");
    EXPECT_LT(took, std::chrono::seconds(3));

    // The canceller raises the flag after 200 ms. With a zero timeout, the expected "cancelled"
    // text shows the attempt was not ended by a timeout first.
    std::atomic<bool> cancel{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = true;
    });
    started = std::chrono::steady_clock::now();
    auto cancelled = connect("127.0.0.1", (*silent)->port(), std::chrono::milliseconds(0), &cancel);
    took = std::chrono::steady_clock::now() - started;
    // The thread is joined before the assertions. Otherwise an ASSERT that returns early would
    // destroy a joinable std::thread.
    canceller.join();
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error(), "IMAP operation cancelled");
    EXPECT_LT(took, std::chrono::seconds(3));

    // The transport's own limit on connect and handshake.
    asio::io_context io;
    std::string error;
    // Stream::connect is called directly, below the client. Its timeout wording, "connection timed
    // out", differs from the client's "IMAP operation timed out".
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
            lib::net::ConnectOptions o{"127.0.0.1", (*silent)->port(), lib::net::Security::tls,
                                       std::chrono::milliseconds(300)};
            auto r = co_await lib::net::Stream::connect(o);
            error = r.ok() ? "connected" : r.error();
        },
        asio::detached);
    // run() returns once the detached coroutine finishes, because nothing else is queued on this
    // io_context.
    io.run();
    EXPECT_EQ(error, "connection timed out");
}

// A plain connection upgraded in place, as SMTP's STARTTLS needs: the same
// certificate checks apply after the upgrade.
TEST_F(ImapTransport, PlainStreamUpgradesToTls) {
    // The peer sends plain_greeting before the upgrade and greeting after it, so the log shows
    // which side of the handshake each line came from.
    auto peer = LoopbackPeer::start({.cert_file = pki_.server_cert,
                                     .key_file = pki_.server_key,
                                     .greeting = "250 secret hello\r\n",
                                     .plain_greeting = "220 plain hello\r\n"});
    ASSERT_TRUE(peer.ok()) << peer.error();
    // Expected logs are the pieces joined by "|": the plain greeting, the reply to STARTTLS, the
    // upgrade result, and then the greeting read over TLS. With no trust file, the log ends at the
    // handshake error.
    struct Case {
        const char* trust;
        std::string upgraded;
    } cases[] = {
        {pki_.ca_cert.c_str(), "220 plain hello\r\n|220 go ahead\r\n|ok|250 secret hello\r\n"},
        {nullptr, "220 plain hello\r\n|220 go ahead\r\n|"
                  "TLS handshake error: certificate verify error: unable to get local issuer certificate"},
    };
    for (const auto& c : cases) {
        CertFileScope trust(c.trust);
        asio::io_context io;
        std::string log;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                lib::net::ConnectOptions o{"localhost", (*peer)->port(), lib::net::Security::plain};
                auto s = co_await lib::net::Stream::connect(o);
                // A failed connect becomes the whole log, so it shows in the EXPECT_EQ mismatch
                // below.
                if (!s) {
                    log = s.error();
                    co_return;
                }
                auto& stream = **s;
                char buf[256];
                // Each call is a single read_some of up to 256 bytes. It takes whatever one read
                // returns, whether or not that is a full line.
                auto read_line = [&]() -> asio::awaitable<std::string> {
                    auto n = co_await stream.read_some(std::span<char>(buf, sizeof buf));
                    co_return n ? std::string(buf, *n) : "read: " + n.error();
                };
                log += co_await read_line();
                log += "|";
                std::string request = "STARTTLS\r\n";
                auto wrote = co_await stream.write_all(request);
                if (!wrote) co_return;
                log += co_await read_line();
                log += "|";
                // The encryption state is read before the upgrade and again after the last line.
                // If either state is wrong, a marker is added and the log comparison fails.
                bool plain_before = !stream.encrypted();
                auto upgraded = co_await stream.start_tls();
                log += upgraded ? "ok" : upgraded.error();
                if (!upgraded) co_return;
                log += "|";
                log += co_await read_line();
                if (!plain_before || !stream.encrypted()) log += " (encryption state wrong)";
            },
            asio::detached);
        io.run();
        EXPECT_EQ(log, c.upgraded);
        // Whatever the upgrade outcome, the peer must have received exactly one STARTTLS line.
        EXPECT_EQ((*peer)->upgrade_request(), "STARTTLS\r\n");
    }
}

}  // namespace
