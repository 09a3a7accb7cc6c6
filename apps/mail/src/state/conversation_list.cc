/*
 * Computes the message-list items of one folder, either from scratch (conversation_items and
 * ConversationList::rebuild) or incrementally (ConversationList::update). Each message becomes an
 * Entry holding interned references for its Message-ID, parent and subject link. A RefInfo per
 * reference records the entries holding it, the entries naming it as parent, and the Conversation
 * keyed by it. key_of walks parents through indexed(); attach and detach move entries between
 * conversations and touch them; relist_touched puts the touched conversations back into the
 * parallel sorted firsts_ and items_ once per update.
 */
#include "state/conversation_list.h"

#include <algorithm>

#include "state/conversation.h"

namespace mail::state {

std::vector<ListItem> conversation_items(const MessageStore& store, const FolderRef& folder) {
    const std::vector<const MailMessage*> list = store.messages_in(folder);
    const ConversationIndex index(list);
    struct Group {
        std::int64_t newest = 0;
        const MailMessage* first = nullptr;
        std::size_t size = 0;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> by_key;
    for (const MailMessage* m : list) {
        // The first message met for a key fixes the group's slot and its shown message; with the
        // folder list newest first, that is the group's newest message.
        auto [it, fresh] = by_key.emplace(index.key(*m), groups.size());
        if (fresh) groups.push_back({m->date, m, 0});
        Group& g = groups[it->second];
        g.newest = std::max(g.newest, m->date);
        ++g.size;
    }
    // stable_sort keeps groups with equal newest dates in the order they were first met.
    std::stable_sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) { return a.newest > b.newest; });
    std::vector<ListItem> out;
    out.reserve(groups.size());
    for (const Group& g : groups) out.push_back({g.first->id, g.size});
    return out;
}

ConversationList& ConversationList::operator=(const ConversationList& other) {
    // Like the copy constructor, assignment keeps only the folder; built_ is false again, so the
    // next update rebuilds.
    if (this != &other) *this = ConversationList(other.folder_);
    return *this;
}

ConversationList::Ref ConversationList::intern(std::string text) {
    // A Ref is an index into refs_: a new text gets the next index and an empty RefInfo is
    // appended for it, while an equal text returns the existing number.
    const auto [it, fresh] = ref_ids_.try_emplace(std::move(text), static_cast<Ref>(refs_.size()));
    if (fresh) refs_.emplace_back();
    return it->second;
}

std::optional<ConversationList::Entry> ConversationList::entry_for(const MessageStore& store, const MessageId& id) {
    const MailMessage* m = store.get(id);
    if (m == nullptr || !listed_in(*m, folder_)) return std::nullopt;
    Entry e;
    // A message with no first-seen record gets seq 0, so it sorts before its equal-date peers.
    e.place = Place{m->date, store.first_seen(id).value_or(0), id};
    if (m->message_id) {
        if (std::optional<std::string> ref = normalize_reference(*m->message_id)) e.ref = intern(std::move(*ref));
    }
    if (m->parent) {
        if (std::optional<std::string> parent = normalize_reference(*m->parent)) e.parent = intern(std::move(*parent));
    }
    if (std::optional<SubjectLink> link = subject_link(*m)) {
        (link->reply ? e.parent : e.subject) = intern(std::move(link->reference));
    }
    return e;
}

namespace {

template <class Vec, class T, class Get>
auto find_place(Vec& v, const T& place, Get get) {
    // Binary search for the first element not ordered before place; Place equality compares only
    // date and seq.
    return std::lower_bound(v.begin(), v.end(), place, [&](const auto& a, const T& b) { return get(a) < b; });
}

}  // namespace

ConversationList::Entry& ConversationList::add_entry(const Entry& entry) {
    // Holders and children point at entries stored in this unordered_map; references to its
    // elements stay valid across rehashing.
    Entry& e = entries_.insert_or_assign(entry.place.id, entry).first->second;
    for (Ref held : {e.ref, e.subject}) {
        if (held == kNoRef) continue;
        auto& holders = refs_[held].holders;
        // upper_bound puts a new holder after any with an equal Place, and indexed() takes the
        // back, so the index holds the last holder in folder-list order.
        const auto at = std::upper_bound(holders.begin(), holders.end(), e.place,
                                         [](const Place& p, const auto& h) { return p < h.first; });
        holders.insert(at, {e.place, &e});
    }
    if (e.parent != kNoRef) refs_[e.parent].children.push_back(&e);
    return e;
}

void ConversationList::remove_entry(const MessageId& id) {
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    Entry& e = it->second;
    // The entry leaves its conversation's members while its place is still known.
    if (e.key != kNoRef) detach(e);
    for (Ref held : {e.ref, e.subject}) {
        if (held == kNoRef) continue;
        auto& holders = refs_[held].holders;
        holders.erase(find_place(holders, e.place, [](const auto& h) { return h.first; }));
    }
    if (e.parent != kNoRef) {
        auto& kids = refs_[e.parent].children;
        *std::find(kids.begin(), kids.end(), &e) = kids.back();
        kids.pop_back();
    }
    entries_.erase(it);
}

ConversationList::Entry* ConversationList::indexed(Ref ref) const {
    const auto& holders = refs_[ref].holders;
    return holders.empty() ? nullptr : holders.back().second;
}

ConversationList::Ref ConversationList::own_key(const Entry& e) {
    // Without a Message-ID, the id text is interned so it compares as a Ref like any other key.
    return e.ref != kNoRef ? e.ref : intern(e.place.id.text());
}

ConversationList::Ref ConversationList::key_of(Entry& start) {
    // A fresh walk number marks visited entries without clearing marks between walks.
    const std::uint64_t walk = ++walks_;
    Entry* current = &start;
    for (;;) {
        // Met again: a reply cycle ends here.
        if (current->walk == walk) return own_key(*current);
        current->walk = walk;
        if (current->parent == kNoRef) return own_key(*current);
        Entry* next = indexed(current->parent);
        // A parent reference no entry holds is itself the key, so replies to the same absent
        // message group together.
        if (next == nullptr) return current->parent;
        current = next;
    }
}

void ConversationList::touch(Conversation& c) {
    // During rebuild nothing is listed yet, and a conversation already touched is already off the
    // list.
    if (bulk_ || c.touched) return;
    unlist(c);
    c.touched = true;
    touched_.push_back(&c);
}

void ConversationList::unlist(Conversation& c) {
    if (!c.listed) return;
    // listed_at is searched rather than members.front() because the members may already have
    // changed.
    const auto at = find_place(firsts_, c.listed_at, [](const Place& p) { return p; });
    const auto index = at - firsts_.begin();
    firsts_.erase(at);
    // firsts_ and items_ are parallel, so the same index is removed from both.
    items_.erase(items_.begin() + index);
    c.listed = false;
}

void ConversationList::attach(Entry& entry, Ref key) {
    std::unique_ptr<Conversation>& slot = refs_[key].conversation;
    // Conversations are created lazily on the key's RefInfo.
    if (!slot) {
        slot = std::make_unique<Conversation>();
        slot->key = key;
    }
    Conversation& c = *slot;
    touch(c);
    const auto at = std::upper_bound(c.members.begin(), c.members.end(), entry.place);
    c.members.insert(at, entry.place);
    entry.key = key;
}

void ConversationList::detach(Entry& entry) {
    Conversation& c = *refs_[entry.key].conversation;
    touch(c);
    c.members.erase(find_place(c.members, entry.place, [](const Place& p) { return p; }));
    entry.key = kNoRef;
}

void ConversationList::relist_touched() {
    for (Conversation* c : touched_) {
        c->touched = false;
        if (c->members.empty()) {
            // An emptied conversation is freed here rather than in detach, so the pointers in
            // touched_ stay valid until this loop.
            refs_[c->key].conversation.reset();
            continue;
        }
        const Place& first = c->members.front();
        const auto at = std::upper_bound(firsts_.begin(), firsts_.end(), first);
        const auto index = at - firsts_.begin();
        firsts_.insert(at, first);
        // The size counts members after every change of this update, since relisting waits until
        // all dirty entries are attached.
        items_.insert(items_.begin() + index, ListItem{c->members.front().id, c->members.size()});
        c->listed = true;
        c->listed_at = first;
    }
    touched_.clear();
}

void ConversationList::rebuild(const MessageStore& store) {
    ref_ids_.clear();
    refs_.clear();
    entries_.clear();
    touched_.clear();
    firsts_.clear();
    items_.clear();
    // bulk_ makes touch do nothing, so items are made once by sorting at the end instead of one
    // insertion per attach.
    bulk_ = true;
    const std::vector<const MailMessage*> list = store.messages_in(folder_);
    entries_.reserve(list.size());
    // About two references per message: its Message-ID and its parent's.
    ref_ids_.reserve(list.size() * 2);
    refs_.reserve(list.size() * 2);
    std::vector<Entry*> in_order;
    in_order.reserve(list.size());
    for (const MailMessage* m : list) {
        // Every entry is added before any key is computed, because a key walk must see every
        // holder of a reference.
        if (std::optional<Entry> e = entry_for(store, m->id)) in_order.push_back(&add_entry(*e));
    }
    for (Entry* e : in_order) attach(*e, key_of(*e));
    bulk_ = false;

    std::vector<std::pair<Place, Conversation*>> listed;
    for (RefInfo& info : refs_) {
        if (info.conversation && !info.conversation->members.empty()) {
            listed.emplace_back(info.conversation->members.front(), info.conversation.get());
        }
    }
    // Sorting conversations by their newest member gives the order that relist_touched keeps by
    // binary insertion.
    std::sort(listed.begin(), listed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    firsts_.reserve(listed.size());
    items_.reserve(listed.size());
    for (auto& [first, c] : listed) {
        firsts_.push_back(first);
        items_.push_back({c->members.front().id, c->members.size()});
        c->listed = true;
        c->listed_at = first;
    }
    built_ = true;
    // The instance and revision let update tell whether it can continue from this state through
    // the store's journal.
    store_instance_ = store.instance();
    revision_ = store.revision();
}

std::vector<MessageId> ConversationList::members(const MessageId& id) const {
    std::vector<MessageId> out;
    const auto it = entries_.find(id);
    // An id outside the folder, or not yet attached, gives an empty list.
    if (it == entries_.end() || it->second.key == kNoRef) return out;
    const std::unique_ptr<Conversation>& c = refs_[it->second.key].conversation;
    if (!c) return out;
    out.reserve(c->members.size());
    for (const Place& p : c->members) out.push_back(p.id);
    return out;
}

std::optional<std::size_t> ConversationList::position_of(const MessageId& id) const {
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.key == kNoRef) return std::nullopt;
    const std::unique_ptr<Conversation>& c = refs_[it->second.key].conversation;
    if (!c || !c->listed) return std::nullopt;
    const auto at = find_place(firsts_, c->listed_at, [](const Place& p) { return p; });
    // lower_bound may land on another conversation's place; only an equal place counts.
    if (at == firsts_.end() || !(*at == c->listed_at)) return std::nullopt;
    return static_cast<std::size_t>(at - firsts_.begin());
}

void ConversationList::update(const MessageStore& store) {
    // A different store instance cannot be followed through the journal even at an equal revision,
    // since stores share the revision counter.
    const bool same_store = built_ && store.instance() == store_instance_;
    if (same_store && store.revision() == revision_) return;
    std::vector<MessageId> changed;
    // When changed_since gives false, the journal cannot list the changes since revision_, so the
    // list is rebuilt.
    if (!same_store || !store.changed_since(revision_, changed)) {
        rebuild(store);
        return;
    }
    revision_ = store.revision();
    // The pass number stamps expanded and dirty, so each reference is followed and each entry
    // re-keyed at most once per update.
    const std::uint64_t pass = ++updates_;

    // References whose index entry may differ now: the Message-IDs of the
    // records that left or joined. Every message whose chain looks one of
    // them up can have a new key; no other can.
    std::vector<Ref> queue;
    std::vector<Entry*> dirty;
    const auto seed = [&](Ref ref) {
        if (ref != kNoRef && refs_[ref].expanded != pass) {
            refs_[ref].expanded = pass;
            queue.push_back(ref);
        }
    };
    const auto mark = [&](Entry& e) {
        if (e.dirty == pass) return;
        e.dirty = pass;
        dirty.push_back(&e);
    };
    for (const MessageId& id : changed) {
        // entry_for gives none for a message removed or moved out of the folder, so removals and
        // moves out take the same path.
        const std::optional<Entry> fresh = entry_for(store, id);
        const auto old = entries_.find(id);
        if (old != entries_.end() && fresh && old->second.place == fresh->place && old->second.ref == fresh->ref &&
            old->second.parent == fresh->parent && old->second.subject == fresh->subject) {
            continue;  // a flag or label change: same place, same chain
        }
        if (old != entries_.end()) {
            // The old entry's references may lose their indexed holder, so messages chaining
            // through them are revisited.
            seed(old->second.ref);
            seed(old->second.subject);
            remove_entry(id);
        }
        if (fresh) {
            seed(fresh->ref);
            seed(fresh->subject);
            // A new or replaced entry is always keyed again itself.
            mark(add_entry(*fresh));
        }
    }
    // queue grows while it is read, a breadth-first pass. Example: after <b> changes, its child c
    // is marked, and if c is the indexed holder of <c>, the children of <c> are queued next.
    for (std::size_t next = 0; next < queue.size(); ++next) {
        for (Entry* child : refs_[queue[next]].children) {
            mark(*child);
            // Chains reach further through this child only when the index
            // holds it for its own Message-ID.
            if (child->ref != kNoRef && indexed(child->ref) == child) seed(child->ref);
            if (child->subject != kNoRef && indexed(child->subject) == child) seed(child->subject);
        }
    }
    // Dirty entries first leave their old conversations; each is then keyed again and attached,
    // possibly to the same conversation.
    for (Entry* e : dirty) {
        if (e->key != kNoRef) detach(*e);
    }
    for (Entry* e : dirty) attach(*e, key_of(*e));
    // Only conversations touched by detach or attach are unlisted and listed again.
    relist_touched();
}

}  // namespace mail::state
