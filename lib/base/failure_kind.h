// What kind of failure a lib::Error reports, so that callers decide on a
// value rather than on the wording of its message. The protocol libraries
// set it where they know it (a refused sign-in, a TLS handshake, a refused
// or unreachable host, a time limit, a server's refusal); everything else
// is `other`.
#pragma once

#include <cstdint>
#include <string_view>

namespace lib {

enum class FailureKind : std::uint8_t {
    other,           // nothing more is known
    authentication,  // the server refused the credentials, or there are none to offer
    tls,             // TLS handshake or certificate failure
    refused,         // the connection was refused
    unreachable,     // the host name did not resolve or no route reaches it
    timeout,         // a time limit passed
    protocol,        // the peer said something unreadable or out of turn
    rejected,        // the server refused a command for another reason
    cancelled,       // the work was abandoned on request
};

// "other", "authentication", "tls", ... for logs and tests.
constexpr std::string_view failure_kind_name(FailureKind kind) {
    switch (kind) {
        case FailureKind::other: return "other";
        case FailureKind::authentication: return "authentication";
        case FailureKind::tls: return "tls";
        case FailureKind::refused: return "refused";
        case FailureKind::unreachable: return "unreachable";
        case FailureKind::timeout: return "timeout";
        case FailureKind::protocol: return "protocol";
        case FailureKind::rejected: return "rejected";
        case FailureKind::cancelled: return "cancelled";
    }
    return "other";
}

}  // namespace lib
