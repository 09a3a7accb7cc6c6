/*
 * Turns the composer's Send command into an engine send request and, when the engine answers with
 * a delivery, applies that delivery to the store, the mailbox document and the status line.
 * start_send asks compose::plan_send to check the send and build both the request draft and the
 * sent copy. It then packs what the delivery will need into an OutgoingSend that the continuation
 * shares. apply_delivery runs only from that continuation, on an engine Sent answer, so it sees
 * the send exactly as it stood when it started.
 */
#include "app/send_flow.h"

#include <utility>

#include "actions/action_json.h"
#include "app/engine_link.h"
#include "doc/apply.h"
#include "doc/mailbox.h"
#include "doc/reflect.h"
#include "lib/base/log.h"

namespace mail::app {

bool start_send(EngineLink& link, state::MailState& state, const compose::Composer& composer,
                const SendInputs& inputs) {
    const state::AccountEntry* account = state.active_account();
    compose::SendContext context;
    // plan_send reads this to refuse a second send while one is still waiting for its answer.
    context.send_pending = link.has_pending(engine::RequestKind::Send);
    // With no active account the context keeps no sender, and plan_send refuses the send.
    if (account != nullptr) context.account = compose::SenderIdentity{account->config.display_name, account->config.email};
    context.has_engine = link.present();
    context.minute = state.now_minute;

    lib::Result<compose::SendPlan> plan = compose::plan_send(composer, context);
    if (!plan) {
        // The planner's error is the refusal text itself, shown as a warning; nothing is sent.
        state.set_status(plan.error(), state::StatusTone::warning);
        return false;
    }
    // This overwrites whatever the planner put there, so a nullopt here sends no invitation.
    plan->draft.calendar_ics = inputs.calendar_ics;
    // plan_send refuses a send without an account, so `account` is set here.
    std::optional<state::DraftData> stored_draft;
    // Taken now, so the delivery can tell whether the document's draft changed while the send was
    // in flight.
    if (inputs.current_draft && inputs.doc != nullptr) stored_draft = doc::load_draft(*inputs.doc);
    auto outgoing = std::make_shared<const OutgoingSend>(
        OutgoingSend{std::move(plan->sent_copy), inputs.current_draft, std::move(stored_draft)});
    Continuation then;
    // `delivered` is captured by value because `inputs` is only borrowed for this call.
    then.sent = [outgoing, delivered = inputs.delivered](state::MailState& s, runtime::persist::Doc* doc,
                                                         const engine::Sent& sent) {
        apply_delivery(s, doc, *outgoing, sent);
        if (delivered) delivered();
    };
    std::optional<engine::RequestId> id = send_request(
        link, state, engine::SendRequest{account->config, plan->draft, inputs.threading}, std::move(then));
    if (!id) return false;  // the worker is gone: its status is shown, nothing is recorded
    state.set_status(std::string(compose::kSendingStatus), state::StatusTone::info);
    return true;
}

std::string delivered_status(const engine::Sent& delivery) {
    // The base text comes from compose; only the copy failure is added here.
    std::string status = compose::delivered_status(delivery.size);
    if (!delivery.copy_error.empty()) status += "; couldn\u2019t save a copy to Sent: " + delivery.copy_error;
    return status;
}

void apply_delivery(state::MailState& state, runtime::persist::Doc* doc, const OutgoingSend& sent,
                    const engine::Sent& delivery) {
    // Only a send made from a stored draft has a draft to remove.
    if (const std::optional<state::MessageId>& draft = sent.draft) {
        state.store.remove(*draft);
        // The draft is re-read at delivery and discarded only if it still equals the one captured
        // at send time.
        if (doc != nullptr && sent.stored_draft && doc::load_draft(*doc) == *sent.stored_draft) {
            if (lib::Status st = doc::apply_action(*doc, state::DiscardDraft{}); !st)
                lib::log::warn("could not discard the sent draft", {{"error", st.error()}});
        }
    }
    // Copied because the shared record is const and may be shared with other copies of the
    // continuation.
    state::MailMessage copy = sent.sent_copy;
    // An empty Message-ID leaves the copy with the id and Message-ID the planner gave it.
    if (!delivery.message_id.empty()) {
        // The id a fetch gives the server's copy: the two are one message.
        copy.id = state::MessageId::from_message_id(delivery.message_id);
        copy.message_id = delivery.message_id;
    }
    if (doc != nullptr) {
        // A failed document write is only logged; the store is still updated below.
        if (lib::Status st = doc::upsert_fetched(*doc, {copy}); !st)
            lib::log::warn("could not record the sent message", {{"error", st.error()}});
    }
    state.store.upsert(copy);
    state.set_status(delivered_status(delivery),
                     delivery.copy_error.empty() ? state::StatusTone::success : state::StatusTone::warning);
}

}  // namespace mail::app
