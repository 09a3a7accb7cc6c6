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
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/mail_action.h"
#include "lib/base/result.h"
#include "runtime/actions/action_spec.h"
#include "runtime/search/catalog.h"
#include "state/store.h"

namespace mail::app {

inline constexpr std::string_view kSearchProviderName = "Mail";
inline constexpr std::size_t kSearchMaxLimit = 256;

std::vector<runtime::search::SearchResult> search_documents(const state::MessageStore& store);

class MailSearch {
public:
    MailSearch();

    // Brings the catalogue in step with the store; the text to show on the
    // status line when the replacement failed.
    std::optional<std::string> refresh(const state::MessageStore& store);
    // Replaces with a given document list (refresh uses this; tests use it to
    // see a failure).
    std::optional<std::string> replace(const std::vector<runtime::search::SearchResult>& documents,
                                       std::uint64_t revision);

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
    std::shared_ptr<runtime::search::SearchCatalog> catalog_;
    bool built_ = false;
    std::uint64_t built_revision_ = 0;
    std::size_t rebuilds_ = 0;
    std::optional<std::string> last_error_;
};

}  // namespace mail::app
