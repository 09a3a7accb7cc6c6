#include "compose/reply.h"

#include <vector>

#include "lib/base/ascii.h"
#include "state/recipients.h"
#include "state/text_rules.h"

namespace mail::compose {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::string reply_subject(std::string_view subject) {
    if (lib::ascii_lower(subject.substr(0, 3)) == "re:") return std::string(subject);
    return "Re: " + std::string(subject);
}

std::string reply_excerpt(std::string_view body) {
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('\n', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string line = state::trim_white_space(body.substr(start, end - start));
        start = end + 1;
        if (line.empty()) continue;
        std::string out;
        bool in_space = false;
        for (char c : line) {
            if (is_blank(c)) {
                in_space = true;
                continue;
            }
            if (in_space) out += ' ';
            in_space = false;
            out += c;
        }
        return out;
    }
    return {};
}

std::string reply_body(const state::MailMessage& source, std::string_view date_text) {
    return "\n\nOn " + std::string(date_text) + ", " + source.from.address + " wrote:\n> " + reply_excerpt(source.body);
}

Prefill reply_prefill(const state::MailMessage& source, std::string_view date_text) {
    Prefill p;
    p.draft.to = state::mailbox_text(source.from);
    p.draft.subject = reply_subject(source.subject);
    p.draft.body = reply_body(source, date_text);
    if (source.message_id && !source.message_id->empty()) {
        p.threading.in_reply_to = *source.message_id;
        if (source.parent && !source.parent->empty() && *source.parent != *source.message_id)
            p.threading.references.push_back(*source.parent);
        p.threading.references.push_back(*source.message_id);
    }
    return p;
}

std::string reply_all_cc(const state::MailMessage& source, std::string_view own_address) {
    const std::string own = lib::ascii_lower(own_address);
    const std::string sender = lib::ascii_lower(source.from.address);
    std::vector<std::string> seen;
    std::vector<state::MailAddress> kept;
    for (const auto* list : {&source.to, &source.cc}) {
        for (const state::MailAddress& m : *list) {
            const std::string address = lib::ascii_lower(m.address);
            if (address.empty() || address == own || address == sender) continue;
            bool repeat = false;
            for (const auto& s : seen) repeat = repeat || s == address;
            if (repeat) continue;
            seen.push_back(address);
            kept.push_back(m);
        }
    }
    return state::mailbox_list_text(kept);
}

Prefill reply_all_prefill(const state::MailMessage& source, std::string_view own_address,
                          std::string_view date_text) {
    Prefill p = reply_prefill(source, date_text);
    p.draft.cc = reply_all_cc(source, own_address);
    return p;
}

}  // namespace mail::compose
