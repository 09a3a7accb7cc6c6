/*
 * Holds the mail window's state and turns user operations into changes on the message store plus
 * three outgoing queues: MailActions for the local document, EngineIntents for the server engine,
 * and UiIntents for the window. Each mutator changes the store first, then appends its action and
 * intent, then marks the state touched. The visible list is cached by folder, query text and the
 * store's structure revision. It comes either from a per-folder ConversationList or from a scan of
 * recent messages. Selection, bulk selection, the undo offer and the purge overlay are kept
 * alongside and rechecked against the store as it changes.
 */
#include "state/mail_state.h"

#include <algorithm>

#include "lib/base/ascii.h"
#include "lib/base/search_terms.h"
#include "state/text_rules.h"

namespace mail::state {

namespace {

std::vector<std::string> id_texts(const std::vector<MessageId>& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    for (const MessageId& id : ids) out.push_back(id.text());
    return out;
}

}  // namespace

std::string count_messages(std::size_t n) {
    // Only exactly one takes the singular: "1 message", but "0 messages" and "3 messages".
    return std::to_string(n) + (n == 1 ? " message" : " messages");
}

MailState MailState::with_accounts(std::vector<AccountEntry> accounts, std::size_t active,
                                   std::int64_t now_minute) {
    MailState s;
    s.accounts = std::move(accounts);
    // An out-of-range index, or any index when there are no accounts, becomes 0.
    s.active = s.accounts.empty() || active >= s.accounts.size() ? 0 : active;
    s.now_minute = now_minute;
    return s;
}

const AccountEntry* MailState::active_account() const {
    if (accounts.empty()) return nullptr;
    // Rechecking the bound makes a stale `active` fall back to the first account instead of
    // reading past the vector.
    return &accounts[active < accounts.size() ? active : 0];
}

std::size_t MailState::unread_count(FolderRole role) const { return store.unread_in(role); }

std::size_t MailState::folder_count(FolderRole role) const { return store.count_in(role); }

std::size_t MailState::unread_count(const FolderRef& f) const { return store.unread_in(f); }

std::size_t MailState::folder_count(const FolderRef& f) const { return store.count_in(f); }

const std::vector<ServerFolder>& MailState::active_server_folders() const {
    // A static empty vector lets this return a reference even when there is no account or no
    // listing for it.
    static const std::vector<ServerFolder> none;
    const AccountEntry* a = active_account();
    if (a == nullptr) return none;
    const auto it = server_folders.find(a->config.email);
    return it == server_folders.end() ? none : it->second;
}

std::string MailState::shown_folder_name() const {
    if (mailbox.empty()) return std::string(folder_role_display_name(folder));
    for (const ServerFolder& f : active_server_folders())
        if (f.name == mailbox) return shown_folder().display_name(f.delimiter);
    return mailbox;
}

const std::vector<ListItem>& MailState::visible_list() const {
    ListCache& c = list_cache_;
    // The list depends on which records exist, their content and their
    // folders, never on flags or labels: it follows the structure revision.
    const FolderRef shown = shown_folder();
    // A cache hit needs the same structure revision, folder and raw query text. A change only in
    // spacing still rebuilds, and yields the same list.
    if (c.valid && c.revision == store.structure_revision() && c.folder == shown && c.query == search_query) {
        return *c.shown;
    }
    c.valid = true;
    c.revision = store.structure_revision();
    c.folder = shown;
    c.query = search_query;
    std::vector<ListItem>& out = c.items;
    out.clear();
    // Starts at the cache's own vector for the search path. The browse path repoints it to a
    // conversation list's items, so the returned reference lives as long as that list.
    c.shown = &out;
    const std::string query = trim_white_space(search_query);
    if (query.empty()) {
        auto it = std::find_if(conversation_lists_.begin(), conversation_lists_.end(),
                               [&](const ConversationList& l) { return l.folder() == shown; });
        if (it == conversation_lists_.end()) {
            // Each folder gets one ConversationList, made on first use and then kept. update
            // brings it in step with the store before its items are read.
            conversation_lists_.emplace_back(shown);
            it = conversation_lists_.end() - 1;
        }
        it->update(store);
        c.shown = &it->items();
        return *c.shown;
    }

    // Every term in some field, in any order.
    std::vector<std::string> terms = lib::search_terms(query);
    for (std::string& t : terms) t = lib::ascii_lower(t);
    std::vector<const MailMessage*> matches;
    const std::vector<MessageId>& ids = store.ids();
    std::size_t examined = 0;
    // Walks store.ids() from the back. Stops after kSearchScanLimit examined messages or
    // kSearchResultLimit matches, whichever comes first. Missing and trashed messages do not count
    // as examined.
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
        if (examined >= kSearchScanLimit || matches.size() >= kSearchResultLimit) break;
        const MailMessage* m = store.get(*it);
        if (m == nullptr || m->folder == FolderRole::Trash) continue;
        ++examined;
        const std::string subject = lib::ascii_lower(m->subject), address = lib::ascii_lower(m->from.address),
                          name = lib::ascii_lower(m->from.name), body = lib::ascii_lower(m->body);
        // Each lower-cased term must occur in the subject, sender address, sender name or body,
        // and terms may fall in different fields. For "ann budget", a message from Ann with
        // "budget" in its body matches. An empty term list matches nothing.
        const bool all = !terms.empty() && std::all_of(terms.begin(), terms.end(), [&](const std::string& t) {
            return subject.find(t) != std::string::npos || address.find(t) != std::string::npos ||
                   name.find(t) != std::string::npos || body.find(t) != std::string::npos;
        });
        if (all) matches.push_back(m);
    }
    // Ties on date keep their scan order, so later ids stay first.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const MailMessage* a, const MailMessage* b) { return a->date > b->date; });
    out.reserve(matches.size());
    for (const MailMessage* m : matches) out.push_back({m->id, 1});
    return out;
}

const MailMessage* MailState::shown_message() const {
    // In bulk mode the reading pane shows nothing, even when a message is selected.
    if (bulk_mode || !selected) return nullptr;
    return store.get(*selected);
}

bool MailState::is_bulk_selected(const MessageId& id) const {
    return std::find(bulk.begin(), bulk.end(), id) != bulk.end();
}

bool MailState::take_changed() { return std::exchange(changed, false); }

void MailState::show_folder(FolderRole role) { show_folder(FolderRef::of(role)); }

void MailState::show_folder(const FolderRef& shown) {
    folder = shown.role;
    mailbox = shown.mailbox;
    // Leaving a folder clears the search, the selection and any preview, then asks the engine to
    // fetch the new folder.
    search_query.clear();
    selected.reset();
    previewing.reset();
    queue_intent(EngineIntent::Kind::Fetch, nullptr, shown);
    touch();
}

void MailState::refresh_folder() {
    queue_intent(EngineIntent::Kind::Fetch, nullptr, shown_folder());
    touch();
}

void MailState::set_search_query(std::string query) {
    if (query == search_query) return;
    // Only a change in the trimmed text starts a search. Typing a trailing space updates the field
    // without a new request.
    const bool same_search = trim_white_space(query) == trim_white_space(search_query);
    search_query = std::move(query);
    if (!same_search) queue_search(false);
    touch();
}

void MailState::search_on_server() { queue_search(true); }

void MailState::queue_search(bool on_server) {
    std::string query = trim_white_space(search_query);
    if (query.empty()) return;
    // The kept mail's index finds runs of three characters or more; shorter
    // queries are answered from the loaded messages alone.
    std::size_t chars = 0;
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). For example, "über" is 5
    // bytes but 4 characters.
    for (unsigned char c : query)
        if ((c & 0xC0) != 0x80) ++chars;
    // A server search is queued whatever the length. A kept-mail search needs kKeptSearchMinimum
    // characters.
    if (!on_server && chars < kKeptSearchMinimum) return;
    const std::size_t before = intents_.size();
    queue_intent(EngineIntent::Kind::Search, nullptr, shown_folder());
    // queue_intent adds nothing without an active account that has an email. Comparing sizes makes
    // sure the query is set only on an intent this call added.
    if (intents_.size() == before) return;
    intents_.back().query = std::move(query);
    intents_.back().on_server = on_server;
}

void MailState::select_first_visible() {
    const std::vector<ListItem>& list = visible_list();
    if (list.empty()) selected.reset();
    else selected = list.front().id;
    touch();
}

void MailState::open_message(const MessageId& id) {
    if (!store.contains(id)) return;
    selected = id;
    previewing.reset();
    touch();
    opened_unread.clear();
    // The unread ids are collected first, and only then marked read. This way set_read, which
    // changes the store, never runs while the conversation's pointers are being walked.
    for (const MailMessage* m : conversation_of(id)) {
        if (!m->read) opened_unread.push_back(m->id);
    }
    for (const MessageId& other : opened_unread) set_read(other, true);
}

std::vector<const MailMessage*> MailState::conversation_of(const MessageId& id) const {
    std::vector<const MailMessage*> out;
    const MailMessage* m = store.get(id);
    if (m == nullptr) return out;
    // Uses the conversation list of the message's own place, made if needed, so a message opened
    // from a search is grouped by where it lives.
    auto it = std::find_if(conversation_lists_.begin(), conversation_lists_.end(),
                           [&](const ConversationList& l) { return l.folder() == m->place(); });
    if (it == conversation_lists_.end()) {
        conversation_lists_.emplace_back(m->place());
        it = conversation_lists_.end() - 1;
    }
    it->update(store);
    const std::vector<MessageId> members = it->members(id);
    // Members are read from the end, and missing ones are skipped. If none remain, the message
    // alone is returned.
    for (auto at = members.rbegin(); at != members.rend(); ++at) {
        if (const MailMessage* member = store.get(*at)) out.push_back(member);
    }
    if (out.empty()) out.push_back(m);
    return out;
}

void MailState::preview_message(const MessageId& id) {
    if (!store.contains(id)) return;
    selected = id;
    previewing = id;
    touch();
}

bool MailState::step_selection(int direction) {
    const std::vector<ListItem>& list = visible_list();
    if (list.empty()) return false;
    std::size_t next = 0;
    if (selected) {
        auto it = std::find_if(list.begin(), list.end(), [&](const ListItem& i) { return i.id == *selected; });
        if (it != list.end()) {
            const auto at = static_cast<std::size_t>(it - list.begin());
            // At either end the step does nothing and returns false. With no selection, or a
            // selection not in the list, row 0 is chosen.
            if (direction > 0) next = at + 1 < list.size() ? at + 1 : at;
            else next = at > 0 ? at - 1 : 0;
            if (next == at) return false;
        }
    }
    const MessageId id = list[next].id;
    selected = id;
    previewing.reset();
    touch();
    return true;
}

std::optional<std::size_t> MailState::list_position(const MessageId& id) const {
    const std::vector<ListItem>& list = visible_list();
    // During a search, the position is the row in the flat result list. Otherwise the folder's
    // ConversationList answers.
    if (!trim_white_space(search_query).empty()) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (list[i].id == id) return i;
        }
        return std::nullopt;
    }
    // visible_list brought the folder's conversations in step with the store.
    const FolderRef shown = shown_folder();
    for (const ConversationList& l : conversation_lists_) {
        if (l.folder() == shown) return l.position_of(id);
    }
    return std::nullopt;
}

void MailState::follow_selection() {
    const FolderRef folder = shown_folder();
    if (!selected) {
        selection_place_.reset();
        return;
    }
    // While the selection is in the list, its row is remembered together with the folder and query
    // it was seen under.
    if (std::optional<std::size_t> row = list_position(*selected)) {
        if (!selection_place_ || selection_place_->id != *selected || selection_place_->row != *row ||
            selection_place_->folder != folder || selection_place_->query != search_query) {
            selection_place_ = SelectionPlace{*selected, *row, folder, search_query};
        }
        return;
    }
    // The selection has left the list. If it was last seen under this folder and query, its old
    // row picks a neighbour below.
    const bool seen_here = selection_place_ && selection_place_->id == *selected &&
                           selection_place_->folder == folder && selection_place_->query == search_query;
    if (!seen_here) {
        // Shown from elsewhere (another program, a search since left): it
        // stays while it exists.
        if (!store.contains(*selected)) {
            selected.reset();
            previewing.reset();
            selection_place_.reset();
            touch();
        }
        return;
    }
    const std::size_t row = selection_place_->row;
    selection_place_.reset();
    const std::vector<ListItem>& list = visible_list();
    if (list.empty()) {
        selected.reset();
        previewing.reset();
        touch();
        return;
    }
    // Keeps the same row, clamped to the new end. Removing row 4 of 5 leaves 4 rows, so row 3 is
    // selected.
    const std::size_t at = std::min(row, list.size() - 1);
    const MessageId next = list[at].id;
    if (bulk_mode) {
        selected = next;
        previewing.reset();
        touch();
    } else {
        // Outside bulk mode the neighbour is opened, which also marks its conversation read.
        open_message(next);
    }
    selection_place_ = SelectionPlace{next, at, folder, search_query};
}

void MailState::offer_undo(std::vector<MailMessage> before, std::optional<MessageId> selected_before,
                           std::string text) {
    // With nothing changed there is no offer, and any earlier offer stays.
    if (before.empty()) return;
    UndoRecord record;
    // A new serial per offer lets end_undo_offer from an older toast leave a newer offer alone.
    record.serial = ++undo_serial_;
    record.text = std::move(text);
    record.before = std::move(before);
    record.selected = std::move(selected_before);
    undo = std::move(record);
    touch();
}

bool MailState::undo_last() {
    if (!undo) return false;
    const UndoRecord record = std::move(*undo);
    undo.reset();
    touch();
    bool any = false;
    for (const MailMessage& was : record.before) {
        const MailMessage* now = store.get(was.id);
        if (now == nullptr) continue;
        // Each field is restored only where it differs, through the normal mutators, so the undo
        // is itself recorded as actions and intents.
        if (now->place() != was.place()) any = move_to(was.id, was.place()) || any;
        // Read again because the store changed since `now` was taken.
        now = store.get(was.id);
        if (now->read != was.read) any = set_read(was.id, was.read) || any;
        if (now->starred != was.starred) any = set_starred(was.id, was.starred) || any;
    }
    // The earlier selection returns only if that message still exists.
    if (record.selected && store.contains(*record.selected)) {
        selected = record.selected;
        previewing.reset();
        selection_place_.reset();
    }
    return any;
}

void MailState::end_undo_offer(std::uint64_t serial) {
    if (!undo || undo->serial != serial) return;
    undo.reset();
    touch();
}

void MailState::set_status(std::string text, StatusTone tone) {
    status = std::move(text);
    status_tone = tone;
    touch();
}

bool MailState::set_read(const MessageId& id, bool read) {
    if (!store.set_read(id, read)) return false;
    actions_.push_back(SetRead{{id.text()}, read});
    queue_intent(EngineIntent::Kind::Flag, store.get(id), FolderRole::Inbox);
    touch();
    return true;
}

bool MailState::set_starred(const MessageId& id, bool starred) {
    if (!store.set_starred(id, starred)) return false;
    actions_.push_back(SetStarred{{id.text()}, starred});
    queue_intent(EngineIntent::Kind::Flag, store.get(id), FolderRole::Inbox);
    touch();
    return true;
}

bool MailState::move_to(const MessageId& id, FolderRole role) { return move_to(id, FolderRef::of(role)); }

bool MailState::move_to(const MessageId& id, const FolderRef& place) {
    const MailMessage* m = store.get(id);
    if (m == nullptr || m->place() == place) return false;
    // A copy taken before set_place lets the Move intent carry where the message was.
    const MailMessage before = *m;
    store.set_place(id, place);
    actions_.push_back(Move{{id.text()}, place.key()});
    queue_intent(EngineIntent::Kind::Move, &before, place);
    touch();
    return true;
}

bool MailState::add_label(const MessageId& id, std::string_view label) {
    const MailMessage* m = store.get(id);
    const std::string name = normalize_label(label);
    // Normalising before the duplicate check means two spellings that normalise alike are added
    // once. An empty normalised label is refused.
    if (m == nullptr || name.empty() || std::find(m->labels.begin(), m->labels.end(), name) != m->labels.end())
        return false;
    std::vector<std::string> labels = m->labels;
    labels.push_back(name);
    store.set_labels(id, std::move(labels));
    actions_.push_back(AddLabel{{id.text()}, name});
    touch();
    return true;
}

bool MailState::remove_label(const MessageId& id, std::string_view label) {
    const MailMessage* m = store.get(id);
    if (m == nullptr) return false;
    std::vector<std::string> labels = m->labels;
    // Removal matches the given text exactly, without normalising.
    const auto it = std::find(labels.begin(), labels.end(), label);
    if (it == labels.end()) return false;
    const std::string name = *it;
    labels.erase(it);
    store.set_labels(id, std::move(labels));
    actions_.push_back(RemoveLabel{{id.text()}, name});
    touch();
    return true;
}

bool MailState::purge(const MessageId& id) {
    const MailMessage* m = store.get(id);
    if (m == nullptr || m->folder != FolderRole::Trash) return false;
    // The copy outlives store.remove, so the intent still has the message.
    const MailMessage gone = *m;
    store.remove(id);
    actions_.push_back(Purge{{id.text()}});
    queue_intent(EngineIntent::Kind::Purge, &gone, FolderRole::Trash);
    touch();
    return true;
}

void MailState::set_bulk_mode(bool on) {
    if (bulk_mode == on) return;
    bulk_mode = on;
    // Turning bulk mode off drops the bulk selection; turning it on keeps it.
    if (!on) bulk.clear();
    touch();
}

void MailState::toggle_bulk(const MessageId& id) {
    auto it = std::find(bulk.begin(), bulk.end(), id);
    if (it != bulk.end()) bulk.erase(it);
    else bulk.push_back(id);
    bulk_mode = true;
    touch();
}

void MailState::select_all_visible() {
    bulk_mode = true;
    bulk.clear();
    const std::vector<ListItem> items = visible_list();
    for (const ListItem& item : items) bulk.push_back(item.id);
    touch();
}

bool MailState::selection_all_in_trash() const {
    if (bulk.empty()) return false;
    return std::all_of(bulk.begin(), bulk.end(), [&](const MessageId& id) {
        const MailMessage* m = store.get(id);
        return m != nullptr && m->folder == FolderRole::Trash;
    });
}

std::size_t MailState::apply_bulk(BulkActionKind kind) {
    std::size_t n = 0;
    switch (kind) {
        case BulkActionKind::Archive: {
            // Every selected message counts, as the action names the whole
            // selection; only those that exist and are elsewhere move.
            std::vector<MessageId> ids = bulk;
            std::vector<MailMessage> moved;
            for (const MessageId& id : ids) {
                const MailMessage* m = store.get(id);
                if (m == nullptr || m->folder == FolderRole::Archive) continue;
                moved.push_back(*m);
                store.set_folder(id, FolderRole::Archive);
                // The intent points into `moved`, but queue_intent copies the message, so later
                // growth of the vector does not matter.
                queue_intent(EngineIntent::Kind::Move, &moved.back(), FolderRole::Archive);
            }
            if (!ids.empty()) actions_.push_back(Move{id_texts(ids), "archive"});
            const std::size_t archived = moved.size();
            offer_undo(std::move(moved), selected, "Archived " + count_messages(archived));
            n = ids.size();
            bulk.clear();
            break;
        }
        case BulkActionKind::MoveToTrash: {
            std::vector<MessageId> moved;
            std::vector<MailMessage> before;
            for (const MessageId& id : bulk) {
                const MailMessage* m = store.get(id);
                if (m == nullptr || m->folder == FolderRole::Trash) continue;
                before.push_back(*m);
                store.set_folder(id, FolderRole::Trash);
                queue_intent(EngineIntent::Kind::Move, &before.back(), FolderRole::Trash);
                moved.push_back(id);
            }
            if (!moved.empty()) actions_.push_back(Move{id_texts(moved), "trash"});
            // Unlike Archive, the result and the action here cover only the messages actually
            // moved. An empty `before` makes no undo offer.
            offer_undo(std::move(before), selected, "Moved " + count_messages(moved.size()) + " to Trash");
            n = moved.size();
            bulk.clear();
            break;
        }
        case BulkActionKind::DeletePermanently: {
            // Passing this check also means every id exists, so the store.get below is never null.
            if (!selection_all_in_trash()) return 0;
            std::vector<MessageId> ids = bulk;
            for (const MessageId& id : ids) {
                const MailMessage gone = *store.get(id);
                store.remove(id);
                queue_intent(EngineIntent::Kind::Purge, &gone, FolderRole::Trash);
            }
            // Purged messages get no undo offer.
            actions_.push_back(Purge{id_texts(ids)});
            n = ids.size();
            bulk.clear();
            break;
        }
        case BulkActionKind::MarkRead:
        case BulkActionKind::MarkUnread: {
            const bool read = kind == BulkActionKind::MarkRead;
            for (const MessageId& id : bulk) {
                // Only changed messages get a Flag intent, but the action and the count cover the
                // whole selection, which stays selected.
                if (store.set_read(id, read)) queue_intent(EngineIntent::Kind::Flag, store.get(id), FolderRole::Inbox);
            }
            if (!bulk.empty()) actions_.push_back(SetRead{id_texts(bulk), read});
            n = bulk.size();
            break;
        }
    }
    touch();
    return n;
}

bool MailState::request_purge() {
    if (bulk.empty()) {
        set_status("Select messages before deleting them permanently", StatusTone::warning);
        return false;
    }
    if (!selection_all_in_trash()) {
        set_status("Permanent deletion requires an all-Trash selection", StatusTone::warning);
        return false;
    }
    overlay = Overlay{};
    overlay.kind = Overlay::Kind::PurgeConfirmation;
    // The count is taken at request time; confirm_purge checks the selection again.
    overlay.count = bulk.size();
    touch();
    return true;
}

std::size_t MailState::confirm_purge() {
    if (overlay.kind == Overlay::Kind::PurgeConfirmation) overlay = Overlay{};
    // If the selection changed so that any message is outside Trash, nothing is deleted and this
    // returns 0.
    const std::size_t n = apply_bulk(BulkActionKind::DeletePermanently);
    if (n > 0) {
        // Nothing deleted for good can be brought back: an earlier Undo
        // offer goes, and the toast tells of the deletion.
        undo.reset();
        set_status("Permanently deleted " + std::to_string(n) + (n == 1 ? " trashed message" : " trashed messages"),
                   StatusTone::success);
    } else {
        set_status("Nothing was deleted; the selected messages changed before confirmation", StatusTone::warning);
    }
    return n;
}

void MailState::cancel_purge() {
    if (overlay.kind != Overlay::Kind::PurgeConfirmation) return;
    overlay = Overlay{};
    touch();
}

std::vector<MailAction> MailState::take_actions() { return std::exchange(actions_, {}); }

std::vector<EngineIntent> MailState::take_intents() { return std::exchange(intents_, {}); }

void MailState::queue_ui(UiIntent intent) {
    ui_intents_.push_back(std::move(intent));
    touch();
}

std::vector<UiIntent> MailState::take_ui_intents() { return std::exchange(ui_intents_, {}); }

void MailState::queue_intent(EngineIntent::Kind kind, const MailMessage* message, FolderRole folder_role) {
    queue_intent(kind, message, FolderRef::of(folder_role));
}

void MailState::queue_intent(EngineIntent::Kind kind, const MailMessage* message, const FolderRef& place) {
    const AccountEntry* account = active_account();
    // With no active account, or one without an email, no intent is queued.
    if (account == nullptr || account->config.email.empty()) return;
    EngineIntent intent;
    intent.kind = kind;
    intent.config = account->config;
    // The message is copied, so callers may pass a pointer to a local copy.
    if (message != nullptr) intent.message = *message;
    intent.folder = place.role;
    intent.mailbox = place.mailbox;
    intents_.push_back(std::move(intent));
}

}  // namespace mail::state
