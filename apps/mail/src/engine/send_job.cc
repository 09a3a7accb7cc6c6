#include "engine/send_job.h"

#include "lib/smtp/smtp.h"
#include "state/recipients.h"
#include "state/text_rules.h"
#include "validate/connection_error.h"

namespace mail::engine {

lib::Result<SmtpEnvelope> smtp_envelope(const state::StoredConfig& config, const state::DraftData& draft) {
    SmtpEnvelope envelope;
    envelope.from = state::trim_white_space(config.email);
    if (!lib::smtp::valid_envelope_address(envelope.from)) {
        const std::string why = envelope.from.empty() ? std::string("the address is empty")
                                                      : "\"" + envelope.from + "\" is not a usable address";
        return lib::err("invalid From address: " + why);
    }
    for (const std::string* field : {&draft.to, &draft.cc, &draft.bcc}) {
        for (const state::MailAddress& m : state::parse_recipients(*field)) {
            std::string address = state::trim_white_space(m.address);
            if (lib::smtp::valid_envelope_address(address)) envelope.recipients.push_back(std::move(address));
        }
    }
    if (envelope.recipients.empty()) return lib::err("no valid recipients");
    return envelope;
}

std::uint16_t smtp_port(const state::StoredConfig& config) {
    return config.smtp_port == 0 ? std::uint16_t{465} : config.smtp_port;
}

compose::Sender sender_of(const state::StoredConfig& config) { return {config.display_name, config.email}; }

lib::Result<std::uint64_t> send_draft(const state::StoredConfig& config, const Credentials& credentials,
                                      const state::DraftData& draft, const SendOptions& options) {
    auto bytes = compose::build_message(sender_of(config), draft, options.threading, options.environment);
    if (!bytes) return bytes.take_error();

    lib::smtp::Connection connection;
    connection.host = state::trim_white_space(config.smtp_host);
    if (connection.host.empty()) return lib::err("no SMTP host");
    connection.port = smtp_port(config);
    connection.credentials.username = credentials.login;
    connection.credentials.secret = credentials.secret;
    connection.credentials.mechanism = credentials.kind == Credentials::Kind::OAuthToken
                                           ? lib::smtp::Mechanism::XOAuth2
                                           : lib::smtp::Mechanism::Login;
    connection.cancel = options.cancel;

    auto envelope = smtp_envelope(config, draft);
    if (!envelope) return envelope.take_error();

    const lib::smtp::Status sent =
        lib::smtp::submit(connection, lib::smtp::Envelope{envelope->from, envelope->recipients}, *bytes);
    if (!sent) return lib::err(validate::describe_connection_error(sent.error().message));
    return static_cast<std::uint64_t>(bytes->size());
}

MessageBuilder standard_message_builder() {
    return [](const state::StoredConfig& config, const state::DraftData& draft) {
        return compose::build_message(sender_of(config), draft, {}, compose::AssemblyEnvironment::standard());
    };
}

}  // namespace mail::engine
