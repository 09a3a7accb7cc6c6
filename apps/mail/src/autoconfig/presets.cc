/*
 * Maps a mail domain or mail-exchanger host name to built-in server settings without any network
 * lookup. A domain is lowercased, stripped of trailing dots and split at its first dot, and the
 * first label and the remainder must both appear in one row of the domain table. The row's
 * internal Preset reaches the public KnownProvider through known(), and preset_for_domain gives
 * the presets outside KnownProvider their own settings. MX hosts use a separate rule list, matched
 * on whole trailing labels by in_domain.
 */
#include "autoconfig/presets.h"

#include <array>

#include "lib/base/ascii.h"

namespace mail::autoconfig {
namespace {

// Every preset the table below can name.
enum class Preset : std::uint8_t {
    Google,
    Microsoft,
    Yahoo,
    Fastmail,
    ICloud,
    Gmx,
    WebDe,
    MailCom,
    MailDe,
    Zoho,
    Aol,
    Proton,
};

// The providers' own mail domains: a first label and the endings that
// follow it (space-separated), so "hotmail" with "co.uk" is hotmail.co.uk.
// A domain is a provider's only when it is spelled here in full.
struct DomainFamily {
    std::string_view label;
    std::string_view endings;
    Preset preset;
};

// The element count must equal the number of rows: more rows fail to compile, and fewer would
// leave rows with empty label and endings, which is_ending_of never matches. One label may head
// several rows, as "mail" does with "com" and "de", and each is tried in turn.
constexpr std::array<DomainFamily, 25> kProviderDomains = {{
    {"gmail", "com", Preset::Google},
    {"googlemail", "com", Preset::Google},
    {"outlook", "com at be cl co.il co.nz co.th com.ar com.au com.br com.gr com.pe com.tr com.vn cz de dk es fr "
                "hu ie in it jp kr lv my ph pt sa sg sk",
     Preset::Microsoft},
    {"hotmail", "com be ca ch cl co.id co.il co.in co.jp co.kr co.nz co.th co.uk co.za com.ar com.au com.br "
                "com.hk com.tr com.vn cz de dk es fi fr gr hu it jp lt lv my nl no ph pt rs se sg sk",
     Preset::Microsoft},
    {"live", "com at be ca cl cn co.in co.kr co.uk co.za com.ar com.au com.mx com.my com.ph com.pt com.sg de dk "
             "fi fr hk ie in it jp nl no ru se",
     Preset::Microsoft},
    {"msn", "com", Preset::Microsoft},
    {"office365", "com", Preset::Microsoft},
    {"yahoo", "com at be ca cl co.id co.in co.nz co.th co.uk co.za com.ar com.au com.br com.co com.hk com.mx com.my "
              "com.ph com.sg com.tr com.tw com.vn cz de dk es fi fr gr hu ie in it nl no pl pt ro se",
     Preset::Yahoo},
    {"ymail", "com", Preset::Yahoo},
    {"rocketmail", "com", Preset::Yahoo},
    {"fastmail", "com fm", Preset::Fastmail},
    {"icloud", "com", Preset::ICloud},
    {"me", "com", Preset::ICloud},
    {"mac", "com", Preset::ICloud},
    {"gmx", "de net at ch com co.uk es fr it us", Preset::Gmx},
    {"web", "de", Preset::WebDe},
    {"mail", "com", Preset::MailCom},
    {"mail", "de", Preset::MailDe},
    {"zoho", "com eu in com.au jp", Preset::Zoho},
    {"zohomail", "com eu in com.au jp", Preset::Zoho},
    {"aol", "com at be ca ch cl co.nz co.uk com.ar com.au com.br com.co com.mx com.tr de dk es fi fr in it jp nl pl "
            "se",
     Preset::Aol},
    {"aim", "com", Preset::Aol},
    {"proton", "me", Preset::Proton},
    {"protonmail", "com ch", Preset::Proton},
    {"pm", "me", Preset::Proton},
}};

// True when rest equals one whole space-separated word of endings. For example, rest "co.uk"
// against "com be co.uk" compares "com", then "be", then "co.uk", and returns true, while rest
// "uk" matches none of them. Empty endings give false.
bool is_ending_of(std::string_view rest, std::string_view endings) {
    while (!endings.empty()) {
        auto space = endings.find(' ');
        std::string_view one = endings.substr(0, space);
        if (one == rest) return true;
        if (space == std::string_view::npos) break;
        endings.remove_prefix(space + 1);
    }
    return false;
}

std::optional<Preset> preset_of(std::string_view domain) {
    std::string d = lib::ascii_lower(domain);
    while (!d.empty() && d.back() == '.') d.pop_back();
    auto dot = d.find('.');
    // A single label such as "gmail", or an empty string, has no dot and matches nothing.
    if (dot == std::string::npos) return std::nullopt;
    std::string_view label = std::string_view(d).substr(0, dot);
    // Everything after the first dot must equal an ending exactly, so "mail.gmail.com" gives label
    // "mail" and rest "gmail.com", which neither "mail" row lists.
    std::string_view rest = std::string_view(d).substr(dot + 1);
    for (const auto& family : kProviderDomains)
        if (family.label == label && is_ending_of(rest, family.endings)) return family.preset;
    return std::nullopt;
}

// Only the five presets with a public KnownProvider value map across, and every other preset
// yields nothing.
std::optional<KnownProvider> known(Preset p) {
    switch (p) {
    case Preset::Google: return KnownProvider::Google;
    case Preset::Microsoft: return KnownProvider::Microsoft;
    case Preset::Yahoo: return KnownProvider::Yahoo;
    case Preset::Fastmail: return KnownProvider::Fastmail;
    case Preset::ICloud: return KnownProvider::ICloud;
    default: return std::nullopt;
    }
}

// Both TLS flags, name and username keep their ProviderPreset defaults, and only hosts, ports and
// oauth are set.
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

// A host is in a domain when it is that domain or ends with a dot and it:
// mx1.acme.com is not in me.com.
bool in_domain(std::string_view host, std::string_view domain) {
    // Example: with host "mx01.mail.icloud.com" and domain "icloud.com", the last ten characters
    // match and the character before them is a dot, so the result is true. With "mx1.acme.com" and
    // "me.com", the character before is "c", so the result is false.
    if (host == domain) return true;
    return host.size() > domain.size() && host.substr(host.size() - domain.size()) == domain &&
           host[host.size() - domain.size() - 1] == '.';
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
    // Reached only for a value outside the five enumerators, such as one cast from an out-of-range
    // number.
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
    auto p = preset_of(domain);
    // Presets without a KnownProvider, such as Gmx or Proton, become nothing here.
    return p ? known(*p) : std::nullopt;
}

std::optional<ProviderPreset> preset_for_domain(std::string_view domain) {
    auto p = preset_of(domain);
    if (!p) return std::nullopt;
    // The five known providers are handled first, so their settings come from
    // known_provider_preset alone and the switch below only has to cover the other seven presets.
    if (auto k = known(*p)) return known_provider_preset(*k);
    switch (*p) {
    case Preset::Gmx: return preset("imap.gmx.net", 993, "mail.gmx.net", 587);
    case Preset::WebDe: return preset("imap.web.de", 993, "smtp.web.de", 587);
    case Preset::MailCom: return preset("imap.mail.com", 993, "smtp.mail.com", 587);
    case Preset::MailDe: return preset("imap.mail.de", 993, "smtp.mail.de", 465);
    case Preset::Zoho: return preset("imap.zoho.com", 993, "smtp.zoho.com", 465);
    case Preset::Aol: return preset("imap.aol.com", 993, "smtp.aol.com", 465);
    case Preset::Proton: return preset("127.0.0.1", 1143, "127.0.0.1", 1025);
    default: return std::nullopt;
    }
}

std::optional<KnownProvider> provider_for_mx_host(std::string_view host) {
    // The host is lowercased and stripped of every trailing dot, so "mx01.mail.icloud.com.."
    // compares as "mx01.mail.icloud.com".
    std::string h = lib::ascii_lower(host);
    while (!h.empty() && h.back() == '.') h.pop_back();
    struct Rule {
        std::string_view domain;
        KnownProvider provider;
    };
    static constexpr std::array<Rule, 12> rules = {{
        {"google.com", KnownProvider::Google},
        {"googlemail.com", KnownProvider::Google},
        {"smtp.goog", KnownProvider::Google},
        {"outlook.com", KnownProvider::Microsoft},
        {"hotmail.com", KnownProvider::Microsoft},
        {"office365.com", KnownProvider::Microsoft},
        {"yahoodns.net", KnownProvider::Yahoo},
        {"yahoo.com", KnownProvider::Yahoo},
        {"messagingengine.com", KnownProvider::Fastmail},
        {"fastmail.com", KnownProvider::Fastmail},
        {"icloud.com", KnownProvider::ICloud},
        {"me.com", KnownProvider::ICloud},
    }};
    // The first rule whose domain is the host itself or a whole-label suffix of it wins. An empty
    // host matches none.
    for (const auto& r : rules)
        if (in_domain(h, r.domain)) return r.provider;
    return std::nullopt;
}

}  // namespace mail::autoconfig
