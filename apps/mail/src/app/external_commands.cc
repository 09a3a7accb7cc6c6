/*
 * Carries out actions that other programs send, against the shared mail state and the optional
 * mailbox document. perform_external sorts an encoded action by kind. A mailbox change is decoded
 * and checked whole by refuse_partial_change, then applied either through the state's own
 * operations (read, star, move, purge) or to the document through the action registry or
 * doc::apply_action. Any other operation is offered first to the application's hook; view
 * operations then go to view() and the rest are refused. open_search_result opens a chosen message
 * directly and hands any other result to view(). Each path holds a state borrow only while it
 * works on the state.
 */
#include "app/external_commands.h"

#include <set>
#include <string>

#include "actions/action_json.h"
#include "app/external_mutation.h"
#include "doc/apply.h"
#include "doc/mailbox.h"
#include "state/ui_intent.h"

namespace mail::app {

using runtime::actions::ActionError;
using runtime::actions::EncodedAction;
using runtime::actions::OperationType;

namespace {

// Every refusal in this file is built here, with the runtime's refused code and the given text.
ActionError refused(std::string message) { return ActionError{std::string(runtime::actions::kRefused), std::move(message)}; }

// Keeps, in order of first appearance, the ids that parse and are in the store, and drops the
// others without a word. Repeats are dropped after their first use, compared by text: {a, "nope",
// a, b}, with a and b loaded, gives {a, b}.
std::vector<state::MessageId> known_ids(const state::MailState& s, const std::vector<std::string>& texts) {
    std::vector<state::MessageId> out;
    std::set<std::string> seen;
    for (const std::string& t : texts) {
        const std::optional<state::MessageId> id = state::MessageId::parse(t);
        // insert(...).second is true only the first time a text is seen, which keeps repeats out
        // of the result.
        if (id && s.store.contains(*id) && seen.insert(id->text()).second) out.push_back(*id);
    }
    return out;
}

// Prefers the registry's decoder for the mail action kind when one is registered, handing it the
// action as JSON. Otherwise it applies the action straight to the document, and with neither it
// refuses. A failed status becomes a refusal that carries the status's text.
std::optional<ActionError> to_document(const ExternalTarget& t, const state::MailAction& action) {
    lib::Status st = lib::ok_status();
    if (t.registry != nullptr && t.registry->has(actions::kActionKind)) {
        st = t.registry->dispatch(actions::kActionKind, actions::action_json(action));
    } else if (t.doc != nullptr) {
        st = doc::apply_action(*t.doc, action);
    } else {
        return refused("the mailbox document is not open");
    }
    if (!st) return refused(st.error());
    return std::nullopt;
}

std::optional<ActionError> mutate(const ExternalTarget& t, const state::MailAction& action) {
    {
        auto s = t.state->borrow();
        if (std::optional<ActionError> e = refuse_partial_change(*s, t.doc, action)) return e;
    }
    // The four flag and placement kinds go through the state's own methods. Every other kind is
    // written to the document first.
    const bool through_state = std::holds_alternative<state::SetRead>(action) ||
                               std::holds_alternative<state::SetStarred>(action) ||
                               std::holds_alternative<state::Move>(action) ||
                               std::holds_alternative<state::Purge>(action);
    if (!through_state) {
        // The document's decoder reaches the state itself: no borrow is held.
        if (std::optional<ActionError> e = to_document(t, action)) return e;
        // The state is borrowed mutably only after the document write. For label changes, each
        // named and loaded message gets its labels reread from the document, so the store matches
        // what was written.
        auto s = t.state->borrow_mut();
        const std::vector<std::string>* label_ids = nullptr;
        if (const auto* a = std::get_if<state::AddLabel>(&action)) label_ids = &a->ids;
        if (const auto* a = std::get_if<state::RemoveLabel>(&action)) label_ids = &a->ids;
        if (label_ids != nullptr && t.doc != nullptr) {
            for (const state::MessageId& id : known_ids(*s, *label_ids)) {
                s->store.set_labels(id, doc::get_labels(*t.doc, id.text()));
            }
        }
        // Set for every kind that goes through the document, not only for label changes.
        s->changed = true;
        return std::nullopt;
    }
    auto s = t.state->borrow_mut();
    if (const auto* a = std::get_if<state::SetRead>(&action)) {
        for (const state::MessageId& id : known_ids(*s, a->ids)) s->set_read(id, a->read);
        return std::nullopt;
    }
    if (const auto* a = std::get_if<state::SetStarred>(&action)) {
        for (const state::MessageId& id : known_ids(*s, a->ids)) s->set_starred(id, a->starred);
        return std::nullopt;
    }
    if (const auto* a = std::get_if<state::Move>(&action)) {
        // The key is parsed again here, because the value is needed. refuse_partial_change has
        // already refused a key that does not parse.
        const std::optional<state::FolderRole> role = state::parse_folder_role_key(a->folder);
        if (!role) return refused("folder no longer exists");
        for (const state::MessageId& id : known_ids(*s, a->ids)) s->move_to(id, *role);
        return std::nullopt;
    }
    // Purge is the only through-state kind left here, so std::get cannot throw.
    const auto& purge = std::get<state::Purge>(action);
    for (const state::MessageId& id : known_ids(*s, purge.ids)) s->purge(id);
    return std::nullopt;
}

// Holds one mutable borrow for the whole operation. loaded turns an id text into a loaded
// MessageId, or into one of two refusals, so each branch that takes a message rejects bad ids and
// unloaded ids in the same way.
std::optional<ActionError> view(const ExternalTarget& t, const actions::MailOperation& op) {
    auto s = t.state->borrow_mut();
    auto loaded = [&](const std::string& text) -> std::variant<state::MessageId, ActionError> {
        const std::optional<state::MessageId> id = state::MessageId::parse(text);
        if (!id) return refused("invalid message id");
        if (!s->store.contains(*id)) return refused("message is no longer loaded");
        return *id;
    };
    if (const auto* o = std::get_if<actions::RevealFolder>(&op)) {
        const std::optional<state::FolderRole> role = state::parse_folder_role_key(o->folder);
        if (!role) return refused("folder no longer exists");
        s->show_folder(*role);
        return std::nullopt;
    }
    if (const auto* o = std::get_if<actions::RevealAccount>(&op)) {
        // A linear search by account id. The first match becomes the active index, and its Inbox
        // is shown.
        for (std::size_t i = 0; i < s->accounts.size(); ++i) {
            if (s->accounts[i].id != o->id) continue;
            s->active = i;
            s->show_folder(state::FolderRole::Inbox);
            return std::nullopt;
        }
        return refused("account no longer exists");
    }
    // Opening marks a message read, so it is refused as a view even though it decodes.
    if (std::holds_alternative<actions::RevealMessage>(op)) {
        return refused("Open message must use the admitted mutable operation path");
    }
    if (const auto* o = std::get_if<actions::InspectMessage>(&op)) {
        auto id = loaded(o->id);
        if (auto* e = std::get_if<ActionError>(&id)) return *e;
        s->preview_message(std::get<state::MessageId>(id));
        s->set_status(std::string(state::kPreviewingStatus), state::StatusTone::info);
        return std::nullopt;
    }
    if (std::holds_alternative<actions::ComposeNew>(op)) {
        s->queue_ui(state::UiIntent::of(state::UiIntent::Kind::ComposeNew));
        return std::nullopt;
    }
    // Collects the intent kind and the id for reply, reply-all and forward, so that all three
    // share one load-and-queue path. At most one alternative can match.
    std::optional<std::pair<state::UiIntent::Kind, std::string>> about;
    if (const auto* o = std::get_if<actions::Reply>(&op)) about.emplace(state::UiIntent::Kind::Reply, o->id);
    if (const auto* o = std::get_if<actions::ReplyAll>(&op)) about.emplace(state::UiIntent::Kind::ReplyAll, o->id);
    if (const auto* o = std::get_if<actions::Forward>(&op)) about.emplace(state::UiIntent::Kind::Forward, o->id);
    if (about) {
        auto id = loaded(about->second);
        if (auto* e = std::get_if<ActionError>(&id)) return *e;
        s->queue_ui(state::UiIntent::about(about->first, std::get<state::MessageId>(id)));
        return std::nullopt;
    }
    // Any operation not handled above is refused by its variant name.
    return refused(std::string(actions::variant_name(op)) + " is not performed for other programs");
}

}  // namespace

// A mail action kind must arrive as a mutation and must decode. A malformed payload gets the
// invalid-arguments code, not the refused one. For other kinds, decode_mail_operation yields an
// empty inner value for a kind it does not know, and that kind is refused by name.
std::optional<ActionError> perform_external(const ExternalTarget& t, OperationType type, const EncodedAction& action) {
    if (action.kind == actions::kActionKind) {
        if (type != OperationType::mutation) return refused("a mailbox change must be a mutation");
        lib::Result<state::MailAction> decoded = actions::decode_mail_action(action.payload);
        if (!decoded) return ActionError{std::string(runtime::actions::kInvalidArguments), decoded.error()};
        return mutate(t, *decoded);
    }
    lib::Result<std::optional<actions::MailOperation>> op = actions::decode_mail_operation(action.kind, action.payload);
    if (!op) return ActionError{std::string(runtime::actions::kInvalidArguments), op.error()};
    if (!op->has_value()) return refused("no performer for action kind " + action.kind);
    // The hook runs before the built-in views, so it can take over any decoded operation. An empty
    // outer optional means it did not handle the operation.
    if (t.perform_operation) {
        // Unwraps the outer optional. An empty inner value here is success.
        if (auto answer = t.perform_operation(type, action)) return *answer;
    }
    if (type == OperationType::view) return view(t, **op);
    // A non-view operation is never performed here. A folder refresh gets a more specific refusal
    // when no engine is present.
    if (std::holds_alternative<actions::RefreshCurrentFolder>(**op) && !t.engine_present) {
        return refused("no connected mail account is available");
    }
    return refused(std::string(actions::variant_name(**op)) + " is not performed for other programs");
}

// Unlike view(), this path opens the message itself. The folder is switched only when it differs
// from the current one or a search is active, so a message opened from the current unsearched
// folder keeps the list as it is. Bulk mode is turned off before the message opens.
std::optional<ActionError> open_search_result(const ExternalTarget& t, const actions::MailOperation& op) {
    const auto* o = std::get_if<actions::RevealMessage>(&op);
    if (!o) return view(t, op);
    auto s = t.state->borrow_mut();
    const std::optional<state::MessageId> id = state::MessageId::parse(o->id);
    if (!id) return refused("invalid message id");
    if (!s->store.contains(*id)) return refused("message is no longer loaded");
    // Cannot be null here, because contains() was checked just above under the same borrow.
    const state::FolderRole folder = s->store.get(*id)->folder;
    if (s->folder != folder || !s->search_query.empty()) s->show_folder(folder);
    s->set_bulk_mode(false);
    s->open_message(*id);
    return std::nullopt;
}

}  // namespace mail::app
