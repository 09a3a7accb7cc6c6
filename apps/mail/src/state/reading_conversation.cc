/*
 * Builds the reading pane's conversation. Subjects are reduced with stripped_subject, and each
 * record of the store with the same place() as the opened message and an equal reduced subject is
 * collected, then ordered by date.
 */
#include "state/reading_conversation.h"

#include <algorithm>

#include "lib/base/ascii.h"
#include "state/text_rules.h"

namespace mail::state {

namespace {

}  // namespace

std::string stripped_subject(std::string_view subject) {
    std::string s = trim_white_space(subject);
    // Repeats until no prefix matches. For example, "FWD: re:  Fw:Launch" takes three passes and
    // leaves "Launch". A prefix needs its colon, so "Reply needed" stays whole.
    for (;;) {
        bool removed = false;
        for (std::string_view p : {"re:", "fwd:", "fw:"}) {
            if (lib::istarts_with(s, p)) {
                s = trim_white_space(std::string_view(s).substr(p.size()));
                removed = true;
                break;
            }
        }
        if (!removed) return s;
    }
}

std::vector<const MailMessage*> reading_conversation(const MessageStore& store, const MessageId& opened) {
    std::vector<const MailMessage*> out;
    const MailMessage* m = store.get(opened);
    if (m == nullptr) return out;
    const std::string key = stripped_subject(m->subject);
    // all() yields first-seen order, which the stable sort below keeps for equal dates.
    for (const MailMessage* other : store.all()) {
        if (other->place() == m->place() && stripped_subject(other->subject) == key) out.push_back(other);
    }
    std::stable_sort(out.begin(), out.end(), [](const MailMessage* a, const MailMessage* b) { return a->date < b->date; });
    return out;
}

}  // namespace mail::state
