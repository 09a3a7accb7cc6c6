/*
 * Rebuilds an editable draft from a stored message. To and Cc are written back as mailbox text,
 * the kNoSubject placeholder becomes an empty subject, and the body is copied. Only attachments
 * that name a blob are kept, and they are normalized as a list. Bcc and the calendar text are left
 * empty.
 */
#include "compose/reopen_draft.h"

#include "state/recipients.h"

namespace mail::compose {

state::DraftData reopened_draft(const state::MailMessage& m) {
    state::DraftData draft;
    draft.to = state::mailbox_list_text(m.to);
    draft.cc = state::mailbox_list_text(m.cc);
    // Without this, a message stored with no subject would reopen with the placeholder as its real
    // subject.
    draft.subject = m.subject == state::kNoSubject ? std::string() : m.subject;
    draft.body = m.body;
    std::vector<state::DraftAttachment> entries;
    for (const state::MessageAttachment& a : m.attachments) {
        if (!a.content_id) continue;  // a fetched part has no blob to name
        entries.push_back(state::DraftAttachment{*a.content_id, a.filename, a.mime, a.size});
    }
    draft.attachments = state::normalize_attachments(entries);
    return draft;
}

}  // namespace mail::compose
