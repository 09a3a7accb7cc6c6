// Conversation keys: the messages of one reply chain within a folder list
// share a key.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "state/mail.h"

namespace mail::state {

// White space trimmed, all leading '<' and trailing '>' removed, trimmed
// again; empty is no reference. Letter case is kept.
std::optional<std::string> normalize_reference(std::string_view reference);

// The subject rule, only for messages without threading headers (no usable
// In-Reply-To or References): an original names its stripped subject, and a
// reply ("Re:", "Fwd:" before the subject) refers to the original of that
// subject, or, with none in the list, shares its key with the other such
// replies. The reference is "\x1fsubject:" and the stripped subject; none
// for a message with threading headers or an empty stripped subject.
struct SubjectLink {
    std::string reference;
    bool reply = false;
};
std::optional<SubjectLink> subject_link(const MailMessage& message);

// An index of one folder list, built once and asked for many keys.
class ConversationIndex {
public:
    // The messages must outlive the index.
    explicit ConversationIndex(std::span<const MailMessage* const> list);

    // The key of `message`: the normalised Message-ID of the first message of
    // its chain present in the list, the reference of a parent that is not in
    // the list, or the message's own id text when it has neither. A message
    // without threading headers takes its parent from the subject rule (the
    // oldest original of the subject in the list). Reply cycles end at the
    // message where the walk meets itself.
    std::string key(const MailMessage& message) const;

private:
    std::unordered_map<std::string, const MailMessage*> by_reference_;
};

// One-off form of ConversationIndex(list).key(message).
std::string conversation_key(const MailMessage& message, std::span<const MailMessage* const> list);

}  // namespace mail::state
