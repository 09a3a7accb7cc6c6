// Built-in server settings for well-known mail providers, looked up from an
// address's domain without any network: the five known providers (with
// numeric codes 0 to 4, also used by the MX rules and OAuth sign-in) and a
// few other large services. Also the MX rules that map a mail exchanger's
// host name to a known provider.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mail::autoconfig {

// What every lookup answers: server settings for an account form.
struct ProviderPreset {
    std::optional<std::string> name;  // only from an autoconfiguration document
    std::string imap_host;
    std::uint16_t imap_port = 993;
    bool imap_tls = true;
    std::string smtp_host;
    std::uint16_t smtp_port = 465;
    bool smtp_tls = true;
    bool oauth = false;  // applying it switches the account to OAuth sign-in

    bool operator==(const ProviderPreset&) const = default;
};

enum class KnownProvider : std::uint8_t { Google = 0, Microsoft = 1, Yahoo = 2, Fastmail = 3, ICloud = 4 };

std::string_view provider_name(KnownProvider p);  // "Google", "Microsoft", "Yahoo", "Fastmail", "iCloud"

// The known provider's preset (no name; both TLS flags on).
ProviderPreset known_provider_preset(KnownProvider p);

// The domain, lower-cased (ASCII), decides by its first label (the text
// before the first dot): gmail/googlemail → Google; outlook/hotmail/live/msn
// → Microsoft; yahoo/ymail/rocketmail → Yahoo; fastmail → Fastmail;
// icloud/me/mac → iCloud; the whole domain office365.com → Microsoft.
std::optional<KnownProvider> known_provider_for_domain(std::string_view domain);

// Known providers first, then GMX, web.de (only that domain), mail.com (only
// that domain), Zoho, AOL and Proton's local bridge; otherwise nothing.
std::optional<ProviderPreset> preset_for_domain(std::string_view domain);

// A mail exchanger host (lower-cased, trailing dots removed) by the end of
// its text: Google's, Microsoft's, Yahoo's, Fastmail's and iCloud's mail
// exchanger and consumer domains. Nothing for any other host.
std::optional<KnownProvider> provider_for_mx_host(std::string_view host);

}  // namespace mail::autoconfig
