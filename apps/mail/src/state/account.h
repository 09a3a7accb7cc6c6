// One mail account as the client holds it: its settings (StoredConfig), its
// OAuth grant (OAuthTokens) and its entry in the client's account list. Plain
// data shared by the mail state, the account form and the engine; the stored
// forms and the form's rules are validate/account_config.h's.
#pragma once

#include <cstdint>
#include <string>

namespace mail::state {

enum class AuthMethod : std::uint8_t { Password, OAuth };

inline constexpr std::uint16_t kDefaultImapPort = 993;
inline constexpr std::uint16_t kDefaultSmtpPort = 465;

struct StoredConfig {
    std::string display_name;
    std::string email;  // also the account's id once saved
    std::string imap_host;
    std::uint16_t imap_port = kDefaultImapPort;
    bool imap_tls = true;
    std::string smtp_host;
    std::uint16_t smtp_port = kDefaultSmtpPort;
    bool smtp_tls = true;
    std::string username;  // empty after trimming: the address is the login name
    AuthMethod auth = AuthMethod::Password;
    // Held in the secret vault, never in the settings object.
    std::string password;

    bool operator==(const StoredConfig&) const = default;
};

struct OAuthTokens {
    std::string access_token;
    std::string refresh_token;     // empty when the provider issued none
    std::uint64_t expires_in = 0;  // seconds; 0 when none was given
    std::uint64_t obtained_at = 0; // seconds since the Unix epoch

    bool operator==(const OAuthTokens&) const = default;
};

// One account of the client's list.
struct AccountEntry {
    std::string id;
    StoredConfig config;  // password included
    bool collapsed = false;
    std::uint8_t colour = 0;  // the store record's attribute byte, kept unchanged

    bool operator==(const AccountEntry&) const = default;
};

}  // namespace mail::state
