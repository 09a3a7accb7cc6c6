// The live backend against a scripted IMAP server over TLS, for answers a
// real server will not give on demand: a refused \Deleted store, a sign-in
// refused for a reason other than the credentials.
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "engine/live_backend.h"
#include "tests/integration/support/pki.h"
#include "tests/support/loopback.h"

namespace {

using mail::engine::Event;
using mail::engine::EventTag;
using mail::engine::Failed;

// A password account whose IMAP server is the scripted one on this port.
mail::state::StoredConfig account_on(const std::string& email, std::uint16_t port) {
    // Only the fields the scripted server touches are set. The password is arbitrary, because the
    // scripts answer LOGIN without looking at its arguments.
    mail::state::StoredConfig config;
    config.email = email;
    config.imap_host = "localhost";
    config.imap_port = port;
    config.password = "pw";
    return config;
}

// Accepts one TLS connection, greets, and answers each command line with
// what the script returns for it (untagged lines and the tagged status,
// "{tag}" replaced by the command's tag). Records every line received.
class ScriptedImap {
public:
    using Script = std::function<std::string(const std::string& command)>;

    // Nothing listens until start() succeeds, so port() and received() mean nothing before then.
    explicit ScriptedImap(Script script) : script_(std::move(script)) {}
    // The thread is joined before the listening socket is closed and the context freed, because
    // serve() still uses both. The join returns once serve() ends: after a failed accept, LOGOUT,
    // the peer closing, or a 10-second silence. If start() failed before the thread began, nothing
    // is joinable and only the handles are released.
    ~ScriptedImap() {
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
        if (ctx_) SSL_CTX_free(ctx_);
    }

    // The shared PKI is set up, and the shared CA trusted, before the backend under test connects,
    // so its TLS handshake with this server can succeed. Any failure is returned and no thread is
    // started.
    lib::Status start() {
        auto pki = integration::shared_pki();
        if (!pki) return pki.take_error();
        if (auto trusted = integration::trust_shared_ca(); !trusted) return trusted;
        ctx_ = SSL_CTX_new(TLS_server_method());
        // A context whose certificate or key fails to load stays in ctx_, so the destructor still
        // frees it.
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_, pki->server_cert.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, pki->server_key.c_str(), SSL_FILETYPE_PEM) != 1)
            return lib::err("cannot load the test certificate");
        // The backlog of one matches serve(), which accepts a single connection.
        auto listener = test_support::listen_on_loopback(1);
        if (!listener.ok()) return lib::err("cannot listen");
        listen_fd_ = listener->fd;
        port_ = listener->port;
        // The thread starts only after listen_fd_ and port_ are written, so serve() reads them
        // without the mutex.
        thread_ = std::thread([this] { serve(); });
        return lib::ok_status();
    }

    std::uint16_t port() const { return port_; }
    // This returns a copy taken under the lock, because the serve thread may still be appending.
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void serve() {
        // Only one connection is ever accepted; a second client would never be answered.
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // The receive timeout makes SSL_read fail after 10 silent seconds, which ends the loop and
        // lets the destructor's join return.
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            // The greeting already lists the capabilities, so a client need not send CAPABILITY
            // first.
            write(ssl, "* OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] scripted\r\n");
            std::string buffer;
            char chunk[4096];
            for (;;) {
                const int n = SSL_read(ssl, chunk, sizeof chunk);
                if (n <= 0) break;
                // Reads are appended to a buffer, and only complete CRLF-terminated lines are
                // handled. For example, a read of "a1 LOGIN x\r\na2 SEL" answers a1 and keeps "a2
                // SEL" until the rest arrives.
                buffer.append(chunk, static_cast<std::size_t>(n));
                std::size_t eol;
                bool done = false;
                while ((eol = buffer.find("\r\n")) != std::string::npos) {
                    const std::string line = buffer.substr(0, eol);
                    buffer.erase(0, eol + 2);
                    {
                        std::lock_guard lock(mutex_);
                        received_.push_back(line);
                    }
                    // The tag is the text before the first space. With no space, find gives npos
                    // and npos + 1 wraps to 0, so both tag and command are the whole line.
                    const std::string tag = line.substr(0, line.find(' '));
                    const std::string command = line.substr(line.find(' ') + 1);
                    std::string reply = script_(command);
                    // Every "{tag}", five characters long, is replaced. For example, "* BYE
                    // bye\r\n{tag} OK bye\r\n" with tag "A4" becomes "* BYE bye\r\nA4 OK bye\r\n".
                    for (std::size_t p; (p = reply.find("{tag}")) != std::string::npos;) reply.replace(p, 5, tag);
                    write(ssl, reply);
                    // The LOGOUT reply has already been written. Lines that arrived in the same
                    // read are still answered, because done is only checked after the inner loop.
                    if (command.rfind("LOGOUT", 0) == 0) done = true;
                }
                if (done) break;
            }
        }
        // Shutdown and free also run when the handshake failed, since the SSL object exists either
        // way.
        SSL_shutdown(ssl);
        SSL_free(ssl);
        ::close(fd);
    }
    static void write(SSL* ssl, const std::string& bytes) { SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size())); }

    // script_ runs only on the serve thread; mutex_ guards only received_.
    Script script_;
    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> received_;
};

// A purge of a Trash message whose Message-ID matches UIDs 4 and 9 meets a refused STORE. The test
// expects one Failed event that carries the server's response code and text, no EXPUNGE of any
// kind, and a STORE on UID 9.
TEST(ScriptedImapServer, RefusedDeletedStoreSendsNoExpunge) {
    ScriptedImap server([](const std::string& command) -> std::string {
        if (command.rfind("LOGIN", 0) == 0) return "{tag} OK [CAPABILITY IMAP4rev1 UIDPLUS MOVE] signed in\r\n";
        // The SELECT reply says two messages exist and that the mailbox is writable, so the
        // backend may go on to search and store.
        if (command.rfind("SELECT", 0) == 0) return "* 2 EXISTS\r\n{tag} OK [READ-WRITE] selected\r\n";
        if (command.rfind("UID SEARCH", 0) == 0) return "* SEARCH 4 9\r\n{tag} OK done\r\n";
        // Both candidates carry the wanted Message-ID (true duplicates).
        if (command.rfind("UID FETCH", 0) == 0)
            return "* 1 FETCH (UID 4 BODY[HEADER.FIELDS (MESSAGE-ID)] \"Message-ID: <gone@example.test>\")\r\n"
                   "* 2 FETCH (UID 9 BODY[HEADER.FIELDS (MESSAGE-ID)] \"Message-ID: <gone@example.test>\")\r\n"
                   "{tag} OK done\r\n";
        // Every STORE is refused with the CANNOT response code. Any command the script does not
        // name gets a bare OK.
        if (command.rfind("UID STORE", 0) == 0) return "{tag} NO [CANNOT] flags are frozen\r\n";
        if (command.rfind("LOGOUT", 0) == 0) return "* BYE bye\r\n{tag} OK bye\r\n";
        return "{tag} OK\r\n";
    });
    ASSERT_TRUE(server.start().ok());

    // Empty options mean no kept-mail store and no command callback, so the purge goes straight to
    // the server.
    auto backend = mail::engine::make_live_backend({});
    ASSERT_TRUE(backend.ok());
    const mail::state::StoredConfig config = account_on("dave@example.test", server.port());
    mail::state::MailMessage m;
    m.message_id = "gone@example.test";
    m.folder = mail::state::FolderRole::Trash;
    std::vector<Event> events;
    (*backend)->handle(mail::engine::Request{*mail::engine::RequestId::random(), mail::engine::PurgeRequest{config, m}},
                       [&](Event e) { events.push_back(std::move(e)); });

    // The events are read right after handle returns, so the callback must have been called by
    // then.
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].tag(), EventTag::Failed);
    EXPECT_EQ(std::get<Failed>(events[0].payload).label, "purge");
    EXPECT_EQ(std::get<Failed>(events[0].payload).message,
              "server cannot safely expunge this message: [CANNOT] flags are frozen");
    const auto lines = server.received();
    bool stored_highest = false;
    for (const auto& l : lines) {
        // This checks every recorded line, including LOGIN and SELECT, so an EXPUNGE or UID
        // EXPUNGE anywhere fails the test.
        EXPECT_EQ(l.find("EXPUNGE"), std::string::npos) << l;
        if (l.find("UID STORE 9 +FLAGS.SILENT (\\Deleted)") != std::string::npos) stored_highest = true;
    }
    EXPECT_TRUE(stored_highest) << ::testing::PrintToString(lines);
}

// A refused LOGIN is an authentication failure only when the response code
// does not say otherwise: the words of the server's text decide nothing.
TEST(ScriptedImapServer, RefusedSignInIsTypedByItsResponseCode) {
    struct Case {
        const char* answer;
        const char* message;
        lib::FailureKind kind;
        const char* code;
    };
    // Both answers are NO to LOGIN. Only the response code tells them apart: UNAVAILABLE is
    // expected as a rejection, and AUTHENTICATIONFAILED as an authentication failure. Each
    // expected message is compared byte for byte.
    const Case cases[] = {
        {"{tag} NO [UNAVAILABLE] Login service temporarily unavailable\r\n",
         "connection failed: [UNAVAILABLE] Login service temporarily unavailable", lib::FailureKind::rejected,
         "UNAVAILABLE"},
        {"{tag} NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
         "authentication failed \xE2\x80\x94 check the username and password", lib::FailureKind::authentication,
         "AUTHENTICATIONFAILED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        // A fresh server is needed for each case because one ScriptedImap accepts a single
        // connection. Capturing c by reference is sound here, since the server's destructor joins
        // its thread before the loop moves on.
        ScriptedImap server([&c](const std::string& command) -> std::string {
            if (command.rfind("LOGIN", 0) == 0) return c.answer;
            if (command.rfind("LOGOUT", 0) == 0) return "* BYE bye\r\n{tag} OK bye\r\n";
            return "{tag} OK\r\n";
        });
        ASSERT_TRUE(server.start().ok());
        auto backend = mail::engine::make_live_backend({});
        ASSERT_TRUE(backend.ok());
        const mail::state::StoredConfig config = account_on("erin@example.test", server.port());
        std::vector<Event> events;
        (*backend)->handle(mail::engine::Request{*mail::engine::RequestId::random(), mail::engine::ConnectRequest{config}},
                           [&](Event e) { events.push_back(std::move(e)); });
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(events[0].tag(), EventTag::Failed);
        const Failed& f = std::get<Failed>(events[0].payload);
        EXPECT_EQ(f.label, "connect");
        EXPECT_EQ(f.message, c.message);
        EXPECT_EQ(f.failure, c.kind);
        EXPECT_EQ(f.code, c.code);
        // The failure is reported for the account's email, not its username.
        EXPECT_EQ(f.account, "erin@example.test");
    }
}

}  // namespace
