// The conversations of one folder as the message list shows them, kept in
// step with a message store one changed record at a time.
//
// The list: the folder list (newest first) grouped by conversation key; the
// conversations ordered by their newest message (equal dates in first-seen
// order); each gives one item, its first message in folder-list order (the
// newest) with the number of its messages. conversation_items computes it
// from scratch; ConversationList keeps the same result up to date, visiting
// only the records the store's journal names and the messages whose
// conversation key can depend on them (those whose chain of parents passes
// through a changed reference), and computes it from scratch only when the
// journal cannot say what changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "state/mail.h"
#include "state/message_store.h"

namespace mail::state {

// One item of the message list: the message shown for a conversation (its
// newest message) and the number of messages in it (1 for search results).
struct ListItem {
    MessageId id;
    std::size_t size = 1;
    bool operator==(const ListItem&) const = default;
};

// The items of `folder`'s conversations, computed from scratch.
std::vector<ListItem> conversation_items(const MessageStore& store, const FolderRef& folder);
inline std::vector<ListItem> conversation_items(const MessageStore& store, FolderRole folder) {
    return conversation_items(store, FolderRef::of(folder));
}

class ConversationList {
public:
    explicit ConversationList(FolderRole folder) : folder_(FolderRef::of(folder)) {}
    explicit ConversationList(FolderRef folder) : folder_(std::move(folder)) {}
    // A copy starts empty and is computed at its first update.
    ConversationList(const ConversationList& other) : folder_(other.folder_) {}
    ConversationList& operator=(const ConversationList& other);
    ConversationList(ConversationList&&) noexcept = default;
    ConversationList& operator=(ConversationList&&) noexcept = default;

    const FolderRef& folder() const { return folder_; }
    // Brings the items in step with the store.
    void update(const MessageStore& store);
    // As of the last update.
    const std::vector<ListItem>& items() const { return items_; }
    // The messages of the conversation holding `id`, newest first (empty when
    // the folder does not hold it), as of the last update.
    std::vector<MessageId> members(const MessageId& id) const;
    // The position in items() of the conversation holding `id` (none when
    // the folder does not hold it), as of the last update.
    std::optional<std::size_t> position_of(const MessageId& id) const;

private:
    // Interned reference texts (normalised Message-IDs and parents, and the
    // id texts that serve as keys): equal texts, equal numbers.
    using Ref = std::uint32_t;
    static constexpr Ref kNoRef = 0xffffffffu;

    // Folder-list order: newest first, then first seen first.
    struct Place {
        std::int64_t date = 0;
        std::uint64_t seq = 0;
        MessageId id;
        bool operator<(const Place& o) const { return date != o.date ? date > o.date : seq < o.seq; }
        bool operator==(const Place& o) const { return date == o.date && seq == o.seq; }
    };
    struct Entry {
        Place place;
        Ref ref = kNoRef;     // normalised Message-ID
        Ref parent = kNoRef;  // normalised parent reference, or a reply's subject reference
        Ref subject = kNoRef; // an original's subject reference (header-less messages only)
        Ref key = kNoRef;     // conversation key, once attached
        std::uint64_t walk = 0;   // last key walk that visited it
        std::uint64_t dirty = 0;  // last update that must key it again
    };
    struct Conversation {
        Ref key = kNoRef;
        std::vector<Place> members;  // in folder-list order
        bool listed = false;         // has an item, at `listed_at`
        Place listed_at;
        bool touched = false;        // its item is made again at the end of the update
    };
    struct RefInfo {
        std::vector<std::pair<Place, Entry*>> holders;  // messages with this Message-ID, in folder-list order
        std::vector<Entry*> children;                   // messages with this parent reference
        std::unique_ptr<Conversation> conversation;     // the conversation with this key
        std::uint64_t expanded = 0;                     // last update that followed its children
    };

    Ref intern(std::string text);
    void rebuild(const MessageStore& store);
    std::optional<Entry> entry_for(const MessageStore& store, const MessageId& id);
    Entry& add_entry(const Entry& entry);
    void remove_entry(const MessageId& id);
    // The message the index holds for a reference: the last one in
    // folder-list order with that Message-ID.
    Entry* indexed(Ref ref) const;
    Ref own_key(const Entry& e);
    Ref key_of(Entry& start);
    void attach(Entry& entry, Ref key);
    void detach(Entry& entry);
    void touch(Conversation& c);
    void unlist(Conversation& c);
    void relist_touched();

    FolderRef folder_;
    bool built_ = false;
    bool bulk_ = false;  // building from scratch: items are made at the end
    std::uint64_t store_instance_ = 0;
    std::uint64_t revision_ = 0;
    std::uint64_t walks_ = 0;
    std::uint64_t updates_ = 0;
    std::unordered_map<std::string, Ref> ref_ids_;
    std::vector<RefInfo> refs_;
    std::unordered_map<MessageId, Entry> entries_;
    std::vector<Conversation*> touched_;
    // The items in order, and the newest message of each one's conversation.
    std::vector<Place> firsts_;
    std::vector<ListItem> items_;
};

}  // namespace mail::state
