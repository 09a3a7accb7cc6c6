#include "app/search_catalogue.h"

#include "actions/addresses.h"
#include "state/text_rules.h"

namespace mail::app {

using runtime::search::SearchResult;
using state::FolderRole;

namespace {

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
    return "folder";
}

constexpr std::string_view kMessageIcon = "mail-unread";

}  // namespace

std::vector<SearchResult> search_documents(const state::MessageStore& store) {
    std::vector<SearchResult> docs;
    docs.reserve(7 + store.size());
    for (FolderRole role : kFolderOrder) {
        const std::string name(state::folder_role_display_name(role));
        docs.push_back(SearchResult{actions::folder_address(state::folder_role_key(role)), "open", "Mail folders", name,
                                    "Mail folder", std::string(folder_icon(role)), name});
    }
    for (const state::MessageId& id : store.ids()) {
        const state::MailMessage* m = store.get(id);
        if (m == nullptr || m->folder == FolderRole::Trash) continue;
        std::string title = state::trim_white_space(m->subject);
        if (title.empty()) title = std::string(state::kNoSubject);
        std::string subtitle = m->from.name.empty() ? m->from.address : m->from.name;
        std::string labels;
        for (const std::string& l : m->labels) {
            if (!labels.empty()) labels += ' ';
            labels += l;
        }
        std::string text = m->subject + "\n" + subtitle + "\n" + m->from.address + "\n" + m->body + "\n" + labels;
        docs.push_back(SearchResult{actions::message_address(id.text()), "open", "Mail", std::move(title),
                                    std::move(subtitle), std::string(kMessageIcon), std::move(text)});
    }
    return docs;
}

MailSearch::MailSearch() : catalog_(std::make_shared<runtime::search::SearchCatalog>(std::string(kSearchProviderName))) {}

std::optional<std::string> MailSearch::refresh(const state::MessageStore& store) {
    if (built_ && built_revision_ == store.revision() && !last_error_) return std::nullopt;
    if (built_ && built_revision_ > store.revision()) return std::nullopt;
    return replace(search_documents(store), store.revision());
}

std::optional<std::string> MailSearch::replace(const std::vector<SearchResult>& documents, std::uint64_t revision) {
    ++rebuilds_;
    lib::Status st = catalog_->replace(documents);
    if (!st) {
        last_error_ = "Mail search could not replace its catalogue: " + st.error();
        return last_error_;
    }
    built_ = true;
    built_revision_ = revision;
    last_error_.reset();
    return std::nullopt;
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
    if (!page) return {};
    return std::move(page->results);
}

lib::Result<runtime::search::SearchPage> MailSearch::query_page(std::string_view query,
                                                                const std::optional<std::string>& cursor,
                                                                std::size_t page_size, std::size_t limit) const {
    const std::string q = state::trim_white_space(query);
    if (q.empty()) return runtime::search::SearchPage{};
    return catalog_->query_page(q, cursor, std::min(page_size, kSearchMaxLimit), std::min(limit, kSearchMaxLimit));
}

std::optional<actions::MailOperation> MailSearch::open_result(std::string_view verb, std::string_view address,
                                                              const state::MessageStore& store) {
    if (verb != "open") return std::nullopt;
    const std::optional<actions::ResourceAddress> parsed = actions::parse_address(address);
    if (!parsed) return std::nullopt;
    if (const auto* m = std::get_if<actions::MessageAddress>(&*parsed)) {
        const std::optional<state::MessageId> id = state::MessageId::parse(m->message_id);
        if (!id || !store.contains(*id)) return std::nullopt;
        return actions::MailOperation{actions::RevealMessage{id->text()}};
    }
    if (const auto* f = std::get_if<actions::FolderAddress>(&*parsed)) {
        if (!state::parse_folder_role_key(f->key)) return std::nullopt;
        return actions::MailOperation{actions::RevealFolder{f->key}};
    }
    return std::nullopt;
}

}  // namespace mail::app
