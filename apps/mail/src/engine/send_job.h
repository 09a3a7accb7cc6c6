// SMTP submission of one draft: the message is assembled, the envelope is
// taken from the account and the draft's To, Cc and Bcc fields, and the
// bytes go to the account's SMTP server on one connection with exactly one
// sign-in mechanism (PLAIN, else LOGIN, for a password as the server lists
// them; XOAUTH2 for an OAuth token).
// Port 465 (or 0) is TLS from the first byte; any other port requires
// STARTTLS. The SMTP client's 60-second limit bounds the exchange.
//
// The submitted bytes carry no Bcc field (assembly never writes one), so the
// To and Cc recipients cannot learn who was blind-copied; every Bcc address
// is still in the envelope. The size reported is the size of those bytes.
//
// Errors are the texts the user sees after "smtp: ": the assembly error, "no
// SMTP host", "invalid From address: {why}", an address refusal, "no valid
// recipients", or the
// SMTP client's error read through describe_connection_error, of the SMTP
// client's kind with its reply codes (lib::smtp::as_error).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compose/assemble.h"
#include "engine/credentials.h"
#include "engine/offline_backend.h"
#include "lib/base/result.h"
#include "state/draft.h"
#include "validate/account_config.h"

namespace mail::engine {

struct SmtpEnvelope {
    std::string from;
    std::vector<std::string> recipients;  // To, Cc, Bcc in that order; repeats kept

    bool operator==(const SmtpEnvelope&) const = default;
};

// The sender is the account's address, trimmed; recipients are exactly the
// addresses of the draft's To, Cc and Bcc as the address-list rule reads
// them (group members included), so every address written in a header
// receives the message. Errors: "invalid From address: {why}", the rule's
// refusal "Couldn’t read “{entry}” as an email address" (also for an
// address the server could not be given), "no valid recipients".
lib::Result<SmtpEnvelope> smtp_envelope(const state::StoredConfig& config, const state::DraftData& draft);

// The port the connection uses: 465 for 0, otherwise as set.
std::uint16_t smtp_port(const state::StoredConfig& config);

// The sender identity assembly writes in From.
compose::Sender sender_of(const state::StoredConfig& config);

struct SendOptions {
    compose::AssemblyEnvironment environment = compose::AssemblyEnvironment::standard();
    compose::Threading threading;
    const std::atomic<bool>* cancel = nullptr;
};

// The message's bytes as they are submitted; the error is assembly's.
lib::Result<std::string> assemble_draft(const state::StoredConfig& config, const state::DraftData& draft,
                                        const SendOptions& options);
// Submits bytes assembled from the draft (whose fields give the envelope);
// the size of the submitted bytes on success.
lib::Result<std::uint64_t> submit_assembled(const state::StoredConfig& config, const Credentials& credentials,
                                            const state::DraftData& draft, std::string_view bytes,
                                            const SendOptions& options);
// Both: builds and submits.
lib::Result<std::uint64_t> send_draft(const state::StoredConfig& config, const Credentials& credentials,
                                      const state::DraftData& draft, const SendOptions& options);

// Assembly as the engine runs it (the standard environment, no threading):
// what the offline backend counts when it validates a Send.
MessageBuilder standard_message_builder();

}  // namespace mail::engine
