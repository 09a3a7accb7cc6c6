// Proving an account's settings against its real servers before it is
// saved: the IMAP server must accept the sign-in and open INBOX, the SMTP
// server must accept the connection, the sign-in and a NOOP. Blocking; run
// it on the verification thread (verify_job.h), never on the window thread.
//
// Each of the two checks is limited to 30 seconds ("Account verification
// timed out") and watches the cancel flag every 50 milliseconds ("Account
// verification cancelled"). Every network failure reaches the user through
// describe_connection_error, prefixed "IMAP login failed: " or
// "SMTP handshake failed: " by the step that failed. Nothing is saved and
// no secret is written or logged. With TLS switched off for IMAP the check
// connects as the engine does: plain, then STARTTLS, required.
//
// A TLS setting that does not match what the port speaks is named within
// seconds, not at the limit: before a plain start the port is probed, and
// a server that answers a TLS hello gives "the server on port 993 expects
// TLS from the start — try port 143 or switch TLS"; after a failed TLS
// start, a server that greets in clear text gives "the server on port 143
// did not start TLS — try port 993 or switch TLS" (587 and 465 for SMTP).
//
// The SMTP check signs in exactly as sending does: PLAIN, else LOGIN, as the
// server lists them for a password account, XOAUTH2 for an OAuth account. A
// server that lists none of those is refused here, so that an account which
// passes verification can also send.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/base/result.h"
#include "validate/account_config.h"

namespace mail::validate {

struct VerificationResult {
    enum class Kind { Invalid, Verified, Failed };
    Kind kind = Kind::Failed;
    std::string message;  // empty for Verified

    static VerificationResult invalid(std::string m) { return {Kind::Invalid, std::move(m)}; }
    static VerificationResult verified() { return {Kind::Verified, {}}; }
    static VerificationResult failed(std::string m) { return {Kind::Failed, std::move(m)}; }
    bool ok() const { return kind == Kind::Verified; }
    bool operator==(const VerificationResult&) const = default;
};

struct VerifyOptions {
    // Where the secret vault is read for OAuth accounts; nothing: the
    // configuration root.
    std::optional<std::filesystem::path> vault_dir;
    // The limit of each check.
    std::chrono::milliseconds check_limit{30000};
};

// What a check signs in with.
struct CheckCredentials {
    std::string login;
    std::string secret;  // password or access token; never log it
    bool oauth = false;
};

// Login name from the config (user name, else address); a password
// account's password ("enter a password to verify the account" when empty);
// an OAuth account's stored access token, looked up in the vault under the
// address ("sign in first — no OAuth token stored yet", "stored credential
// is not an OAuth token", "stored OAuth token is empty; sign in again").
lib::Result<CheckCredentials> check_credentials(const state::StoredConfig& config, const VerifyOptions& options);

// "IMAP login failed: ..." or "SMTP handshake failed: ..." texts come from
// these two; each gives the message after that prefix.
lib::Status check_imap(const state::StoredConfig& config, const std::atomic<bool>& cancel,
                       const VerifyOptions& options);
lib::Status check_smtp(const state::StoredConfig& config, const std::atomic<bool>& cancel,
                       const VerifyOptions& options);

// In order: cancelled already; validation (Invalid with the first message);
// the IMAP check; the SMTP check; Verified.
VerificationResult verify_account(const state::StoredConfig& config, const std::atomic<bool>& cancel,
                                  const VerifyOptions& options = {});

}  // namespace mail::validate
