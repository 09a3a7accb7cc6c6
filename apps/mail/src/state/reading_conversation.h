// The conversation the reading pane shows for an opened message: every
// message of the store in the same folder whose stripped subject equals the
// opened message's, oldest first. The stripped subject drops leading "re:",
// "fwd:" and "fw:" (any letter case) and the white space after them, again
// and again; the rest is compared byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/message_store.h"

namespace mail::state {

std::string stripped_subject(std::string_view subject);

// Empty when the id is not in the store. Equal dates keep first-seen order.
std::vector<const MailMessage*> reading_conversation(const MessageStore& store, const MessageId& opened);

}  // namespace mail::state
