// What an SMTP exchange showed so far, built from the lines that pass on the
// wire: every server reply line, and of the client's own lines only the
// command verb. The lines that follow AUTH carry the credentials (base64) and
// the message body is data, so neither is ever kept. I/O-free: the SMTP
// client feeds it from libcurl's debug stream, in pieces of any size.
//
// It answers what the client needs to report a failure: the last error
// reply (4xx/5xx) with its code, text and the command it answered (a later
// QUIT reply does not hide it), whether the last EHLO listed AUTH, and
// whether a sign-in succeeded (235 after AUTH).
#pragma once

#include <string>
#include <string_view>

namespace lib::smtp {

class ReplyLog {
public:
    // Bytes the server sent (reply lines, CRLF or LF ended, maybe split).
    void incoming(std::string_view data);
    // One line the client sent.
    void outgoing(std::string_view line);

    int last_code = 0;         // the last complete reply
    int error_code = 0;        // the last 4xx/5xx reply, or 0
    std::string error_text;    // its final line after the code
    std::string failed_verb;   // the command it answered ("" for the greeting)
    std::string last_verb;     // the last command sent: "EHLO", "AUTH", "MAIL", ...
    bool ehlo_lists_auth = false;
    bool auth_sent = false;
    bool authenticated = false;
    bool mail_sent = false;

private:
    void reply_line(const std::string& line);
    std::string partial_;
};

}  // namespace lib::smtp
