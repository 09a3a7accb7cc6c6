/*
 * Table tests for fill_from_preset, apply_discovery_result and apply_preset, each checking the
 * whole form or the fields that matter after the call. Forms come from form_with, which sets the
 * e-mail and host fields and the ports 993 and 465. An expected form therefore only states what
 * filling changed. The discovery cases all start from one form and look up one address; only what
 * the user did meanwhile and what the result holds vary.
 */
#include "autoconfig/form_fill.h"

#include <gtest/gtest.h>

namespace mail::autoconfig {
namespace {

using validate::AccountForm;
using state::AuthMethod;
using validate::FormField;

// The user name, display name, TLS switches and method keep AccountForm's defaults.
AccountForm form_with(std::string email, std::string imap_host = "", std::string smtp_host = "") {
    AccountForm f;
    f[FormField::Email] = std::move(email);
    f[FormField::ImapHost] = std::move(imap_host);
    f[FormField::SmtpHost] = std::move(smtp_host);
    f[FormField::ImapPort] = "993";
    f[FormField::SmtpPort] = "465";
    return f;
}

TEST(FillFromPreset, FillsOnlyEmptyFields) {
    struct Case {
        const char* name;
        AccountForm form;
        AddressFill outcome;
        AccountForm expected;
    };
    // The spaces around the address are trimmed before the user name is set, and the upper-case
    // domain still matches a built-in preset.
    AccountForm gmail = form_with(" jo@Gmail.com ");
    AccountForm gmail_filled = gmail;
    gmail_filled[FormField::ImapHost] = "imap.gmail.com";
    gmail_filled[FormField::SmtpHost] = "smtp.gmail.com";
    gmail_filled[FormField::Username] = "jo@Gmail.com";
    gmail_filled[FormField::DisplayName] = "jo";
    gmail_filled.auth = AuthMethod::OAuth;

    // The typed IMAP host, port and TLS, the user name and the display name must all survive. Only
    // the empty SMTP host is filled, and the SMTP port already equals the preset's.
    AccountForm typed_imap = form_with("ann@fastmail.com", "my.imap.example");
    typed_imap[FormField::ImapPort] = "1993";
    typed_imap.imap_tls = false;
    typed_imap[FormField::Username] = "ann";
    typed_imap[FormField::DisplayName] = "Ann B";
    AccountForm typed_imap_filled = typed_imap;
    typed_imap_filled[FormField::SmtpHost] = "smtp.fastmail.com";

    // This preset's SMTP port differs from the form's 465, so filling the row changes the port as
    // well.
    AccountForm icloud = form_with("kim@me.com");
    AccountForm icloud_filled = icloud;
    icloud_filled[FormField::ImapHost] = "imap.mail.me.com";
    icloud_filled[FormField::SmtpHost] = "smtp.mail.me.com";
    icloud_filled[FormField::SmtpPort] = "587";
    icloud_filled[FormField::Username] = "kim@me.com";
    icloud_filled[FormField::DisplayName] = "kim";

    // In the no-address and hosts-filled cases the form must come back exactly as given.
    const Case cases[] = {
        {"no at sign", form_with("ann.example.org"), AddressFill::NoAddress, form_with("ann.example.org")},
        {"both hosts typed", form_with("ann@gmail.com", "a", "b"), AddressFill::HostsFilled,
         form_with("ann@gmail.com", "a", "b")},
        {"preset with upper-case domain", gmail, AddressFill::FromPreset, gmail_filled},
        {"typed IMAP row kept", typed_imap, AddressFill::FromPreset, typed_imap_filled},
        {"iCloud's me.com", icloud, AddressFill::FromPreset, icloud_filled},
        {"look-alike of me.com", form_with("kim@me.example"), AddressFill::NotFound, form_with("kim@me.example")},
        {"no preset", form_with("ann@example.org"), AddressFill::NotFound, form_with("ann@example.org")},
    };
    for (const auto& c : cases) {
        AccountForm form = c.form;
        auto r = fill_from_preset(form);
        EXPECT_EQ(r.outcome, c.outcome) << c.name;
        EXPECT_EQ(form, c.expected) << c.name << ": imap " << form[FormField::ImapHost] << ":"
                                    << form[FormField::ImapPort] << " smtp " << form[FormField::SmtpHost] << ":"
                                    << form[FormField::SmtpPort] << " user " << form[FormField::Username];
    }
}

TEST(ApplyDiscoveryResult, GuessPresetAndWhatTheUserChangedMeanwhile) {
    ProviderPreset found;
    found.name = "Example Mail";
    found.imap_host = "imap.example.org";
    found.imap_port = 143;
    found.imap_tls = true;
    found.smtp_host = "smtp.example.org";
    found.smtp_port = 587;
    found.oauth = true;

    // The mixed-case domain shows that the guess keeps the domain exactly as typed.
    const AccountForm start = form_with("ann@Example.ORG");
    struct Case {
        const char* name;
        AccountForm now;  // the form when the result arrives
        std::optional<ProviderPreset> result;
        bool applied;
        const char* imap_host;
        const char* imap_port;
        const char* smtp_host;
        const char* smtp_port;
        const char* username;
        const char* display_name;
        AuthMethod auth;
    };
    AccountForm typed_host = start;
    typed_host[FormField::ImapHost] = "typed.example.org";
    // Changing the IMAP port and TLS marks the IMAP row as edited, so it is not written: the port
    // stays "143" and the host stays empty.
    AccountForm tls_off = start;
    tls_off.imap_tls = false;
    tls_off[FormField::ImapPort] = "143";
    // The method differs from the start form, so the method flag is cleared and the switch stays
    // as the user set it.
    AccountForm method_changed = start;
    method_changed.auth = AuthMethod::OAuth;
    AccountForm other_address = start;
    other_address[FormField::Email] = "bob@example.org";
    // A document's login replaces the user name only when the form's user name is blank.
    ProviderPreset with_login = found;
    with_login.username = "ann.b";
    AccountForm typed_name = start;
    typed_name[FormField::DisplayName] = "Ann Berg";
    typed_name[FormField::Username] = "ann-typed";
    // Every route fills alike: the user name is the whole address unless the
    // provider's document names another login; the display name is the
    // user's, else the address's local part, never the provider's name.
    const Case cases[] = {
        {"nothing found: guess keeps the domain as typed", start, std::nullopt, true, "imap.Example.ORG", "993",
         "smtp.Example.ORG", "465", "ann@Example.ORG", "ann", AuthMethod::Password},
        {"document with a provider name and OAuth", start, found, true, "imap.example.org", "143",
         "smtp.example.org", "587", "ann@Example.ORG", "ann", AuthMethod::OAuth},
        {"document naming another login", start, with_login, true, "imap.example.org", "143", "smtp.example.org",
         "587", "ann.b", "ann", AuthMethod::OAuth},
        {"name and login typed before the answer", typed_name, with_login, true, "imap.example.org", "143",
         "smtp.example.org", "587", "ann-typed", "Ann Berg", AuthMethod::OAuth},
        {"IMAP host typed meanwhile", typed_host, found, true, "typed.example.org", "993", "smtp.example.org", "587",
         "ann@Example.ORG", "ann", AuthMethod::OAuth},
        {"IMAP TLS switched off meanwhile", tls_off, found, true, "", "143", "smtp.example.org", "587",
         "ann@Example.ORG", "ann", AuthMethod::OAuth},
        {"sign-in switched meanwhile", method_changed, std::nullopt, true, "imap.Example.ORG", "993",
         "smtp.Example.ORG", "465", "ann@Example.ORG", "ann", AuthMethod::OAuth},
        {"address changed: ignored", other_address, found, false, "", "993", "", "465", "", "", AuthMethod::Password},
    };
    for (const auto& c : cases) {
        AccountForm form = c.now;
        // The looked-up address is always the start form's address, so other_address exercises the
        // check that the address has not changed.
        bool applied = apply_discovery_result(form, start, "ann@Example.ORG", c.result);
        EXPECT_EQ(applied, c.applied) << c.name;
        EXPECT_EQ(form[FormField::ImapHost], c.imap_host) << c.name;
        EXPECT_EQ(form[FormField::ImapPort], c.imap_port) << c.name;
        EXPECT_EQ(form[FormField::SmtpHost], c.smtp_host) << c.name;
        EXPECT_EQ(form[FormField::SmtpPort], c.smtp_port) << c.name;
        EXPECT_EQ(form[FormField::Username], c.username) << c.name;
        EXPECT_EQ(form[FormField::DisplayName], c.display_name) << c.name;
        EXPECT_EQ(form.auth, c.auth) << c.name;
    }
}

// Runs apply_preset twice on one config; the second run, with a blank display name, shows that the
// preset never fills the display name either.
TEST(ApplyPreset, NeverClearsOAuthNorTakesTheProvidersName) {
    state::StoredConfig c;
    c.auth = AuthMethod::OAuth;
    c.display_name = "Ann";
    ProviderPreset p;
    p.name = "Provider";
    p.imap_host = "i";
    p.smtp_host = "s";
    // oauth false must not reset the config's OAuth.
    p.oauth = false;
    apply_preset(c, p);
    EXPECT_EQ(c.auth, AuthMethod::OAuth);
    EXPECT_EQ(c.display_name, "Ann");
    EXPECT_EQ(c.imap_host, "i");
    c.display_name = "  ";
    apply_preset(c, p);
    EXPECT_EQ(c.display_name, "  ");
}

}  // namespace
}  // namespace mail::autoconfig
