#include "autoconfig/presets.h"

#include <array>

#include "lib/base/ascii.h"

namespace mail::autoconfig {
namespace {

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

ProviderPreset preset(const char* imap, std::uint16_t imap_port, const char* smtp, std::uint16_t smtp_port,
                      bool oauth = false) {
    ProviderPreset p;
    p.imap_host = imap;
    p.imap_port = imap_port;
    p.smtp_host = smtp;
    p.smtp_port = smtp_port;
    p.oauth = oauth;
    return p;
}

}  // namespace

std::string_view provider_name(KnownProvider p) {
    switch (p) {
    case KnownProvider::Google: return "Google";
    case KnownProvider::Microsoft: return "Microsoft";
    case KnownProvider::Yahoo: return "Yahoo";
    case KnownProvider::Fastmail: return "Fastmail";
    case KnownProvider::ICloud: return "iCloud";
    }
    return "";
}

ProviderPreset known_provider_preset(KnownProvider p) {
    switch (p) {
    case KnownProvider::Google: return preset("imap.gmail.com", 993, "smtp.gmail.com", 465, true);
    case KnownProvider::Microsoft: return preset("outlook.office365.com", 993, "smtp.office365.com", 587, true);
    case KnownProvider::Yahoo: return preset("imap.mail.yahoo.com", 993, "smtp.mail.yahoo.com", 465);
    case KnownProvider::Fastmail: return preset("imap.fastmail.com", 993, "smtp.fastmail.com", 465);
    case KnownProvider::ICloud: return preset("imap.mail.me.com", 993, "smtp.mail.me.com", 587);
    }
    return {};
}

std::optional<KnownProvider> known_provider_for_domain(std::string_view domain) {
    std::string d = lib::ascii_lower(domain);
    std::string first = d.substr(0, d.find('.'));
    if (first == "gmail" || first == "googlemail") return KnownProvider::Google;
    if (first == "outlook" || first == "hotmail" || first == "live" || first == "msn") return KnownProvider::Microsoft;
    if (first == "yahoo" || first == "ymail" || first == "rocketmail") return KnownProvider::Yahoo;
    if (first == "fastmail") return KnownProvider::Fastmail;
    if (first == "icloud" || first == "me" || first == "mac") return KnownProvider::ICloud;
    if (d == "office365.com") return KnownProvider::Microsoft;
    return std::nullopt;
}

std::optional<ProviderPreset> preset_for_domain(std::string_view domain) {
    if (auto known = known_provider_for_domain(domain)) return known_provider_preset(*known);
    std::string d = lib::ascii_lower(domain);
    std::string first = d.substr(0, d.find('.'));
    if (first == "gmx") return preset("imap.gmx.net", 993, "mail.gmx.net", 587);
    if (first == "web" && d == "web.de") return preset("imap.web.de", 993, "smtp.web.de", 587);
    if (first == "mail" && d == "mail.com") return preset("imap.mail.com", 993, "smtp.mail.com", 587);
    if (first == "zoho") return preset("imap.zoho.com", 993, "smtp.zoho.com", 465);
    if (first == "aol") return preset("imap.aol.com", 993, "smtp.aol.com", 465);
    if (first == "proton" || first == "protonmail" || first == "pm") return preset("127.0.0.1", 1143, "127.0.0.1", 1025);
    return std::nullopt;
}

std::optional<KnownProvider> provider_for_mx_host(std::string_view host) {
    std::string h = lib::ascii_lower(host);
    while (!h.empty() && h.back() == '.') h.pop_back();
    struct Rule {
        const char* suffix;
        KnownProvider provider;
    };
    static const std::array<Rule, 13> rules = {{
        {"google.com", KnownProvider::Google},
        {"googlemail.com", KnownProvider::Google},
        {"smtp.goog", KnownProvider::Google},
        {"outlook.com", KnownProvider::Microsoft},
        {"protection.outlook.com", KnownProvider::Microsoft},
        {"office365.com", KnownProvider::Microsoft},
        {"yahoodns.net", KnownProvider::Yahoo},
        {"yahoo.com", KnownProvider::Yahoo},
        {"messagingengine.com", KnownProvider::Fastmail},
        {"fastmail.com", KnownProvider::Fastmail},
        {"icloud.com", KnownProvider::ICloud},
        {"me.com", KnownProvider::ICloud},
        {"mail.icloud.com", KnownProvider::ICloud},
    }};
    for (const auto& r : rules)
        if (ends_with(h, r.suffix)) return r.provider;
    return std::nullopt;
}

}  // namespace mail::autoconfig
