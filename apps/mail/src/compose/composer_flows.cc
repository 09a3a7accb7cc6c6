/*
 * Builds the composer's save-draft and send steps as plain values the caller records or hands on.
 * prepare_draft_save snapshots the composer and turns it into a local draft message.
 * finish_draft_save closes the composer once the caller has recorded that save. plan_send runs its
 * refusal checks in a fixed order and, when all pass, pairs the snapshot with the copy to file in
 * Sent. Nothing here talks to the engine or the store.
 */
#include "compose/composer_flows.h"

#include "doc/reflect.h"
#include "state/recipients.h"
#include "state/text_rules.h"

namespace mail::compose {

std::string send_failed_status(std::string_view error) { return "Send failed: " + std::string(error); }

std::string delivered_status(std::uint64_t bytes) {
    // The singular is used only for exactly 1, so 0 gives "Delivered (0 bytes)" and 1234 gives
    // "Delivered (1234 bytes)".
    return "Delivered (" + std::to_string(bytes) + (bytes == 1 ? " byte)" : " bytes)");
}

DraftSave prepare_draft_save(const Composer& composer, const std::optional<state::MessageId>& current_draft,
                             const SenderIdentity& account, std::int64_t minute) {
    DraftSave save;
    save.draft = composer.snapshot();
    // Saving an already stored draft again keeps its id; a first save gets a fresh random one.
    const state::MessageId id = current_draft ? *current_draft : state::MessageId::random();
    save.message = doc::draft_message(save.draft, id, state::MailAddress{account.display_name, account.email}, minute);
    return save;
}

std::string finish_draft_save(Composer& composer) {
    composer.close();
    return std::string(kDraftSavedStatus);
}

lib::Result<SendPlan> plan_send(const Composer& composer, const SendContext& context) {
    // Checked before anything else, so a second Send while one is in flight reports that first,
    // even when the account or engine is also missing.
    if (context.send_pending) return lib::err(std::string(kStillSendingStatus));
    state::DraftData draft = composer.snapshot();
    // An address of only white space counts the same as no account.
    if (!context.account || state::trim_white_space(context.account->email).empty())
        return lib::err(std::string(kNoSendingAccountStatus));
    if (!context.has_engine) return lib::err(std::string(kOfflinePreviewStatus));
    // An empty build function skips the check; when set, its output is discarded and only its
    // error matters.
    if (context.build) {
        const lib::Status built = context.build(*context.account, draft);
        if (!built.ok()) return lib::err(send_failed_status(built.error()));
    }
    SendPlan plan;
    // The sent copy takes To and Cc from the snapshot but has no Bcc field set here.
    state::MailMessage& copy = plan.sent_copy;
    copy.id = state::MessageId::random();
    copy.from = state::MailAddress{context.account->display_name, context.account->email};
    copy.to = state::parse_recipients(draft.to);
    copy.cc = state::parse_recipients(draft.cc);
    copy.subject = draft.subject;
    copy.body = draft.body;
    copy.html_body = draft.html_body;
    // Only the attachment metadata (name, MIME type, content id, size) is copied into the sent
    // message.
    for (const state::DraftAttachment& entry : draft.attachments) {
        state::MessageAttachment a;
        a.filename = entry.filename;
        a.mime = entry.mime;
        a.content_id = entry.content_id;
        a.size = entry.size;
        copy.attachments.push_back(std::move(a));
    }
    copy.folder = state::FolderRole::Sent;
    copy.read = true;
    copy.date = context.minute;
    // Moved last, because every field of the copy above is read from `draft` first.
    plan.draft = std::move(draft);
    return plan;
}

}  // namespace mail::compose
