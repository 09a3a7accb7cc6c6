#include "compose/reopen_draft.h"

#include "compose/recipients.h"

namespace mail::compose {

DraftData reopened_draft(const state::MailMessage& m) {
    DraftData draft;
    draft.to = mailbox_list_text(m.to);
    draft.cc = mailbox_list_text(m.cc);
    draft.subject = m.subject == state::kNoSubject ? std::string() : m.subject;
    draft.body = m.body;
    std::vector<DraftAttachment> entries;
    for (const state::MessageAttachment& a : m.attachments) {
        if (!a.content_id) continue;  // a fetched part has no blob to name
        entries.push_back(DraftAttachment{*a.content_id, a.filename, a.mime, a.size});
    }
    draft.attachments = normalize_attachments(entries);
    return draft;
}

}  // namespace mail::compose
