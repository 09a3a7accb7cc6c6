#include "state/conversation_list.h"

#include <algorithm>
#include <deque>
#include <unordered_set>

#include "state/conversation.h"

namespace mail::state {

std::vector<ListItem> conversation_items(const MessageStore& store, FolderRole folder) {
    const std::vector<const MailMessage*> list = store.messages_in(folder);
    const ConversationIndex index(list);
    struct Group {
        std::int64_t newest = 0;
        const MailMessage* last = nullptr;
        std::size_t size = 0;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> by_key;
    for (const MailMessage* m : list) {
        auto [it, fresh] = by_key.emplace(index.key(*m), groups.size());
        if (fresh) groups.push_back({m->date, m, 0});
        Group& g = groups[it->second];
        g.newest = std::max(g.newest, m->date);
        g.last = m;
        ++g.size;
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.newest > b.newest; });
    std::vector<ListItem> out;
    out.reserve(groups.size());
    for (const Group& g : groups) out.push_back({g.last->id, g.size});
    return out;
}

ConversationList& ConversationList::operator=(const ConversationList& other) {
    if (this != &other) *this = ConversationList(other.folder_);
    return *this;
}

std::optional<ConversationList::Entry> ConversationList::entry_for(const MessageStore& store,
                                                                   const MessageId& id) const {
    const MailMessage* m = store.get(id);
    if (m == nullptr || m->folder != folder_) return std::nullopt;
    Entry e;
    e.place = Place{m->date, store.first_seen(id).value_or(0), id};
    if (m->message_id) e.ref = normalize_reference(*m->message_id);
    if (m->parent) e.parent = normalize_reference(*m->parent);
    return e;
}

void ConversationList::add_entry(Entry entry) {
    const MessageId id = entry.place.id;
    if (entry.ref) by_ref_[*entry.ref].insert(entry.place);
    if (entry.parent) children_[*entry.parent].push_back(id);
    entries_.insert_or_assign(id, std::move(entry));
}

void ConversationList::remove_entry(const MessageId& id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    if (e.conversation != nullptr) detach(e);
    if (e.ref) {
        const auto r = by_ref_.find(*e.ref);
        r->second.erase(e.place);
        if (r->second.empty()) by_ref_.erase(r);
    }
    if (e.parent) {
        const auto c = children_.find(*e.parent);
        std::vector<MessageId>& kids = c->second;
        const auto at = std::find(kids.begin(), kids.end(), id);
        *at = kids.back();
        kids.pop_back();
        if (kids.empty()) children_.erase(c);
    }
    entries_.erase(it);
}

const ConversationList::Entry* ConversationList::indexed(const std::string& ref) const {
    const auto it = by_ref_.find(ref);
    if (it == by_ref_.end() || it->second.empty()) return nullptr;
    return &entries_.at(it->second.rbegin()->id);
}

std::string ConversationList::key_of(const Entry& start) const {
    const auto own_key = [](const Entry& e) { return e.ref ? *e.ref : e.place.id.text(); };
    // Chains are short; a long one switches to a set for its visited ids.
    std::vector<const Entry*> visited;
    std::unordered_set<const Entry*> visited_set;
    const Entry* current = &start;
    for (;;) {
        bool seen = false;
        if (visited.size() < 32) {
            seen = std::find(visited.begin(), visited.end(), current) != visited.end();
            visited.push_back(current);
            if (visited.size() == 32) visited_set.insert(visited.begin(), visited.end());
        } else {
            seen = !visited_set.insert(current).second;
        }
        if (seen) return own_key(*current);
        if (!current->parent) return own_key(*current);
        const Entry* next = indexed(*current->parent);
        if (next == nullptr) return *current->parent;
        current = next;
    }
}

void ConversationList::attach(Entry& entry, std::string key) {
    Conversation& c = conversations_[key];
    const std::optional<Place> old_first =
        c.members.empty() ? std::nullopt : std::optional<Place>(*c.members.begin());
    c.members.insert(entry.place);
    entry.key = std::move(key);
    entry.conversation = &c;
    const Place& first = *c.members.begin();
    if (!old_first) {
        order_.emplace(first, &c);
    } else if (!(*old_first == first)) {
        order_.erase(*old_first);
        order_.emplace(first, &c);
    }
}

void ConversationList::detach(Entry& entry) {
    Conversation& c = *entry.conversation;
    const Place old_first = *c.members.begin();
    c.members.erase(entry.place);
    entry.conversation = nullptr;
    if (c.members.empty()) {
        order_.erase(old_first);
        conversations_.erase(entry.key);
    } else if (!(*c.members.begin() == old_first)) {
        order_.erase(old_first);
        order_.emplace(*c.members.begin(), &c);
    }
    entry.key.clear();
}

void ConversationList::make_items() {
    items_.clear();
    items_.reserve(order_.size());
    for (const auto& [first, c] : order_) items_.push_back({c->members.rbegin()->id, c->members.size()});
}

void ConversationList::rebuild(const MessageStore& store) {
    entries_.clear();
    by_ref_.clear();
    children_.clear();
    conversations_.clear();
    order_.clear();
    for (const MailMessage* m : store.messages_in(folder_)) {
        if (std::optional<Entry> e = entry_for(store, m->id)) add_entry(std::move(*e));
    }
    for (auto& [id, e] : entries_) attach(e, key_of(e));
    make_items();
    built_ = true;
    revision_ = store.revision();
}

void ConversationList::update(const MessageStore& store) {
    if (built_ && store.revision() == revision_) return;
    std::vector<MessageId> changed;
    if (!built_ || !store.changed_since(revision_, changed)) {
        rebuild(store);
        return;
    }
    revision_ = store.revision();

    // References whose index entry may differ now: the Message-IDs of the
    // records that left or joined. Every message whose chain looks one of
    // them up can have a new key; no other can.
    std::vector<std::string> seeds;
    std::unordered_set<MessageId> dirty;
    bool structural = false;
    for (const MessageId& id : changed) {
        std::optional<Entry> fresh = entry_for(store, id);
        const auto old = entries_.find(id);
        if (old != entries_.end() && fresh && old->second.place == fresh->place && old->second.ref == fresh->ref &&
            old->second.parent == fresh->parent) {
            continue;  // a flag or label change: same place, same chain
        }
        structural = true;
        if (old != entries_.end()) {
            if (old->second.ref) seeds.push_back(*old->second.ref);
            remove_entry(id);
            dirty.erase(id);
        }
        if (fresh) {
            if (fresh->ref) seeds.push_back(*fresh->ref);
            add_entry(std::move(*fresh));
            dirty.insert(id);
        }
    }
    if (!structural) return;

    std::unordered_set<std::string> expanded(seeds.begin(), seeds.end());
    std::deque<std::string> queue(seeds.begin(), seeds.end());
    while (!queue.empty()) {
        const std::string ref = std::move(queue.front());
        queue.pop_front();
        const auto kids = children_.find(ref);
        if (kids == children_.end()) continue;
        for (const MessageId& child : kids->second) {
            dirty.insert(child);
            const Entry& e = entries_.at(child);
            // Chains reach further through this child only when the index
            // holds it for its own Message-ID.
            if (e.ref && indexed(*e.ref) == &e && expanded.insert(*e.ref).second) queue.push_back(*e.ref);
        }
    }

    std::vector<Entry*> visit;
    visit.reserve(dirty.size());
    for (const MessageId& id : dirty) {
        Entry& e = entries_.at(id);
        if (e.conversation != nullptr) detach(e);
        visit.push_back(&e);
    }
    for (Entry* e : visit) attach(*e, key_of(*e));
    make_items();
}

}  // namespace mail::state
