// Performs what other programs invoke (over D-Bus or a search result), on the
// same state and the same dispatch as the window's own input:
//   - flag, move and purge mutations go through the mail state's own
//     operations, so the mailbox document and the server follow exactly as
//     after a click;
//   - labels, folders and the draft are dispatched to the document through
//     the action registry's "mail.action" decoder, and labels are mirrored
//     into the message store at once;
//   - view operations reveal a folder or an account, or preview a message,
//     or queue the window's compose, reply, reply-all and forward intents,
//     with the refusal texts of the window ("invalid message id", "message
//     is no longer loaded", "folder no longer exists", "account no longer
//     exists"); the application's own operation hook, when it has one, is
//     asked first; anything left is refused. Opening a message marks it
//     read, a change no other program makes through a view: it is refused
//     ("Open message must use the admitted mutable operation path"); the
//     user's own activation of a search result opens it through
//     open_search_result().
// A mailbox change is made whole or refused (external_mutation.h). Every
// refusal is an ActionError with code "zelk.refused" and changes nothing.
#pragma once

#include <functional>
#include <optional>

#include "actions/action_json.h"
#include "runtime/actions/action_spec.h"
#include "runtime/persist/document.h"
#include "runtime/ui/core/app.h"
#include "state/mail_state.h"

namespace mail::app {

struct ExternalTarget {
    state::SharedMailState state;
    runtime::persist::Doc* doc = nullptr;
    runtime::ui::ActionRegistry* registry = nullptr;
    bool engine_present = false;
    // The application's own operation hook: nothing when it does not handle
    // the operation, else its answer (nothing inside for success).
    std::function<std::optional<std::optional<runtime::actions::ActionError>>(runtime::actions::OperationType,
                                                                              const runtime::actions::EncodedAction&)>
        perform_operation;
};

std::optional<runtime::actions::ActionError> perform_external(const ExternalTarget& target,
                                                              runtime::actions::OperationType type,
                                                              const runtime::actions::EncodedAction& action);

// Opens a message the user chose among the desktop's search results, as a
// click on its row does (its folder shown, the message opened and marked
// read); other results (a folder) are revealed as views are.
std::optional<runtime::actions::ActionError> open_search_result(const ExternalTarget& target,
                                                                const actions::MailOperation& op);

}  // namespace mail::app
