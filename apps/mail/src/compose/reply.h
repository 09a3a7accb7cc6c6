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

// The first line of the body that is not blank, trimmed, with every run of
// white space inside collapsed to one space; empty for an all-blank body.
std::string reply_excerpt(std::string_view body);

// "\n\nOn {date_text}, {sender address} wrote:\n> {excerpt}". `date_text` is
// the message date in the long date-time form ("Jun 30, 2026, 08:30").
std::string reply_body(const state::MailMessage& source, std::string_view date_text);

// To: the sender's mailbox text; subject and body as above; no Cc, Bcc or
// attachments. In-Reply-To is the source's Message-ID; References are the
// source's conversation root (when it has one) and its Message-ID.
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
