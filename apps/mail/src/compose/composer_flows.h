// The composer's save-draft and send flows up to the hand-off to the rest of
// the program, and the send's completion. Each step returns values: the draft
// record and local draft message to record, the draft and the sent copy to
// hand to the engine, or the status text that refuses the step. The caller
// records the SaveDraft action, sends the engine request and keeps the
// pending send; it never needs to know the rules below.
//
// Status texts: "Draft saved to Drafts"; "Message is still sending…"; "Add a
// sending account before sending this message"; "Sending is unavailable in
// this offline preview; save a draft instead"; "Send failed: {error}";
// "Sending…"; "Delivered ({n} bytes)".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "compose/composer_model.h"
#include "lib/base/result.h"
#include "state/draft.h"
#include "state/mail.h"
#include "state/message_id.h"

namespace mail::compose {

inline constexpr std::string_view kDraftSavedStatus = "Draft saved to Drafts";
inline constexpr std::string_view kStillSendingStatus = "Message is still sending…";
inline constexpr std::string_view kNoSendingAccountStatus = "Add a sending account before sending this message";
inline constexpr std::string_view kOfflinePreviewStatus =
    "Sending is unavailable in this offline preview; save a draft instead";
inline constexpr std::string_view kSendingStatus = "Sending…";

std::string send_failed_status(std::string_view error);
// "Delivered (1 byte)" / "Delivered (1234 bytes)".
std::string delivered_status(std::uint64_t bytes);

struct SenderIdentity {
    std::string display_name;
    std::string email;
};

// --- Save draft -------------------------------------------------------------

struct DraftSave {
    state::DraftData draft;             // for the SaveDraft action
    state::MailMessage message;  // the local draft message in Drafts
};

// The snapshot and its draft message: id `current_draft` when set, else a new
// random one; from the account; recipients parsed; "(no subject)" for a blank
// subject; read; dated `minute`; no Message-ID.
DraftSave prepare_draft_save(const Composer& composer, const std::optional<state::MessageId>& current_draft,
                             const SenderIdentity& account, std::int64_t minute);
// After the action was recorded: closes the composer and gives the status.
std::string finish_draft_save(Composer& composer);

// --- Send -------------------------------------------------------------------

struct SendContext {
    bool send_pending = false;
    // The active account, if any.
    std::optional<SenderIdentity> account;
    // Whether an engine can take the request (false in scene starts).
    bool has_engine = false;
    // Builds the outgoing message once as a check (its error is shown).
    std::function<lib::Status(const SenderIdentity&, const state::DraftData&)> build;
    std::int64_t minute = 0;
};

struct SendPlan {
    state::DraftData draft;               // for the engine's send request
    state::MailMessage sent_copy;  // recorded in Sent when delivered
};

// The checks in order (a send already pending, no account or a blank
// address, no engine, the build failing); the error is the status to show
// and the composer stays as it is. Otherwise the snapshot and the sent copy:
// new random id, from the account, recipients parsed, subject, bodies and
// attachments of the snapshot, Sent, read, dated `minute`.
lib::Result<SendPlan> plan_send(const Composer& composer, const SendContext& context);

// The send handed to the engine, held until its completion event.
template <typename RequestIdT>
struct PendingSend {
    RequestIdT request;
    state::MailMessage sent_copy;
    std::optional<state::MessageId> draft;  // the stored draft being sent, if any
};

struct Delivered {
    state::MailMessage sent_copy;                  // insert into the store and the document
    std::optional<state::MessageId> remove_draft;  // the stored draft to remove
    std::string status;
};

// A Sent event: when it answers the pending send, clears it, closes the
// composer and tells the caller what to record. Other ids change nothing.
template <typename RequestIdT>
std::optional<Delivered> complete_send(std::optional<PendingSend<RequestIdT>>& pending, const RequestIdT& id,
                                       std::uint64_t bytes, Composer& composer) {
    if (!pending || !(pending->request == id)) return std::nullopt;
    Delivered d{std::move(pending->sent_copy), pending->draft, delivered_status(bytes)};
    pending.reset();
    composer.close();
    return d;
}

// A failure event: clears the pending send when it answers it (the composer
// keeps its content); returns whether it did.
template <typename RequestIdT>
bool fail_send(std::optional<PendingSend<RequestIdT>>& pending, const RequestIdT& id) {
    if (!pending || !(pending->request == id)) return false;
    pending.reset();
    return true;
}

}  // namespace mail::compose
