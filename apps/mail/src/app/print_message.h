// What a printed message holds: its headers From, To, Cc (when there are
// any), Date and Subject, as the reading pane shows them, then its text (the
// text version for an HTML body, so nothing remote is fetched to print).
#pragma once

#include "runtime/ui/core/app.h"
#include "state/mail_state.h"

namespace mail::app {

runtime::ui::PrintDocument print_document(const state::MailMessage& message);

}  // namespace mail::app
