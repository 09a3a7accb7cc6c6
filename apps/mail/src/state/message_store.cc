/*
 * Holds the loaded messages by id and keeps per-role totals, unread counts, per-mailbox counts and
 * newest-first folder lists up to date as records change. Every edit follows the same order:
 * `leave` takes the record's old state out of the counts and lists, the fields change, `join` puts
 * the new state back, and `touch` takes a new global revision and journals the id.
 * `structure_revision_` moves only when list membership or order can change, and `text_revision_`
 * when shown text can. A role list is patched in place by binary search until more than 64 edits
 * pile up between reads. It is then dropped and rebuilt at the next `messages_in`. `changed_since`
 * answers from the journal unless it has been trimmed past the asked revision.
 */
#include "state/message_store.h"

#include <algorithm>
#include <atomic>
#include <unordered_set>

namespace mail::state {

namespace {

// More single-record edits than this between two reads of a folder list make
// it sort again at the read instead of moving its elements at every edit.
constexpr std::size_t kEditsBeforeSort = 64;

// Role values at or past kRoles have no list, and every caller checks the index against kRoles.
std::size_t role_index(FolderRole role) { return static_cast<std::size_t>(role); }

}  // namespace

// A message in a server mailbox is listed under no role except Starred. Starred lists every
// starred message, whatever its folder.
bool listed_in(const MailMessage& m, FolderRole folder) {
    return (m.folder == folder && m.mailbox.empty()) || (folder == FolderRole::Starred && m.starred);
}

// A mailbox folder matches by mailbox name alone, whatever the message's role.
bool listed_in(const MailMessage& m, const FolderRef& folder) {
    if (folder.is_mailbox()) return m.mailbox == folder.mailbox;
    return listed_in(m, folder.role);
}

// The counter is shared by every store in the process, so revisions keep increasing across stores.
// A relaxed fetch_add is enough, since only uniqueness and increase are used.
std::uint64_t next_revision() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

// Instance ids come from a counter of their own, separate from the revisions.
std::uint64_t MessageStore::Instance::fresh() {
    static std::atomic<std::uint64_t> counter{1};
    return counter.fetch_add(1, std::memory_order_relaxed);
}

// The copy keeps the source's instance id, revisions and journal. The folder lists hold pointers
// into the source's records, so they are not copied. Marking them stale makes the first read
// rebuild them from the copied records.
MessageStore::MessageStore(const MessageStore& other)
    : instance_(other.instance_),
      records_(other.records_),
      order_(other.order_),
      next_seq_(other.next_seq_),
      revision_(other.revision_),
      structure_revision_(other.structure_revision_),
      text_revision_(other.text_revision_),
      total_(other.total_),
      unread_(other.unread_),
      mailbox_counts_(other.mailbox_counts_),
      journal_(other.journal_),
      journal_floor_(other.journal_floor_) {
    for (FolderList& list : lists_) list.stale = true;
}

// Builds a full copy first and then moves it in, so the stale-list handling of the copy
// constructor applies here too.
MessageStore& MessageStore::operator=(const MessageStore& other) {
    if (this != &other) {
        MessageStore copy(other);
        *this = std::move(copy);
    }
    return *this;
}

namespace {

// Folder-list order: newest first, then first seen first.
template <class SlotPtr>
bool list_before(SlotPtr a, SlotPtr b) {
    // Ties on date fall back to first-seen order, so no two records compare equal. For example,
    // two records dated 200 with seq 3 and seq 5 list seq 3 first. This total order lets
    // `leave_list` find an exact slot.
    if (a->message.date != b->message.date) return a->message.date > b->message.date;
    return a->seq < b->seq;
}

}  // namespace

template <class Fn>
void MessageStore::for_each_list(const MailMessage& m, Fn&& fn) {
    // `fn` is called with one list index. Role lists are used only outside mailboxes. A starred
    // record whose role is Starred is passed once, not twice.
    const std::size_t r = role_index(m.folder);
    if (r < kRoles && m.mailbox.empty()) fn(r);
    if (m.starred && !(m.folder == FolderRole::Starred && m.mailbox.empty())) fn(role_index(FolderRole::Starred));
}

// The counters change even while the list is stale. The search uses the record's current date and
// seq, so `leave` must run before the date is changed, as `upsert` and `set_place` do.
void MessageStore::leave_list(const Slot& slot, std::size_t r) {
    --total_[r];
    if (!slot.message.read) --unread_[r];
    FolderList& list = lists_[r];
    if (list.stale) return;
    const auto it = std::lower_bound(list.slots.begin(), list.slots.end(), &slot,
                                     [](const Slot* a, const Slot* b) { return list_before(a, b); });
    if (it != list.slots.end() && *it == &slot) list.slots.erase(it);
    // More than kEditsBeforeSort edits since the last read drop the list and free its memory. The
    // next read rebuilds it with one sort.
    if (++list.edits > kEditsBeforeSort) {
        list.stale = true;
        list.slots.clear();
        list.slots.shrink_to_fit();
    }
}

void MessageStore::join_list(const Slot& slot, std::size_t r) {
    ++total_[r];
    if (!slot.message.read) ++unread_[r];
    FolderList& list = lists_[r];
    if (list.stale) return;
    // The limit is checked before inserting, so the edit that crosses it skips the insert and
    // leaves the whole list to be rebuilt.
    if (++list.edits > kEditsBeforeSort) {
        list.stale = true;
        list.slots.clear();
        list.slots.shrink_to_fit();
        return;
    }
    const auto it = std::upper_bound(list.slots.begin(), list.slots.end(), &slot,
                                     [](const Slot* a, const Slot* b) { return list_before(a, b); });
    list.slots.insert(it, &slot);
}

void MessageStore::leave(const Slot& slot) {
    for_each_list(slot.message, [&](std::size_t r) { leave_list(slot, r); });
    // Mailbox counts are pairs of total and unread. An entry is erased at zero, so `messages_in`
    // can skip scanning a mailbox that has no entry.
    if (slot.message.mailbox.empty()) return;
    auto it = mailbox_counts_.find(slot.message.mailbox);
    if (it == mailbox_counts_.end()) return;
    --it->second.first;
    if (!slot.message.read) --it->second.second;
    if (it->second.first == 0) mailbox_counts_.erase(it);
}

void MessageStore::join(const Slot& slot) {
    for_each_list(slot.message, [&](std::size_t r) { join_list(slot, r); });
    if (slot.message.mailbox.empty()) return;
    auto& counts = mailbox_counts_[slot.message.mailbox];
    ++counts.first;
    if (!slot.message.read) ++counts.second;
}

// Journal entries stay in increasing revision order. Past kJournalLimit, the older half is dropped
// and the floor becomes the last dropped revision. For example, with 11 entries, 5 are dropped and
// the floor becomes the 5th entry's revision.
void MessageStore::touch(const MessageId& id) {
    revision_ = next_revision();
    journal_.emplace_back(revision_, id);
    if (journal_.size() > kJournalLimit) {
        // Forget the older half at once, so that trimming stays rare.
        const std::size_t drop = journal_.size() / 2;
        journal_floor_ = journal_[drop - 1].first;
        journal_.erase(journal_.begin(), journal_.begin() + static_cast<std::ptrdiff_t>(drop));
    }
}

// A new id gets the next first-seen number and goes to the end of `order_`. An existing record
// first leaves with its old contents. The result is true only for an insert.
bool MessageStore::upsert(MailMessage message) {
    const MessageId id = message.id;
    auto [it, inserted] = records_.try_emplace(id);
    Slot& slot = it->second;
    if (inserted) {
        slot.seq = next_seq_++;
        order_.push_back(id);
    } else {
        leave(slot);
    }
    slot.message = std::move(message);
    join(slot);
    touch(id);
    structure_revision_ = revision_;
    text_revision_ = revision_;
    return inserted;
}

// Removing a record is linear in the number of records, because its id is searched for in
// `order_`.
bool MessageStore::remove(const MessageId& id) {
    const auto it = records_.find(id);
    if (it == records_.end()) return false;
    leave(it->second);
    records_.erase(it);
    order_.erase(std::find(order_.begin(), order_.end(), id));
    touch(id);
    structure_revision_ = revision_;
    text_revision_ = revision_;
    return true;
}

// Clearing an empty store bumps no revision, so readers see no change.
void MessageStore::clear() {
    if (order_.empty()) return;
    records_.clear();
    order_.clear();
    total_ = {};
    unread_ = {};
    mailbox_counts_.clear();
    for (FolderList& list : lists_) list = FolderList{};
    revision_ = next_revision();
    structure_revision_ = revision_;
    text_revision_ = revision_;
    // Which ids went is not listed: readers from before look at everything.
    journal_.clear();
    journal_floor_ = revision_;
}

// Answers false when `since` is older than the floor. Otherwise it lists each id changed after
// `since` once, in the order of its latest change. For example, entries (5,a), (6,b), (7,a) with
// since 5 give [b, a].
bool MessageStore::changed_since(std::uint64_t since, std::vector<MessageId>& out) const {
    out.clear();
    if (since < journal_floor_) return false;
    auto it = std::upper_bound(journal_.begin(), journal_.end(), since,
                               [](std::uint64_t r, const auto& entry) { return r < entry.first; });
    std::unordered_set<MessageId> seen;
    // Walked from the newest change back, so each id is listed once at its
    // latest change; reversed afterwards into revision order.
    for (auto back = journal_.end(); back != it;) {
        --back;
        if (seen.insert(back->second).second) out.push_back(back->second);
    }
    std::reverse(out.begin(), out.end());
    return true;
}

std::optional<std::uint64_t> MessageStore::first_seen(const MessageId& id) const {
    const auto it = records_.find(id);
    if (it == records_.end()) return std::nullopt;
    return it->second.seq;
}

const MailMessage* MessageStore::get(const MessageId& id) const {
    const auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second.message;
}

MessageStore::Slot* MessageStore::find(const MessageId& id) {
    const auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second;
}

// Setting the same read value answers false with no revision. Reading state changes neither
// membership nor order, so only the unread counters move, in every list the record is in and in
// its mailbox entry.
bool MessageStore::set_read(const MessageId& id, bool read) {
    Slot* s = find(id);
    if (s == nullptr || s->message.read == read) return false;
    for_each_list(s->message, [&](std::size_t r) {
        if (read) --unread_[r];
        else ++unread_[r];
    });
    if (!s->message.mailbox.empty()) {
        auto& counts = mailbox_counts_[s->message.mailbox];
        if (read) --counts.second;
        else ++counts.second;
    }
    s->message.read = read;
    touch(id);
    return true;
}

// A record whose role is Starred, outside any mailbox, stays in the Starred list whatever its
// star. Any other record must leave the list before the flag clears, or join it after the flag is
// set.
bool MessageStore::set_starred(const MessageId& id, bool starred) {
    Slot* s = find(id);
    if (s == nullptr || s->message.starred == starred) return false;
    // Outside the Starred role, the star decides whether the record is in
    // the Starred list.
    const bool moves = s->message.folder != FolderRole::Starred || !s->message.mailbox.empty();
    if (moves && !starred) leave_list(*s, role_index(FolderRole::Starred));
    s->message.starred = starred;
    if (moves && starred) join_list(*s, role_index(FolderRole::Starred));
    touch(id);
    // The structure revision moves only when Starred list membership changed.
    if (moves) structure_revision_ = revision_;
    return true;
}

bool MessageStore::set_folder(const MessageId& id, FolderRole folder) {
    return set_place(id, FolderRef::of(folder));
}

// Moving to the same place answers false. Otherwise both the role and the mailbox are replaced
// between `leave` and `join`.
bool MessageStore::set_place(const MessageId& id, const FolderRef& place) {
    Slot* s = find(id);
    if (s == nullptr || s->message.place() == place) return false;
    leave(*s);
    s->message.folder = place.role;
    s->message.mailbox = place.mailbox;
    join(*s);
    touch(id);
    structure_revision_ = revision_;
    text_revision_ = revision_;
    return true;
}

// Labels affect only the shown text, so only the text revision moves.
bool MessageStore::set_labels(const MessageId& id, std::vector<std::string> labels) {
    Slot* s = find(id);
    if (s == nullptr || s->message.labels == labels) return false;
    s->message.labels = std::move(labels);
    touch(id);
    text_revision_ = revision_;
    return true;
}

// A role without a list counts 0.
std::size_t MessageStore::count_in(FolderRole folder) const {
    const std::size_t r = role_index(folder);
    return r < kRoles ? total_[r] : 0;
}

std::size_t MessageStore::unread_in(FolderRole folder) const {
    const std::size_t r = role_index(folder);
    return r < kRoles ? unread_[r] : 0;
}

std::size_t MessageStore::count_in(const FolderRef& folder) const {
    if (!folder.is_mailbox()) return count_in(folder.role);
    const auto it = mailbox_counts_.find(folder.mailbox);
    return it == mailbox_counts_.end() ? 0 : it->second.first;
}

std::size_t MessageStore::unread_in(const FolderRef& folder) const {
    if (!folder.is_mailbox()) return unread_in(folder.role);
    const auto it = mailbox_counts_.find(folder.mailbox);
    return it == mailbox_counts_.end() ? 0 : it->second.second;
}

// Mailbox listings are not cached. Each call scans every record, unless the mailbox has no count
// entry, and sorts with the list order.
std::vector<const MailMessage*> MessageStore::messages_in(const FolderRef& folder) const {
    if (!folder.is_mailbox()) return messages_in(folder.role);
    std::vector<const Slot*> slots;
    if (mailbox_counts_.count(folder.mailbox) != 0) {
        for (const auto& [id, slot] : records_)
            if (slot.message.mailbox == folder.mailbox) slots.push_back(&slot);
    }
    std::sort(slots.begin(), slots.end(), [](const Slot* a, const Slot* b) { return list_before(a, b); });
    std::vector<const MailMessage*> out;
    out.reserve(slots.size());
    for (const Slot* slot : slots) out.push_back(&slot->message);
    return out;
}

// This is const but refills the lists, so `lists_` must be mutable. Only stale lists are refilled,
// from `order_`, which is first-seen order. A stable sort by date therefore gives the same order
// as `list_before`.
void MessageStore::rebuild_lists() const {
    bool any = false;
    for (const FolderList& list : lists_) any = any || list.stale;
    if (!any) return;
    for (FolderList& list : lists_) {
        if (list.stale) list.slots.clear();
    }
    for (const MessageId& id : order_) {
        const Slot& slot = records_.at(id);
        for_each_list(slot.message, [&](std::size_t r) {
            if (lists_[r].stale) lists_[r].slots.push_back(&slot);
        });
    }
    for (FolderList& list : lists_) {
        if (!list.stale) continue;
        // Already in first-seen order, so a stable sort by date suffices.
        std::stable_sort(list.slots.begin(), list.slots.end(),
                         [](const Slot* a, const Slot* b) { return a->message.date > b->message.date; });
        list.stale = false;
    }
}

// A role without a list gives an empty result. A read resets the edit count, so up to
// kEditsBeforeSort further edits are again patched in place.
std::vector<const MailMessage*> MessageStore::messages_in(FolderRole folder) const {
    std::vector<const MailMessage*> out;
    const std::size_t r = role_index(folder);
    if (r >= kRoles) return out;
    rebuild_lists();
    FolderList& list = lists_[r];
    list.edits = 0;
    out.reserve(list.slots.size());
    for (const Slot* slot : list.slots) out.push_back(&slot->message);
    return out;
}

// Returns every record in first-seen order, because `order_` only appends new ids.
std::vector<const MailMessage*> MessageStore::all() const {
    std::vector<const MailMessage*> list;
    list.reserve(order_.size());
    for (const MessageId& id : order_) list.push_back(&records_.at(id).message);
    return list;
}

}  // namespace mail::state
