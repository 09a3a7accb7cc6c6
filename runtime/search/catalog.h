// SearchCatalog: a named full-text index of documents for the system-wide
// search, on SQLite FTS5 with the trigram tokenizer (every three consecutive
// characters are indexed; matching ignores the letter case of ASCII
// letters).
//
// The content is replaced whole: replace() builds a new index from a
// document list off to the side and installs it under the write lock, so a
// failed replacement leaves the old content searchable and readers never see
// half an index. Queries read under the shared lock and may run on any
// thread while the owner replaces.
//
// A query is split at white space; every word must occur in a document's
// searchable text as a substring (words of three characters or more are
// found through the trigram index, shorter ones by reading every document).
// Results come in document-list order. Pages continue with an opaque cursor that belongs to one installed
// index: after a replacement it is no longer current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace runtime::search {

// Collapses runs of white space to one blank and trims the ends.
std::string normalize_search_text(std::string_view text);

// Where a result leads: the resource address and the verb to run on it,
// written "address#verb". Reading gives nothing for a text without "#" or
// with an empty side.
struct ActionAddress {
    std::string address;
    std::string verb;
    std::string encode() const;
    static std::optional<ActionAddress> decode(std::string_view text);
};

struct SearchResult {
    std::string address;
    std::string verb;
    std::string section;
    std::string title;
    std::string subtitle;
    std::string icon;
    std::string text;  // searchable text

    ActionAddress action_address() const { return ActionAddress{address, verb}; }
    bool operator==(const SearchResult&) const = default;
};

struct SearchPage {
    std::vector<SearchResult> results;
    std::optional<std::string> next_cursor;
};

struct CatalogStats {
    std::size_t documents = 0;
    // 0 before the first replacement, then one more per replacement.
    std::uint64_t generation = 0;
};

class SearchCatalog {
public:
    explicit SearchCatalog(std::string name);
    ~SearchCatalog();
    SearchCatalog(const SearchCatalog&) = delete;
    SearchCatalog& operator=(const SearchCatalog&) = delete;

    const std::string& name() const { return name_; }

    // Replaces the whole content. Fails (keeping the old content) for a
    // document whose action address does not read back as its address and
    // verb, for two documents with the same address, or when the index
    // cannot be built.
    lib::Status replace(const std::vector<SearchResult>& documents);

    // One page of the documents holding every term of `query` (words and
    // quoted phrases, lib/base/search_terms.h), continuing at `cursor` when given. At
    // most `page_size` results, and no result past the first `limit` of the
    // whole query. A cursor of another index or another query is an error.
    lib::Result<SearchPage> query_page(std::string_view query, const std::optional<std::string>& cursor,
                                       std::size_t page_size, std::size_t limit) const;

    // The installed document with that address (its searchable text left
    // out), for showing a result again by its address.
    std::optional<SearchResult> lookup(std::string_view address) const;

    CatalogStats stats() const;
    // Whether the cursor belongs to the index installed now.
    bool cursor_is_current(std::string_view cursor) const;

private:
    struct Index;
    std::string name_;
    mutable std::shared_mutex lock_;
    std::unique_ptr<Index> index_;
    std::uint64_t generation_ = 0;
};

}  // namespace runtime::search
