#include "doc/reflect.h"

#include <string>
#include <utility>

#include "state/text_rules.h"

namespace mail::doc {
namespace {

void keep_first_error(lib::Status& status, lib::Status next) {
    if (status.ok() && !next.ok()) status = std::move(next);
}

// Copies the document's decisions into the record; true when any changed.
// Whether the document's read, starred, folder and labels for the message
// differ from the record's (reads only, no copy of the record).
bool flags_differ(const Reader& d, const std::string& id, const state::MailMessage& message) {
    if (!has_flags(d, id)) return false;
    if (auto read = get_read(d, id); read && *read != message.read) return true;
    if (auto starred = get_starred(d, id); starred && *starred != message.starred) return true;
    if (auto place = get_place(d, id); place && *place != message.place()) return true;
    return get_labels(d, id) != message.labels;
}

bool apply_flags(const Reader& d, state::MailMessage& message) {
    const std::string id = message.id.text();
    if (!has_flags(d, id)) return false;
    bool changed = false;
    if (auto read = get_read(d, id); read && *read != message.read) {
        message.read = *read;
        changed = true;
    }
    if (auto starred = get_starred(d, id); starred && *starred != message.starred) {
        message.starred = *starred;
        changed = true;
    }
    if (auto place = get_place(d, id); place && *place != message.place()) {
        message.folder = place->role;
        message.mailbox = place->mailbox;
        changed = true;
    }
    if (auto labels = get_labels(d, id); labels != message.labels) {
        message.labels = std::move(labels);
        changed = true;
    }
    return changed;
}

}  // namespace

namespace {

// The server's value for one flag: taken unless an unsent decision differs
// from it; an equal one is confirmed. Nothing is written when nothing changes.
void take_server_flag(Tx& d, const std::string& id, ServerFlag flag, bool server) {
    const std::optional<bool> local = flag == ServerFlag::read ? get_read(d, id) : get_starred(d, id);
    if (is_unsent(d, id, flag)) {
        if (local == server) set_unsent(d, id, flag, false);
        if (local) return;
    }
    if (local == server) return;
    if (flag == ServerFlag::read) {
        set_read(d, id, server);
    } else {
        set_starred(d, id, server);
    }
}

}  // namespace

void upsert_fetched(Tx& d, const state::MailMessage& message) {
    const std::string id = message.id.text();
    // A purged message stays gone: nothing about it is recorded again.
    if (is_purged(d, id)) return;
    ensure_present(d, id);
    take_server_flag(d, id, ServerFlag::read, message.read);
    take_server_flag(d, id, ServerFlag::starred, message.starred);
    if (!get_place(d, id)) set_place(d, id, message.place());
}

void record_known(Tx& d, const state::MailMessage& message) {
    const std::string id = message.id.text();
    if (is_purged(d, id)) return;
    ensure_present(d, id);
    if (!get_read(d, id)) set_read(d, id, message.read);
    if (!get_starred(d, id)) set_starred(d, id, message.starred);
    if (!get_place(d, id)) set_place(d, id, message.place());
}

void flags_reached_server(Tx& d, const state::MailMessage& sent) {
    const std::string id = sent.id.text();
    if (is_unsent(d, id, ServerFlag::read) && get_read(d, id) == sent.read) set_unsent(d, id, ServerFlag::read, false);
    if (is_unsent(d, id, ServerFlag::starred) && get_starred(d, id) == sent.starred)
        set_unsent(d, id, ServerFlag::starred, false);
}

bool differs_from_unsent(const Reader& d, const state::MailMessage& from_server) {
    const std::string id = from_server.id.text();
    if (is_unsent(d, id, ServerFlag::read))
        if (auto read = get_read(d, id); read && *read != from_server.read) return true;
    if (is_unsent(d, id, ServerFlag::starred))
        if (auto starred = get_starred(d, id); starred && *starred != from_server.starred) return true;
    return false;
}

lib::Status upsert_fetched(Doc& d, const std::vector<state::MailMessage>& messages) {
    return d.change([&](Tx& tx) {
        for (const state::MailMessage& message : messages) upsert_fetched(tx, message);
    });
}

state::MailMessage draft_message(const state::DraftData& draft, const state::MessageId& id,
                                 const state::MailAddress& sender, std::int64_t minute) {
    state::MailMessage message;
    message.id = id;
    message.from = sender;
    message.to = state::parse_recipients(draft.to);
    message.cc = state::parse_recipients(draft.cc);
    message.subject =
        state::trim_white_space(draft.subject).empty() ? std::string(state::kNoSubject) : draft.subject;
    message.body = draft.body;
    message.html_body = draft.html_body;
    for (const state::DraftAttachment& entry : draft.attachments) {
        state::MessageAttachment attachment;
        attachment.filename = entry.filename;
        attachment.mime = entry.mime;
        attachment.content_id = entry.content_id;
        attachment.size = entry.size;
        attachment.downloaded = false;  // the content stays in the blob store
        message.attachments.push_back(std::move(attachment));
    }
    message.folder = state::FolderRole::Drafts;
    message.read = true;
    message.date = minute;
    return message;
}

lib::Status Reflector::reflect(Doc& d, state::MessageStore& store, const Context& context) {
    lib::Status status;

    if (!initialised_) {
        std::vector<state::MailMessage> loaded;
        for (const state::MailMessage* message : store.all()) loaded.push_back(*message);
        lib::Status seeded = d.change([&](Tx& tx) {
            for (const state::MailMessage& message : loaded) record_known(tx, message);
        });
        // Seeding is tried again on the next call when it could not be stored.
        if (seeded.ok()) initialised_ = true;
        keep_first_error(status, std::move(seeded));
    }

    // Neither the document nor the store changed since the last call left
    // them in step: the records already show what the document holds.
    const bool in_step = initialised_ && seen_ && seen_->mark == d.mark() && seen_->store_instance == store.instance() &&
                         seen_->store_revision == store.revision();
    if (!in_step) {
        if (std::optional<std::vector<state::MessageId>> changed = changed_records(d, store)) {
            for (const state::MessageId& id : *changed) reflect_record(d, store, id);
        } else {
            const std::vector<state::MessageId> ids = store.ids();
            for (const state::MessageId& id : ids) reflect_record(d, store, id);
        }
    }

    reflect_draft(d, store, context, status);
    if (initialised_) seen_ = Seen{d.mark(), store.instance(), store.revision()};
    return status;
}

std::optional<std::vector<state::MessageId>> Reflector::changed_records(const Doc& d,
                                                                         const state::MessageStore& store) const {
    if (!initialised_ || !seen_ || seen_->store_instance != store.instance()) return std::nullopt;
    std::vector<state::MessageId> ids;
    if (!store.changed_since(seen_->store_revision, ids)) return std::nullopt;
    const std::optional<std::vector<runtime::persist::Path>> touched = d.touched_since(seen_->mark);
    if (!touched) return std::nullopt;
    for (const runtime::persist::Path& place : *touched) {
        const std::vector<std::string>& keys = place.keys();
        if (keys.empty()) return std::nullopt;
        if (keys[0] != "messages" && keys[0] != "flags") continue;  // folders, the draft
        // A write of the whole "messages" or "flags" map can touch anyone.
        if (keys.size() < 2) return std::nullopt;
        // Records are looked up by their id text; a key that is no id text
        // names no record (parse accepts either letter case, and the visit
        // reads the document by the record's own text, as a full pass does).
        if (std::optional<state::MessageId> id = state::MessageId::parse(keys[1])) ids.push_back(*id);
    }
    return ids;
}

void Reflector::reflect_record(const Doc& d, state::MessageStore& store, const state::MessageId& id) {
    const state::MailMessage* current = store.get(id);
    if (current == nullptr) return;
    const std::string key = id.text();
    if (is_purged(d, key)) {
        store.remove(id);
        return;
    }
    if (!flags_differ(d, key, *current)) return;
    state::MailMessage updated = *current;
    apply_flags(d, updated);
    store.upsert(std::move(updated));
}

void Reflector::reflect_draft(Doc& d, state::MessageStore& store, const Context& context, lib::Status& status) {
    const state::DraftData draft = load_draft(d);
    if (draft.to.empty() && draft.subject.empty() && draft.body.empty()) {
        // The stored draft is gone (discarded): so is its message.
        if (draft_id_) store.remove(*draft_id_);
        draft_id_.reset();
        return;
    }

    const state::MessageId id = context.current_draft ? *context.current_draft
                                : draft_id_           ? *draft_id_
                                                      : state::MessageId::random();
    if (draft_id_ && *draft_id_ != id) store.remove(*draft_id_);
    draft_id_ = id;

    const std::string key = id.text();
    if (is_purged(d, key)) {
        store.remove(id);
        return;
    }

    state::MailMessage message = draft_message(draft, id, context.sender, context.now_minute);
    apply_flags(d, message);
    // The same draft rebuilt a minute later is not a change of the store.
    if (const state::MailMessage* existing = store.get(id)) {
        state::MailMessage same_minute = message;
        same_minute.date = existing->date;
        if (same_minute == *existing) message = std::move(same_minute);
    }
    if (const state::MailMessage* existing = store.get(id); existing == nullptr || !(*existing == message))
        store.upsert(std::move(message));

    keep_first_error(status, d.change([&](Tx& tx) { ensure_present(tx, key); }));
}

}  // namespace mail::doc
