#include "compose/forward.h"

#include "lib/base/ascii.h"
#include "state/recipients.h"
#include "state/text_rules.h"

namespace mail::compose {
namespace {

}  // namespace

std::string forward_subject(std::string_view subject) {
    std::string rest = state::trim_white_space(subject);
    for (bool removed = true; removed;) {
        removed = false;
        for (std::string_view prefix : {"re:", "fwd:", "fw:"}) {
            if (lib::istarts_with(rest, prefix)) {
                rest = state::trim_white_space(std::string_view(rest).substr(prefix.size()));
                removed = true;
                break;
            }
        }
    }
    return "Fwd: " + rest;
}

std::string forward_body(const state::MailMessage& source) {
    return "\n\n---------- Forwarded message ----------\nFrom: " + state::mailbox_text(source.from) +
           "\nSubject: " + source.subject + "\n\n" + source.body;
}

state::DraftData forward_draft(const state::MailMessage& source) {
    state::DraftData draft;
    draft.subject = forward_subject(source.subject);
    draft.body = forward_body(source);
    return draft;
}

}  // namespace mail::compose
