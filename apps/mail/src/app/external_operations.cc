/*
 * Takes an action another program asks for, decodes it, and lets plan_operation decide from a
 * snapshot of window facts what it comes to. The chosen step is then performed against the
 * window's state, engine, saver and document callbacks. Refresh and save steps take request ids
 * from one shared counter and each remember a single pending id. Later, save_finished and
 * take_finished turn the saver's and the engine's answers into results keyed by those ids, handed
 * out in one batch per update turn. Because plan_operation changes nothing, any refusal it returns
 * leaves the window untouched.
 */
#include "app/external_operations.h"

#include "actions/addresses.h"
#include "compose/invitation.h"

namespace mail::app {

using runtime::actions::ActionError;
using runtime::actions::EncodedAction;
using runtime::actions::OperationType;

namespace {

// Every refusal in this file goes through here, so all of them carry the same refused code and
// differ only in the message.
ActionError refused(std::string message) {
    return ActionError{std::string(runtime::actions::kRefused), std::move(message)};
}

constexpr std::string_view kNoAccount = "no connected mail account is available";

}  // namespace

// A view handles only RevealDraft, and an effect handles only the other three operations; anything
// else, including a known operation under the wrong type, is NotHandled so the built-in performers
// take it. A save checks neither the engine nor a pending refresh, so it is admitted offline and
// during a refresh. An invitation needs an engine but not an idle one.
OperationStep plan_operation(OperationType type, const actions::MailOperation& op, const OperationFacts& facts) {
    if (type == OperationType::view) {
        if (std::holds_alternative<actions::RevealDraft>(op)) return ReopenDraftStep{};
        return NotHandled{};
    }
    if (type != OperationType::effect) return NotHandled{};
    if (const auto* o = std::get_if<actions::SaveAttachment>(&op)) {
        const std::optional<state::MessageId> id = state::MessageId::parse(o->message_id);
        if (!id) return refused("invalid message id");
        // The index is not range-checked here; an index past the last attachment reaches the
        // saver, which refuses it.
        return SaveStep{*id, static_cast<std::size_t>(o->index)};
    }
    if (const auto* o = std::get_if<actions::PrepareCalendarInvitation>(&op)) {
        if (!facts.engine_present) return refused(std::string(kNoAccount));
        // The recipient and subject come back trimmed, and the text of the first failed check
        // becomes the refusal.
        lib::Result<state::DraftData> draft = compose::prepare_invitation(o->to, o->subject, o->body, o->calendar_ics);
        if (!draft) return refused(draft.error());
        return InvitationStep{std::move(draft).value()};
    }
    if (std::holds_alternative<actions::RefreshCurrentFolder>(op)) {
        if (!facts.engine_present) return refused(std::string(kNoAccount));
        if (facts.refresh_pending || facts.engine_busy) return refused("a mail operation is already running");
        return RefreshStep{};
    }
    return NotHandled{};
}

ExternalOperations::ExternalOperations(OperationWindow window) : w_(std::move(window)) {}

// A payload that fails to decode is answered with the invalid-arguments code, not the refused
// code. A kind that decodes to no mail operation yields nothing, so the built-in performers get
// it.
std::optional<ExternalOperations::Answer> ExternalOperations::perform(OperationType type, const EncodedAction& action) {
    lib::Result<std::optional<actions::MailOperation>> op = actions::decode_mail_operation(action.kind, action.payload);
    if (!op) return Answer{ActionError{std::string(runtime::actions::kInvalidArguments), op.error()}};
    if (!op->has_value()) return std::nullopt;
    OperationFacts facts;
    // A null engine counts as absent and, on the next line, as not busy, so a later RefreshStep
    // implies a non-null engine.
    facts.engine_present = w_.engine != nullptr && w_.engine->present();
    facts.refresh_pending = refresh_request_.has_value();
    facts.engine_busy = w_.engine != nullptr && w_.engine->pending_count() > 0;
    // The facts are a snapshot taken before planning; nothing changes between this snapshot and
    // perform_step.
    const OperationStep step = plan_operation(type, **op, facts);
    if (std::holds_alternative<NotHandled>(step)) return std::nullopt;
    if (const auto* e = std::get_if<ActionError>(&step)) return Answer{*e};
    return perform_step(step);
}

// Only RefreshStep, SaveStep, InvitationStep and ReopenDraftStep reach here, because perform has
// already answered NotHandled and ActionError.
ExternalOperations::Answer ExternalOperations::perform_step(const OperationStep& step) {
    if (std::holds_alternative<RefreshStep>(step)) {
        auto s = w_.state->borrow_mut();
        // The request id is taken only after the refresh was queued, so a refused refresh consumes
        // no id and leaves nothing pending.
        if (!refresh_tracked(*w_.engine, *s)) return refused("mail refresh could not be queued");
        // Ids start at 1 and are shared by refreshes and saves, so a finished result's id names
        // exactly one request.
        const std::uint64_t request = next_request_++;
        refresh_request_ = request;
        // The report carries whatever status refresh_tracked left in the state at the moment of
        // queuing.
        return PerformOutcome{request, OperationReport{s->status, {}, {}}};
    }
    if (const auto* save = std::get_if<SaveStep>(&step)) {
        if (w_.saver == nullptr) return refused("attachment saving is not available");
        auto s = w_.state->borrow_mut();
        // The message may be missing from the store; the saver then refuses with its own text.
        // from_action marks the save so that save_finished attributes its answer to this request.
        lib::Result<std::string> started = w_.saver->request(s->store.get(save->message), save->message, save->index,
                                                             /*from_action=*/true);
        if (!started) return refused(started.error());
        // The saver's started text becomes the window status and the report's status.
        s->set_status(*started);
        const std::uint64_t request = next_request_++;
        save_request_ = request;
        return PerformOutcome{request, OperationReport{*started, {}, {}}};
    }
    if (const auto* inv = std::get_if<InvitationStep>(&step)) {
        if (!w_.record) return refused("the mailbox document is not open");
        // The document holds no state borrow while it applies the change.
        const lib::Status recorded = w_.record(state::MailAction{state::SaveDraft{inv->draft}});
        if (!recorded) return refused(recorded.error());
        // The draft is recorded first, so a failed record opens no composer and sets no status.
        if (w_.open_draft) w_.open_draft(inv->draft);
        w_.state->borrow_mut()->set_status(std::string(kInvitationPrepared));
        // No request id is returned, because the invitation is complete at once; the report names
        // the current draft address and the changed kind.
        return PerformOutcome{std::nullopt, OperationReport{std::string(kInvitationPrepared),
                                                            std::string(actions::kCurrentDraftAddress), "mail.draft"}};
    }
    // Reopening the stored draft.
    const std::optional<state::MessageId> draft = w_.draft_message ? w_.draft_message() : std::nullopt;
    auto s = w_.state->borrow_mut();
    // An id whose message has left the store is refused the same way as no id at all.
    if (!draft || !s->store.contains(*draft)) return refused("draft no longer exists");
    // The edit is queued as a UI intent, so the window opens the composer through its own
    // edit-draft path.
    s->queue_ui(state::UiIntent::about(state::UiIntent::Kind::EditDraft, *draft));
    return PerformOutcome{};
}

// Saves started by the reader itself, or arriving when no action save is pending, are ignored. The
// exchange clears the pending id before the result is queued, so save_pending is false from here
// on.
void ExternalOperations::save_finished(const SaveFinished& done) {
    if (!done.from_action || !save_request_) return;
    const std::uint64_t request = *std::exchange(save_request_, std::nullopt);
    switch (done.kind) {
        case SaveFinished::Kind::saved:
            finished_.emplace_back(request, OperationReport{done.status, done.address, {}});
            break;
        case SaveFinished::Kind::cancelled:
            finished_.emplace_back(request,
                                   ActionError{std::string(kSaveCancelledCode), std::string(kSaveCancelledMessage)});
            break;
        case SaveFinished::Kind::failed:
            // The saver's status text becomes the failure message.
            finished_.emplace_back(request, ActionError{std::string(kSaveFailedCode), done.status});
            break;
    }
}

// Refresh results are polled here rather than pushed. The engine's outcome is taken only once it
// no longer tracks the refresh, and both the outcome and the pending id are cleared so the answer
// is reported once.
std::vector<std::pair<std::uint64_t, OperationResult>> ExternalOperations::take_finished() {
    if (refresh_request_ && w_.engine != nullptr && !w_.engine->tracked_refresh && w_.engine->refresh_outcome) {
        const RefreshOutcome outcome = *std::exchange(w_.engine->refresh_outcome, std::nullopt);
        const std::uint64_t request = *std::exchange(refresh_request_, std::nullopt);
        if (outcome.ok) {
            // On success the report carries the window status as it stands now, after the engine's
            // events were applied.
            finished_.emplace_back(request, OperationReport{w_.state->borrow()->status, {}, {}});
        } else {
            finished_.emplace_back(request, ActionError{outcome.code, outcome.message});
        }
    }
    // Any saves finished earlier this turn come before the refresh. The exchange empties the list
    // so that each result is handed out once.
    return std::exchange(finished_, {});
}

}  // namespace mail::app
