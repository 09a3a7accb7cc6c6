/*
 * Converts account settings and OAuth tokens between JSON text and the app's config types. It also
 * reads port text from the account form, maps between the form and the stored config, and lists
 * field problems for display. Decoding stops at the first bad field and names that field in its
 * message. Messages from the JSON reader are cut so they quote none of the input. form_to_config,
 * then validate_config, then field_for_problem lets a form put each problem beside its input.
 */
#include "validate/account_config.h"

#include <charconv>
#include <utility>

#include "lib/crypto/random.h"
#include "lib/json/strict.h"
#include "state/text_rules.h"

namespace mail::validate {
namespace {

using lib::json::Json;

// Text of only white space counts as blank, so "  " fails the required-field checks below.
bool blank(std::string_view s) { return state::trim_white_space(s).empty(); }

// Accepts whole numbers 0 to 65535 stored as signed or unsigned. 70000 gives "invalid value:
// 70000, expected a port number at ...", and a float, string or other type gives "invalid type".
lib::Result<std::uint16_t> port_field(const Json& object, std::string_view name) {
    auto f = lib::json::field(object, name);
    if (!f) return f.take_error();
    const Json& v = **f;
    if (v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0)) {
        const auto n = v.get<std::uint64_t>();
        if (n <= 65535) return static_cast<std::uint16_t>(n);
        return lib::err("invalid value: " + std::to_string(n) + ", expected a port number at `" + std::string(name) +
                        "`");
    }
    // Only negative integers reach this branch, because every non-negative one took the branch
    // above.
    if (v.is_number_integer())
        return lib::err("invalid value: " + std::to_string(v.get<std::int64_t>()) + ", expected a port number at `" +
                        std::string(name) + "`");
    return lib::err("invalid type: " + lib::json::type_name(v) + ", expected a port number at `" + std::string(name) +
                    "`");
}

// The reader's parse messages end with the bytes it last read; for a secret
// text those bytes may be part of the secret, so they are cut off.
std::string without_quoted_input(const std::string& message) {
    // Everything from the first "; last read:" on is dropped. A message without that marker is
    // returned whole.
    auto at = message.find("; last read:");
    return at == std::string::npos ? message : message.substr(0, at);
}

// A value quoted in a message, cut to 64 bytes on a character boundary.
std::string short_text(std::string_view text) {
    constexpr std::size_t kMax = 64;
    if (text.size() <= kMax) return std::string(text);
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return std::string(text.substr(0, cut)) + "…";
}

// Used for token array elements. A negative integer, a float or a string gives "invalid type".
lib::Result<std::uint64_t> u64_element(const Json& v, const char* name) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return v.get<std::uint64_t>();
    return lib::err("invalid type: " + lib::json::type_name(v) + ", expected an unsigned integer at `" + name + "`");
}

}  // namespace

std::string_view auth_method_name(state::AuthMethod method) {
    // Any method other than OAuth is named "Password". settings_from_json accepts exactly these
    // two spellings back.
    return method == state::AuthMethod::OAuth ? "OAuth" : "Password";
}

std::string login_name(const state::StoredConfig& config) {
    // A username of only white space falls back to the email.
    return blank(config.username) ? config.email : config.username;
}

std::string account_label(const state::StoredConfig& config) {
    if (!config.display_name.empty()) return config.display_name;
    if (!config.email.empty()) return config.email;
    return "New account";
}

// Prefers the email, then the id the account already has, then "account-" plus a new random UUID.
// A failure to get random bytes is returned as the error.
lib::Result<std::string> account_id_for(const state::StoredConfig& config, std::string_view current_id) {
    if (!config.email.empty()) return config.email;
    if (!current_id.empty()) return std::string(current_id);
    auto uuid = lib::crypto::random_uuid_v4();
    if (!uuid) return uuid.take_error();
    return "account-" + *uuid;
}

lib::Result<state::AccountEntry> make_account_entry(state::StoredConfig config) {
    // An empty current id means an account without an email gets a new random id on each call.
    auto id = account_id_for(config, "");
    if (!id) return id.take_error();
    return state::AccountEntry{std::move(*id), std::move(config), false, 0};
}

// The password is not written. collapsed comes from the caller, not from the config.
nlohmann::ordered_json settings_to_json(const state::StoredConfig& c, bool collapsed) {
    Json o = Json::object();
    o["display_name"] = c.display_name;
    o["email"] = c.email;
    o["imap_host"] = c.imap_host;
    o["imap_port"] = c.imap_port;
    o["imap_tls"] = c.imap_tls;
    o["smtp_host"] = c.smtp_host;
    o["smtp_port"] = c.smtp_port;
    o["smtp_tls"] = c.smtp_tls;
    o["username"] = c.username;
    o["auth"] = std::string(auth_method_name(c.auth));
    o["collapsed"] = collapsed;
    return o;
}

lib::Result<Settings> settings_from_json(const nlohmann::ordered_json& v) {
    auto is_obj = lib::json::expect_object(v);
    if (!is_obj) return is_obj.take_error();
    Settings s;
    state::StoredConfig& c = s.config;
    struct Text {
        const char* key;
        std::string* into;
    } texts[] = {{"display_name", &c.display_name}, {"email", &c.email}, {"imap_host", &c.imap_host}};
    for (auto& t : texts) {
        auto r = lib::json::string_field(v, t.key);
        if (!r) return r.take_error();
        *t.into = std::move(*r);
    }
    auto imap_port = port_field(v, "imap_port");
    if (!imap_port) return imap_port.take_error();
    c.imap_port = *imap_port;
    auto imap_tls = lib::json::bool_field(v, "imap_tls");
    if (!imap_tls) return imap_tls.take_error();
    c.imap_tls = *imap_tls;
    auto smtp_host = lib::json::string_field(v, "smtp_host");
    if (!smtp_host) return smtp_host.take_error();
    c.smtp_host = std::move(*smtp_host);
    auto smtp_port = port_field(v, "smtp_port");
    if (!smtp_port) return smtp_port.take_error();
    c.smtp_port = *smtp_port;
    auto smtp_tls = lib::json::bool_field(v, "smtp_tls");
    if (!smtp_tls) return smtp_tls.take_error();
    c.smtp_tls = *smtp_tls;
    auto username = lib::json::string_field(v, "username");
    if (!username) return username.take_error();
    c.username = std::move(*username);

    // auth and collapsed may be absent, and then keep the values a default Settings has. Only the
    // exact spellings "Password" and "OAuth" are accepted. Any other value is quoted through
    // short_text, so a long value shows as 64 bytes and an ellipsis.
    if (v.contains("auth")) {
        auto auth = lib::json::string_field(v, "auth");
        if (!auth) return auth.take_error();
        if (*auth == "Password")
            c.auth = state::AuthMethod::Password;
        else if (*auth == "OAuth")
            c.auth = state::AuthMethod::OAuth;
        else
            return lib::err("unknown variant `" + short_text(*auth) + "`, expected `Password` or `OAuth` at `auth`");
    }
    if (v.contains("collapsed")) {
        auto collapsed = lib::json::bool_field(v, "collapsed");
        if (!collapsed) return collapsed.take_error();
        s.collapsed = *collapsed;
    }
    return s;
}

lib::Result<Settings> decode_settings(std::string_view text) {
    auto parsed = lib::json::parse_strict(text);
    // Only the reader's parse messages are cut. Field errors from settings_from_json are returned
    // as they are.
    if (!parsed) return lib::err(without_quoted_input(parsed.error()));
    return settings_from_json(*parsed);
}

// Always writes the object form, while decode_tokens also accepts a positional array.
std::string encode_tokens(const state::OAuthTokens& t) {
    Json o = Json::object();
    o["access_token"] = t.access_token;
    o["refresh_token"] = t.refresh_token;
    o["expires_in"] = t.expires_in;
    o["obtained_at"] = t.obtained_at;
    return lib::json::dump(o);
}

lib::Result<state::OAuthTokens> decode_tokens(std::string_view text) {
    auto parsed = lib::json::parse_strict(text);
    if (!parsed) return lib::err(without_quoted_input(parsed.error()));
    const Json& v = *parsed;
    state::OAuthTokens t;
    // In the array form the elements are, in order, access token, refresh token, expires_in and
    // obtained_at. ["a","r"] sets the first two and leaves the rest at their defaults. An empty
    // array, or one with five or more elements, is refused.
    if (v.is_array()) {
        if (v.empty() || v.size() > 4)
            return lib::err("invalid length " + std::to_string(v.size()) + ", expected 1 to 4 token elements");
        if (!v[0].is_string())
            return lib::err("invalid type: " + lib::json::type_name(v[0]) + ", expected a string at `access_token`");
        t.access_token = v[0].get<std::string>();
        if (v.size() > 1) {
            if (!v[1].is_string())
                return lib::err("invalid type: " + lib::json::type_name(v[1]) +
                                ", expected a string at `refresh_token`");
            t.refresh_token = v[1].get<std::string>();
        }
        if (v.size() > 2) {
            auto n = u64_element(v[2], "expires_in");
            if (!n) return n.take_error();
            t.expires_in = *n;
        }
        if (v.size() > 3) {
            auto n = u64_element(v[3], "obtained_at");
            if (!n) return n.take_error();
            t.obtained_at = *n;
        }
        return t;
    }
    // A value that is neither an array nor an object is refused here, with "an object or an array"
    // as the expected type.
    auto is_obj = lib::json::expect_object(v, "an object or an array");
    if (!is_obj) return is_obj.take_error();
    // Only access_token is required in the object form. Each other key, when present, must have
    // the right type.
    auto access = lib::json::string_field(v, "access_token");
    if (!access) return access.take_error();
    t.access_token = std::move(*access);
    if (v.contains("refresh_token")) {
        auto r = lib::json::string_field(v, "refresh_token");
        if (!r) return r.take_error();
        t.refresh_token = std::move(*r);
    }
    if (v.contains("expires_in")) {
        auto n = lib::json::u64_field(v, "expires_in");
        if (!n) return n.take_error();
        t.expires_in = *n;
    }
    if (v.contains("obtained_at")) {
        auto n = lib::json::u64_field(v, "obtained_at");
        if (!n) return n.take_error();
        t.obtained_at = *n;
    }
    return t;
}

// " +993 " is trimmed, loses the plus and parses to 993, and "0" gives 0. "+" alone, "-1", "9 9"
// and "70000" give nullopt; for "70000", from_chars reports that it is out of range for uint16_t.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    const std::string trimmed = state::trim_white_space(text);
    std::string_view s = trimmed;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint16_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return value;
}

state::StoredConfig form_to_config(const AccountForm& form) {
    state::StoredConfig c;
    c.display_name = form[FormField::DisplayName];
    c.email = form[FormField::Email];
    c.username = form[FormField::Username];
    c.imap_host = form[FormField::ImapHost];
    // Port text that does not parse becomes the default port instead of an error. Only a typed 0
    // reaches validate_config as port 0.
    c.imap_port = parse_port(form[FormField::ImapPort]).value_or(state::kDefaultImapPort);
    c.imap_tls = form.imap_tls;
    c.smtp_host = form[FormField::SmtpHost];
    c.smtp_port = parse_port(form[FormField::SmtpPort]).value_or(state::kDefaultSmtpPort);
    c.smtp_tls = form.smtp_tls;
    c.auth = form.auth;
    // With OAuth, the text in the password field is not kept in the config.
    c.password = form.auth == state::AuthMethod::OAuth ? std::string() : form[FormField::Password];
    return c;
}

AccountForm config_to_form(const state::StoredConfig& c) {
    AccountForm f;
    f[FormField::DisplayName] = c.display_name;
    f[FormField::Email] = c.email;
    f[FormField::Username] = c.username;
    f[FormField::Password] = c.password;
    f[FormField::ImapHost] = c.imap_host;
    // Ports become plain decimal text, which parse_port reads back as the same number.
    f[FormField::ImapPort] = std::to_string(c.imap_port);
    f[FormField::SmtpHost] = c.smtp_host;
    f[FormField::SmtpPort] = std::to_string(c.smtp_port);
    f.imap_tls = c.imap_tls;
    f.smtp_tls = c.smtp_tls;
    f.auth = c.auth;
    return f;
}

std::vector<FieldProblem> validate_config(const state::StoredConfig& c) {
    std::vector<FieldProblem> problems;
    // Only checks for an '@' somewhere in the text, so "@" alone passes.
    if (c.email.find('@') == std::string::npos) problems.push_back({"email", "Enter a valid email address"});
    if (blank(c.imap_host)) problems.push_back({"imap_host", "IMAP host is required"});
    if (blank(c.smtp_host)) problems.push_back({"smtp_host", "SMTP host is required"});
    if (blank(c.username)) problems.push_back({"username", "Username is required"});
    // Zero is the only value to flag, since a uint16_t cannot go above 65535.
    if (c.imap_port == 0) problems.push_back({"imap_port", "Port must be 1-65535"});
    if (c.smtp_port == 0) problems.push_back({"smtp_port", "Port must be 1-65535"});
    return problems;
}

std::optional<FormField> field_for_problem(std::string_view key) {
    // Holds a form field for each of the six keys that validate_config emits. Any other key gives
    // nullopt.
    static constexpr std::pair<std::string_view, FormField> kFields[] = {
        {"email", FormField::Email},         {"username", FormField::Username}, {"imap_host", FormField::ImapHost},
        {"imap_port", FormField::ImapPort},  {"smtp_host", FormField::SmtpHost}, {"smtp_port", FormField::SmtpPort},
    };
    for (const auto& [name, field] : kFields) {
        if (name == key) return field;
    }
    return std::nullopt;
}

}  // namespace mail::validate
