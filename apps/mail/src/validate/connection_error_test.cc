/*
 * Pins every row of describe_connection_error with one table of inputs and exact expected texts.
 * Inputs that carry keywords of several rows show which row wins, and inputs that match nothing
 * show the unchanged fallback.
 */
#include "validate/connection_error.h"

#include <gtest/gtest.h>

#include <string>

namespace mail::validate {
namespace {

// These expected messages are copied from connection_error.cc, so any change of wording there must
// be repeated here.
const std::string kAuth = "authentication failed \xE2\x80\x94 check the username and password";
const std::string kTls = "TLS/certificate error \xE2\x80\x94 the server's certificate wasn't trusted";
const std::string kRefused = "connection refused \xE2\x80\x94 check the host and port";
const std::string kTimeout = "connection timed out \xE2\x80\x94 the server didn't respond";
const std::string kHost = "host not found \xE2\x80\x94 check the server address";
const std::string kUnreachable = "network unreachable \xE2\x80\x94 check your connection";

// One input and the exact text describe_connection_error must return for it.
struct Case {
    std::string input;
    std::string expected;
};

// Cases are grouped by the row expected to catch them, so a reordering of the rows in the function
// shows up as failures here.
TEST(DescribeConnectionError, RowsInOrder) {
    const Case cases[] = {
        // Row 1 and its combinations; it wins over every later row.
        {"[AUTHENTICATIONFAILED] Authentication failed.", kAuth},
        {"535 5.7.8 Error: authentication failed: bad credentials", kAuth},
        {"535 something and the connection timed out", kAuth},
        {"Invalid Credentials", kAuth},
        {"LOGIN FAILED", kAuth},
        {"authorization rejected by server", kAuth},
        {"OAuth token denied", kAuth},
        {"auth mechanism invalid over TLS", kAuth},
        {"AUTH succeeded but then fail", kAuth},
        // "auth" alone is not enough.
        {"auth required before MAIL", "connection failed: auth required before MAIL"},
        // Row 2: the library's TLS wordings; "STARTTLS" hides "tls".
        {"TLS handshake error: certificate verify error: unable to get local issuer certificate", kTls},
        {"the server does not offer STARTTLS", "connection failed: the server does not offer STARTTLS"},
        {"the server sent data after agreeing to STARTTLS",
         "connection failed: the server sent data after agreeing to STARTTLS"},
        {"SSL routines::wrong version number", kTls},
        {"self-signed certificate in chain", kTls},
        // Row 3, any letter case.
        {"could not connect to 127.0.0.1:1: Connection Refused", kRefused},
        {"REFUSED", kRefused},
        // Row 4.
        {"connection timed out", kTimeout},
        {"read Timeout", kTimeout},
        // Row 5, including the resolver wording of the transport.
        {"could not resolve host name: host not found", kHost},
        {"Host not found (authoritative): DNS", kHost},
        {"Name or service not known", kHost},
        {"getaddrinfo lookup failed", kHost},
        {"no such host", kHost},
        // Row 6.
        {"Network is unreachable", kUnreachable},
        // None: the received text unchanged.
        {"connection closed by server", "connection failed: connection closed by server"},
        {"", "connection failed: "},
        {"Weird Ünïcode", "connection failed: Weird Ünïcode"},
    };
    // Streaming the input into the failure message names the failing case, because the table has
    // no other identifier.
    for (const Case& c : cases) EXPECT_EQ(describe_connection_error(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace mail::validate
