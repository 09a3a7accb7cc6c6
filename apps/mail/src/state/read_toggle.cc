/*
 * Picks the toggle's label from the record's read flag, and builds the tooltip by adding the key
 * hint to it.
 */
#include "state/read_toggle.h"

namespace mail::state {

std::string_view read_toggle_label(const MailMessage& m) { return m.read ? "Mark unread" : "Mark read"; }

std::string read_toggle_tooltip(const MailMessage& m) { return std::string(read_toggle_label(m)) + " (U)"; }

}  // namespace mail::state
