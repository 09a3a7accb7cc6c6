// An SMTP client for message submission and for proving a sign-in, on
// libcurl. Blocking; call it from a worker thread.
//
// Connection security is decided by the port alone: 465 is TLS from the
// first byte; every other port is a plain connection that must be upgraded
// with STARTTLS (a server that does not offer it fails with kind NoStartTls).
// The host must be a valid server name (IP literal or DNS name, kind
// Invalid otherwise). The server certificate must chain to the system's roots, or to the file
// named by SSL_CERT_FILE when that is set, and match the host name. EHLO
// names the client "localhost".
//
// The sign-in mechanism is chosen from what the server lists: a password
// signs in with PLAIN where it is listed, else with LOGIN; an OAuth access
// token only with XOAUTH2. No other mechanism is ever used. A server that
// lists none of these, or no AUTH at all, fails with kind NoMechanism and
// the text "No compatible authentication mechanism was found"; no command
// that needs a sign-in is ever sent unauthenticated, and message bytes are
// never submitted without one. Submission and verify_login choose alike.
//
// Every failure is a value: a kind to decide on, the server's three-digit
// reply code when a reply caused it (0 otherwise), and a short English text
// that starts with that code when there is one (a refused sign-in reads
// "535 5.7.8 ..."). Texts never contain the secret.
//
// Time follows progress: connecting (TLS included) must end within
// `connect_limit`, no reply may take longer than `silence_limit`, and the
// exchange fails when its transfer rate stays under `min_rate` bytes per
// second over a whole `rate_window`; a submission that moves steadily is
// never cut, however long it takes. `timeout`, when set, also bounds the
// whole exchange (a check such as verification); all of these fail with
// kind Timeout. A set `cancel` flag ends it within about 50 ms (kind
// Cancelled).
//
//   lib::smtp::Connection c{.host = "smtp.example.org", .port = 587,
//                           .credentials = {"ann", password, lib::smtp::Mechanism::Password}};
//   auto st = lib::smtp::verify_login(c);              // EHLO, STARTTLS, EHLO, AUTH, NOOP, QUIT
//   auto sent = lib::smtp::submit(c, {"ann@example.org", {"bob@example.net"}}, bytes);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace lib::smtp {

// Password: PLAIN where the server lists it, else LOGIN.
enum class Mechanism : std::uint8_t { Password, XOAuth2 };

struct Credentials {
    std::string username;
    std::string secret;  // the password, or the OAuth access token
    Mechanism mechanism = Mechanism::Password;
};

struct Connection {
    std::string host;
    std::uint16_t port = 465;  // 0 is taken as 465
    Credentials credentials;
    std::chrono::milliseconds timeout{0};  // zero: no bound on the whole exchange
    const std::atomic<bool>* cancel = nullptr;  // optional; set to abandon the exchange
    std::chrono::milliseconds connect_limit{30000};
    std::chrono::milliseconds silence_limit{60000};
    std::uint32_t min_rate = 1024;  // zero: no floor
    std::chrono::seconds rate_window{60};
};

struct Envelope {
    std::string from;             // a bare address, "ann@example.org"
    std::vector<std::string> to;  // bare addresses, in order; repeats are kept
};

enum class ErrorKind : std::uint8_t {
    Invalid,        // bad host name or envelope address; nothing was sent
    Resolve,        // the host name did not resolve
    Refused,        // the TCP connection was refused
    Unreachable,    // no route to the network or host
    Connect,        // another connection failure
    Tls,            // handshake or certificate failure
    NoStartTls,     // a port other than 465 and the server offers no STARTTLS
    NoMechanism,    // the server lists no mechanism the credentials can use, or no AUTH
    AuthRejected,   // the server refused the sign-in (e.g. 535)
    Rejected,       // the server refused a command (greeting, MAIL, RCPT, DATA, NOOP)
    Timeout,        // the time limit passed
    Cancelled,      // the cancel flag was set
    Network,        // the connection broke or the server said something unreadable
};

// "invalid", "resolve", ... for logs and tests.
std::string_view kind_name(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::Connect;
    int code = 0;         // the server's reply code, or 0
    std::string command;  // the command that reply answered ("NOOP", "RCPT", ...); "" for the greeting or none
    std::string message;
};

// The error as the rest of the program carries it: the same text, the kind
// of failure (AuthRejected and NoMechanism are authentication; Tls and
// NoStartTls tls; Resolve and Unreachable unreachable; Refused refused;
// Timeout timeout; Cancelled cancelled; Rejected rejected; Network
// protocol; Invalid and Connect other), and as its code the reply code
// with the enhanced status code when the text carries one ("535 5.7.8"),
// the reply code alone otherwise ("550"), nothing without a reply.
lib::Error as_error(const Error& error);

// Success, or an Error.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}
    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    // Only valid when !ok().
    const Error& error() const { return *error_; }
    // The error text, or "" on success.
    std::string message() const { return error_ ? error_->message : std::string(); }

private:
    std::optional<Error> error_;
};

// Signs in and proves the session: greeting, EHLO, (STARTTLS, EHLO), AUTH,
// NOOP, QUIT. A NOOP answered with anything but 2xx is kind Rejected.
Status verify_login(const Connection& connection);

// Submits `message` (CRLF line ends; dot-stuffing is done here) on one
// connection: greeting, EHLO, (STARTTLS, EHLO), AUTH, MAIL FROM, RCPT TO per
// recipient, DATA, QUIT. An empty recipient list is kind Invalid.
Status submit(const Connection& connection, const Envelope& envelope, std::string_view message);

// Whether the text can be given as an envelope address: not empty, at most
// 254 bytes, no white space, control characters, "<", ">" or ",".
bool valid_envelope_address(std::string_view address);

}  // namespace lib::smtp
