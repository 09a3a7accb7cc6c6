// Whether a mailbox change asked for by another program can be made whole.
// Such a change is all or nothing: it is refused, before anything changes,
// when it names no message, when any message it names is unknown (an id that
// is not a message id, or one no longer loaded), when it could not act on
// every message it names (a purge of a message outside Trash), when it names
// a folder or label that cannot be used, or when it would change nothing at
// all (every message already read, already in that folder, already carrying
// that label …). A change that is already true of some of its messages and
// not of others is allowed: afterwards all of them are as asked.
//
// Every refusal has the code "zelk.refused" and a short English message.
#pragma once

#include <optional>

#include "runtime/actions/action_spec.h"
#include "runtime/persist/document.h"
#include "state/mail_action.h"
#include "state/mail_state.h"

namespace mail::app {

// `folders_from`: the mailbox document the user folders are read from;
// without one, folder changes are checked only for their own well-formedness.
std::optional<runtime::actions::ActionError> refuse_partial_change(const state::MailState& s,
                                                                   const runtime::persist::Reader* folders_from,
                                                                   const state::MailAction& action);

}  // namespace mail::app
