/*
 * Builds and queries the search index behind SearchCatalog. replace() checks the document list,
 * writes each document's normalized text into a fresh in-memory SQLite FTS5 table whose rowids
 * follow list order, keeps the documents without their text, and swaps the finished index in under
 * the exclusive lock. query_page() turns the query's terms into LIKE and instr conditions, reads
 * matching rowids in order under the shared lock and maps each back to its document. Paging state
 * travels in a text cursor "generation:offset:hash" that ties a page to one installed index
 * through generation_ and to one normalized query through an FNV-1a hash. lookup, stats and
 * cursor_is_current read the same index and generation under the shared lock.
 */
#include "runtime/search/catalog.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "lib/base/search_terms.h"

namespace runtime::search {

namespace {

// ASCII white space only, the six characters C's isspace gives in the default locale; no byte of a
// multibyte UTF-8 character is among them, so such characters stay inside words.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Skips each run of white space before cutting a word, so leading, trailing and repeated spaces
// give no empty words, and an empty or all-space text gives none.
std::vector<std::string> words_of(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_space(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !is_space(text[j])) ++j;
        if (j > i) out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// 64-bit FNV-1a over the bytes; equal normalized queries give equal hashes, which is all a cursor
// check needs.
std::uint64_t fnv1a(std::string_view s) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Lowercase hexadecimal without leading zeros; 16 digits hold any 64-bit value, and the string is
// built from the written range, so no terminator is needed.
std::string hex(std::uint64_t v) {
    char buf[17];
    auto r = std::to_chars(buf, buf + sizeof buf, v, 16);
    return std::string(buf, r.ptr);
}

// Accepts only a non-empty text made wholly of digits of `base`; a sign, a trailing character or a
// value beyond 64 bits gives nothing.
std::optional<std::uint64_t> read_u64(std::string_view s, int base = 10) {
    std::uint64_t v = 0;
    if (s.empty()) return std::nullopt;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// What a page cursor carries: the generation of the index it was made on, how many matches earlier
// pages used, and the hash of the normalized query.
struct Cursor {
    std::uint64_t generation = 0;
    std::uint64_t offset = 0;
    std::uint64_t query_hash = 0;
};

std::string write_cursor(const Cursor& c) {
    return std::to_string(c.generation) + ":" + std::to_string(c.offset) + ":" + hex(c.query_hash);
}

// Splits at the first two colons; a missing part, or a third colon that lands in the hash part,
// makes the read fail.
std::optional<Cursor> read_cursor(std::string_view text) {
    const std::size_t a = text.find(':');
    if (a == std::string_view::npos) return std::nullopt;
    const std::size_t b = text.find(':', a + 1);
    if (b == std::string_view::npos) return std::nullopt;
    auto g = read_u64(text.substr(0, a));
    auto o = read_u64(text.substr(a + 1, b - a - 1));
    auto h = read_u64(text.substr(b + 1), 16);
    if (!g || !o || !h) return std::nullopt;
    return Cursor{*g, *o, *h};
}

// Owns one SQLite connection and closes it on destruction, so each early return in replace()
// releases the half-built index.
struct Db {
    sqlite3* db = nullptr;
    ~Db() {
        if (db) sqlite3_close(db);
    }
};

// The block around the insert statement in replace() finalizes it through this before COMMIT runs.
struct Stmt {
    sqlite3_stmt* s = nullptr;
    ~Stmt() {
        if (s) sqlite3_finalize(s);
    }
};

}  // namespace

// Joins the words with single blanks and keeps letter case: "  SPATIAL \n mix " becomes "SPATIAL
// mix".
std::string normalize_search_text(std::string_view text) {
    std::string out;
    for (const std::string& w : words_of(text)) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

// decode splits at the last "#", so an address may itself hold "#" and still read back, but a verb
// may not.
std::string ActionAddress::encode() const { return address + "#" + verb; }

std::optional<ActionAddress> ActionAddress::decode(std::string_view text) {
    const std::size_t hash = text.rfind('#');
    // Nothing for a text without "#", an empty address ("#" first) or an empty verb ("#" last).
    if (hash == std::string_view::npos || hash == 0 || hash + 1 == text.size()) return std::nullopt;
    return ActionAddress{std::string(text.substr(0, hash)), std::string(text.substr(hash + 1))};
}

// documents[i] is the document stored under rowid i + 1; by_address maps each address to that
// position.
struct SearchCatalog::Index {
    Db db;
    std::vector<SearchResult> documents;  // rowid - 1
    std::unordered_map<std::string, std::size_t> by_address;
};

SearchCatalog::SearchCatalog(std::string name) : name_(std::move(name)) {}
SearchCatalog::~SearchCatalog() = default;

// All checks run before any SQLite work, and index_ is touched only at the end, so each failure
// leaves the old content installed.
lib::Status SearchCatalog::replace(const std::vector<SearchResult>& documents) {
    // Views into the caller's list, valid only during this loop.
    std::unordered_set<std::string_view> seen;
    seen.reserve(documents.size());
    for (const SearchResult& d : documents) {
        // The round trip catches what decode would misread: verb "open#now" encodes as
        // "m:8#open#now", which reads back as address "m:8#open" and verb "now".
        const std::optional<ActionAddress> back = ActionAddress::decode(d.action_address().encode());
        if (!back || back->address != d.address || back->verb != d.verb) {
            return lib::err("the action address of \"" + d.address + "\" does not read back");
        }
        if (!seen.insert(d.address).second) return lib::err("two documents have the address \"" + d.address + "\"");
    }

    auto index = std::make_unique<Index>();
    auto fail = [&](std::string_view what) {
        std::string msg = std::string(what) + ": " + (index->db.db ? sqlite3_errmsg(index->db.db) : "no database");
        return lib::err(std::move(msg));
    };
    // Serialized mode, because several readers may step statements on this one connection at once
    // under the shared lock.
    if (sqlite3_open_v2(":memory:", &index->db.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK) {
        return fail("could not open the index");
    }
    // The trigram tokenizer lets LIKE '%word%' use the index; BEGIN puts every insert into one
    // transaction, ended by the COMMIT below.
    if (sqlite3_exec(index->db.db,
                     "CREATE VIRTUAL TABLE idx USING fts5(body, tokenize='trigram', detail=none);"
                     "BEGIN;",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("could not create the index");
    }
    {
        Stmt ins;
        if (sqlite3_prepare_v2(index->db.db, "INSERT INTO idx(rowid, body) VALUES(?, ?)", -1, &ins.s, nullptr) !=
            SQLITE_OK) {
            return fail("could not prepare the index");
        }
        // Rowids 1, 2, ... in list order, so ORDER BY rowid gives document-list order and rowid -
        // 1 indexes documents.
        std::int64_t rowid = 0;
        for (const SearchResult& d : documents) {
            const std::string body = normalize_search_text(d.text);
            sqlite3_bind_int64(ins.s, 1, ++rowid);
            // SQLITE_TRANSIENT makes SQLite copy the text, since body ends with this iteration.
            sqlite3_bind_text(ins.s, 2, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(ins.s) != SQLITE_DONE) return fail("could not index \"" + d.address + "\"");
            // Resetting lets the same statement run for the next document; the next bindings
            // overwrite these.
            sqlite3_reset(ins.s);
        }
    }
    if (sqlite3_exec(index->db.db, "COMMIT;", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail("could not finish the index");
    }
    // Copied only once the index is complete; the text is then dropped from the copies, so lookup
    // returns documents with empty text.
    index->documents = documents;
    index->by_address.reserve(index->documents.size());
    for (std::size_t i = 0; i < index->documents.size(); ++i) {
        index->documents[i].text.clear();  // the index holds the text
        // Addresses are unique here, checked above, so emplace never meets a duplicate.
        index->by_address.emplace(index->documents[i].address, i);
    }

    // Only the swap holds the exclusive lock; readers use the old index while the new one is
    // built, and the old Index is destroyed by this assignment while no reader can hold it.
    std::unique_lock guard(lock_);
    index_ = std::move(index);
    // A new generation makes every cursor of the previous index out of date.
    ++generation_;
    return lib::ok_status();
}

lib::Result<SearchPage> SearchCatalog::query_page(std::string_view query, const std::optional<std::string>& cursor,
                                                  std::size_t page_size, std::size_t limit) const {
    // Every term (a word or a quoted phrase, spaced as the index is) in the
    // document, in any order.
    std::vector<std::string> words = lib::search_terms(query);
    // Each term gets the spacing of the indexed text, so a quoted phrase typed with extra blanks
    // or line breaks still matches.
    for (std::string& w : words) w = normalize_search_text(w);
    SearchPage page;
    // An empty query, zero page size or zero limit gives an empty page without reading the cursor.
    if (words.empty() || page_size == 0 || limit == 0) return page;
    const std::string normal = normalize_search_text(query);
    // Hashes the whole normalized query, so queries differing only in spacing share cursors, while
    // case differences do not.
    const std::uint64_t qhash = fnv1a(normal);

    // Held until the statement finishes, so index_ cannot be swapped and destroyed mid-query.
    std::shared_lock guard(lock_);
    std::uint64_t offset = 0;
    if (cursor) {
        const std::optional<Cursor> c = read_cursor(*cursor);
        if (!c) return lib::err("the search cursor cannot be read");
        if (c->generation != generation_) return lib::err("the search cursor is out of date");
        if (c->query_hash != qhash) return lib::err("the search cursor belongs to another query");
        offset = c->offset;
    }
    if (!index_ || offset >= limit) return page;

    // Every word is a LIKE pattern, which the trigram index answers for
    // three characters or more. LIKE's own wildcards cannot be escaped
    // without losing the index, so a word holding "%" or "_" is looked up by
    // its plain fragments and then checked whole.
    std::vector<std::string> conditions;
    // values[k] binds to the k-th "?" of the conditions, so both vectors grow together.
    std::vector<std::string> values;
    for (const std::string& w : words) {
        if (w.find_first_of("%_") == std::string::npos) {
            conditions.push_back("body LIKE ?");
            values.push_back("%" + w + "%");
            continue;
        }
        // "50%" gives the fragment "50" as LIKE '%50%' plus the exact check; "%" alone has no
        // fragments and gets only the exact check.
        std::size_t i = 0;
        while (i < w.size()) {
            const std::size_t j = std::min(w.find_first_of("%_", i), w.size());
            if (j > i) {
                conditions.push_back("body LIKE ?");
                values.push_back("%" + w.substr(i, j - i) + "%");
            }
            i = j + 1;
        }
        // instr finds the word with "%" and "_" as plain characters; lower() on both sides gives
        // the same ASCII-only case-insensitivity as LIKE.
        conditions.push_back("instr(lower(body), lower(?)) > 0");
        values.push_back(w);
    }
    std::string sql = "SELECT rowid FROM idx WHERE ";
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i) sql += " AND ";
        sql += conditions[i];
    }
    // LIMIT and OFFSET are the last two parameters, bound after all the values.
    sql += " ORDER BY rowid LIMIT ? OFFSET ?";

    // The last page is cut at the limit: offset 14, page_size 7, limit 20 takes 6.
    const std::size_t take = std::min<std::uint64_t>(page_size, limit - offset);
    Stmt st;
    if (sqlite3_prepare_v2(index_->db.db, sql.c_str(), -1, &st.s, nullptr) != SQLITE_OK) {
        return lib::err(std::string("the search could not be prepared: ") + sqlite3_errmsg(index_->db.db));
    }
    int n = 0;
    for (const std::string& v : values) sqlite3_bind_text(st.s, ++n, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    // One row more than the page, only to learn whether another page exists.
    sqlite3_bind_int64(st.s, ++n, static_cast<sqlite3_int64>(take + 1));
    sqlite3_bind_int64(st.s, ++n, static_cast<sqlite3_int64>(offset));
    int rc = SQLITE_ROW;
    std::size_t rows = 0;
    while ((rc = sqlite3_step(st.s)) == SQLITE_ROW) {
        ++rows;
        if (rows > take) break;
        const auto rowid = static_cast<std::size_t>(sqlite3_column_int64(st.s, 0));
        // A rowid outside the document list is skipped rather than read.
        if (rowid >= 1 && rowid <= index_->documents.size()) page.results.push_back(index_->documents[rowid - 1]);
    }
    // Breaking at the extra row leaves rc at SQLITE_ROW, which is not an error.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return lib::err(std::string("the search failed: ") + sqlite3_errmsg(index_->db.db));
    }
    // 25 matches, page 7, limit 20: pages start at 0, 7 and 14, and the third takes 6, reaching
    // 20, so it gets no cursor. Exactly page_size matches bring no extra row and so no cursor to
    // an empty page.
    if (rows > take && offset + take < limit) {
        page.next_cursor = write_cursor(Cursor{generation_, offset + take, qhash});
    }
    return page;
}

std::optional<SearchResult> SearchCatalog::lookup(std::string_view address) const {
    std::shared_lock guard(lock_);
    if (!index_) return std::nullopt;
    // Builds a std::string because the map's key type is std::string.
    auto it = index_->by_address.find(std::string(address));
    if (it == index_->by_address.end()) return std::nullopt;
    return index_->documents[it->second];
}

CatalogStats SearchCatalog::stats() const {
    std::shared_lock guard(lock_);
    // Before the first successful replace, both numbers are 0.
    return CatalogStats{index_ ? index_->documents.size() : 0, generation_};
}

bool SearchCatalog::cursor_is_current(std::string_view cursor) const {
    // Parsed before locking; only the generation is compared, not the query hash, and generation 0
    // never counts as current.
    const std::optional<Cursor> c = read_cursor(cursor);
    std::shared_lock guard(lock_);
    return c && c->generation == generation_ && generation_ != 0;
}

}  // namespace runtime::search
