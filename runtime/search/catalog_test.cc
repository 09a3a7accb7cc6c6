/*
 * Tests SearchCatalog through its public calls: matching of words, quoted phrases, short words and
 * LIKE wildcards in document-list order; paging with cursors up to a limit; rejecting cursors of
 * another query, of a newer index or that cannot be read; rejected replacements that keep the old
 * content; and queries on a second thread while replace() runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "runtime/search/catalog.h"

namespace runtime::search {
namespace {

// Every test document has verb "open", so its action address reads back unless a test changes the
// address or verb.
SearchResult doc(std::string address, std::string title, std::string text) {
    return SearchResult{std::move(address), "open", "Mail", title, "sub", "icon", std::move(text)};
}

std::vector<std::string> addresses(const SearchPage& page) {
    std::vector<std::string> out;
    for (const SearchResult& r : page.results) out.push_back(r.address);
    return out;
}

// m:1 and m:2 hold "spatial" in different letter case, m:3 holds "%" and "_", and m:4 holds
// non-ASCII letters.
std::vector<SearchResult> sample() {
    return {
        doc("f:inbox", "Inbox", "Inbox"),
        doc("m:1", "Spatial audio", "Spatial audio\nAda\nada@example.com\nThe new SPATIAL mix\nwork"),
        doc("m:2", "Lunch", "Lunch\nBo\nbo@example.com\nNoodles at noon, then spatial planning\n"),
        doc("m:3", "Re: 50% off", "Re: 50% off\nShop\nshop@example.com\nsale_ends soon\n"),
        doc("m:4", "Café", "Café\nCé\nce@example.com\nun café crème\n"),
    };
}

TEST(SearchCatalog, MatchesEveryWordInDocumentOrder) {
    SearchCatalog cat("Mail");
    ASSERT_TRUE(cat.replace(sample()));
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    // "in" matches "Inbox" in f:inbox and "planning" in m:2; "_e" matches only "sale_ends" in m:3
    // because "_" is taken literally.
    const std::vector<Case> cases = {
        {"spatial", {"m:1", "m:2"}},
        {"  SPATIAL  ", {"m:1", "m:2"}},
        {"spatial mix", {"m:1"}},
        {"spatial noon", {"m:2"}},
        {"spatial nothing", {}},
        {"noon spatial", {"m:2"}},  // every word, in any order
        {"\"spatial planning\"", {"m:2"}},
        {"\"planning spatial\"", {}},  // a quoted phrase only as written
        {"in", {"f:inbox", "m:2"}},  // short words match as substrings
        {"50%", {"m:3"}},            // LIKE wildcards are literal
        {"50", {"m:3"}},
        {"_e", {"m:3"}},
        {"crème", {"m:4"}},
        {"\"quoted", {}},  // FTS syntax characters are literal
        {"", {}},
        {" \t\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        lib::Result<SearchPage> page = cat.query_page(c.query, std::nullopt, 10, 10);
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(addresses(*page), c.expected);
        // An empty result must also end paging.
        if (c.expected.empty()) EXPECT_FALSE(page->next_cursor);
    }
}

TEST(SearchCatalog, PagesContinueWithCursorsUpToTheLimit) {
    SearchCatalog cat("Mail");
    std::vector<SearchResult> docs;
    // 25 identical matches, so only document order decides the pages.
    for (int i = 0; i < 25; ++i) docs.push_back(doc("m:" + std::to_string(i), "t", "common word"));
    ASSERT_TRUE(cat.replace(docs));

    std::vector<std::string> seen;
    std::optional<std::string> cursor;
    int pages = 0;
    // Capped at 10 pages so a cursor that never runs out cannot hang the test.
    do {
        lib::Result<SearchPage> page = cat.query_page("common", cursor, 7, 20);
        ASSERT_TRUE(page) << page.error();
        for (auto& a : addresses(*page)) seen.push_back(a);
        cursor = page->next_cursor;
        if (cursor) EXPECT_TRUE(cat.cursor_is_current(*cursor));
        ++pages;
    } while (cursor && pages < 10);
    EXPECT_EQ(pages, 3);  // 7 + 7 + 6, stopped by the limit of 20
    ASSERT_EQ(seen.size(), 20u);
    EXPECT_EQ(seen.front(), "m:0");
    EXPECT_EQ(seen.back(), "m:19");

    // Exactly a page's worth: no cursor to an empty page.
    lib::Result<SearchPage> exact = cat.query_page("common", std::nullopt, 25, 100);
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->results.size(), 25u);
    EXPECT_FALSE(exact->next_cursor);
}

TEST(SearchCatalog, CursorsBelongToOneIndexAndOneQuery) {
    SearchCatalog cat("Mail");
    ASSERT_TRUE(cat.replace(sample()));
    // Page size 1 over the two matches m:1 and m:2 returns m:1 and a cursor at offset 1.
    lib::Result<SearchPage> first = cat.query_page("spatial", std::nullopt, 1, 10);
    ASSERT_TRUE(first && first->next_cursor);
    const std::string cursor = *first->next_cursor;
    // Same generation but another query's hash; "garbage" has no colons and cannot be read.
    EXPECT_FALSE(cat.query_page("lunch", cursor, 1, 10));
    EXPECT_FALSE(cat.query_page("spatial", std::string("garbage"), 1, 10));
    ASSERT_TRUE(cat.lookup("m:2"));
    EXPECT_EQ(cat.lookup("m:2")->title, "Lunch");
    EXPECT_FALSE(cat.lookup("m:99"));
    // The cursor still works after the failed uses and lookups above, giving the second match.
    lib::Result<SearchPage> second = cat.query_page("spatial", cursor, 1, 10);
    ASSERT_TRUE(second);
    EXPECT_EQ(addresses(*second), std::vector<std::string>{"m:2"});

    // Installing the same documents again still raises the generation to 2, so the generation-1
    // cursor is stale.
    ASSERT_TRUE(cat.replace(sample()));
    EXPECT_FALSE(cat.cursor_is_current(cursor));
    lib::Result<SearchPage> stale = cat.query_page("spatial", cursor, 1, 10);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "the search cursor is out of date");
}

TEST(SearchCatalog, RejectedReplacementKeepsTheOldContent) {
    SearchCatalog cat("Mail");
    EXPECT_EQ(cat.stats().generation, 0u);
    // Before any replace, a query succeeds with no results.
    EXPECT_TRUE(cat.query_page("spatial", std::nullopt, 5, 5)->results.empty());
    ASSERT_TRUE(cat.replace(sample()));
    struct Case {
        const char* name;
        std::vector<SearchResult> docs;
        std::string error_part;
    };
    std::vector<Case> cases;
    // "open#now" reads back as address "m:8#open" and verb "now"; an empty address encodes with
    // "#" first, an empty verb with "#" last.
    cases.push_back({"same address twice", {doc("m:1", "a", "x"), doc("m:1", "b", "y")}, "two documents"});
    SearchResult odd_verb = doc("m:8", "a", "x");
    odd_verb.verb = "open#now";
    cases.push_back({"verb with the separator", {odd_verb}, "does not read back"});
    cases.push_back({"empty address", {doc("", "a", "x")}, "does not read back"});
    SearchResult no_verb = doc("m:9", "a", "x");
    no_verb.verb.clear();
    cases.push_back({"empty verb", {no_verb}, "does not read back"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lib::Status st = cat.replace(c.docs);
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().find(c.error_part), std::string::npos) << st.error();
        // After each rejection the first content is still installed: 5 documents, generation 1,
        // two spatial matches.
        EXPECT_EQ(cat.stats().documents, 5u);
        EXPECT_EQ(cat.stats().generation, 1u);
        EXPECT_EQ(cat.query_page("spatial", std::nullopt, 5, 5)->results.size(), 2u);
    }
}

TEST(SearchCatalog, ReadersRunWhileTheOwnerReplaces) {
    SearchCatalog cat("Mail");
    ASSERT_TRUE(cat.replace(sample()));
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread reader([&] {
        while (!stop) {
            lib::Result<SearchPage> p = cat.query_page("spatial", std::nullopt, 10, 10);
            // Odd rounds drop m:2, leaving one spatial match, and even rounds keep two, so any
            // other count or an error means a reader saw a partial index.
            if (!p || (p->results.size() != 2 && p->results.size() != 1)) ++bad;
        }
    });
    for (int i = 0; i < 50; ++i) {
        std::vector<SearchResult> docs = sample();
        if (i % 2) docs.erase(docs.begin() + 2);  // one match fewer
        ASSERT_TRUE(cat.replace(docs));
    }
    stop = true;
    reader.join();
    EXPECT_EQ(bad, 0);
    // One replace before the thread started plus 50 in the loop.
    EXPECT_EQ(cat.stats().generation, 51u);
}

}  // namespace
}  // namespace runtime::search
