/*
 * Builds search documents for the role folders and the messages, and keeps a search catalogue in
 * step with a message store. It does this either on the calling thread through refresh() and
 * replace(), or on a worker thread through schedule(). schedule() turns store changes into Jobs
 * queued on the shared Worker under its mutex. work() drains them, patches the worker's own
 * document map with apply(), rebuilds the catalogue and posts an Outcome. collect() brings
 * outcomes back to the window thread, where record() updates the built and error state that
 * schedule() and refresh() consult.
 */
#include "app/search_catalogue.h"

#include <pthread.h>

#include <system_error>

#include "actions/addresses.h"
#include "state/text_rules.h"

namespace mail::app {

using runtime::search::SearchResult;
using state::FolderRole;

namespace {

// The order of the folder documents, which lead each list handed to the catalogue.
constexpr FolderRole kFolderOrder[] = {FolderRole::Inbox,   FolderRole::Starred, FolderRole::Sent, FolderRole::Drafts,
                                       FolderRole::Archive, FolderRole::Junk,    FolderRole::Trash};

std::string_view folder_icon(FolderRole role) {
    switch (role) {
        case FolderRole::Inbox: return "mail-inbox";
        case FolderRole::Starred: return "starred";
        case FolderRole::Sent: return "mail-send";
        case FolderRole::Drafts: return "document-edit";
        case FolderRole::Archive: return "folder";
        case FolderRole::Trash: return "user-trash";
        case FolderRole::Junk: return "mail-mark-junk";
    }
    // Reached only for a role value outside the listed enumerators.
    return "folder";
}

constexpr std::string_view kMessageIcon = "mail-unread";

}  // namespace

// The seven role folders' documents, in their order.
std::vector<SearchResult> folder_documents() {
    std::vector<SearchResult> docs;
    for (FolderRole role : kFolderOrder) {
        // The display name serves both as the title and as the searchable text.
        const std::string name(state::folder_role_display_name(role));
        docs.push_back(SearchResult{actions::folder_address(state::folder_role_key(role)), "open", "Mail folders", name,
                                    "Mail folder", std::string(folder_icon(role)), name});
    }
    return docs;
}

// Folder documents first, then message documents in store.ids() order. Ids whose message get()
// cannot find are skipped, and Trash messages drop out through message_document().
std::vector<SearchResult> search_documents(const state::MessageStore& store) {
    std::vector<SearchResult> docs = folder_documents();
    // Reserves for every message being kept, so messages in Trash make this an over-estimate.
    docs.reserve(docs.size() + store.size());
    for (const state::MessageId& id : store.ids()) {
        const state::MailMessage* m = store.get(id);
        if (m == nullptr) continue;
        if (std::optional<SearchResult> d = message_document(*m)) docs.push_back(std::move(*d));
    }
    return docs;
}

std::optional<SearchResult> message_document(const state::MailMessage& m) {
    if (m.folder == FolderRole::Trash) return std::nullopt;
    // Only the title is trimmed; the searchable text below keeps the raw subject, so a subject of
    // three spaces gets the kNoSubject title but a text that starts with those spaces.
    std::string title = state::trim_white_space(m.subject);
    if (title.empty()) title = std::string(state::kNoSubject);
    // The sender's name when there is one, otherwise the sender's address.
    std::string subtitle = m.from.name.empty() ? m.from.address : m.from.name;
    std::string labels;
    for (const std::string& l : m.labels) {
        if (!labels.empty()) labels += ' ';
        labels += l;
    }
    // Five lines: subject, subtitle, address, body and labels joined by single spaces, e.g. labels
    // {"work","later"} become "work later".
    std::string text = m.subject + "\n" + subtitle + "\n" + m.from.address + "\n" + m.body + "\n" + labels;
    return SearchResult{actions::message_address(m.id.text()), "open", "Mail", std::move(title), std::move(subtitle),
                        std::string(kMessageIcon), std::move(text)};
}

MailSearch::MailSearch() : catalog_(std::make_shared<runtime::search::SearchCatalog>(std::string(kSearchProviderName))) {}

// Clearing waiting drops jobs not yet started. A rebuild already running is not cut short, because
// work() checks stopping only when it waits again, so join() waits for that rebuild to finish.
MailSearch::~MailSearch() {
    if (!worker_) return;
    {
        std::lock_guard guard(worker_->mutex);
        worker_->stopping = true;
        worker_->waiting.clear();
    }
    worker_->changed.notify_all();
    if (worker_->thread.joinable()) worker_->thread.join();
}

void MailSearch::work(Worker& w, runtime::search::SearchCatalog& catalog) {
    ::pthread_setname_np(::pthread_self(), "mail-search-cat");  // at most 15 characters
    std::unique_lock guard(w.mutex);
    for (;;) {
        w.changed.wait(guard, [&] { return w.stopping || !w.waiting.empty(); });
        if (w.stopping) return;
        // Takes every queued job at once, so changes handed over during one rebuild are applied
        // together before the next.
        std::vector<Worker::Job> jobs = std::move(w.waiting);
        // A moved-from vector is left in an unspecified state; clearing it makes it empty for the
        // next schedule().
        w.waiting.clear();
        // Set before unlocking so rebuilding() and wait_idle() still see work even though waiting
        // is now empty.
        w.running = true;
        guard.unlock();

        // Runs without the lock: documents and places are touched only by this thread.
        for (Worker::Job& job : jobs) apply(w, job);
        std::vector<SearchResult> documents = folder_documents();
        documents.reserve(documents.size() + w.documents.size());
        // The std::map is keyed by first-seen place, so message documents follow the store's
        // first-seen order.
        for (const auto& [place, d] : w.documents) documents.push_back(d);
        const lib::Status st = catalog.replace(documents);
        // Frees the copy before taking the lock again.
        documents = {};
        // The wait predicate guarantees jobs is not empty; the last job's revisions stand for all
        // of them because the changes were applied in order.
        Outcome outcome{jobs.back().revision, jobs.back().text_revision, std::nullopt};
        if (!st) outcome.error = "Mail search could not replace its catalogue: " + st.error();

        guard.lock();
        w.finished.push_back(std::move(outcome));
        // Copied under the lock, because schedule() may replace done at the same time.
        const runtime::ui::Waker done = w.done;
        guard.unlock();
        done.wake();  // outside the lock: the window may be collecting
        guard.lock();
        w.running = false;  // only now, so that wait_idle() returns after the wake
        // Wakes wait_idle(), which waits for running to be false and waiting to be empty.
        w.changed.notify_all();
    }
}

// A whole job first empties both maps. Each change removes the id's old document from its old
// place and, if it carries a document, inserts it at its place. A change without a document only
// removes, which covers messages that are gone or in Trash. For example, a message moved out of
// Trash comes back at its first-seen place.
void MailSearch::apply(Worker& w, Worker::Job& job) {
    if (job.whole) {
        w.documents.clear();
        w.places.clear();
    }
    for (Worker::Change& c : job.changes) {
        if (auto at = w.places.find(c.id); at != w.places.end()) {
            w.documents.erase(at->second);
            w.places.erase(at);
        }
        if (!c.document) continue;
        w.places.emplace(c.id, c.place);
        w.documents.insert_or_assign(c.place, std::move(*c.document));
    }
}

void MailSearch::schedule(const state::MessageStore& store, runtime::ui::Waker done) {
    const std::uint64_t revision = store.revision();
    // This revision, or a newer one, has already been handed over.
    if (scheduled_revision_ && *scheduled_revision_ >= revision) return;
    // This revision, or a newer one, is installed without a remembered error.
    if (built_ && built_revision_ >= revision && !last_error_) return;
    const std::uint64_t text_revision = store.text_revision();
    // Only flags changed. Example: built at revision 5 with text revision 3, then a star is
    // toggled, giving revision 6 with text revision 3; built_revision_ becomes 6 and no rebuild is
    // started.
    if (scheduled_revision_ && scheduled_text_revision_ == text_revision) {
        // The same documents as the list last handed over.
        scheduled_revision_ = revision;
        if (built_ && !last_error_ && built_text_revision_ == text_revision) built_revision_ = revision;
        return;
    }
    // Only what changed since the last list handed over, when the store can
    // say so and the worker holds that list.
    std::vector<state::MessageId> changed;
    // A partial list needs a worker that holds the previous list, a previous hand-over, no
    // remembered error, and a store journal that reaches back to the last scheduled revision.
    // Otherwise the whole list is sent.
    const bool part = worker_ && scheduled_revision_ && !last_error_ && store.changed_since(*scheduled_revision_, changed);
    Worker::Job job{!part, {}, revision, text_revision};
    // In a whole list only messages that have documents are added. A partial list also carries
    // document-less changes, so apply() removes the old document.
    auto add = [&](const state::MessageId& id) {
        Worker::Change c{id.text(), 0, std::nullopt};
        if (const state::MailMessage* m = store.get(id)) {
            // Place 0 when the store has no first-seen record for the id.
            c.place = store.first_seen(id).value_or(0);
            c.document = message_document(*m);
        }
        if (c.document || part) job.changes.push_back(std::move(c));
    };
    if (part) {
        for (const state::MessageId& id : changed) add(id);
    } else {
        for (const state::MessageId& id : store.ids()) add(id);
    }
    scheduled_revision_ = revision;
    scheduled_text_revision_ = text_revision;
    // The Worker is created on the first hand-over.
    if (!worker_) worker_ = std::make_unique<Worker>();
    {
        std::lock_guard guard(worker_->mutex);
        // The latest waker replaces any earlier one.
        worker_->done = std::move(done);
        if (job.whole) worker_->waiting.clear();  // what waits is replaced by the whole list
        worker_->waiting.push_back(std::move(job));
        // Started once, under the lock. If starting failed earlier, thread is still not joinable,
        // so a later call tries again.
        if (!worker_->thread.joinable()) {
            try {
                worker_->thread = std::thread(&MailSearch::work, std::ref(*worker_), std::ref(*catalog_));
            } catch (const std::system_error& e) {
                // No thread will run the job, so it is dropped, and a failed Outcome waits for
                // collect() to record the error.
                worker_->waiting.clear();
                worker_->finished.push_back(Outcome{revision, text_revision,
                                                    "Mail search could not start its worker: " + std::string(e.what())});
                return;
            }
        }
    }
    // Notifies after the lock is released, so the worker can take the mutex at once.
    worker_->changed.notify_all();
}

std::optional<std::string> MailSearch::record(const Outcome& outcome) {
    // Counts failed outcomes too.
    ++rebuilds_;
    // A failure leaves the built state, and the catalogue's old content, as they were.
    if (outcome.error) {
        last_error_ = outcome.error;
        return last_error_;
    }
    built_ = true;
    built_revision_ = outcome.revision;
    built_text_revision_ = outcome.text_revision;
    // Later revisions handed over with the same documents are installed too.
    if (outcome.text_revision && scheduled_revision_ && *outcome.text_revision == scheduled_text_revision_) {
        built_revision_ = std::max(built_revision_, *scheduled_revision_);
    }
    last_error_.reset();
    return std::nullopt;
}

// Swaps the outcomes out under the lock and records them outside it. Only the last outcome's
// result is returned, so a failure followed by a success returns nothing.
std::optional<std::string> MailSearch::collect() {
    if (!worker_) return std::nullopt;
    std::vector<Outcome> finished;
    {
        std::lock_guard guard(worker_->mutex);
        finished.swap(worker_->finished);
    }
    std::optional<std::string> failed;
    for (const Outcome& o : finished) failed = record(o);
    return failed;
}

void MailSearch::wait_idle() {
    if (!worker_) return;
    std::unique_lock guard(worker_->mutex);
    // running is cleared only after the wake, so when this returns the last waker has already been
    // woken.
    worker_->changed.wait(guard, [&] { return !worker_->running && worker_->waiting.empty(); });
}

bool MailSearch::rebuilding() const {
    if (!worker_) return false;
    std::lock_guard guard(worker_->mutex);
    return worker_->running || !worker_->waiting.empty();
}

std::optional<std::string> MailSearch::refresh(const state::MessageStore& store) {
    // Skips when the store's revision is installed without error. A remembered error forces a
    // retry at the same revision.
    if (built_ && built_revision_ == store.revision() && !last_error_) return std::nullopt;
    // The background path may have installed a newer revision than this store reports.
    if (built_ && built_revision_ > store.revision()) return std::nullopt;
    return replace(search_documents(store), store.revision());
}

std::optional<std::string> MailSearch::replace(const std::vector<SearchResult>& documents, std::uint64_t revision) {
    const lib::Status st = catalog_->replace(documents);
    // Text revision unknown, so record() does not extend built_revision_ to later scheduled
    // revisions.
    Outcome outcome{revision, std::nullopt, std::nullopt};
    if (!st) outcome.error = "Mail search could not replace its catalogue: " + st.error();
    return record(outcome);
}

std::optional<runtime::actions::Resource> MailSearch::status_resource() const {
    if (!last_error_) return std::nullopt;
    return runtime::actions::Resource(std::string(actions::kSearchStatusAddress), "mail.search_status",
                                      "Search index unavailable: " + *last_error_);
}

std::vector<SearchResult> MailSearch::search(std::string_view query, std::size_t limit) const {
    const std::string q = state::trim_white_space(query);
    if (limit == 0 || q.empty()) return {};
    lib::Result<runtime::search::SearchPage> page =
        catalog_->query_page(q, std::nullopt, kSearchMaxLimit, std::min(limit, kSearchMaxLimit));
    // A failed query reads as no results.
    if (!page) return {};
    return std::move(page->results);
}

lib::Result<runtime::search::SearchPage> MailSearch::query_page(std::string_view query,
                                                                const std::optional<std::string>& cursor,
                                                                std::size_t page_size, std::size_t limit) const {
    const std::string q = state::trim_white_space(query);
    // An empty query gets an empty page without reaching the catalogue.
    if (q.empty()) return runtime::search::SearchPage{};
    return catalog_->query_page(q, cursor, std::min(page_size, kSearchMaxLimit), std::min(limit, kSearchMaxLimit));
}

std::optional<actions::MailOperation> MailSearch::open_result(std::string_view verb, std::string_view address,
                                                              const state::MessageStore& store) {
    if (verb != "open") return std::nullopt;
    const std::optional<actions::ResourceAddress> parsed = actions::parse_address(address);
    if (!parsed) return std::nullopt;
    // A message address counts only if its id parses and the store still contains it.
    if (const auto* m = std::get_if<actions::MessageAddress>(&*parsed)) {
        const std::optional<state::MessageId> id = state::MessageId::parse(m->message_id);
        if (!id || !store.contains(*id)) return std::nullopt;
        return actions::MailOperation{actions::RevealMessage{id->text()}};
    }
    if (const auto* f = std::get_if<actions::FolderAddress>(&*parsed)) {
        // The folder key must parse as a role key, and it is passed on unchanged.
        if (!state::parse_folder_role_key(f->key)) return std::nullopt;
        return actions::MailOperation{actions::RevealFolder{f->key}};
    }
    return std::nullopt;
}

}  // namespace mail::app
