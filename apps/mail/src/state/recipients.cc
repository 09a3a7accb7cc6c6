/*
 * Reads a recipient field into mailboxes and writes mailboxes back as field text. parse_recipients
 * keeps unreadable entries as bare addresses after the readable ones. mailbox_text quotes a
 * display name only when needs_quotes finds a character that would split or change it, escaping
 * quotes and backslashes inside, so the text reads back as the same name and address.
 */
#include "state/recipients.h"

#include "lib/mime/address_list.h"

namespace mail::state {

std::vector<state::MailAddress> parse_recipients(std::string_view field) {
    const lib::mime::AddressList list = lib::mime::read_address_list(field);
    std::vector<state::MailAddress> out;
    for (const lib::mime::Address& m : lib::mime::mailboxes_of(list.entries)) out.push_back({m.name, m.address});
    for (const std::string& text : list.unreadable) out.push_back({"", text});
    return out;
}

namespace {

// Whether a display name must be quoted to read back as itself: anything
// beyond letters, digits, spaces and the atom characters.
bool needs_quotes(std::string_view name) {
    if (name.front() == ' ' || name.back() == ' ') return true;
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes of 0x80 and up pass, so UTF-8 names such as "山田 太郎" stay unquoted; a space is
        // allowed inside a name but not at either end.
        if (b >= 0x80 || b == ' ') continue;
        if (b < 0x20 || b == 0x7F) return true;
        if (std::string_view("()<>[]:;@\\,.\"").find(c) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

std::string mailbox_text(const state::MailAddress& mailbox) {
    if (mailbox.name.empty()) return mailbox.address;
    if (!needs_quotes(mailbox.name)) return mailbox.name + " <" + mailbox.address + ">";
    std::string out = "\"";
    for (char c : mailbox.name) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\" <" + mailbox.address + ">";
}

std::string mailbox_list_text(const std::vector<state::MailAddress>& mailboxes) {
    std::string out;
    for (const auto& m : mailboxes) {
        if (!out.empty()) out += ", ";
        out += mailbox_text(m);
    }
    return out;
}

}  // namespace mail::state
