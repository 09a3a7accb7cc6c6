/*
 * Plays scripted exchanges through ReplyLog and compares a summary of its public fields with the
 * expected values. Covers a sign-in, a refused sign-in followed by QUIT, EHLO replies with and
 * without AUTH, refused commands and noise. A split test checks that every cut point of one byte
 * stream gives the same result. A last test checks that lines sent after AUTH never replace the
 * verb.
 */
#include "lib/smtp/reply_log.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace lib::smtp {
namespace {

// One exchange: "C: line" is what the client sent, anything else arrived.
ReplyLog play(const std::vector<std::string>& script) {
    ReplyLog log;
    for (const auto& s : script) {
        // A "C: " prefix marks a client line; it is sent with CRLF added, and every other entry
        // goes in as raw server bytes.
        if (s.rfind("C: ", 0) == 0)
            log.outgoing(s.substr(3) + "\r\n");
        else
            log.incoming(s);
    }
    return log;
}

// Leaves out last_verb and mail_sent. The defaulted operator== compares member by member, so
// EXPECT_EQ can compare whole summaries.
struct Summary {
    int last_code, error_code;
    std::string error_text, failed_verb;
    bool lists_auth, auth_sent, authenticated;
    bool operator==(const Summary&) const = default;
};

Summary summary(const ReplyLog& l) {
    // The order matches the brace lists in the cases: last_code, error_code, error_text,
    // failed_verb, then the three flags.
    return {l.last_code, l.error_code, l.error_text, l.failed_verb, l.ehlo_lists_auth, l.auth_sent, l.authenticated};
}

TEST(ReplyLog, WhatAnExchangeShowed) {
    struct Case {
        const char* name;
        std::vector<std::string> script;
        Summary expected;
    } cases[] = {
        {"sign-in accepted",
         {"220 hi\r\n", "C: EHLO localhost", "250-x\r\n250-AUTH PLAIN LOGIN\r\n250 HELP\r\n", "C: AUTH LOGIN",
          "334 VXNlcm5hbWU6\r\n", "C: YWxpY2U=", "334 UGFzc3dvcmQ6\r\n", "C: c2VjcmV0MQ==", "235 2.7.0 ok\r\n"},
         {235, 0, "", "", true, true, true}},
        // The QUIT reply that follows a refusal does not hide it.
        {"sign-in refused, then QUIT",
         {"220 hi\r\n", "C: EHLO localhost", "250-x\r\n250 AUTH LOGIN\r\n", "C: AUTH LOGIN", "334 x\r\n",
          "C: YWxpY2U=", "334 y\r\n", "C: d3Jvbmc=", "535 5.7.8 Authentication credentials invalid\r\n", "C: QUIT",
          "221 Bye\r\n"},
         {221, 535, "5.7.8 Authentication credentials invalid", "AUTH", true, true, false}},
        {"EHLO without AUTH, and AUTH only after STARTTLS",
         {"220 hi\n", "C: EHLO localhost", "250-x\n250-STARTTLS\n250 HELP\n"}, {250, 0, "", "", false, false, false}},
        {"a new EHLO forgets the old AUTH line",
         {"C: EHLO localhost", "250-AUTH LOGIN\r\n250 OK\r\n", "C: STARTTLS", "220 go\r\n", "C: EHLO localhost",
          "250 OK\r\n"},
         {250, 0, "", "", false, false, false}},
        {"recipient refused",
         {"C: MAIL FROM:<a@b>", "250 ok\r\n", "C: RCPT TO:<x@y>", "550 5.1.1 no such user\r\n"},
         {550, 550, "5.1.1 no such user", "RCPT", false, false, false}},
        {"greeting refused", {"554 5.3.2 go away\r\n"}, {554, 554, "5.3.2 go away", "", false, false, false}},
        {"NOOP refused in lower case", {"C: noop", "502 not here\r\n"}, {502, 502, "not here", "NOOP", false, false, false}},
        {"noise is no reply", {"hello\r\n", "25\r\n", "2500 x\r\n", "abc def\r\n"}, {0, 0, "", "", false, false, false}},
        {"unfinished line waits", {"535 5.7.8 no"}, {0, 0, "", "", false, false, false}},
        {"235 without AUTH is no sign-in", {"C: NOOP", "235 odd\r\n"}, {235, 0, "", "", false, false, false}},
    };
    // The case name goes into the failure message, so a failure shows which script broke.
    for (const auto& c : cases) EXPECT_EQ(summary(play(c.script)), c.expected) << c.name;
}

TEST(ReplyLog, SameResultHoweverTheBytesAreSplit) {
    const std::string bytes = "220 hi\r\n250-x\r\n250-AUTH LOGIN\r\n250 OK\r\n535-5.7.8 first\r\n535 5.7.8 last\r\n";
    ReplyLog whole;
    whole.outgoing("EHLO localhost\r\n");
    whole.incoming(bytes);
    // The cut runs up to bytes.size() inclusive, so one of the two pieces can be empty.
    for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
        ReplyLog split;
        split.outgoing("EHLO localhost\r\n");
        split.incoming(bytes.substr(0, cut));
        split.incoming(bytes.substr(cut));
        EXPECT_EQ(summary(split), summary(whole)) << cut;
    }
    // The error text comes from the final line of the multi-line reply ("535 5.7.8 last"), not
    // from its first line.
    EXPECT_EQ(whole.error_text, "5.7.8 last");
}

TEST(ReplyLog, NeverKeepsWhatFollowsAuth) {
    ReplyLog log;
    log.outgoing("AUTH LOGIN\r\n");
    log.outgoing("c2VjcmV0MQ==\r\n");  // the password
    log.outgoing("dXNlcj1hAWF1dGg9QmVhcmVyIHRvawEB\r\n");
    // Neither line after AUTH is a known verb, so last_verb stays "AUTH" and nothing of those
    // lines is stored.
    EXPECT_EQ(log.last_verb, "AUTH");
}

}  // namespace
}  // namespace lib::smtp
