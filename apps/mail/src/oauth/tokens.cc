/*
 * Turns a token endpoint's JSON answer into stored OAuth tokens and decides when those tokens are
 * due for renewal. The two request functions build a form, post it with a 20-second limit, and
 * pass the answer body to parse_token_response together with the current wall-clock seconds, which
 * become obtained_at. token_needs_refresh later compares obtained_at + expires_in against a
 * caller-supplied now plus a 60-second margin, so the now it is given should come from the same
 * clock as now_seconds.
 */
#include "oauth/tokens.h"

#include <chrono>
#include <limits>

#include "lib/http/http.h"
#include "lib/json/strict.h"

namespace mail::oauth {
namespace {

// Shared by both token requests, so a hung endpoint turns into a transport error after 20 seconds.
constexpr std::chrono::milliseconds kTokenTimeout{20000};

}  // namespace

std::uint64_t now_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    // A clock reading before the epoch gives a negative count; clamping it to 0 keeps the unsigned
    // cast from wrapping to a huge value.
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

lib::Result<state::OAuthTokens> parse_token_response(std::string_view body, std::uint64_t now) {
    auto parsed = lib::json::parse_strict(body);
    if (!parsed) return lib::err("token response is not JSON");
    const lib::json::Json& j = *parsed;
    if (!j.is_object()) return lib::err("token response is not an object");
    auto access = j.find("access_token");
    // find returns end() when the key is absent; the emptiness check makes "" count the same as a
    // missing token.
    if (access == j.end() || !access->is_string() || access->get_ref<const std::string&>().empty())
        return lib::err("token response has no access token");
    state::OAuthTokens t;
    t.access_token = access->get<std::string>();
    // A refresh_token that is not a string, such as 17, is ignored and the field stays empty,
    // which refresh_tokens treats as "keep the stored one".
    if (auto r = j.find("refresh_token"); r != j.end() && r->is_string()) t.refresh_token = r->get<std::string>();
    if (auto e = j.find("expires_in"); e != j.end()) {
        // JSON keeps unsigned and signed integers apart, so both are checked. Text such as "3600",
        // a negative value or a fraction such as 36.5 leaves expires_in at 0, which
        // token_needs_refresh treats as already due.
        if (e->is_number_unsigned()) t.expires_in = e->get<std::uint64_t>();
        else if (e->is_number_integer() && e->get<std::int64_t>() >= 0)
            t.expires_in = static_cast<std::uint64_t>(e->get<std::int64_t>());
    }
    t.obtained_at = now;
    return t;
}

bool token_needs_refresh(const state::OAuthTokens& tokens, std::uint64_t now) {
    // Zero means no lifetime was given, so every check asks for a refresh.
    if (tokens.expires_in == 0) return true;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t expiry =
        tokens.obtained_at > kMax - tokens.expires_in ? kMax : tokens.obtained_at + tokens.expires_in;
    // Refresh 60 seconds early. With obtained_at 1000 and expires_in 3600, expiry is 4600; at now
    // 4540, soon is 4600 and soon >= expiry, so a refresh is due, while at now 4539 it is not.
    const std::uint64_t soon = now > kMax - 60 ? kMax : now + 60;
    return soon >= expiry;
}

lib::Result<state::OAuthTokens> exchange_code(Provider provider, std::string_view client_id, std::string_view redirect,
                                       std::string_view code, std::string_view verifier) {
    const lib::http::Pairs form = {
        {"grant_type", "authorization_code"},
        {"client_id", std::string(client_id)},
        {"redirect_uri", std::string(redirect)},
        {"code", std::string(code)},
        {"code_verifier", std::string(verifier)},
    };
    auto response = lib::http::post_form(token_endpoint(provider), form, kTokenTimeout);
    if (!response) return response.take_error();
    auto tokens = parse_token_response(response->body, now_seconds());
    // The request went through, but the body did not read as tokens; appending the raw body
    // carries the provider's own error object into the message.
    if (!tokens) return lib::err("token endpoint rejected exchange: " + response->body);
    return tokens;
}

lib::Result<state::OAuthTokens> refresh_tokens(Provider provider, std::string_view client_id,
                                               const state::OAuthTokens& stored) {
    const lib::http::Pairs form = {
        {"grant_type", "refresh_token"},
        {"client_id", std::string(client_id)},
        {"refresh_token", stored.refresh_token},
    };
    auto response = lib::http::post_form(token_endpoint(provider), form, kTokenTimeout);
    if (!response) return response.take_error();
    auto tokens = parse_token_response(response->body, now_seconds());
    if (!tokens) return lib::err("token refresh rejected: " + response->body);
    // The answer may omit refresh_token; copying the stored one keeps the grant renewable on the
    // next cycle.
    if (tokens->refresh_token.empty()) tokens->refresh_token = stored.refresh_token;
    return tokens;
}

}  // namespace mail::oauth
