/*
 * Keeps message records in a hash map by id, beside a vector of ids in first-seen order that gives
 * all() and messages_in() a stable order. Every change calls touch() for a fresh value of the
 * process-wide counter. Changes to which records exist, their content or their folder also copy
 * that value into the structure and text revisions, and label changes copy it into the text
 * revision only, so readers can tell which derived views to rebuild.
 */
#include "state/store.h"

#include <algorithm>
#include <atomic>

namespace mail::state {

std::uint64_t next_revision() {
    static std::atomic<std::uint64_t> counter{1};
    // fetch_add hands each caller its own value, so no two changes anywhere share a revision.
    return counter.fetch_add(1, std::memory_order_relaxed);
}

bool MessageStore::upsert(MailMessage message) {
    const MessageId id = message.id;
    // try_emplace leaves message untouched when the id already exists, so the else branch can
    // still move it in.
    auto [it, inserted] = records_.try_emplace(id, std::move(message));
    if (inserted) {
        order_.push_back(id);
    } else {
        it->second = std::move(message);
    }
    touch();
    structure_revision_ = revision_;
    text_revision_ = revision_;
    return inserted;
}

bool MessageStore::remove(const MessageId& id) {
    if (records_.erase(id) == 0) return false;
    // The id was just erased from records_, so it is in order_ too; this scan is linear in the
    // store's size.
    order_.erase(std::find(order_.begin(), order_.end(), id));
    touch();
    structure_revision_ = revision_;
    text_revision_ = revision_;
    return true;
}

void MessageStore::clear() {
    // An empty store keeps its revision, so clearing an already cleared store is no change.
    if (order_.empty()) return;
    records_.clear();
    order_.clear();
    touch();
    structure_revision_ = revision_;
    text_revision_ = revision_;
}

const MailMessage* MessageStore::get(const MessageId& id) const {
    const auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second;
}

MailMessage* MessageStore::find(const MessageId& id) {
    const auto it = records_.find(id);
    return it == records_.end() ? nullptr : &it->second;
}

bool MessageStore::set_read(const MessageId& id, bool read) {
    MailMessage* m = find(id);
    if (m == nullptr || m->read == read) return false;
    m->read = read;
    touch();
    return true;
}

bool MessageStore::set_starred(const MessageId& id, bool starred) {
    MailMessage* m = find(id);
    if (m == nullptr || m->starred == starred) return false;
    m->starred = starred;
    touch();
    return true;
}

bool MessageStore::set_folder(const MessageId& id, FolderRole folder) {
    MailMessage* m = find(id);
    if (m == nullptr || m->folder == folder) return false;
    m->folder = folder;
    touch();
    structure_revision_ = revision_;
    text_revision_ = revision_;
    return true;
}

bool MessageStore::set_labels(const MessageId& id, std::vector<std::string> labels) {
    MailMessage* m = find(id);
    if (m == nullptr || m->labels == labels) return false;
    m->labels = std::move(labels);
    touch();
    text_revision_ = revision_;
    return true;
}

std::vector<const MailMessage*> MessageStore::messages_in(FolderRole folder) const {
    std::vector<const MailMessage*> list;
    for (const MessageId& id : order_) {
        const MailMessage& m = records_.at(id);
        if (m.folder == folder) list.push_back(&m);
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const MailMessage* a, const MailMessage* b) { return a->date > b->date; });
    return list;
}

std::vector<const MailMessage*> MessageStore::all() const {
    std::vector<const MailMessage*> list;
    list.reserve(order_.size());
    for (const MessageId& id : order_) list.push_back(&records_.at(id));
    return list;
}

}  // namespace mail::state
