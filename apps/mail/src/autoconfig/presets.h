// Built-in server settings for well-known mail providers, looked up from an
// address's domain without any network: the five known providers (with
// numeric codes 0 to 4, also used by the MX rules and OAuth sign-in) and a
// few other large services. A preset applies only to a provider's own mail
// domains, each spelled in full in one table (gmail.com, hotmail.co.uk,
// pm.me …); a look-alike such as me.example.org or gmail.attacker.example
// gets nothing and goes to discovery. Also the MX rules that map a mail
// exchanger's host name to a known provider, matched on whole labels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mail::autoconfig {

// What every lookup answers: server settings for an account form.
struct ProviderPreset {
    std::optional<std::string> name;  // only from an autoconfiguration document
    // The login name an autoconfiguration document gives for the address,
    // when it is not the address itself; otherwise the address is the login.
    std::optional<std::string> username;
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

// The known provider whose own mail domain this is (any ASCII letter case,
// trailing dots ignored): Gmail's, Microsoft's consumer and business,
// Yahoo's, Fastmail's and iCloud's domains; nothing for any other domain.
std::optional<KnownProvider> known_provider_for_domain(std::string_view domain);

// A known provider's preset for its own domains, else the preset of GMX,
// web.de, mail.com, mail.de, Zoho, AOL or Proton's local bridge for theirs;
// nothing for any other domain.
std::optional<ProviderPreset> preset_for_domain(std::string_view domain);

// A mail exchanger host (any letter case, trailing dots removed) that is one
// of Google's, Microsoft's, Yahoo's, Fastmail's or iCloud's mail exchanger
// or consumer domains, or a host below one of them (whole labels:
// mx1.acme.com is not below me.com). Nothing for any other host.
std::optional<KnownProvider> provider_for_mx_host(std::string_view host);

}  // namespace mail::autoconfig
