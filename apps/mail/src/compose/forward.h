// A forward pre-filled from a stored message: the subject with its reply and
// forward prefixes replaced by one "Fwd: ", a "Forwarded message" block
// naming the original's sender, date, subject and recipients above its whole
// text, and its attachments staged again for the new message. (An HTML
// composition carries the original's HTML below what is written: see
// Composer::carry.)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/blobstore/blobstore.h"
#include "state/draft.h"
#include "state/mail.h"

namespace mail::compose {

inline constexpr std::string_view kForwardedMarker = "---------- Forwarded message ----------";

// Trimmed; then, while it begins (ASCII case-insensitively) with "re:",
// "fwd:" or "fw:", that prefix and the white space after it are removed;
// "Fwd: " and what remains.
std::string forward_subject(std::string_view subject);

// The block's lines: the marker, "From: {sender mailbox}", "Date:
// {date_text}", "Subject: {subject}", "To: {mailboxes}" and, when the
// original had a Cc, "Cc: {mailboxes}" (mailboxes without an address left
// out); `date_text` is the long date-time form ("Jun 30, 2026, 08:30").
std::vector<std::string> forward_header(const state::MailMessage& source, std::string_view date_text);

// "\n" and each header line after a line break: the body's start, where the
// caret sits on the empty first line.
std::string forward_intro(const state::MailMessage& source, std::string_view date_text);

// The intro, an empty line and the original's text (its plain body, or the
// text of its HTML; see answered_text in reply.h).
std::string forward_body(const state::MailMessage& source, std::string_view date_text);

struct ForwardAttachments {
    std::vector<state::DraftAttachment> entries;
    // One text per attachment that could not be carried:
    // "{filename}: {reason}".
    std::vector<std::string> left_out;
    // The original's attachments (by index) not downloaded that name their
    // part: downloaded by the window and added once they arrive.
    std::vector<std::size_t> to_download;
};

// The original's attachments as draft entries, in order: one that names a
// blob keeps it, one whose content was downloaded is staged into `store`
// (stage_attachment), one not downloaded that names its part is to be
// downloaded, one without content otherwise is left out ("attachment
// content is not downloaded yet"), as is every entry the list rule drops.
ForwardAttachments forward_attachments(const state::MailMessage& source,
                                       const std::optional<runtime::blobstore::BlobStore>& store);

// Empty To and Cc, the forward subject and body; no attachments.
state::DraftData forward_draft(const state::MailMessage& source, std::string_view date_text);

}  // namespace mail::compose
