// SMTP time that follows progress, through a relay that paces either side
// of the link to the fake aiosmtpd server: a long submission that moves
// steadily is never cut; a link under the rate floor fails within about
// one window of it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "lib/smtp/smtp.h"
#include "tests/integration/support/smtp_server.h"
#include "tests/integration/support/tcp_proxy.h"

namespace {

using integration::SmtpSecurity;
using integration::SmtpServer;
using integration::TcpProxy;
using lib::smtp::ErrorKind;
using Clock = std::chrono::steady_clock;

struct Link {
    std::unique_ptr<SmtpServer> server;
    std::unique_ptr<TcpProxy> relay;
};

Link start_link() {
    Link l;
    auto s = SmtpServer::start({.security = SmtpSecurity::StartTls, .users = {{"alice", "secret1"}}});
    EXPECT_TRUE(s.ok()) << s.error();
    if (!s.ok()) return l;
    l.server = std::move(*s);
    auto r = TcpProxy::start(l.server->port());
    EXPECT_TRUE(r.ok()) << r.error();
    if (r.ok()) l.relay = std::move(*r);
    return l;
}

lib::smtp::Connection through(const Link& l) {
    lib::smtp::Connection c;
    c.host = "localhost";
    c.port = l.relay->port();
    c.credentials = {"alice", "secret1", lib::smtp::Mechanism::Password};
    return c;
}

// A message of about `size` bytes in lines of 76 characters.
std::string message_of(std::size_t size) {
    std::string m = "From: alice@example.test\r\nTo: bob@example.test\r\nSubject: Scans\r\n\r\n";
    const std::string line = std::string(76, 'Q') + "\r\n";
    while (m.size() + line.size() <= size) m += line;
    return m;
}

// 10 MB at 150 KiB/s takes some 65 s: past the old 60 s cut, it arrives
// whole with the default limits.
TEST(SmtpPace, TenMegabytesAt150KiBPerSecondArrive) {
    ZELK_SKIP_WITHOUT_SMTP_SERVER();
    Link l = start_link();
    ASSERT_TRUE(l.relay);
    l.relay->set_client_rate(150 * 1024);
    const std::string bytes = message_of(10'000'000);
    const auto started = Clock::now();
    auto st = lib::smtp::submit(through(l), {"alice@example.test", {"bob@example.test"}}, bytes);
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count();
    std::cout << "[ figure ] 10 MB at 150 KiB/s submitted in " << took << " s\n";
    ASSERT_TRUE(st.ok()) << st.message() << l.server->log();
    EXPECT_GT(took, 60);
    ASSERT_EQ(l.server->messages().size(), 1u);
    EXPECT_EQ(l.server->messages()[0].data.size(), bytes.size());
}

// A message that moves at 300 bytes a second (200 KB: eleven minutes) fails
// on the floor of 1 KiB/s over 3 s once the socket buffers are full, well
// before the 60 s silence limit would end it. The floor is libcurl's and
// counts the message's bytes; the dialogue before them is bounded by the
// connect limit (TLS included) and the silence limit per reply: a server
// that drips 20 bytes a second fails at the connect limit (5 s here).
TEST(SmtpPace, UnderTheFloorFailsWithinItsWindow) {
    ZELK_SKIP_WITHOUT_SMTP_SERVER();
    struct Case {
        const char* name;
        std::uint64_t server_rate, client_rate;
        std::chrono::milliseconds connect_limit;
        long most_ms;
    } cases[] = {{"server at 20 bytes a second", 20, 0, std::chrono::milliseconds(5000), 8000},
                 {"upload at 300 bytes a second", 0, 300, std::chrono::milliseconds(30000), 30000}};
    for (const auto& c : cases) {
        Link l = start_link();
        ASSERT_TRUE(l.relay);
        l.relay->set_server_rate(c.server_rate);
        l.relay->set_client_rate(c.client_rate);
        auto conn = through(l);
        conn.rate_window = std::chrono::seconds(3);
        conn.connect_limit = c.connect_limit;
        const auto started = Clock::now();
        auto st = lib::smtp::submit(conn, {"alice@example.test", {"bob@example.test"}}, message_of(200'000));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        std::cout << "[ figure ] " << c.name << ": failed after " << took << " ms\n";
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error().kind, ErrorKind::Timeout) << c.name << ": " << st.message();
        EXPECT_LT(took, c.most_ms) << c.name;
        EXPECT_TRUE(l.server->messages().empty()) << c.name;
    }
}

}  // namespace
