// A fake SMTP server on a free loopback port for integration tests: one
// Python aiosmtpd process (smtp_server.py beside this file, which documents
// its modes) per server, certificate from shared_pki() for localhost and
// 127.0.0.1. Sign-in is required before MAIL; password users and XOAUTH2
// tokens are given at start. Every accepted message is recorded with its
// envelope and exact DATA bytes, and every sign-in attempt with its
// mechanism and login (never the secret).
//
//   auto smtp = integration::SmtpServer::start({.security = integration::SmtpSecurity::StartTls,
//                                                .users = {{"alice", "secret1"}}});
//   ASSERT_TRUE(smtp.ok()) << smtp.error();
//   ... send to (*smtp)->host() : (*smtp)->port() ...
//   auto got = (*smtp)->messages();   // envelope + bytes, in arrival order
//
// Start about 0.3 s, stop a few milliseconds. The process stops when the
// object goes away, and also when the starting thread dies without stopping
// it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/result.h"

namespace integration {

enum class SmtpSecurity {
    ImplicitTls,  // TLS from the first byte (port 465 style)
    StartTls,     // STARTTLS offered and required before AUTH and MAIL
    Plain,        // no TLS and no STARTTLS offered; AUTH still listed
    Silent,       // accepts connections and never answers
};

// Password mechanisms the server lists in its EHLO reply (None: neither;
// XOAUTH2 is still listed when tokens are given).
enum class SmtpPasswordMechanisms { PlainAndLogin, PlainOnly, LoginOnly, None };

struct SmtpServerOptions {
    SmtpSecurity security = SmtpSecurity::StartTls;
    // 0: a free loopback port. A fixed port such as 465 needs a private
    // network (private_network.h) so that parallel runs never meet.
    std::uint16_t port = 0;
    SmtpPasswordMechanisms mechanisms = SmtpPasswordMechanisms::PlainAndLogin;
    std::vector<std::pair<std::string, std::string>> users;   // name, password
    std::vector<std::pair<std::string, std::string>> tokens;  // name, accepted XOAUTH2 access token
    // Point SSL_CERT_FILE of this process at the test CA on start.
    bool trust_ca = true;
};

struct SmtpReceived {
    std::string mail_from;
    std::vector<std::string> rcpt_tos;
    std::string data;       // the DATA bytes as received (dot-stuffing removed)
    std::string login;      // who had signed in
    std::string mechanism;  // "LOGIN", "PLAIN" or "XOAUTH2"
};

struct SmtpAuthAttempt {
    std::string mechanism;
    std::string login;
    bool ok = false;
};

class SmtpServer {
public:
    // Why the server cannot be started here (aiosmtpd missing), or nothing.
    static std::optional<std::string> unavailable_reason();

    static lib::Result<std::unique_ptr<SmtpServer>> start(SmtpServerOptions options);
    ~SmtpServer();

    const std::string& host() const { return host_; }  // "localhost"
    std::uint16_t port() const { return port_; }

    std::vector<SmtpReceived> messages() const;
    std::vector<SmtpAuthAttempt> auth_attempts() const;
    // What the server process wrote on stderr (for failure messages).
    std::string log() const;

private:
    SmtpServer() = default;
    lib::Status launch(const SmtpServerOptions& options);

    std::string dir_;
    std::string host_ = "localhost";
    std::uint16_t port_ = 0;
    int pid_ = -1;
    int stdin_fd_ = -1;
};

// Skips the current test (GoogleTest) when the fake SMTP server cannot run.
#define ZELK_SKIP_WITHOUT_SMTP_SERVER()                                          \
    do {                                                                         \
        if (auto zelk_why = ::integration::SmtpServer::unavailable_reason())     \
            GTEST_SKIP() << *zelk_why;                                           \
    } while (0)

}  // namespace integration
