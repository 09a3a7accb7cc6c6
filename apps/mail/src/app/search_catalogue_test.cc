/*
 * Tests the document lists, the direct refresh() and replace() path, query limits and paging, the
 * background path driven by schedule(), wait_idle() and collect(), and how chosen results map back
 * to operations. The background tests count worker wakes through CountingWake. They compare what
 * the worker installed with a fresh MailSearch refreshed from the same store.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "actions/addresses.h"
#include "app/search_catalogue.h"

namespace mail::app {
namespace {

using state::FolderRole;
using state::MailMessage;

// Every message gets the same sender with a name, so its subtitle is that name.
MailMessage msg(const std::string& mid, std::string subject, FolderRole folder, std::string body = "") {
    MailMessage m;
    m.id = state::MessageId::from_message_id(mid);
    m.subject = std::move(subject);
    m.folder = folder;
    m.body = std::move(body);
    m.from = {"Ada Lovelace", "ada@example.com"};
    return m;
}

std::vector<std::string> addresses(const std::vector<runtime::search::SearchResult>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r.address);
    return out;
}

// The address a message document is expected to have.
std::string maddr(const char* mid) { return actions::message_address(state::MessageId::from_message_id(mid).text()); }

// Seven folders plus a@x and b@x make nine; t@x matches "spatial" but sits in Trash and gets no
// document.
TEST(SearchDocuments, FoldersFirstThenMessagesOutsideTrash) {
    state::MessageStore store;
    store.upsert(msg("a@x", "Spatial audio", FolderRole::Inbox, "mix notes"));
    MailMessage blank = msg("b@x", "   ", FolderRole::Archive, "spatial body");
    blank.from = {"", "bo@example.com"};
    blank.labels = {"work", "later"};
    store.upsert(blank);
    store.upsert(msg("t@x", "Spatial trash", FolderRole::Trash));
    const auto docs = search_documents(store);
    ASSERT_EQ(docs.size(), 9u);
    const std::vector<std::string> folders = {"inbox", "starred", "sent", "drafts", "archive", "junk", "trash"};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(docs[i].address, "mail.folder:" + folders[i]);
        EXPECT_EQ(docs[i].section, "Mail folders");
        EXPECT_EQ(docs[i].subtitle, "Mail folder");
        EXPECT_EQ(docs[i].verb, "open");
    }
    // The Trash folder's own document is still listed.
    EXPECT_EQ(docs[6].title, "Trash");
    EXPECT_EQ(docs[7].address, maddr("a@x"));
    EXPECT_EQ(docs[7].title, "Spatial audio");
    EXPECT_EQ(docs[7].subtitle, "Ada Lovelace");
    EXPECT_EQ(docs[7].section, "Mail");
    // A subject of only spaces is trimmed to nothing and gets the placeholder title.
    EXPECT_EQ(docs[8].title, "(no subject)");
    EXPECT_EQ(docs[8].subtitle, "bo@example.com");
    // The raw subject, then the address twice (the subtitle falls back to it because the name is
    // empty), the body, and the labels joined by a space.
    EXPECT_EQ(docs[8].text, "   \nbo@example.com\nbo@example.com\nspatial body\nwork later");
}

TEST(MailSearch, FollowsTheStoreOncePerRevision) {
    state::MessageStore store;
    store.upsert(msg("a@x", "Spatial audio", FolderRole::Inbox));
    store.upsert(msg("b@x", "Spatial plans", FolderRole::Inbox));
    MailSearch search;
    EXPECT_FALSE(search.refresh(store));
    // The same revision again: no second replacement, so rebuilds stays at 1.
    EXPECT_FALSE(search.refresh(store));
    EXPECT_EQ(search.rebuilds(), 1u);
    EXPECT_EQ(addresses(search.search("spatial")), (std::vector<std::string>{maddr("a@x"), maddr("b@x")}));

    store.set_folder(state::MessageId::from_message_id("a@x"), FolderRole::Trash);
    EXPECT_EQ(search.search("spatial").size(), 2u);  // until the next refresh
    EXPECT_FALSE(search.refresh(store));
    EXPECT_EQ(addresses(search.search("spatial")), std::vector<std::string>{maddr("b@x")});
    // Only the Trash folder document matches, since a@x is now in Trash and left out.
    EXPECT_EQ(addresses(search.search("trash")), std::vector<std::string>{"mail.folder:trash"});
    EXPECT_EQ(search.rebuilds(), 2u);
}

TEST(MailSearch, QueriesLimitsAndPages) {
    state::MessageStore store;
    // 300 matching messages, more than the 256 cap.
    for (int i = 0; i < 300; ++i) store.upsert(msg("m" + std::to_string(i) + "@x", "Common " + std::to_string(i), FolderRole::Inbox));
    MailSearch search;
    ASSERT_FALSE(search.refresh(store));
    struct Case {
        const char* query;
        std::size_t limit;
        std::size_t expected;
    };
    const std::vector<Case> cases = {
        {"common", 256, 256}, {"common", 1000, 256}, {"common", 3, 3}, {"common", 0, 0}, {"   ", 256, 0}, {"", 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(search.search(c.query, c.limit).size(), c.expected);
    }
    lib::Result<runtime::search::SearchPage> page = search.query_page(" common ", std::nullopt, 1000, 1000);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->results.size(), 256u);
    EXPECT_FALSE(page->next_cursor);  // the limit is capped at 256 too
    // A page size of 100 under a limit of 256 leaves more results, so a cursor is returned. It is
    // current because nothing was replaced since.
    lib::Result<runtime::search::SearchPage> small = search.query_page("common", std::nullopt, 100, 1000);
    ASSERT_TRUE(small && small->next_cursor);
    EXPECT_TRUE(search.cursor_is_current(*small->next_cursor));
    lib::Result<runtime::search::SearchPage> blank = search.query_page("  ", std::nullopt, 10, 10);
    ASSERT_TRUE(blank);
    EXPECT_TRUE(blank->results.empty());
    EXPECT_FALSE(blank->next_cursor);
}

TEST(MailSearch, FailedReplacementIsRememberedAndRetried) {
    state::MessageStore store;
    store.upsert(msg("a@x", "Spatial audio", FolderRole::Inbox));
    MailSearch search;
    ASSERT_FALSE(search.refresh(store));
    auto docs = search_documents(store);
    docs.push_back(docs.back());  // the same address twice
    std::optional<std::string> failed = search.replace(docs, store.revision());
    ASSERT_TRUE(failed);
    // rfind at position 0 checks that the message starts with this prefix.
    EXPECT_EQ(failed->rfind("Mail search could not replace its catalogue: ", 0), 0u);
    ASSERT_TRUE(search.status_resource());
    EXPECT_EQ(search.status_resource()->title, "Search index unavailable: " + *failed);
    EXPECT_EQ(search.status_resource()->kind, "mail.search_status");
    EXPECT_EQ(search.search("spatial").size(), 1u);  // the old content stays
    // Same revision, but the error makes the next refresh try again.
    EXPECT_FALSE(search.refresh(store));
    // The successful retry clears the error, so no status resource remains.
    EXPECT_FALSE(search.status_resource());
}

// Atomic because the worker thread calls wake() while the test thread reads the count.
struct CountingWake : runtime::ui::Waker::Target {
    std::atomic<int> wakes{0};
    void wake() override { ++wakes; }
};

TEST(MailSearch, RebuildsOnTheWorkerAndCoalescesNewerRevisions) {
    state::MessageStore store;
    // 401 messages; a@x is the only one matching "spatial".
    for (int i = 0; i < 400; ++i) store.upsert(msg("m" + std::to_string(i) + "@x", "Common " + std::to_string(i), FolderRole::Inbox));
    store.upsert(msg("a@x", "Spatial audio", FolderRole::Inbox));
    auto target = std::make_shared<CountingWake>();
    MailSearch search;
    search.schedule(store, runtime::ui::Waker(target));
    search.schedule(store, runtime::ui::Waker(target));  // the same revision: nothing more
    search.wait_idle();
    EXPECT_FALSE(search.rebuilding());
    // One rebuild, one wake.
    EXPECT_EQ(target->wakes.load(), 1);
    EXPECT_FALSE(search.built());  // until collected on the window thread
    EXPECT_FALSE(search.collect());
    ASSERT_TRUE(search.built());
    EXPECT_EQ(search.built_revision(), store.revision());
    EXPECT_EQ(search.rebuilds(), 1u);
    EXPECT_EQ(addresses(search.search("spatial")), std::vector<std::string>{maddr("a@x")});

    // Flag changes leave the documents: nothing is handed over.
    store.set_starred(state::MessageId::from_message_id("a@x"), true);
    store.set_read(state::MessageId::from_message_id("m1@x"), true);
    search.schedule(store, runtime::ui::Waker(target));
    // Nothing was queued, so no rebuild is waiting or running right after the call.
    EXPECT_FALSE(search.rebuilding());
    EXPECT_EQ(search.built_revision(), store.revision());
    search.wait_idle();
    EXPECT_FALSE(search.collect());
    EXPECT_EQ(search.rebuilds(), 1u);
    EXPECT_EQ(target->wakes.load(), 1);

    // Three changes in quick succession: the last one is what gets installed,
    // with at most one rebuild per handed-over revision.
    search.schedule(store, runtime::ui::Waker(target));
    store.set_folder(state::MessageId::from_message_id("a@x"), FolderRole::Trash);
    search.schedule(store, runtime::ui::Waker(target));
    store.upsert(msg("b@x", "Spatial plans", FolderRole::Archive));
    search.schedule(store, runtime::ui::Waker(target));
    store.set_labels(state::MessageId::from_message_id("b@x"), {"orbital"});
    search.schedule(store, runtime::ui::Waker(target));
    store.set_starred(state::MessageId::from_message_id("b@x"), true);
    search.schedule(store, runtime::ui::Waker(target));
    search.wait_idle();
    EXPECT_FALSE(search.collect());
    EXPECT_EQ(search.built_revision(), store.revision());
    // Jobs that wait together are merged into one rebuild, so the exact count depends on timing;
    // only the range is checked.
    EXPECT_GE(search.rebuilds(), 2u);
    EXPECT_LE(search.rebuilds(), 4u);
    // Each finished rebuild wakes the target once.
    EXPECT_EQ(static_cast<std::size_t>(target->wakes.load()), search.rebuilds());
    EXPECT_EQ(addresses(search.search("spatial")), std::vector<std::string>{maddr("b@x")});
    EXPECT_EQ(addresses(search.search("orbital")), std::vector<std::string>{maddr("b@x")});
    // 400 messages match "common"; the default limit caps them at 256.
    EXPECT_EQ(search.search("common").size(), 256u);
}

// What the worker installs from the changes it is handed equals a whole
// rebuild from the store, after every kind of store change, also when several
// changes wait together.
TEST(MailSearch, HandedOverChangesInstallWhatAWholeRebuildWould) {
    state::MessageStore store;
    // Every seventh message (0, 7, 14, ...) starts in Trash, so it has no document at first.
    for (int i = 0; i < 60; ++i) {
        store.upsert(msg("m" + std::to_string(i) + "@x", "Common " + std::to_string(i),
                         i % 7 == 0 ? FolderRole::Trash : FolderRole::Inbox, "body " + std::to_string(i)));
    }
    auto id = [](int i) { return state::MessageId::from_message_id("m" + std::to_string(i) + "@x"); };
    auto target = std::make_shared<CountingWake>();
    MailSearch background;
    struct Case {
        const char* name;
        std::function<void()> change;
        bool wait = true;  // false: the next change is handed over before this one is built
    };
    // "out of Trash" uses m14, which starts in Trash. The two cases marked false let the next
    // change be handed over while the earlier job may still wait or run.
    const std::vector<Case> cases = {
        {"first list", [] {}},
        {"labels", [&] { store.set_labels(id(3), {"orbital", "plans"}); }},
        {"into Trash", [&] { store.set_folder(id(4), FolderRole::Trash); }},
        {"out of Trash, back at its place", [&] { store.set_folder(id(14), FolderRole::Archive); }},
        {"subject replaced", [&] { store.upsert(msg("m5@x", "Orbital review", FolderRole::Inbox, "new body")); }},
        {"removed", [&] { store.remove(id(6)); }},
        {"inserted", [&] { store.upsert(msg("new@x", "Orbital launch", FolderRole::Sent)); }},
        {"removed and inserted again", [&] {
             store.remove(id(8));
             store.upsert(msg("m8@x", "Common 8 again", FolderRole::Inbox));
         }, false},
        {"several waiting together", [&] { store.set_labels(id(9), {"orbital"}); }, false},
        {"and one more", [&] { store.set_folder(id(3), FolderRole::Trash); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        background.schedule(store, runtime::ui::Waker(target));
        // Unchecked cases go straight on to the next change, so several jobs can wait together.
        if (!c.wait) continue;
        background.wait_idle();
        ASSERT_FALSE(background.collect());
        ASSERT_EQ(background.built_revision(), store.revision());
        // A fresh reference built from the whole store on the calling thread.
        MailSearch whole;
        ASSERT_FALSE(whole.refresh(store));
        EXPECT_EQ(background.stats().documents, whole.stats().documents);
        for (const runtime::search::SearchResult& d : search_documents(store)) {
            // Each expected document must be found by address in the worker-built catalogue, with
            // the same title and subtitle.
            const std::optional<runtime::search::SearchResult> got = background.catalog()->lookup(d.address);
            ASSERT_TRUE(got.has_value()) << d.address;
            EXPECT_EQ(got->title, d.title);
            EXPECT_EQ(got->subtitle, d.subtitle);
        }
        // Queries touch labels, new subjects, bodies and re-inserted messages, and must return the
        // same addresses in the same order.
        for (const char* q : {"common", "orbital", "body", "plans", "again"}) {
            EXPECT_EQ(addresses(background.search(q)), addresses(whole.search(q))) << q;
        }
    }
}

TEST(MailSearch, DroppedWhileRebuilding) {
    state::MessageStore store;
    // 3000 messages with bodies, so the first rebuild runs long enough for the second job to wait
    // behind it.
    for (int i = 0; i < 3000; ++i) store.upsert(msg("m" + std::to_string(i) + "@x", "Common " + std::to_string(i), FolderRole::Inbox, "a body of some length"));
    auto target = std::make_shared<CountingWake>();
    {
        MailSearch search;
        search.schedule(store, runtime::ui::Waker(target));
        store.set_starred(state::MessageId::from_message_id("m1@x"), true);
        search.schedule(store, runtime::ui::Waker(target));  // waits behind the running one, then is dropped
    }
    // The worker is gone: no rebuild finishes after the drop.
    const int wakes = target->wakes.load();
    // At most one wake per job that could finish before the join.
    EXPECT_LE(wakes, 2);
    // Gives a worker that outlived the drop time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(target->wakes.load(), wakes);
}

TEST(MailSearch, OpeningAResult) {
    state::MessageStore store;
    store.upsert(msg("a@x", "Spatial audio", FolderRole::Inbox));
    const std::string id = state::MessageId::from_message_id("a@x").text();
    struct Case {
        const char* verb;
        std::string address;
        std::optional<actions::MailOperation> expected;
    };
    const std::vector<Case> cases = {
        {"open", "mail.message:" + id, actions::MailOperation{actions::RevealMessage{id}}},
        {"open", "mail.folder:trash", actions::MailOperation{actions::RevealFolder{"trash"}}},
        {"open", "mail.folder:Trash", std::nullopt},
        {"reply", "mail.message:" + id, std::nullopt},
        {"open", "mail.message:" + state::MessageId::from_message_id("gone@x").text(), std::nullopt},
        {"open", "mail.message:not-an-id", std::nullopt},
        {"open", "mail.accounts", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(MailSearch::open_result(c.verb, c.address, store), c.expected);
    }
}

}  // namespace
}  // namespace mail::app
