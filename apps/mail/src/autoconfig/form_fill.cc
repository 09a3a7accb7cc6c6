/*
 * Fills the account form from a preset or a discovery result. It first builds a StoredConfig, then
 * copies that config into the form with fill_where_empty. A built-in preset passes all-true
 * Allowed flags. A discovery result clears the flag for any row or switch the user changed after
 * the lookup started. apply_preset is the one place a preset's values enter a config.
 */
#include "autoconfig/form_fill.h"

namespace mail::autoconfig {
namespace {

using validate::AccountForm;
using validate::FormField;
using state::StoredConfig;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::string trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// Without an at sign, find gives npos and the whole text is returned.
std::string local_part(std::string_view address) { return std::string(address.substr(0, address.find('@'))); }

// Which parts of the form may be written.
struct Allowed {
    bool imap = true;
    bool smtp = true;
    // Unlike the rows, the method is written whenever it is allowed, whether or not any field is
    // empty.
    bool method = true;
};

// A row is written whole (host, port and TLS) only when its host field is empty. That emptiness
// test is not trimmed, so a host of spaces counts as typed, while the user name and display name
// are trimmed before their tests.
void fill_where_empty(AccountForm& form, const StoredConfig& config, std::string_view address, Allowed allowed) {
    if (allowed.imap && form[FormField::ImapHost].empty()) {
        form[FormField::ImapHost] = config.imap_host;
        form[FormField::ImapPort] = std::to_string(config.imap_port);
        form.imap_tls = config.imap_tls;
    }
    if (allowed.smtp && form[FormField::SmtpHost].empty()) {
        form[FormField::SmtpHost] = config.smtp_host;
        form[FormField::SmtpPort] = std::to_string(config.smtp_port);
        form.smtp_tls = config.smtp_tls;
    }
    if (trim(form[FormField::Username]).empty())
        form[FormField::Username] = trim(config.username).empty() ? std::string(address) : config.username;
    if (trim(form[FormField::DisplayName]).empty()) form[FormField::DisplayName] = local_part(address);
    if (allowed.method) form.auth = config.auth;
}

}  // namespace

void apply_preset(StoredConfig& config, const ProviderPreset& preset) {
    config.imap_host = preset.imap_host;
    config.imap_port = preset.imap_port;
    config.imap_tls = preset.imap_tls;
    config.smtp_host = preset.smtp_host;
    config.smtp_port = preset.smtp_port;
    config.smtp_tls = preset.smtp_tls;
    // OAuth is only ever set, so a preset without it leaves an OAuth config as it was.
    if (preset.oauth) config.auth = state::AuthMethod::OAuth;
    if (trim(config.username).empty() && preset.username) config.username = *preset.username;
}

AddressFillResult fill_from_preset(AccountForm& form) {
    AddressFillResult r;
    r.address = trim(form[FormField::Email]);
    auto at = r.address.find('@');
    if (at == std::string::npos) return r;
    r.domain = r.address.substr(at + 1);
    // Only both hosts filled stops here; with one host empty the preset lookup still runs, and
    // only the empty row is written.
    if (!form[FormField::ImapHost].empty() && !form[FormField::SmtpHost].empty()) {
        r.outcome = AddressFill::HostsFilled;
        return r;
    }
    auto preset = preset_for_domain(r.domain);
    if (!preset) {
        r.outcome = AddressFill::NotFound;
        return r;
    }
    // The working config starts from the form's own user name and method, so apply_preset can only
    // turn the method to OAuth, and a typed login is kept.
    StoredConfig working;
    working.display_name = form[FormField::DisplayName];
    working.email = r.address;
    working.username = form[FormField::Username];
    working.auth = form.auth;
    apply_preset(working, *preset);
    fill_where_empty(form, working, r.address, {});
    r.outcome = AddressFill::FromPreset;
    return r;
}

bool apply_discovery_result(AccountForm& form, const AccountForm& at_start, std::string_view looked_up,
                            const std::optional<ProviderPreset>& result) {
    // Compared after trimming and exactly, so any change to the address, even in letter case,
    // leaves the form untouched.
    if (trim(form[FormField::Email]) != looked_up) return false;
    // Starting from the current form keeps its values wherever the result does not replace them.
    StoredConfig config = validate::form_to_config(form);
    if (result) {
        apply_preset(config, *result);
    } else if (auto at = looked_up.find('@'); at != std::string_view::npos) {
        std::string domain(looked_up.substr(at + 1));
        config.imap_host = "imap." + domain;
        config.smtp_host = "smtp." + domain;
        config.imap_port = state::kDefaultImapPort;
        config.smtp_port = state::kDefaultSmtpPort;
        config.imap_tls = true;
        config.smtp_tls = true;
    }
    Allowed allowed;
    // A row may be written only if its port and TLS switch still match the form at start; a host
    // typed since then is caught by the empty test in fill_where_empty.
    allowed.imap = form[FormField::ImapPort] == at_start[FormField::ImapPort] && form.imap_tls == at_start.imap_tls;
    allowed.smtp = form[FormField::SmtpPort] == at_start[FormField::SmtpPort] && form.smtp_tls == at_start.smtp_tls;
    allowed.method = form.auth == at_start.auth;
    fill_where_empty(form, config, looked_up, allowed);
    return true;
}

}  // namespace mail::autoconfig
