// How presets and discovery results reach the account form without ever
// overwriting what the user typed: only empty fields are filled, and after
// a discovery a server row or the sign-in switch the user changed meanwhile
// is left alone. Pure functions over the form; the set-up flow decides when
// to call them and owns the pending discovery.
//
// The OAuth provider of the address (Google or Microsoft switching the
// form to OAuth) is the set-up flow's step, not done here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "autoconfig/presets.h"
#include "validate/account_config.h"

namespace mail::autoconfig {

// IMAP host, port and TLS and SMTP host, port and TLS replaced; OAuth set
// when the preset says so (never cleared); a blank user name becomes the
// document's login name when it gives one. The display name is the user's:
// a provider's name never becomes it.
void apply_preset(state::StoredConfig& config, const ProviderPreset& preset);

enum class AddressFill {
    NoAddress,    // the e-mail field holds no at sign
    HostsFilled,  // both host fields already hold text: no lookup, no discovery
    FromPreset,   // a built-in preset filled the empty fields
    NotFound,     // no built-in preset: discovery may start (network allowed, none pending)
};

struct AddressFillResult {
    AddressFill outcome = AddressFill::NoAddress;
    std::string address;  // the e-mail field, trimmed
    std::string domain;   // after the first at sign, as typed
};

// The no-network part of filling from the address: trims the e-mail field,
// and when a built-in preset answers for its domain, fills the empty fields
// (IMAP row, SMTP row, user name = the address, display name = the part
// before the at sign) and sets the sign-in switch to the preset's method.
// Every route (preset, discovered document, guess) fills alike: the user
// name is the whole address unless a document names another login, and the
// display name is what the user typed, else the address's local part.
AddressFillResult fill_from_preset(validate::AccountForm& form);

// Applies a finished discovery for `looked_up` (a preset, or nothing: then
// the guess imap.DOMAIN / smtp.DOMAIN, 993 / 465, TLS on). `at_start` is the
// form as it was when the discovery started: a server row is filled only
// when its host is empty and its port and TLS switch are unchanged since;
// the sign-in switch only when it is unchanged. False, with the form
// untouched, when the e-mail field no longer holds the looked-up address.
bool apply_discovery_result(validate::AccountForm& form, const validate::AccountForm& at_start,
                            std::string_view looked_up, const std::optional<ProviderPreset>& result);

}  // namespace mail::autoconfig
