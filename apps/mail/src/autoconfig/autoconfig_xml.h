// Reads an autoconfiguration document (the clientConfig XML served by a
// domain's autoconfig host, its well-known path, or the ISPDB service) into
// a ProviderPreset. Pure: no network, no files; any input, however
// malformed or hostile, gives a preset or nothing (a document with a
// document type declaration is refused, nothing is fetched, size is capped).
//
// The first incomingServer of type "imap" and the first outgoingServer of
// type "smtp" are used; either missing, or a blank host name, gives nothing.
// In a server: hostname (placeholders %EMAILDOMAIN%, %EMAILADDRESS% and
// %EMAILLOCALPART% replaced from the address when one is given), port (a
// decimal 0-65535, else 0), socketType (TLS off for "PLAIN", "NONE" or
// blank, on for anything else, in any letter case; for IMAP "STARTTLS" is
// TLS off too, which the client reads as STARTTLS, required) and the first
// authentication (OAuth when it contains "oauth", any case). The incoming
// server's username, placeholders replaced, is the login name when an
// address is given and it is not that address. The name is
// the first displayName of the emailProvider when not blank (placeholders
// replaced too).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "autoconfig/presets.h"

namespace mail::autoconfig {

inline constexpr std::size_t kMaxAutoconfigBytes = 1024 * 1024;

std::optional<ProviderPreset> parse_autoconfig(std::string_view xml, std::string_view address = {});

}  // namespace mail::autoconfig
