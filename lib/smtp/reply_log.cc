/*
 * Keeps a running summary of one SMTP exchange from two feeds: the client's command lines and the
 * server's raw reply bytes. incoming buffers bytes into whole lines and hands each to reply_line,
 * which reads the three-digit code, watches EHLO replies for an AUTH line and records only final
 * reply lines. outgoing keeps just a recognised command verb, and reply_line checks every reply
 * against that verb. So a client line must reach outgoing before the reply to it arrives.
 */
#include "lib/smtp/reply_log.h"

namespace lib::smtp {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first word, upper-cased (ASCII).
std::string upper_word(std::string_view line) {
    std::string word;
    for (char c : line) {
        if (c == ' ' || c == '\r' || c == '\n' || c == ':') break;
        word += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return word;
}

// Longer server lines are cut here; a reply line is at most 512 bytes.
constexpr std::size_t kMaxLine = 4096;

}  // namespace

void ReplyLog::outgoing(std::string_view line) {
    static const char* const verbs[] = {"EHLO", "HELO", "STARTTLS", "AUTH", "MAIL", "RCPT", "DATA",
                                        "NOOP", "QUIT", "RSET", "VRFY", "EXPN", "HELP"};
    // Lines that are not one of these verbs, such as the base64 lines after AUTH, match nothing
    // and leave every field unchanged.
    std::string word = upper_word(line.substr(0, 16));
    for (const char* v : verbs) {
        if (word != v) continue;
        last_verb = word;
        // A new EHLO forgets the AUTH line of an earlier one; the reply to this EHLO has to list
        // it again.
        if (word == "EHLO") ehlo_lists_auth = false;
        if (word == "AUTH") auth_sent = true;
        if (word == "MAIL") mail_sent = true;
        return;
    }
}

void ReplyLog::incoming(std::string_view data) {
    for (char c : data) {
        if (c == '\n') {
            // Only '\n' ends a line; a '\r' before it is dropped, so CRLF and LF endings give the
            // same line.
            if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
            reply_line(partial_);
            partial_.clear();
        } else if (partial_.size() < kMaxLine) {
            partial_ += c;
        }
    }
}

void ReplyLog::reply_line(const std::string& line) {
    // Rejects noise such as "25" (too short), "2500 x" (fourth byte not ' ' or '-') or "abc def".
    if (line.size() < 3 || !is_digit(line[0]) || !is_digit(line[1]) || !is_digit(line[2])) return;
    if (line.size() > 3 && line[3] != ' ' && line[3] != '-') return;
    // "535 5.7.8 no" gives 5*100 + 3*10 + 5 = 535 and rest "5.7.8 no".
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    std::string rest = line.size() > 4 ? line.substr(4) : std::string();
    // Checked on continuation lines too, because "250-AUTH PLAIN LOGIN" usually sits in the middle
    // of a multi-line EHLO reply.
    if (last_verb == "EHLO" && code == 250 && upper_word(rest) == "AUTH") ehlo_lists_auth = true;
    bool final_line = line.size() == 3 || line[3] == ' ';
    if (!final_line) return;
    last_code = code;
    if (last_verb == "AUTH" && code == 235) authenticated = true;
    // An error is kept until a later 4xx/5xx replaces it, so a later 221 to QUIT changes only
    // last_code.
    if (code >= 400) {
        error_code = code;
        error_text = rest;
        failed_verb = last_verb;
    }
}

}  // namespace lib::smtp
