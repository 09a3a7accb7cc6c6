// Recipient fields as typed in the composer, read with the one address-list
// rule (lib/mime/address_list.h: quoted names, "," and ";", groups,
// comments), and the mailbox text used to write addresses back into such a
// field so that it reads back as the same addresses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "state/mail.h"

namespace mail::state {

// The mailboxes of a field for showing and keeping: the readable entries in
// order (a group's members in its place), then each unreadable entry as a
// bare "address" holding its text as typed, so that nothing typed is lost
// when the list is written back. Sending does not use this: it refuses a
// field with an unreadable entry.
std::vector<state::MailAddress> parse_recipients(std::string_view field);

// "{name} <{address}>", or the bare address when the name is empty. A name
// that would not read back as one name (it holds a comma, a quote, a
// bracket or another special character) is written as a quoted string.
std::string mailbox_text(const state::MailAddress& mailbox);
// Mailbox texts joined with ", ".
std::string mailbox_list_text(const std::vector<state::MailAddress>& mailboxes);

}  // namespace mail::state
