// Recipient fields as typed in the composer ("," or ";" separated entries,
// each a bare address or a name followed by an address in angle brackets),
// and the mailbox text used to write addresses back into such a field.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/mail.h"

namespace mail::state {

// Splits at every "," and ";", trims each piece and drops empty ones. A piece
// holding "<" and a ">" after it gives the text before the first "<" (trimmed,
// then stripped of leading and trailing double quotes) as the name and the
// trimmed text up to the first ">" after it as the address; any other piece is
// a bare address. Addresses are not validated.
std::vector<state::MailAddress> parse_recipients(std::string_view field);

// "{name} <{address}>", or the bare address when the name is empty.
std::string mailbox_text(const state::MailAddress& mailbox);
// Mailbox texts joined with ", ".
std::string mailbox_list_text(const std::vector<state::MailAddress>& mailboxes);

}  // namespace mail::state
