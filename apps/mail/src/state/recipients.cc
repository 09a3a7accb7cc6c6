#include "state/recipients.h"

#include "state/text_rules.h"

namespace mail::state {

std::vector<state::MailAddress> parse_recipients(std::string_view field) {
    std::vector<state::MailAddress> out;
    std::size_t start = 0;
    while (start <= field.size()) {
        std::size_t end = field.find_first_of(",;", start);
        if (end == std::string_view::npos) end = field.size();
        const std::string piece = state::trim_white_space(field.substr(start, end - start));
        start = end + 1;
        if (piece.empty()) continue;
        const std::size_t open = piece.find('<');
        const std::size_t close = open == std::string::npos ? std::string::npos : piece.find('>', open + 1);
        if (close == std::string::npos) {
            out.push_back(state::MailAddress{"", piece});
            continue;
        }
        std::string name = state::trim_white_space(std::string_view(piece).substr(0, open));
        const std::size_t first = name.find_first_not_of('"');
        const std::size_t last = name.find_last_not_of('"');
        name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
        out.push_back(state::MailAddress{
            std::move(name), state::trim_white_space(std::string_view(piece).substr(open + 1, close - open - 1))});
    }
    return out;
}

std::string mailbox_text(const state::MailAddress& mailbox) {
    if (mailbox.name.empty()) return mailbox.address;
    return mailbox.name + " <" + mailbox.address + ">";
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
