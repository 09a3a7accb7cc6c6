// Address lists as people type them into To, Cc and Bcc, read the way mail
// programs read them: entries separated by "," or ";" (or a line break),
// each a bare address, an address in angle brackets after a display name
// (quoted or not, any script), or an address with a comment; and groups,
// "Name: member, member;", whose members receive the message while the
// header keeps the group. Empty entries are skipped. An entry that is none
// of these (a stray word, an address with a space in it, a second "@", text
// after the closing ">") is unreadable: it is reported with its text as
// typed, and nothing of it is taken as an address.
//
// Every address read has one "@" with text on both sides and no white space
// outside a quoted local part. The results are plain values; names are
// decoded and may hold any character except control characters.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/base/result.h"

namespace lib::mime {

struct Address {
    std::string name;     // decoded display name; may be empty
    std::string address;  // the bare address as written; may be empty for odd input

    bool operator==(const Address&) const = default;
};

struct AddressGroup {
    std::string name;
    std::vector<Address> members;  // may be empty ("undisclosed-recipients:;")

    bool operator==(const AddressGroup&) const = default;
};

using AddressEntry = std::variant<Address, AddressGroup>;

struct AddressList {
    std::vector<AddressEntry> entries;    // in typed order
    std::vector<std::string> unreadable;  // entry texts as typed (trimmed), in typed order

    bool operator==(const AddressList&) const = default;
};

// Every entry of a typed field, readable or not.
AddressList read_address_list(std::string_view field);

// The readable entries, or the refusal of the first unreadable one (see
// unreadable_address_message).
Result<std::vector<AddressEntry>> parse_address_list(std::string_view field);

// "Couldn’t read “{entry}” as an email address"; an entry longer than 80
// characters is named by its first 80 and "…".
std::string unreadable_address_message(std::string_view entry);

// The mailboxes of the entries in order, each group's members in its place.
std::vector<Address> mailboxes_of(const std::vector<AddressEntry>& entries);

}  // namespace lib::mime
