/*
 * Derives a conversation key for a message by following its parent references through an index
 * from reference text to message, built from one folder list. normalize_reference strips angle
 * brackets and white space so header values compare equal, and subject_link gives header-less
 * messages a reference made from their stripped subject. The index is filled once in the
 * constructor; key then walks parents until it reaches a message with no parent, a reference
 * outside the list, or a message it has already visited.
 */
#include "state/conversation.h"

#include <unordered_set>

#include "state/reading_conversation.h"
#include "state/text_rules.h"

namespace mail::state {

std::optional<std::string> normalize_reference(std::string_view reference) {
    const std::string trimmed = trim_white_space(reference);
    std::string_view rest = trimmed;
    while (!rest.empty() && rest.front() == '<') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '>') rest.remove_suffix(1);
    // Trimming again drops space that sat inside the brackets: "< x >" loses its brackets to " x
    // ", then becomes "x".
    std::string result = trim_white_space(rest);
    if (result.empty()) return std::nullopt;
    return result;
}

std::optional<SubjectLink> subject_link(const MailMessage& message) {
    // A usable parent header rules out the subject rule even when that parent is absent from the
    // list. A parent of only "<>" or spaces normalises to nothing and does not count.
    if (message.parent && normalize_reference(*message.parent)) return std::nullopt;
    const std::string stripped = stripped_subject(message.subject);
    if (stripped.empty()) return std::nullopt;
    // reply is true exactly when stripped_subject changed the trimmed subject, which is how a
    // prefixed reply is told apart from an original.
    return SubjectLink{"\x1fsubject:" + stripped, stripped != trim_white_space(message.subject)};
}

ConversationIndex::ConversationIndex(std::span<const MailMessage* const> list) {
    for (const MailMessage* m : list) {
        if (m == nullptr) continue;
        if (m->message_id) {
            // Assignment overwrites, so for a repeated Message-ID the index holds the last such
            // message in list order.
            if (auto ref = normalize_reference(*m->message_id)) by_reference_[*ref] = m;
        }
        // Only originals are entered under their subject reference, so a reply's subject walk
        // lands on the last original of that subject in the list.
        if (std::optional<SubjectLink> link = subject_link(*m); link && !link->reply) by_reference_[link->reference] = m;
    }
}

std::string ConversationIndex::key(const MailMessage& message) const {
    // The fallback key: the normalised Message-ID, or the id text when there is no usable one.
    const auto own_key = [](const MailMessage& m) {
        if (m.message_id) {
            if (auto ref = normalize_reference(*m.message_id)) return *ref;
        }
        return m.id.text();
    };
    std::unordered_set<MessageId> visited;
    const MailMessage* current = &message;
    for (;;) {
        // Meeting a message a second time means a reply cycle; the walk stops at that message and
        // uses its own key.
        if (!visited.insert(current->id).second) return own_key(*current);
        std::optional<std::string> parent;
        if (current->parent) parent = normalize_reference(*current->parent);
        if (!parent) {
            // A header parent takes precedence; a reply falls back to its subject reference only
            // without one.
            if (std::optional<SubjectLink> link = subject_link(*current); link && link->reply) parent = link->reference;
        }
        if (!parent) return own_key(*current);
        const auto it = by_reference_.find(*parent);
        // A parent missing from the list becomes the key itself, so replies to the same absent
        // message still share a key.
        if (it == by_reference_.end()) return *parent;
        current = it->second;
    }
}

std::string conversation_key(const MailMessage& message, std::span<const MailMessage* const> list) {
    // Builds the whole index for each call, a full pass over the list.
    return ConversationIndex(list).key(message);
}

}  // namespace mail::state
