/*
 * Checks an account against its live servers: IMAP must sign in, select INBOX and log out, and
 * SMTP must pass verify_login. Both checks share one cancel flag and each measures its own limit
 * from its own start time. When TLS is off, a check first probes the port, so that a port speaking
 * TLS from the first byte is reported quickly. After a failed implicit-TLS start it probes again
 * to detect a clear-text greeting. In each check, cancellation and the limit are tested before any
 * library error text, so they override it.
 */
#include "validate/verify.h"

#include <chrono>

#include "lib/imap/client.h"
#include "lib/net/net.h"
#include "lib/net/port_probe.h"
#include "lib/smtp/smtp.h"
#include "runtime/accounts/vault.h"
#include "validate/connection_error.h"

namespace mail::validate {
namespace {

namespace ra = runtime::accounts;
using Clock = std::chrono::steady_clock;

// Returned verbatim, never passed through describe_connection_error.
const char kCancelled[] = "Account verification cancelled";
const char kTimedOut[] = "Account verification timed out";

// Strips ASCII whitespace from both ends. An all-space host becomes empty, which the callers
// report as a missing host.
std::string trimmed(std::string_view text) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(text[b])) ++b;
    while (e > b && is_space(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

// A failed IMAP step: the limit and the cancel flag decide before the text.
lib::Error imap_failure(const std::string& error, const std::atomic<bool>& cancel, Clock::time_point started,
                        std::chrono::milliseconds limit) {
    // Cancellation wins over the deadline, and both win over the library's own text.
    if (cancel.load()) return lib::err(kCancelled);
    if (Clock::now() - started >= limit) return lib::err(kTimedOut);
    return lib::err(describe_connection_error(error));
}

// What the server on `port` speaks first, within a third of what is left of
// the check (at most 2 s for each of connecting, the greeting and the reply).
lib::net::Opening probe(const std::string& host, std::uint16_t port, const std::atomic<bool>& cancel,
                        Clock::time_point started, std::chrono::milliseconds limit) {
    // Time left of the check, for example limit 30000 ms with 3000 ms used gives 27000 ms, so the
    // wait is min(2000, 9000) = 2000 ms. With 4500 ms left the wait becomes 1500 ms.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - (Clock::now() - started));
    // With no time left no probe is made. `unknown` is neither `tls` nor `clear_text`, so no
    // caller acts on it.
    if (left.count() <= 0) return lib::net::Opening::unknown;
    lib::net::ProbeOptions o;
    o.host = host;
    o.port = port;
    o.wait = std::min<std::chrono::milliseconds>(std::chrono::milliseconds(2000), left / 3);
    o.cancel = &cancel;
    return lib::net::probe_opening(o);
}

// The TLS switch asked for TLS from the first byte; the server greeted in
// clear text.
std::string did_not_start_tls(std::uint16_t port, std::uint16_t tls_port) {
    std::string text = "the server on port " + std::to_string(port) + " did not start TLS \u2014 ";
    // The port hint is skipped when the port already is the TLS port. For example, 993 with
    // tls_port 993 yields only "... switch TLS".
    if (port != tls_port) text += "try port " + std::to_string(tls_port) + " or ";
    return text + "switch TLS";
}

// The TLS switch asked for a plain start (STARTTLS); the server expects TLS
// from the first byte and would keep its greeting back until the limit.
std::string expects_tls(std::uint16_t port, std::uint16_t plain_port) {
    std::string text = "the server on port " + std::to_string(port) + " expects TLS from the start \u2014 ";
    if (port != plain_port) text += "try port " + std::to_string(plain_port) + " or ";
    return text + "switch TLS";
}

}  // namespace

// A password account needs a non-empty password. An OAuth account needs a vault entry holding a
// token that decodes and has a non-empty access token.
lib::Result<CheckCredentials> check_credentials(const state::StoredConfig& config, const VerifyOptions& options) {
    CheckCredentials c;
    c.login = login_name(config);
    if (config.auth == state::AuthMethod::Password) {
        if (config.password.empty()) return lib::err("enter a password to verify the account");
        c.secret = config.password;
        return c;
    }
    c.oauth = true;
    // The vault is opened afresh on every call, from vault_dir when one is given.
    auto vault = options.vault_dir ? ra::SecretVault::open_in(*options.vault_dir) : ra::SecretVault::open();
    auto entry = vault.get(ra::AccountId(config.email));
    // A missing entry and an entry without a token give the same message.
    if (!entry || !entry->token) return lib::err("sign in first — no OAuth token stored yet");
    auto tokens = decode_tokens(*entry->token);
    if (!tokens) return lib::err("stored credential is not an OAuth token");
    if (tokens->access_token.empty()) return lib::err("stored OAuth token is empty; sign in again");
    c.secret = tokens->access_token;
    return c;
}

lib::Status check_imap(const state::StoredConfig& config, const std::atomic<bool>& cancel,
                       const VerifyOptions& options) {
    // The trimmed host is both the one validated and the one connected to.
    std::string host = trimmed(config.imap_host);
    if (host.empty()) return lib::err("no IMAP host");
    auto credentials = check_credentials(config, options);
    // Credential failures come after the empty-host check but before the host-name check.
    if (!credentials) return credentials.take_error();
    if (auto name = lib::net::check_server_name(host); !name) return lib::err("invalid IMAP host name: " + name.error());

    auto started = Clock::now();
    lib::imap::ClientOptions o;
    o.host = host;
    // Port 0 means default: kDefaultImapPort with TLS, 143 without.
    o.port = config.imap_port != 0 ? config.imap_port : config.imap_tls ? state::kDefaultImapPort : std::uint16_t{143};
    // TLS switched off means a plain start upgraded by STARTTLS.
    o.starttls = !config.imap_tls;
    o.cancel = &cancel;
    constexpr std::uint16_t kTlsPort = 993, kPlainPort = 143;
    if (o.starttls) {
        // A TLS port stays silent for a plain start; find that out in
        // seconds rather than at the limit.
        const lib::net::Opening opening = probe(host, o.port, cancel, started, options.check_limit);
        // The probe can spend up to three waits, so cancellation and the limit are checked again
        // before its answer is trusted.
        if (cancel.load()) return lib::err(kCancelled);
        if (Clock::now() - started >= options.check_limit) return lib::err(kTimedOut);
        if (opening == lib::net::Opening::tls) return lib::err(expects_tls(o.port, kPlainPort));
    }
    // Rounded up, so that the connection's limit is never before the check's.
    o.timeout = std::chrono::ceil<std::chrono::milliseconds>(options.check_limit - (Clock::now() - started));
    // Connects with a timeout rounded up from the time left, so the check's own limit is reached
    // no later than the connection's.
    auto client = lib::imap::Client::connect(o);
    if (!client) {
        // Only after a failed implicit-TLS start, with time left and no cancel, does a clear-text
        // greeting get the port-specific hint.
        if (!o.starttls && !cancel.load() && Clock::now() - started < options.check_limit &&
            probe(host, o.port, cancel, started, options.check_limit) == lib::net::Opening::clear_text)
            return lib::err(did_not_start_tls(o.port, kTlsPort));
        return imap_failure(client.error(), cancel, started, options.check_limit);
    }
    auto& c = **client;
    // OAuth accounts sign in with XOAUTH2, password accounts with LOGIN.
    lib::Status signed_in = credentials->oauth ? c.authenticate_xoauth2(credentials->login, credentials->secret)
                                               : c.login(credentials->login, credentials->secret);
    if (!signed_in) return imap_failure(signed_in.error(), cancel, started, options.check_limit);
    // Selecting INBOX proves that the mailbox is reachable, not only that the sign-in succeeded.
    auto inbox = c.select("INBOX");
    if (!inbox) return imap_failure(inbox.error(), cancel, started, options.check_limit);
    // A failed logout still fails the check.
    if (auto out = c.logout(); !out) return imap_failure(out.error(), cancel, started, options.check_limit);
    return lib::ok_status();
}

lib::Status check_smtp(const state::StoredConfig& config, const std::atomic<bool>& cancel,
                       const VerifyOptions& options) {
    std::string host = trimmed(config.smtp_host);
    if (host.empty()) return lib::err("no SMTP host");
    auto credentials = check_credentials(config, options);
    if (!credentials) return credentials.take_error();

    const auto started = Clock::now();
    lib::smtp::Connection c;
    c.host = host;
    // Port 0 means kDefaultSmtpPort.
    c.port = config.smtp_port == 0 ? state::kDefaultSmtpPort : config.smtp_port;
    c.credentials = {credentials->login, credentials->secret,
                     credentials->oauth ? lib::smtp::Mechanism::XOAuth2 : lib::smtp::Mechanism::Password};
    c.cancel = &cancel;
    // Port 465 is TLS from the first byte, every other port a plain start.
    constexpr std::uint16_t kTlsPort = 465, kPlainPort = 587;
    // Only 465 is treated as implicit TLS, so every other port is probed first.
    const bool implicit = c.port == kTlsPort;
    if (!implicit) {
        const lib::net::Opening opening = probe(host, c.port, cancel, started, options.check_limit);
        if (cancel.load()) return lib::err(kCancelled);
        if (Clock::now() - started >= options.check_limit) return lib::err(kTimedOut);
        if (opening == lib::net::Opening::tls) return lib::err(expects_tls(c.port, kPlainPort));
    }
    // The check's own limit ends the exchange before the client's 60 seconds.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(options.check_limit - (Clock::now() - started));
    // Example: 29800 ms left gives a timeout of 29800 ms. A Timeout error with c.timeout == left
    // then means the check's limit ran out. When check_limit exceeds 60 s the client's 60000 ms
    // applies, and its timeout falls through to describe_connection_error.
    c.timeout = std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(60000));
    auto st = lib::smtp::verify_login(c);
    if (st.ok()) return lib::ok_status();
    const auto& e = st.error();
    // The library's own Cancelled kind or the flag both count as cancellation.
    if (e.kind == lib::smtp::ErrorKind::Cancelled || cancel.load()) return lib::err(kCancelled);
    if (e.kind == lib::smtp::ErrorKind::Timeout && c.timeout == left) return lib::err(kTimedOut);
    // A TLS, network or connect failure on 465 triggers a second probe; a clear-text greeting gets
    // the port hint.
    if (implicit && (e.kind == lib::smtp::ErrorKind::Tls || e.kind == lib::smtp::ErrorKind::Network ||
                     e.kind == lib::smtp::ErrorKind::Connect) &&
        probe(host, c.port, cancel, started, options.check_limit) == lib::net::Opening::clear_text)
        return lib::err(did_not_start_tls(c.port, kTlsPort));
    // A rejected NOOP gets its own text instead of the server's words.
    if (e.kind == lib::smtp::ErrorKind::Rejected && e.command == "NOOP")
        return lib::err("SMTP server did not accept the connection");
    return lib::err(describe_connection_error(e.message));
}

VerificationResult verify_account(const state::StoredConfig& config, const std::atomic<bool>& cancel,
                                  const VerifyOptions& options) {
    // Tested before validation, so a job cancelled at once never validates.
    if (cancel.load()) return VerificationResult::failed(kCancelled);
    auto problems = validate_config(config);
    // Only the first validation problem is reported, as Invalid.
    if (!problems.empty()) return VerificationResult::invalid(problems.front().message);
    // SMTP runs only after IMAP succeeds, so at most one failure is reported.
    if (auto imap = check_imap(config, cancel, options); !imap)
        return VerificationResult::failed("IMAP login failed: " + imap.error());
    if (auto smtp = check_smtp(config, cancel, options); !smtp)
        return VerificationResult::failed("SMTP handshake failed: " + smtp.error());
    return VerificationResult::verified();
}

}  // namespace mail::validate
