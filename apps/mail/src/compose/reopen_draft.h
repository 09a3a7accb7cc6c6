// Reopening the stored draft: the draft message shown in the Drafts folder
// becomes a draft record again for the composer.
#pragma once

#include "state/draft.h"
#include "state/mail.h"

namespace mail::compose {

// To and Cc as mailbox texts; Bcc empty (the draft message keeps none); the
// subject, or empty for "(no subject)"; the plain body; the attachment list
// normalised; no HTML body and no invitation.
state::DraftData reopened_draft(const state::MailMessage& draft_message);

}  // namespace mail::compose
