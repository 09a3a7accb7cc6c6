// Control identifiers of the main window's views, as the accessibility layer
// and automation invoke them. Prefixes are tried in this order:
// "mail.context:{id}:{row}", "mail.toast:undo" (while Undo is offered),
// "mail.bulk-purge:{confirm|cancel}", the sidebar's "mail.sidebar:compose"
// and "mail.sidebar:add-account", the list's "mail.list:refresh",
// "mail.search:clear" and "mail.search:field" (focus only),
// "mail.account-settings:{position}", "mail.reader:{id}:{verb}", "mail.account:{position}",
// "mail.folder:{position}:{role}", "mail.bulk:{verb}", "mail.message:{id}",
// "mail.search:server",
// then the shell's own "nav.back" and "nav.sidebar"; "mail.reader:{id}:header"
// also takes expand and collapse for an earlier message of the conversation
// shown (activation toggles it). Each acts only when its
// conditions hold; anything else is left unhandled (false). The composer's
// and the account form's identifiers belong to those panels.
#pragma once

#include <string_view>

#include "app/views.h"
#include "runtime/ui/core/app.h"

namespace mail::app {

bool handle_control(Views& v, std::string_view id, const runtime::ui::ControlAction& action);

}  // namespace mail::app
