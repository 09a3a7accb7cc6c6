// Checks that need no SMTP server: argument checks that end an exchange
// before any connection, and failures of the connection itself. Exchanges
// with a real server are in tests/integration/smtp_client_test.cc.
#include "lib/smtp/smtp.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lib::smtp {
namespace {

// Addresses are checked as given, with no brackets or display names. The CRLF case would otherwise
// have carried a second RCPT command.
TEST(SmtpEnvelopeAddress, AcceptsBareAddressesOnly) {
    struct Case {
        const char* address;
        bool valid;
    } cases[] = {
        {"ann@example.org", true},
        {"a.b+tag@sub.example.org", true},
        {"", false},
        {"ann@example.org>", false},
        {"<ann@example.org", false},
        {"ann@example.org\r\nRCPT TO:<x@y>", false},
        {"ann @example.org", false},
        {"a@b,c@d", false},
        {"tab\t@example.org", false},
    };
    for (const auto& c : cases) EXPECT_EQ(valid_envelope_address(c.address), c.valid) << c.address;
    // 250 + 5 = 255 bytes, one more than the 254-byte limit.
    EXPECT_FALSE(valid_envelope_address(std::string(250, 'a') + "@b.cd"));
}


// The error the engine carries: the kind to decide on and the reply's codes.
TEST(SmtpError, KindAndCodeForTheRestOfTheProgram) {
    struct Case {
        Error error;
        lib::FailureKind kind;
        const char* code;
    } cases[] = {
        {{ErrorKind::AuthRejected, 535, "AUTH", "535 5.7.8 Error: authentication failed"},
         lib::FailureKind::authentication, "535 5.7.8"},
        {{ErrorKind::NoMechanism, 0, "", "No compatible authentication mechanism was found"},
         lib::FailureKind::authentication, ""},
        {{ErrorKind::Rejected, 550, "RCPT", "550 No such user here"}, lib::FailureKind::rejected, "550"},
        {{ErrorKind::Rejected, 421, "", "421 4.3.2 Service not available"}, lib::FailureKind::rejected, "421 4.3.2"},
        {{ErrorKind::Rejected, 554, "DATA", "554 5.7.1. Message refused"}, lib::FailureKind::rejected, "554"},
        {{ErrorKind::Tls, 0, "", "TLS handshake failed"}, lib::FailureKind::tls, ""},
        {{ErrorKind::NoStartTls, 0, "", "server does not offer STARTTLS"}, lib::FailureKind::tls, ""},
        {{ErrorKind::Resolve, 0, "", "could not resolve host"}, lib::FailureKind::unreachable, ""},
        {{ErrorKind::Unreachable, 0, "", "no route"}, lib::FailureKind::unreachable, ""},
        {{ErrorKind::Refused, 0, "", "connection refused"}, lib::FailureKind::refused, ""},
        {{ErrorKind::Timeout, 0, "", "timed out"}, lib::FailureKind::timeout, ""},
        {{ErrorKind::Cancelled, 0, "", "cancelled"}, lib::FailureKind::cancelled, ""},
        {{ErrorKind::Network, 0, "", "connection closed"}, lib::FailureKind::protocol, ""},
        {{ErrorKind::Invalid, 0, "", "invalid SMTP host"}, lib::FailureKind::other, ""},
    };
    // The message must come through unchanged; only kind and code are derived from it.
    for (const Case& c : cases) {
        const lib::Error e = as_error(c.error);
        EXPECT_EQ(e.kind, c.kind) << c.error.message;
        EXPECT_EQ(e.code, c.code) << c.error.message;
        EXPECT_EQ(e.message, c.error.message);
    }
}

// Every case ends before any server reply, so the code is always 0. The text is only searched for
// a fragment, since libcurl's wording can vary.
TEST(SmtpExchange, EndsBeforeConnectingOrAtTheConnection) {
    // Already true, so run returns at its check before any connection is made.
    std::atomic<bool> cancelled{true};
    // Its port gets a refused connection, as the "refused port" case expects. The envelope cases
    // use it too, but they fail validation before connecting.
    const test_support::RefusingPort refusing;
    struct Case {
        const char* name;
        Connection connection;
        bool with_envelope;
        Envelope envelope;
        ErrorKind kind;
        const char* text_part;
    } cases[] = {
        {"host with a slash", {"smtp.example.org/x", 465, {"u", "p"}}, false, {}, ErrorKind::Invalid, "invalid SMTP host"},
        {"empty host", {"", 465, {"u", "p"}}, false, {}, ErrorKind::Invalid, "invalid SMTP host"},
        {"no recipients", {"127.0.0.1", refusing.port(), {"u", "p"}}, true, {"a@b.c", {}}, ErrorKind::Invalid,
         "no recipients"},
        {"injected recipient", {"127.0.0.1", refusing.port(), {"u", "p"}}, true,
         {"a@b.c", {"x@y.z>\r\nDATA"}}, ErrorKind::Invalid, "invalid recipient"},
        {"cancelled before start", {"127.0.0.1", refusing.port(), {"u", "p"}, std::chrono::milliseconds(60000), &cancelled},
         false, {}, ErrorKind::Cancelled, "cancelled"},
        {"refused port", {"127.0.0.1", refusing.port(), {"u", "p"}}, false, {},
         ErrorKind::Refused, "refused"},
        {"unresolvable", {"no-such-host.invalid", 587, {"u", "p"}}, false, {}, ErrorKind::Resolve, "resolve"},
    };
    for (const auto& c : cases) {
        Status st = c.with_envelope ? submit(c.connection, c.envelope, "Subject: x\r\n\r\nbody\r\n")
                                    : verify_login(c.connection);
        ASSERT_FALSE(st.ok()) << c.name;
        EXPECT_EQ(st.error().kind, c.kind) << c.name << ": " << st.message();
        EXPECT_EQ(st.error().code, 0) << c.name;
        EXPECT_NE(st.message().find(c.text_part), std::string::npos) << c.name << ": " << st.message();
        // The password "p" must never appear in an error text.
        EXPECT_EQ(st.message().find("\"p\""), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace lib::smtp
