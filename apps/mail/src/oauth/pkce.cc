/*
 * Prepares an OAuth authorization-code sign-in with PKCE for Google and Microsoft accounts. It
 * finds which provider an address belongs to and reads the client id from the environment. It
 * gives the provider's endpoints, which environment variables can override, and makes the random
 * verifier, challenge and state. With these it builds the authorization URL. It also parses the
 * request the browser makes on the loopback redirect, sorts it into a code, a denial, a state
 * mismatch or nothing yet, and returns the HTML response to send back. make_secrets supplies both
 * the URL's state and the state the redirect is later checked against.
 */
#include "oauth/pkce.h"

#include <cstdlib>

#include "lib/base/ascii.h"
#include "lib/base/utf8.h"
#include "lib/crypto/base64.h"
#include "lib/crypto/random.h"
#include "lib/crypto/sha256.h"
#include "lib/http/http.h"
#include "lib/text/form_query.h"

namespace mail::oauth {
namespace {

// A variable that is unset or set to nothing yields the fallback.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v && *v) ? std::string(v) : std::string(fallback);
}

}  // namespace

std::optional<Provider> provider_for_address(std::string_view address) {
    auto at = address.rfind('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string domain = lib::ascii_lower(address.substr(at + 1));
    while (!domain.empty() && (domain.back() == ' ' || domain.back() == '\t')) domain.pop_back();
    if (domain == "gmail.com" || domain == "googlemail.com") return Provider::Google;
    if (domain == "outlook.com" || domain == "hotmail.com" || domain == "live.com" || domain == "msn.com" ||
        domain == "office365.com")
        return Provider::Microsoft;
    return std::nullopt;
}

// Any provider other than Google is shown as Microsoft.
std::string_view display_name(Provider p) { return p == Provider::Google ? "Google" : "Microsoft"; }

std::string_view client_id_variable(Provider p) {
    return p == Provider::Google ? "ZELK_MAIL_GOOGLE_CLIENT_ID" : "ZELK_MAIL_MICROSOFT_CLIENT_ID";
}

std::optional<std::string> client_id_for(Provider p) {
    const char* v = std::getenv(std::string(client_id_variable(p)).c_str());
    if (!v) return std::nullopt;
    std::string_view s(v);
    // An unset, empty or invalid UTF-8 variable yields no client id.
    if (s.empty() || !lib::utf8::is_valid(s)) return std::nullopt;
    return std::string(s);
}

std::string authorization_endpoint(Provider p) {
    // The base comes from the environment when set; the provider's path is always appended to it.
    if (p == Provider::Google)
        return env_or("ZELK_MAIL_GOOGLE_AUTH_BASE", "https://accounts.google.com") + "/o/oauth2/v2/auth";
    return env_or("ZELK_MAIL_MICROSOFT_AUTH_BASE", "https://login.microsoftonline.com") +
           "/common/oauth2/v2.0/authorize";
}

std::string token_endpoint(Provider p) {
    if (p == Provider::Google) return env_or("ZELK_MAIL_GOOGLE_TOKEN_BASE", "https://oauth2.googleapis.com") + "/token";
    return env_or("ZELK_MAIL_MICROSOFT_TOKEN_BASE", "https://login.microsoftonline.com") +
           "/common/oauth2/v2.0/token";
}

std::string scope(Provider p) {
    if (p == Provider::Google) return "https://mail.google.com/";
    // offline_access asks for a refresh token; the two other scopes cover IMAP access and SMTP
    // sending.
    return "offline_access https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send";
}

std::string challenge_for(std::string_view verifier) {
    auto digest = lib::crypto::sha256(verifier);
    // S256 challenge: the SHA-256 of the verifier's text, base64url-encoded. If hashing fails, the
    // challenge is empty.
    if (!digest) return {};
    return lib::crypto::base64url_encode(std::span<const std::uint8_t>(digest->data(), digest->size()));
}

lib::Result<PkceSecrets> make_secrets() {
    auto a = lib::crypto::random_uuid_v4_bytes();
    auto b = lib::crypto::random_uuid_v4_bytes();
    auto c = lib::crypto::random_uuid_v4_bytes();
    // Any of the three random draws failing fails the whole call.
    if (!a || !b || !c) return lib::err("could not make sign-in secrets: no randomness available");
    // The verifier is 32 bytes: two 16-byte UUID byte strings placed back to back, then
    // base64url-encoded. The state is a third UUID's 16 bytes.
    std::array<std::uint8_t, 32> raw{};
    std::copy(a->begin(), a->end(), raw.begin());
    std::copy(b->begin(), b->end(), raw.begin() + 16);
    PkceSecrets s;
    s.verifier = lib::crypto::base64url_encode(std::span<const std::uint8_t>(raw.data(), raw.size()));
    s.challenge = challenge_for(s.verifier);
    s.state = lib::crypto::base64url_encode(std::span<const std::uint8_t>(c->data(), c->size()));
    return s;
}

std::string redirect_uri(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/oauth"; }

std::string authorization_url(Provider p, std::string_view client_id, std::string_view redirect,
                              const PkceSecrets& secrets, std::string_view login_hint) {
    lib::http::Pairs pairs = {
        {"client_id", std::string(client_id)},
        {"response_type", "code"},
        {"redirect_uri", std::string(redirect)},
        {"scope", scope(p)},
        {"code_challenge", secrets.challenge},
        {"code_challenge_method", "S256"},
        {"state", secrets.state},
    };
    if (p == Provider::Google) {
        // For Google, offline access and a forced consent prompt are what make it issue a refresh
        // token.
        pairs.emplace_back("access_type", "offline");
        pairs.emplace_back("prompt", "consent");
    }
    // An empty hint is left out rather than sent blank.
    if (!login_hint.empty()) pairs.emplace_back("login_hint", std::string(login_hint));
    return authorization_endpoint(p) + "?" + lib::http::form_encode(pairs);
}

std::string http_page(std::string_view message) {
    std::string page =
        "<!doctype html><html><head><meta charset=utf-8><title>Zelk Mail</title></head>"
        "<body style=\"font-family:system-ui;padding:3rem;text-align:center\">";
    page += message;
    page += "</body></html>";
    // Content-Length is the page's byte size, so the browser can read the whole page before the
    // connection closes.
    std::string out = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: ";
    out += std::to_string(page.size());
    out += "\r\nConnection: close\r\n\r\n";
    out += page;
    return out;
}

RedirectOutcome handle_redirect_request(std::string_view request_bytes, std::string_view expected_state) {
    // At most the first 4096 bytes are read, invalid UTF-8 is repaired, and only the request line
    // (up to the first CR or LF) is used.
    std::string text = lib::utf8::repair(request_bytes.substr(0, 4096));
    std::string_view line(text);
    if (auto eol = line.find_first_of("\r\n"); eol != std::string_view::npos) line = line.substr(0, eol);
    // The second space-separated token is the request target.
    std::string_view target;
    {
        size_t pos = 0;
        int index = 0;
        // For "GET /oauth?code=x HTTP/1.1", GET is token 0 and /oauth?code=x is token 1. Runs of
        // spaces between tokens are skipped.
        while (pos < line.size()) {
            while (pos < line.size() && line[pos] == ' ') ++pos;
            size_t end = line.find(' ', pos);
            if (end == std::string_view::npos) end = line.size();
            if (pos < end && index++ == 1) {
                target = line.substr(pos, end - pos);
                break;
            }
            pos = end;
        }
    }
    // The path plays no part; for each key the last occurrence counts.
    lib::text::FormPairs pairs;
    if (auto q = target.find('?'); q != std::string_view::npos)
        pairs = lib::text::parse_form_query(target.substr(q + 1));
    const auto code = lib::text::last_value(pairs, "code");
    const auto state = lib::text::last_value(pairs, "state");
    const auto error = lib::text::last_value(pairs, "error");
    RedirectOutcome out;
    // An error wins over a code, so a redirect that carries both is Denied.
    if (error) {
        out.kind = RedirectOutcome::Kind::Denied;
        out.value = *error;
        out.page = http_page("Sign-in failed. You can close this tab.");
    } else if (code) {
        // A code is accepted only when the last state value equals expected_state; otherwise the
        // outcome is StateMismatch, with no value.
        if (state.value_or("") == expected_state) {
            out.kind = RedirectOutcome::Kind::Code;
            out.value = *code;
            out.page = http_page("Signed in. You can close this tab and return to Mail.");
        } else {
            out.kind = RedirectOutcome::Kind::StateMismatch;
            out.page = http_page("Sign-in state mismatch. Please try again from Mail.");
        }
    } else {
        // Anything else, such as a favicon request, leaves kind at its default. The favicon case
        // in the tests shows that this keeps the wait going.
        out.page = http_page("Waiting for sign-in\xE2\x80\xA6");
    }
    return out;
}

}  // namespace mail::oauth
