// The client's part of the system-wide search: which documents go into the
// "Mail" catalogue and how they read, keeping the catalogue in step with the
// message store, and turning a chosen result back into a mail operation.
//
// Documents, in order: the seven role folders (Inbox, Starred, Sent,
// Drafts, Archive, Junk, Trash), then one per message of the store in its id
// order, leaving out messages in Trash. The catalogue is replaced whole at
// most once per store revision; a failed replacement keeps the old content
// searchable, is remembered (and shown as the "mail.search-status"
// resource) and is retried at the next refresh.
//
// In the window the replacement runs on a worker thread
// ("mail-search-catalogue"): the first schedule() hands over the whole
// document list; later ones hand over only the documents of the messages the
// store changed since (or the whole list again when its journal no longer
// reaches back, or after a failure). The worker keeps the message documents
// in the store's first-seen order, applies what it is handed in order, builds
// the new index from the whole list and installs it, while queries keep
// answering from the installed one. At most one rebuild runs; changes handed
// over meanwhile are applied together before the next one. The
// waker given to schedule() is woken after every finished rebuild, and
// collect() then brings its outcome to the window thread. Store changes
// that leave the documents as they were (read and starred flags, see
// MessageStore::text_revision) hand nothing over. A failed background
// rebuild is retried when the documents next change. Dropping the
// MailSearch drops a waiting list and joins the worker (a rebuild already
// running is finished first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <mutex>
#include <condition_variable>
#include <thread>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action_json.h"
#include "lib/base/result.h"
#include "runtime/actions/action_spec.h"
#include "runtime/search/catalog.h"
#include "runtime/ui/core/app.h"
#include "state/message_store.h"

namespace mail::app {

inline constexpr std::string_view kSearchProviderName = "Mail";
inline constexpr std::size_t kSearchMaxLimit = 256;

std::vector<runtime::search::SearchResult> search_documents(const state::MessageStore& store);
// The seven role folders' documents, in their order.
std::vector<runtime::search::SearchResult> folder_documents();
// The document of one message; nothing for a message in Trash.
std::optional<runtime::search::SearchResult> message_document(const state::MailMessage& m);

class MailSearch {
public:
    MailSearch();
    ~MailSearch();
    MailSearch(const MailSearch&) = delete;
    MailSearch& operator=(const MailSearch&) = delete;

    // Brings the catalogue in step with the store; the text to show on the
    // status line when the replacement failed.
    std::optional<std::string> refresh(const state::MessageStore& store);
    // Replaces with a given document list (refresh uses this; tests use it to
    // see a failure).
    std::optional<std::string> replace(const std::vector<runtime::search::SearchResult>& documents,
                                       std::uint64_t revision);

    // On the window thread: hands the store's documents to the worker unless
    // that revision is already installed, waiting or being built; `done` is
    // woken when the rebuild has finished.
    void schedule(const state::MessageStore& store, runtime::ui::Waker done);
    // On the window thread: takes the outcomes of finished background
    // rebuilds; the status-line text when the latest of them failed.
    std::optional<std::string> collect();
    // Blocks until no background rebuild is waiting or running (tests and
    // benchmarks; collect() afterwards).
    void wait_idle();
    // Whether a background rebuild is waiting or running.
    bool rebuilding() const;

    bool built() const { return built_; }
    std::uint64_t built_revision() const { return built_revision_; }
    std::size_t rebuilds() const { return rebuilds_; }
    const std::optional<std::string>& last_error() const { return last_error_; }

    // While an error is remembered: "Search index unavailable: " + error.
    std::optional<runtime::actions::Resource> status_resource() const;

    // The provider.
    std::string_view name() const { return kSearchProviderName; }
    runtime::search::CatalogStats stats() const { return catalog_->stats(); }
    bool cursor_is_current(std::string_view cursor) const { return catalog_->cursor_is_current(cursor); }
    // The trimmed query, no cursor, page size 256, the limit capped at 256;
    // nothing for an empty query or a limit of 0.
    std::vector<runtime::search::SearchResult> search(std::string_view query, std::size_t limit = kSearchMaxLimit) const;
    lib::Result<runtime::search::SearchPage> query_page(std::string_view query, const std::optional<std::string>& cursor,
                                                        std::size_t page_size, std::size_t limit) const;
    // The operation a chosen result leads to: only the verb "open"; a
    // message still in the store is revealed, a role folder shown.
    static std::optional<actions::MailOperation> open_result(std::string_view verb, std::string_view address,
                                                             const state::MessageStore& store);

    const std::shared_ptr<runtime::search::SearchCatalog>& catalog() const { return catalog_; }

private:
    struct Outcome {
        std::uint64_t revision = 0;
        std::optional<std::uint64_t> text_revision;  // nothing: not known
        std::optional<std::string> error;
    };
    // Shared by the window thread and the worker, under `mutex`.
    struct Worker {
        std::mutex mutex;
        std::condition_variable changed;
        // One message's document at its first-seen place; no document: the
        // message is gone or in Trash.
        struct Change {
            std::string id;
            std::uint64_t place = 0;
            std::optional<runtime::search::SearchResult> document;
        };
        struct Job {
            bool whole = false;  // the changes are every message's document
            std::vector<Change> changes;
            std::uint64_t revision = 0;
            std::uint64_t text_revision = 0;
        };
        // In the order handed over; a whole list drops the jobs before it.
        std::vector<Job> waiting;
        bool running = false;
        bool stopping = false;
        std::vector<Outcome> finished;
        runtime::ui::Waker done;
        std::thread thread;
        // The worker thread's own: the message documents by first-seen place,
        // and each message id's place.
        std::map<std::uint64_t, runtime::search::SearchResult> documents;
        std::unordered_map<std::string, std::uint64_t> places;
    };
    static void apply(Worker& w, Worker::Job& job);
    static void work(Worker& w, runtime::search::SearchCatalog& catalog);
    std::optional<std::string> record(const Outcome& outcome);

    std::shared_ptr<runtime::search::SearchCatalog> catalog_;
    std::unique_ptr<Worker> worker_;
    // The revision last handed to the worker.
    std::optional<std::uint64_t> scheduled_revision_;
    std::uint64_t scheduled_text_revision_ = 0;
    // The text revision of the installed documents.
    std::optional<std::uint64_t> built_text_revision_;
    bool built_ = false;
    std::uint64_t built_revision_ = 0;
    std::size_t rebuilds_ = 0;
    std::optional<std::string> last_error_;
};

}  // namespace mail::app
