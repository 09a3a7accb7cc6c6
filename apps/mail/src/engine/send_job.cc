/*
 * Turns an account configuration and a draft into an SMTP submission. send_draft runs the steps in
 * order: assemble_draft builds the bytes, then submit_assembled checks the host, fills the
 * connection and credentials, derives the envelope with smtp_envelope and hands everything to
 * lib::smtp::submit. The first failing step's error is returned, so an assembly error is reported
 * before any host or address problem, and a missing host before an address error.
 */
#include "engine/send_job.h"

#include "lib/smtp/smtp.h"
#include "lib/mime/address_list.h"
#include "state/text_rules.h"
#include "validate/connection_error.h"

namespace mail::engine {

// Parses To, Cc and Bcc in that order and expands each to mailboxes. The first unparsable list or
// unusable address ends the call, and repeats are kept: To "A, B" with Bcc "A" gives recipients A,
// B, A.
lib::Result<SmtpEnvelope> smtp_envelope(const state::StoredConfig& config, const state::DraftData& draft) {
    SmtpEnvelope envelope;
    envelope.from = state::trim_white_space(config.email);
    if (!lib::smtp::valid_envelope_address(envelope.from)) {
        // The reason text tells an empty account address apart from a non-empty one that is
        // rejected.
        const std::string why = envelope.from.empty() ? std::string("the address is empty")
                                                      : "\"" + envelope.from + "\" is not a usable address";
        return lib::err("invalid From address: " + why);
    }
    for (const std::string* field : {&draft.to, &draft.cc, &draft.bcc}) {
        auto entries = lib::mime::parse_address_list(*field);
        if (!entries) return entries.take_error();
        for (const lib::mime::Address& m : lib::mime::mailboxes_of(*entries)) {
            if (!lib::smtp::valid_envelope_address(m.address))
                return lib::err(lib::mime::unreadable_address_message(m.address));
            envelope.recipients.push_back(m.address);
        }
    }
    // Reached when all three lists parsed but together yielded no mailbox.
    if (envelope.recipients.empty()) return lib::err("no valid recipients");
    return envelope;
}

std::uint16_t smtp_port(const state::StoredConfig& config) {
    // A port of 0 falls back to 465; any other value, such as 587, is used as set.
    return config.smtp_port == 0 ? std::uint16_t{465} : config.smtp_port;
}

compose::Sender sender_of(const state::StoredConfig& config) { return {config.display_name, config.email}; }

lib::Result<std::string> assemble_draft(const state::StoredConfig& config, const state::DraftData& draft,
                                        const SendOptions& options) {
    return compose::build_message(sender_of(config), draft, options.threading, options.environment);
}

lib::Result<std::uint64_t> send_draft(const state::StoredConfig& config, const Credentials& credentials,
                                      const state::DraftData& draft, const SendOptions& options) {
    auto bytes = assemble_draft(config, draft, options);
    if (!bytes) return bytes.take_error();
    return submit_assembled(config, credentials, draft, *bytes, options);
}

lib::Result<std::uint64_t> submit_assembled(const state::StoredConfig& config, const Credentials& credentials,
                                            const state::DraftData& draft, std::string_view bytes,
                                            const SendOptions& options) {
    lib::smtp::Connection connection;
    connection.host = state::trim_white_space(config.smtp_host);
    // Checked before the envelope, so a missing host is reported even when the addresses are also
    // bad.
    if (connection.host.empty()) return lib::err("no SMTP host");
    connection.port = smtp_port(config);
    connection.credentials.username = credentials.login;
    connection.credentials.secret = credentials.secret;
    // An OAuth token selects XOAuth2; every other credential kind signs in with a password.
    connection.credentials.mechanism = credentials.kind == Credentials::Kind::OAuthToken
                                           ? lib::smtp::Mechanism::XOAuth2
                                           : lib::smtp::Mechanism::Password;
    // May stay null, the SendOptions default.
    connection.cancel = options.cancel;

    auto envelope = smtp_envelope(config, draft);
    if (!envelope) return envelope.take_error();

    const lib::smtp::Status sent =
        lib::smtp::submit(connection, lib::smtp::Envelope{envelope->from, envelope->recipients}, bytes);
    if (!sent) {
        // Converts the SMTP status into an error and rewrites its message through
        // describe_connection_error.
        lib::Error e = lib::smtp::as_error(sent.error());
        e.message = validate::describe_connection_error(e.message);
        return e;
    }
    // Success reports the byte count of what was submitted.
    return static_cast<std::uint64_t>(bytes.size());
}

MessageBuilder standard_message_builder() {
    // Ignores any SendOptions: it always uses the standard environment and default threading.
    return [](const state::StoredConfig& config, const state::DraftData& draft) {
        return compose::build_message(sender_of(config), draft, {}, compose::AssemblyEnvironment::standard());
    };
}

}  // namespace mail::engine
