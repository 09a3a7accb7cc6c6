/*
 * Turns a raw connection error into a sentence for the user. The text is lowercased once and
 * tested against groups of lowercase substrings in a fixed order, and the first group that matches
 * picks the message. Because one error text often carries keywords of several groups, the order
 * decides the outcome. Text that matches no group is returned after "connection failed: " in its
 * original letter case.
 */
#include "validate/connection_error.h"

#include <initializer_list>

#include "lib/base/ascii.h"

namespace mail::validate {
namespace {

// Case-sensitive substring search, so both the text and the needles must already be lowercase; it
// returns false at once for an empty needle list.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
    for (std::string_view n : needles)
        if (text.find(n) != std::string_view::npos) return true;
    return false;
}

}  // namespace

std::string describe_connection_error(std::string_view error) {
    // Only the copy is lowercased; both "connection failed: " branches echo `error`, so the user
    // sees the server's own letter case.
    const std::string lower = lib::ascii_lower(error);
    const std::string_view t(lower);

    // Checked first so sign-in failures win over every later row: "535 ... timed out" gives the
    // authentication text. The second clause needs "auth" together with a failure word, so "auth
    // required" alone falls through, while "oauth token denied" matches.
    if (contains_any(t, {"535", "authenticationfailed", "authentication failed", "invalid credentials",
                         "login failed"}) ||
        (t.find("auth") != std::string_view::npos && contains_any(t, {"fail", "reject", "denied", "invalid"})))
        return "authentication failed \xE2\x80\x94 check the username and password";
    // A server without STARTTLS, or one that broke its rules, is no
    // certificate problem: its own words say what happened.
    if (contains_any(t, {"starttls"})) return "connection failed: " + std::string(error);
    // "tls" also occurs inside "starttls", which is why the STARTTLS row has to run before this
    // one.
    if (contains_any(t, {"certificate", "tls", "handshake", "self-signed", "ssl"}))
        return "TLS/certificate error \xE2\x80\x94 the server's certificate wasn't trusted";
    if (contains_any(t, {"refused"})) return "connection refused \xE2\x80\x94 check the host and port";
    // Runs before the host row, so "lookup timed out" is reported as a timeout rather than as a
    // missing host.
    if (contains_any(t, {"timed out", "timeout"})) return "connection timed out \xE2\x80\x94 the server didn't respond";
    // "not known" covers the resolver wording "name or service not known".
    if (contains_any(t, {"dns", "lookup", "resolve", "not known", "no such host"}))
        return "host not found \xE2\x80\x94 check the server address";
    if (contains_any(t, {"unreachable"})) return "network unreachable \xE2\x80\x94 check your connection";
    // An empty error gives exactly "connection failed: ".
    return "connection failed: " + std::string(error);
}

}  // namespace mail::validate
