// Performing the operations other programs ask for, the way the window
// performs its own:
//   - RefreshCurrentFolder (effect): the tracked refresh of the folder on
//     screen (the open message and the query stay); it needs a connected
//     account ("no connected mail account is available"), is refused while a
//     refresh is pending or the engine has requests outstanding ("a mail
//     operation is already running") and when nothing could be sent ("mail
//     refresh could not be queued"). It finishes with the engine's answer:
//     the status text, or the error "mail.refresh_failed".
//   - SaveAttachment (effect): the message id must parse ("invalid message
//     id"); the reader's saver opens the save picker, or refuses with its
//     text. It finishes with the attachment's address, the error "attachment
//     save cancelled", or "mail.attachment_save_failed" with the reason.
//     A save is admitted while a refresh is pending and the other way round.
//   - PrepareCalendarInvitation (effect): the four texts are checked (the
//     first failure's text is the error), then the draft is stored as the
//     saved draft, the composer opens on it and the status reads
//     "Invitation prepared — review it before sending"; the caller learns
//     that text and the changed kind "mail.draft". A refused invitation
//     changes nothing and sets no status.
//   - RevealDraft (view): the stored draft's message opens in the composer
//     through the window's own edit-draft path ("draft no longer exists"
//     when there is none).
// Every other operation, and every operation under another operation type,
// is left to the built-in performers. Refusals carry the code "zelk.refused".
//
// Window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "actions/action_json.h"
#include "app/action_service.h"
#include "app/attachment_save.h"
#include "app/engine_link.h"
#include "lib/base/result.h"
#include "runtime/actions/action_spec.h"
#include "state/draft.h"
#include "state/mail_state.h"

namespace mail::app {

inline constexpr std::string_view kInvitationPrepared = "Invitation prepared \u2014 review it before sending";
inline constexpr std::string_view kSaveCancelledCode = "zelk.cancelled";

// What the decision needs to know of the window.
struct OperationFacts {
    bool engine_present = false;
    bool refresh_pending = false;
    bool engine_busy = false;
};

// What an operation comes down to.
struct NotHandled {
    bool operator==(const NotHandled&) const = default;
};
struct RefreshStep {
    bool operator==(const RefreshStep&) const = default;
};
struct SaveStep {
    state::MessageId message;
    std::size_t index = 0;
    bool operator==(const SaveStep&) const = default;
};
struct InvitationStep {
    state::DraftData draft;
    bool operator==(const InvitationStep&) const = default;
};
struct ReopenDraftStep {
    bool operator==(const ReopenDraftStep&) const = default;
};
using OperationStep =
    std::variant<NotHandled, runtime::actions::ActionError, RefreshStep, SaveStep, InvitationStep, ReopenDraftStep>;

// Decides without changing anything.
OperationStep plan_operation(runtime::actions::OperationType type, const actions::MailOperation& op,
                             const OperationFacts& facts);

// What performing reaches in the window; set up by MailApp.
struct OperationWindow {
    state::SharedMailState state;
    EngineLink* engine = nullptr;
    AttachmentSaver* saver = nullptr;
    // The message that shows the stored draft, if there is one.
    std::function<std::optional<state::MessageId>()> draft_message;
    // Records a mailbox change in the document.
    std::function<lib::Status(const state::MailAction&)> record;
    // Opens the composer on a prepared draft that is no stored draft's
    // message.
    std::function<void(const state::DraftData&)> open_draft;
};

class ExternalOperations {
public:
    using Answer = std::variant<runtime::actions::ActionError, PerformOutcome>;

    explicit ExternalOperations(OperationWindow window);

    // Nothing when the operation is left to others.
    std::optional<Answer> perform(runtime::actions::OperationType type, const runtime::actions::EncodedAction& action);

    // The saver finished a save; one asked for here finishes its request.
    void save_finished(const SaveFinished& done);

    // Once per update turn: the started operations that finished, by request
    // id, in the order they finished.
    std::vector<std::pair<std::uint64_t, OperationResult>> take_finished();

    bool refresh_pending() const { return refresh_request_.has_value(); }
    bool save_pending() const { return save_request_.has_value(); }

private:
    Answer perform_step(const OperationStep& step);

    OperationWindow w_;
    std::uint64_t next_request_ = 1;
    std::optional<std::uint64_t> refresh_request_;
    std::optional<std::uint64_t> save_request_;
    std::vector<std::pair<std::uint64_t, OperationResult>> finished_;
};

}  // namespace mail::app
