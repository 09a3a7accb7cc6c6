// Recipient fields, under the composer's names. The rule also reads the
// stored draft back into a message, so it lives with the mail data
// (state/recipients.h).
#pragma once

#include "state/recipients.h"

namespace mail::compose {

using state::mailbox_list_text;
using state::mailbox_text;
using state::parse_recipients;

}  // namespace mail::compose
