/*
 * Table-driven tests of the domain and MX lookups. Each domain case gives the expected IMAP and
 * SMTP hosts, ports and OAuth flag, or an empty IMAP host meaning no preset, and each negative
 * case also requires known_provider_for_domain to find nothing. Look-alike cases put a provider's
 * label first or its domain inside another, to show that only full listed spellings match. The MX
 * cases check that suffixes count only at label boundaries, after case folding and trailing-dot
 * removal.
 */
#include "autoconfig/presets.h"

#include <gtest/gtest.h>

namespace mail::autoconfig {
namespace {

TEST(PresetForDomain, OnlyTheProvidersOwnDomains) {
    // One expected outcome per domain. The ports and oauth are ignored whenever imap is empty.
    struct Case {
        const char* domain;
        const char* imap;  // "" for no preset
        std::uint16_t imap_port;
        const char* smtp;
        std::uint16_t smtp_port;
        bool oauth;
    } cases[] = {
        {"gmail.com", "imap.gmail.com", 993, "smtp.gmail.com", 465, true},
        {"GoogleMail.COM", "imap.gmail.com", 993, "smtp.gmail.com", 465, true},
        {"gmail.com.", "imap.gmail.com", 993, "smtp.gmail.com", 465, true},
        {"outlook.com", "outlook.office365.com", 993, "smtp.office365.com", 587, true},
        {"hotmail.co.uk", "outlook.office365.com", 993, "smtp.office365.com", 587, true},
        {"hotmail.fr", "outlook.office365.com", 993, "smtp.office365.com", 587, true},
        {"live.de", "outlook.office365.com", 993, "smtp.office365.com", 587, true},
        {"msn.com", "outlook.office365.com", 993, "smtp.office365.com", 587, true},
        {"office365.com", "outlook.office365.com", 993, "smtp.office365.com", 587, true},
        {"yahoo.co.uk", "imap.mail.yahoo.com", 993, "smtp.mail.yahoo.com", 465, false},
        {"ymail.com", "imap.mail.yahoo.com", 993, "smtp.mail.yahoo.com", 465, false},
        {"fastmail.fm", "imap.fastmail.com", 993, "smtp.fastmail.com", 465, false},
        {"icloud.com", "imap.mail.me.com", 993, "smtp.mail.me.com", 587, false},
        {"me.com", "imap.mail.me.com", 993, "smtp.mail.me.com", 587, false},
        {"mac.com", "imap.mail.me.com", 993, "smtp.mail.me.com", 587, false},
        {"gmx.de", "imap.gmx.net", 993, "mail.gmx.net", 587, false},
        {"gmx.net", "imap.gmx.net", 993, "mail.gmx.net", 587, false},
        {"web.de", "imap.web.de", 993, "smtp.web.de", 587, false},
        {"mail.com", "imap.mail.com", 993, "smtp.mail.com", 587, false},
        {"mail.de", "imap.mail.de", 993, "smtp.mail.de", 465, false},
        {"zoho.eu", "imap.zoho.com", 993, "smtp.zoho.com", 465, false},
        {"aol.com", "imap.aol.com", 993, "smtp.aol.com", 465, false},
        {"proton.me", "127.0.0.1", 1143, "127.0.0.1", 1025, false},
        {"pm.me", "127.0.0.1", 1143, "127.0.0.1", 1025, false},
        {"protonmail.ch", "127.0.0.1", 1143, "127.0.0.1", 1025, false},
        // Look-alikes: a provider's name as the first label, or its domain
        // inside another, is someone else's domain.
        {"me.example.org", "", 0, "", 0, false},
        {"mac.university.example", "", 0, "", 0, false},
        {"live.example.edu", "", 0, "", 0, false},
        {"gmail.attacker.example", "", 0, "", 0, false},
        {"gmx.example.com", "", 0, "", 0, false},
        {"pm.example.org", "", 0, "", 0, false},
        {"hotmail.com.attacker.example", "", 0, "", 0, false},
        {"mail.gmail.com", "", 0, "", 0, false},
        {"notgmail.com", "", 0, "", 0, false},
        {"web.example", "", 0, "", 0, false},
        {"mail.example.org", "", 0, "", 0, false},
        {"gmail", "", 0, "", 0, false},
        {"me", "", 0, "", 0, false},
        {"example.org", "", 0, "", 0, false},
        {"", "", 0, "", 0, false},
    };
    // Streaming the domain into each check names the failing case in the output.
    for (const auto& c : cases) {
        auto p = preset_for_domain(c.domain);
        // An empty imap string, tested through its first character, marks a domain that must get
        // no preset from either lookup.
        if (!*c.imap) {
            EXPECT_FALSE(p) << c.domain;
            // Only negative cases check known_provider_for_domain, and positive ones check
            // preset_for_domain alone.
            EXPECT_FALSE(known_provider_for_domain(c.domain)) << c.domain;
            continue;
        }
        // ASSERT rather than EXPECT, so the test stops before p is dereferenced when no preset
        // came back.
        ASSERT_TRUE(p) << c.domain;
        EXPECT_EQ(p->imap_host, c.imap) << c.domain;
        EXPECT_EQ(p->imap_port, c.imap_port) << c.domain;
        EXPECT_EQ(p->smtp_host, c.smtp) << c.domain;
        EXPECT_EQ(p->smtp_port, c.smtp_port) << c.domain;
        EXPECT_EQ(p->oauth, c.oauth) << c.domain;
        // Every preset in the table relies on the struct's TLS defaults, so both flags must stay
        // on.
        EXPECT_TRUE(p->imap_tls && p->smtp_tls) << c.domain;
        // Built-in presets leave name unset.
        EXPECT_FALSE(p->name) << c.domain;
    }
}

// Hosts come in mixed case and with one or two trailing dots. The plain "me.com" case checks the
// branch of in_domain where the host equals the domain.
TEST(ProviderForMxHost, WholeLabelsOfTheProvidersDomains) {
    struct Case {
        const char* host;
        std::optional<KnownProvider> provider;
    } cases[] = {
        {"aspmx.l.google.com.", KnownProvider::Google},
        {"ALT1.ASPMX.L.GOOGLE.COM", KnownProvider::Google},
        {"mx1.smtp.goog", KnownProvider::Google},
        {"example-org.mail.protection.outlook.com", KnownProvider::Microsoft},
        {"mta7.am0.yahoodns.net", KnownProvider::Yahoo},
        {"in1-smtp.messagingengine.com", KnownProvider::Fastmail},
        {"mx01.mail.icloud.com..", KnownProvider::ICloud},
        {"me.com", KnownProvider::ICloud},
        // Look-alikes end with a provider's text but not on a label.
        {"mx1.acme.com", std::nullopt},
        {"mail.notgoogle.com", std::nullopt},
        {"notgoogle.com", std::nullopt},
        {"mx.myicloud.com", std::nullopt},
        {"mx.fakeyahoo.com", std::nullopt},
        {"google.com.attacker.example", std::nullopt},
        {"mx.example.org", std::nullopt},
        {"", std::nullopt},
    };
    // Comparing optionals checks both presence and value, so a nullopt case fails if any provider
    // is returned.
    for (const auto& c : cases) EXPECT_EQ(provider_for_mx_host(c.host), c.provider) << c.host;
}

}  // namespace
}  // namespace mail::autoconfig
