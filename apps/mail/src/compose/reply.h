// Pre-filled compositions from a stored message: reply, reply to all and
// forward. Pure functions over the message record; the caller opens the
// composer with the result. A reply also carries the threading of the
// message it answers (In-Reply-To and References when it is sent).
#pragma once

#include <string>
#include <string_view>

#include "compose/assemble.h"
#include "state/draft.h"
#include "state/mail.h"

namespace mail::compose {

struct Prefill {
    state::DraftData draft;
    Threading threading;  // empty for a forward
};

// The subject unchanged when, lower-cased, it begins with "re:"; otherwise
// "Re: " and the subject (not trimmed first).
std::string reply_subject(std::string_view subject);

// The text a reply answers: the source's plain body, or the text rendering
// of its HTML body when the plain body is blank; line ends as "\n".
std::string answered_text(const state::MailMessage& source);

// Every line of `text` prefixed with "> ", leading and trailing blank lines
// left out; empty for an all-blank text.
std::string quote_lines(std::string_view text);

// "\n\nOn {date_text}, {sender address} wrote:\n" and the quoted answered
// text (the whole of it), so the first line is empty for the caret and the
// attribution sits just above the quote. `date_text` is the message date in
// the long date-time form ("Jun 30, 2026, 08:30").
std::string reply_body(const state::MailMessage& source, std::string_view date_text);

// To: the sender's mailbox text; subject and body as above; no Cc, Bcc or
// attachments. In-Reply-To is the source's Message-ID; References are the
// source's conversation root (when it has one) and its Message-ID; each
// normalised as the draft record keeps them (state::normalize_message_id),
// and the draft record carries the same threading.
Prefill reply_prefill(const state::MailMessage& source, std::string_view date_text);

// The To and Cc mailboxes of the source, in that order, as mailbox texts
// joined with ", ", leaving out empty addresses, the account's own address,
// the sender's address and repeats (addresses compared ASCII
// case-insensitively).
std::string reply_all_cc(const state::MailMessage& source, std::string_view own_address);

// reply_prefill with the Cc of reply_all_cc.
Prefill reply_all_prefill(const state::MailMessage& source, std::string_view own_address,
                          std::string_view date_text);

}  // namespace mail::compose
