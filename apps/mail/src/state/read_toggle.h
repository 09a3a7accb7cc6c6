// What the read toggle says it will do to a message: "Mark unread" on a
// read message, "Mark read" on an unread one. The reading pane's button, its
// accessible name, the context menu row and the message's resource action
// all take this one label; the hover text adds the key ("Mark unread (U)").
#pragma once

#include <string>
#include <string_view>

#include "state/mail.h"

namespace mail::state {

std::string_view read_toggle_label(const MailMessage& m);
std::string read_toggle_tooltip(const MailMessage& m);

}  // namespace mail::state
