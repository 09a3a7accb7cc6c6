// The snapshot the resource tree is built from, taken from the mail state and
// the mailbox document at the moment of a request. The snapshot points into
// the state's message store: use it while the state is borrowed.
#pragma once

#include "actions/resources.h"
#include "runtime/persist/document.h"
#include "state/mail_state.h"

namespace mail::app {

// Title: the active account's address (the last account when the active
// position is past the end), "Mailbox" without accounts or address. User
// folders and whether a draft exists come from the document (none without
// one).
actions::ResourceSnapshot resource_snapshot(const state::MailState& state, const runtime::persist::Doc* doc,
                                            bool account_connected);

}  // namespace mail::app
