// A forward pre-filled from a stored message: the subject with its reply and
// forward prefixes replaced by one "Fwd: ", and the original quoted under a
// "Forwarded message" line. The original's attachments are not carried over.
#pragma once

#include <string>
#include <string_view>

#include "state/draft.h"
#include "state/mail.h"

namespace mail::compose {

// Trimmed; then, while it begins (ASCII case-insensitively) with "re:",
// "fwd:" or "fw:", that prefix and the white space after it are removed;
// "Fwd: " and what remains.
std::string forward_subject(std::string_view subject);

// "\n\n---------- Forwarded message ----------\nFrom: {sender mailbox}\n
// Subject: {subject}\n\n{body}" with the source's subject and plain body
// unchanged.
std::string forward_body(const state::MailMessage& source);

// Empty To and Cc, the forward subject and body, no attachments.
state::DraftData forward_draft(const state::MailMessage& source);

}  // namespace mail::compose
