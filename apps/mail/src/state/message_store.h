// The in-memory message store: records by id, ids in first-seen order, and a
// revision that changes with every change of the store.
//
// Besides the records the store keeps, always in step with them:
//   - per folder role and per server mailbox beyond the roles, the number
//     of records and of unread records;
//   - per folder role, the folder list (newest date first, equal dates in
//     first-seen order): the records in the role's folder, and for
//     Starred also every starred record of any folder (listed_in),
//     kept sorted as single records change and sorted
//     again at the next read after a large batch;
//   - a journal of the ids changed at each revision, so that a reader who
//     last looked at revision R can visit only what changed since
//     (changed_since); it remembers the last few thousand changes.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "state/mail.h"

namespace mail::state {

// Whether the record is listed in the folder: its own folder, and Starred for
// every starred record wherever it is.
bool listed_in(const MailMessage& m, FolderRole folder);
// The same for a server mailbox beyond the roles: the records it holds.
bool listed_in(const MailMessage& m, const FolderRef& folder);

// The next value of the one process-wide revision counter (starts at 1; each
// call returns a value larger than every earlier one, from any thread).
std::uint64_t next_revision();

class MessageStore {
public:
    MessageStore() = default;
    // A copy has the same records, order, revisions and journal; its folder
    // lists point at its own records.
    MessageStore(const MessageStore& other);
    MessageStore& operator=(const MessageStore& other);
    MessageStore(MessageStore&&) noexcept = default;
    MessageStore& operator=(MessageStore&&) noexcept = default;

    // Inserts a record, or replaces the record with the same id in place
    // (its first-seen position is kept). Always a change. Returns true when
    // the id was new.
    bool upsert(MailMessage message);
    // Removes a record; false when the id is unknown (no change then).
    bool remove(const MessageId& id);
    // Removes every record; a change when the store was not empty.
    void clear();

    const MailMessage* get(const MessageId& id) const;
    bool contains(const MessageId& id) const { return records_.count(id) != 0; }
    std::size_t size() const { return order_.size(); }
    bool empty() const { return order_.empty(); }
    // Every id in first-seen order.
    const std::vector<MessageId>& ids() const { return order_; }
    // The record's place in first-seen order as a number: larger for records
    // first seen later (a record removed and inserted again counts as new).
    // Absent for an unknown id.
    std::optional<std::uint64_t> first_seen(const MessageId& id) const;
    // A number naming this store's history, unique in the process: a new
    // or copied store gets its own, a moved store keeps it (what it moved
    // out of gets a new one). Revisions and the journal are only comparable
    // within one such history.
    std::uint64_t instance() const { return instance_.value; }
    // 0 for a store never changed; otherwise the counter value of its last change.
    std::uint64_t revision() const { return revision_; }
    // Like revision(), but only for changes of which records exist, their
    // content as a whole and their folder, and of a star outside the Starred
    // role (which changes the Starred list): other flag and label changes
    // leave it.
    // What depends only on the folder lists (the conversations) follows it.
    std::uint64_t structure_revision() const { return structure_revision_; }
    // Like revision(), but only for changes of anything besides the read
    // and starred flags: what is made of the records' text, labels and
    // folder (the search catalogue) follows it.
    std::uint64_t text_revision() const { return text_revision_; }

    // Fills `out` (cleared first) with every id inserted, replaced, removed
    // or changed after revision `since`, each once, in the order of their
    // latest change, and returns true. Returns false (out empty) when the
    // journal no longer reaches back to `since`: the caller must then look
    // at every record.
    bool changed_since(std::uint64_t since, std::vector<MessageId>& out) const;

    // Field changes: true (and a new revision) only when the id is known and
    // the value differs.
    bool set_read(const MessageId& id, bool read);
    bool set_starred(const MessageId& id, bool starred);
    // A role's folder: the record leaves any server mailbox.
    bool set_folder(const MessageId& id, FolderRole folder);
    bool set_place(const MessageId& id, const FolderRef& place);
    bool set_labels(const MessageId& id, std::vector<std::string> labels);

    // Records listed in `folder`, and those of them whose read flag is clear.
    std::size_t count_in(FolderRole folder) const;
    std::size_t unread_in(FolderRole folder) const;

    // The folder list: records listed in `folder`, newest date first, equal dates in
    // first-seen order. Pointers stay valid until the store next changes.
    std::vector<const MailMessage*> messages_in(FolderRole folder) const;
    // The same for any folder; a server mailbox's list is made at each call
    // (its counts are kept like the roles').
    std::size_t count_in(const FolderRef& folder) const;
    std::size_t unread_in(const FolderRef& folder) const;
    std::vector<const MailMessage*> messages_in(const FolderRef& folder) const;
    // Calls fn(record) for every record, in no particular order (cheaper
    // than all() where the order does not matter).
    template <class Fn>
    void for_each(Fn&& fn) const {
        for (const auto& [id, slot] : records_) fn(slot.message);
    }
    // Every record in first-seen order (same validity).
    std::vector<const MailMessage*> all() const;

private:
    struct Slot {
        MailMessage message;
        std::uint64_t seq = 0;  // first-seen position
    };
    // A folder list: slots sorted newest first, then by seq. While `stale`
    // the list is empty and is made again at the next read.
    struct FolderList {
        std::vector<const Slot*> slots;
        bool stale = false;
        std::size_t edits = 0;  // single-record edits since the last read
    };
    static constexpr std::size_t kRoles = 7;
    static constexpr std::size_t kJournalLimit = 8192;

    Slot* find(const MessageId& id);
    // A change of the record `id` (every change but clear names one).
    void touch(const MessageId& id);
    // Calls fn(list index) for each folder list the record is in.
    template <class Fn>
    static void for_each_list(const MailMessage& m, Fn&& fn);
    // Counts and folder list: the slot leaves / joins one list, or every
    // list it is in.
    void leave_list(const Slot& slot, std::size_t r);
    void join_list(const Slot& slot, std::size_t r);
    void leave(const Slot& slot);
    void join(const Slot& slot);
    void rebuild_lists() const;

    struct Instance {
        static std::uint64_t fresh();
        std::uint64_t value = fresh();
        Instance() = default;
        Instance(const Instance&) {}
        Instance(Instance&& o) noexcept : value(std::exchange(o.value, fresh())) {}
        Instance& operator=(const Instance&) {
            value = fresh();
            return *this;
        }
        Instance& operator=(Instance&& o) noexcept {
            value = std::exchange(o.value, fresh());
            return *this;
        }
    };

    Instance instance_;
    std::unordered_map<MessageId, Slot> records_;
    std::vector<MessageId> order_;
    std::uint64_t next_seq_ = 1;
    std::uint64_t revision_ = 0;
    std::uint64_t structure_revision_ = 0;
    std::uint64_t text_revision_ = 0;

    std::array<std::size_t, kRoles> total_{};
    std::array<std::size_t, kRoles> unread_{};
    mutable std::array<FolderList, kRoles> lists_{};
    // Per server mailbox beyond the roles: its records and unread records.
    std::map<std::string, std::pair<std::size_t, std::size_t>> mailbox_counts_;

    // (revision, id) in revision order; changes at or before journal_floor_
    // are no longer listed.
    std::vector<std::pair<std::uint64_t, MessageId>> journal_;
    std::uint64_t journal_floor_ = 0;
};

}  // namespace mail::state
