// The conversations of one folder as the message list shows them, kept in
// step with a message store one changed record at a time.
//
// The list: the folder list (newest first) grouped by conversation key; the
// conversations ordered by their newest message (equal dates in first-seen
// order); each gives one item, its last message in folder-list order (the
// oldest) with the number of its messages. conversation_items computes it
// from scratch; ConversationList keeps the same result up to date, visiting
// only the records the store's journal names and the messages whose
// conversation key can depend on them (those whose chain of parents passes
// through a changed reference), and computes it from scratch only when the
// journal cannot say what changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "state/mail.h"
#include "state/store.h"

namespace mail::state {

// One item of the message list: the message shown for a conversation (its
// oldest message) and the number of messages in it (1 for search results).
struct ListItem {
    MessageId id;
    std::size_t size = 1;
    bool operator==(const ListItem&) const = default;
};

// The items of `folder`'s conversations, computed from scratch.
std::vector<ListItem> conversation_items(const MessageStore& store, FolderRole folder);

class ConversationList {
public:
    explicit ConversationList(FolderRole folder) : folder_(folder) {}
    // A copy starts empty and is computed at its first update.
    ConversationList(const ConversationList& other) : folder_(other.folder_) {}
    ConversationList& operator=(const ConversationList& other);
    ConversationList(ConversationList&&) noexcept = default;
    ConversationList& operator=(ConversationList&&) noexcept = default;

    FolderRole folder() const { return folder_; }
    // Brings the items in step with the store.
    void update(const MessageStore& store);
    // As of the last update.
    const std::vector<ListItem>& items() const { return items_; }

private:
    // Folder-list order: newest first, then first seen first.
    struct Place {
        std::int64_t date = 0;
        std::uint64_t seq = 0;
        MessageId id;
        bool operator<(const Place& o) const { return date != o.date ? date > o.date : seq < o.seq; }
        bool operator==(const Place& o) const { return date == o.date && seq == o.seq; }
    };
    struct Conversation {
        std::set<Place> members;
    };
    struct Entry {
        Place place;
        std::optional<std::string> ref;     // normalised Message-ID
        std::optional<std::string> parent;  // normalised parent reference
        std::string key;
        Conversation* conversation = nullptr;
    };

    void rebuild(const MessageStore& store);
    std::optional<Entry> entry_for(const MessageStore& store, const MessageId& id) const;
    void add_entry(Entry entry);
    void remove_entry(const MessageId& id);
    // The message the index holds for a reference: the last one in
    // folder-list order with that Message-ID.
    const Entry* indexed(const std::string& ref) const;
    std::string key_of(const Entry& start) const;
    void attach(Entry& entry, std::string key);
    void detach(Entry& entry);
    void make_items();

    FolderRole folder_;
    bool built_ = false;
    std::uint64_t revision_ = 0;
    std::unordered_map<MessageId, Entry> entries_;
    std::unordered_map<std::string, std::set<Place>> by_ref_;
    std::unordered_map<std::string, std::vector<MessageId>> children_;  // by parent reference
    std::unordered_map<std::string, Conversation> conversations_;
    std::map<Place, const Conversation*> order_;  // by each conversation's newest message
    std::vector<ListItem> items_;
};

}  // namespace mail::state
