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
    context.send_pending = link.pending_send.has_value();
    if (account != nullptr) context.account = compose::SenderIdentity{account->config.display_name, account->config.email};
    context.has_engine = link.present();
    context.build = [&](const compose::SenderIdentity& sender, const state::DraftData& snapshot) -> lib::Status {
        state::DraftData draft = snapshot;
        draft.calendar_ics = inputs.calendar_ics;
        auto bytes = compose::build_message(compose::Sender{sender.display_name, sender.email}, draft,
                                            inputs.threading, inputs.environment);
        if (!bytes) return bytes.take_error();
        return lib::ok_status();
    };
    context.minute = state.now_minute;

    lib::Result<compose::SendPlan> plan = compose::plan_send(composer, context);
    if (!plan) {
        state.set_status(plan.error());
        return false;
    }
    plan->draft.calendar_ics = inputs.calendar_ics;
    // plan_send refuses a send without an account, so `account` is set here.
    std::optional<state::DraftData> stored_draft;
    if (inputs.current_draft && inputs.doc != nullptr) stored_draft = doc::load_draft(*inputs.doc);
    std::optional<engine::RequestId> id =
        send_request(link, state, engine::SendRequest{account->config, plan->draft, inputs.threading});
    if (!id) return false;  // the worker is gone: its status is shown, nothing is recorded
    link.pending_send = OutgoingSend{{*id, std::move(plan->sent_copy), inputs.current_draft}, std::move(stored_draft)};
    link.delivered_size.reset();
    state.set_status(std::string(compose::kSendingStatus));
    return true;
}

void apply_delivery(state::MailState& state, runtime::persist::Doc* doc, OutgoingSend sent, std::uint64_t size) {
    if (const std::optional<state::MessageId>& draft = sent.pending.draft) {
        state.store.remove(*draft);
        if (doc != nullptr && sent.stored_draft && doc::load_draft(*doc) == *sent.stored_draft) {
            if (lib::Status st = doc::apply_action(*doc, state::DiscardDraft{}); !st)
                lib::log::warn("could not discard the sent draft", {{"error", st.error()}});
        }
    }
    state::MailMessage& copy = sent.pending.sent_copy;
    if (doc != nullptr) {
        if (lib::Status st = doc::upsert_fetched(*doc, {copy}); !st)
            lib::log::warn("could not record the sent message", {{"error", st.error()}});
    }
    state.store.upsert(std::move(copy));
    state.set_status(compose::delivered_status(size));
}

bool finish_delivery(EngineLink& link, compose::Composer& composer, std::optional<state::MessageId>& current_draft) {
    if (!link.delivered_size) return false;
    link.delivered_size.reset();
    composer.close();
    current_draft.reset();
    return true;
}

}  // namespace mail::app
