/*
 * Tests LocalStore only through its public calls. Each test gets a fresh temporary directory
 * holding the store file and the blob directory. It writes with MailboxUpdate transactions through
 * the fixture's apply helper and reads back with newest, flags, search, find and by_uid. Reopening
 * the store partway through a test checks that results come from the file, not from the live
 * object. Counting blob files shows which records spill into the blob store. Most tests are tables
 * of cases run through one loop, with each case's name or inputs added to its failure message.
 */
#include "store/local_store.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <fstream>

#include "lib/base/temp_dir.h"

namespace mail::store {
namespace {

namespace fs = std::filesystem;

const std::string kAccount = "me@example.org";

// Every field comes from `uid` alone, so two calls with the same uid give equal records; that is
// how tests compare stored records with `message(n)` later. The date rises with the uid.
StoredMessage message(std::uint32_t uid, std::string body = "Hello there") {
    StoredMessage m;
    m.uid = uid;
    m.record.id = state::MessageId::from_message_id("m" + std::to_string(uid) + "@example.org");
    m.record.message_id = "m" + std::to_string(uid) + "@example.org";
    m.record.subject = "Message " + std::to_string(uid);
    m.record.from = {"Ann", "ann@example.org"};
    m.record.date = 29000000 + uid;
    m.record.body = std::move(body);
    return m;
}

class LocalStoreTest : public ::testing::Test {
protected:
    // An ASSERT failure in SetUp stops the test before its body runs, so no test body ever sees a
    // null `store_`.
    void SetUp() override {
        auto d = lib::TempDir::create("store-test-");
        ASSERT_TRUE(d.ok());
        dir_.emplace(std::move(*d));
        reopen();
    }
    void reopen() {
        // The old store is destroyed before the same file is opened again, so two LocalStore
        // objects never hold the file at once.
        store_.reset();
        auto s = LocalStore::open(file(), runtime::blobstore::BlobStore(blobs()));
        ASSERT_TRUE(s.ok()) << s.error();
        store_ = std::move(*s);
    }
    fs::path file() const { return dir_->path() / "messages.sqlite"; }
    fs::path blobs() const { return dir_->path() / "blobs"; }
    // Counts regular files at any depth under the blob directory. It returns 0 when the directory
    // does not exist yet, so it can be called before anything has spilled.
    std::size_t blob_count() const {
        std::size_t n = 0;
        if (!fs::exists(blobs())) return 0;
        for (const auto& e : fs::recursive_directory_iterator(blobs()))
            if (e.is_regular_file()) ++n;
        return n;
    }
    // A limit of 1000 is far above any count these tests store, so this reads the whole mailbox,
    // newest UID first. On failure it records the error and returns empty, so the callers' size
    // checks fail instead of dereferencing a bad result.
    std::vector<StoredMessage> all(const std::string& mailbox = "INBOX") {
        auto got = store_->newest(kAccount, mailbox, 1000);
        EXPECT_TRUE(got.ok()) << got.error();
        return got.ok() ? *got : std::vector<StoredMessage>{};
    }
    // The update is taken by value so an empty account or mailbox can be filled with the defaults.
    // A failed ASSERT here returns only from this helper, not from the calling test.
    void apply(MailboxUpdate u) {
        if (u.account.empty()) u.account = kAccount;
        if (u.mailbox.empty()) u.mailbox = "INBOX";
        auto st = store_->apply(u);
        ASSERT_TRUE(st.ok()) << st.error();
    }

    std::optional<lib::TempDir> dir_;
    std::unique_ptr<LocalStore> store_;
};

TEST_F(LocalStoreTest, RecordsReadBackEqualAfterReopening) {
    struct Case {
        const char* name;
        StoredMessage m;
        std::size_t blobs;  // blobs the record adds
    };
    // Each case also states how many blob files it should add. The first case adds none: its body
    // is under kInlineBodyLimit and it has no html body or attachment.
    std::vector<Case> cases;
    cases.push_back({"short plain", message(1), 0});
    {
        StoredMessage m = message(2, std::string(kInlineBodyLimit + 1, 'x'));
        m.record.html_body = std::string(3 * kInlineBodyLimit, 'h');
        // Both bodies exceed kInlineBodyLimit (8193 and 24576 bytes against 8192), so two blobs
        // are expected.
        cases.push_back({"long text and html bodies", std::move(m), 2});
    }
    {
        StoredMessage m = message(3, "blob:looks like a reference");
        m.record.html_body = "<p>short</p>";
        m.record.read = true;
        m.record.starred = true;
        // Both bodies are short, yet one blob is expected: the text body begins with "blob:".
        cases.push_back({"body that looks like a reference", std::move(m), 1});
    }
    {
        StoredMessage m = message(4);
        state::MessageAttachment a;
        a.filename = "photo.jpg";
        a.mime = "image/jpeg";
        a.content = {1, 2, 3, 0, 255};
        a.size = 5;
        a.downloaded = true;
        m.record.attachments.push_back(a);
        m.record.to = {{"Bo", "bo@example.org"}};
        m.record.folder = state::FolderRole::Archive;
        // Attachment content goes to the blob store whatever its size, so even these 5 bytes add
        // one blob.
        cases.push_back({"attachment content", std::move(m), 1});
    }
    std::size_t blobs_before = blob_count();
    for (const Case& c : cases) {
        // Each case is its own transaction, and all of them use UIDVALIDITY 9, so earlier cases
        // stay stored as later ones are applied.
        apply(MailboxUpdate{kAccount, "INBOX", MailboxState{9, c.m.uid + 1, 0}, {c.m}, {}, {}});
        EXPECT_EQ(blob_count(), blobs_before + c.blobs) << c.name;
        blobs_before = blob_count();
    }
    reopen();
    std::vector<StoredMessage> got = all();
    ASSERT_EQ(got.size(), cases.size());
    // newest returns the highest UID first, and case i has uid i+1, so for i=0 (uid 1) the record
    // is at got[3].
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[cases.size() - 1 - i], cases[i].m) << cases[i].name;
}

TEST_F(LocalStoreTest, MailboxStateIsKeptPerAccountAndMailbox) {
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{5, 40, 777}, {message(39)}, {}, {}});
    apply(MailboxUpdate{kAccount, "Sent", MailboxState{6, 3, 0}, {message(2)}, {}, {}});
    apply(MailboxUpdate{"other@example.org", "INBOX", MailboxState{1, 2, 0}, {message(1)}, {}, {}});
    reopen();
    auto inbox = store_->mailbox(kAccount, "INBOX");
    ASSERT_TRUE(inbox.ok());
    EXPECT_EQ(*inbox, std::optional<MailboxState>(MailboxState{5, 40, 777}));
    auto never = store_->mailbox(kAccount, "Archive");
    ASSERT_TRUE(never.ok());
    EXPECT_FALSE(*never);
    // all() reads only kAccount's INBOX, so a size of 1 shows that the Sent mailbox and the other
    // account's INBOX are kept apart.
    ASSERT_EQ(all().size(), 1u);
    EXPECT_EQ(all()[0].uid, 39u);
    EXPECT_EQ(all("Sent")[0].uid, 2u);
}

TEST_F(LocalStoreTest, AnotherUidValidityDropsTheMailboxOnly) {
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{5, 4, 0}, {message(1), message(2), message(3)}, {}, {}});
    apply(MailboxUpdate{kAccount, "Sent", MailboxState{5, 2, 0}, {message(1)}, {}, {}});
    // The same UIDVALIDITY keeps what is stored.
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{5, 5, 0}, {message(4)}, {}, {}});
    EXPECT_EQ(all().size(), 4u);
    // UIDVALIDITY changes from 5 to 6, so UIDs 1 to 4 are dropped before the new uid 1 is added.
    // Sent, also at 5, is untouched.
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{6, 2, 0}, {message(1, "new first")}, {}, {}});
    std::vector<StoredMessage> got = all();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].record.body, "new first");
    EXPECT_EQ(all("Sent").size(), 1u);
}

TEST_F(LocalStoreTest, FlagsAndRemovalsChangeOnlyTheirUids) {
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{5, 5, 0}, {message(1), message(2), message(3), message(4)}, {}, {}});
    // The flag change for uid 9 and the removal of uid 8 name UIDs that are not stored; the checks
    // below show they add nothing and remove nothing.
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{5, 5, 0}, {}, {{2, true, false}, {3, false, true}, {9, true, true}}, {4, 8}});
    auto flags = store_->flags(kAccount, "INBOX");
    ASSERT_TRUE(flags.ok());
    ASSERT_EQ(flags->size(), 3u);
    // Uid 1 got no change, so its row keeps the defaults from message(); uids 2 and 3 take the new
    // values.
    const bool want[3][2] = {{false, false}, {true, false}, {false, true}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*flags)[i].uid, i + 1);
        EXPECT_EQ((*flags)[i].read, want[i][0]) << i;
        EXPECT_EQ((*flags)[i].starred, want[i][1]) << i;
    }
    auto n = store_->count(kAccount, "INBOX");
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 3u);
}

TEST_F(LocalStoreTest, TheLowestUidFollowsRemovalsAndIsZeroWhenNothingIsKept) {
    // A failed call returns 99, so an error cannot pass for the 0 that means "nothing stored".
    auto lowest = [&](const char* mailbox) {
        auto uid = store_->lowest_uid(kAccount, mailbox);
        EXPECT_TRUE(uid.ok());
        return uid.ok() ? *uid : 99u;
    };
    EXPECT_EQ(lowest("INBOX"), 0u);
    // The UIDs are added out of order (7, 3, 8); the lowest is 3 whatever the insertion order.
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{5, 9, 0}, {message(7), message(3), message(8)}, {}, {}});
    apply(MailboxUpdate{kAccount, "Sent", MailboxState{5, 2, 0}, {message(1)}, {}, {}});
    EXPECT_EQ(lowest("INBOX"), 3u);
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{5, 9, 0}, {}, {}, {3}});
    EXPECT_EQ(lowest("INBOX"), 7u);
    EXPECT_EQ(lowest("Archive"), 0u);
}

TEST_F(LocalStoreTest, PagesGoFromNewestUidDown) {
    std::vector<StoredMessage> ms;
    // The UIDs are stored out of order so the test checks that sorting is by UID, not by
    // insertion.
    for (std::uint32_t uid : {3u, 10u, 7u, 1u, 12u}) ms.push_back(message(uid));
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{1, 13, 0}, ms, {}, {}});
    struct Case {
        std::size_t limit;
        std::uint32_t below;
        std::vector<std::uint32_t> uids;
    };
    // `below` excludes itself: below 10 gives 7 and 3, below 3 gives only 1, and below 1 gives
    // nothing even with a limit of 10.
    const Case cases[] = {
        {2, 0, {12, 10}}, {2, 10, {7, 3}}, {10, 3, {1}}, {10, 1, {}}, {10, 0, {12, 10, 7, 3, 1}},
    };
    for (const Case& c : cases) {
        auto page = store_->newest(kAccount, "INBOX", c.limit, c.below);
        ASSERT_TRUE(page.ok());
        std::vector<std::uint32_t> uids;
        for (const auto& m : *page) uids.push_back(m.uid);
        EXPECT_EQ(uids, c.uids) << "limit " << c.limit << " below " << c.below;
    }
}

TEST_F(LocalStoreTest, FindGivesTheUidAndFlagsOfTheStoredMessage) {
    StoredMessage again = message(2);
    // This copy has the same id as message(2), since the id comes from the same message-id string,
    // but a different UID and different flags.
    again.uid = 8;  // the same message delivered twice
    again.record.starred = true;
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{1, 9, 0}, {message(1), message(2), again}, {}, {}});
    auto found = store_->find(kAccount, "INBOX", message(2).record.id);
    ASSERT_TRUE(found.ok());
    ASSERT_TRUE(*found);
    // Two rows share the id, at UIDs 2 and 8; find picks the higher UID and reports that row's
    // flags (starred, unread).
    EXPECT_EQ((*found)->uid, 8u);
    EXPECT_FALSE((*found)->read);
    EXPECT_TRUE((*found)->starred);
    auto elsewhere = store_->find(kAccount, "Sent", message(2).record.id);
    ASSERT_TRUE(elsewhere.ok());
    EXPECT_FALSE(*elsewhere);
}

// A file the store cannot use is moved aside and a working store made.
TEST_F(LocalStoreTest, DamagedOrForeignFilesAreSetAsideAndReplaced) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> spoil;
    };
    const Case cases[] = {
        {"random bytes",
         [](const fs::path& f) {
             // The whole file is overwritten with 5000 copies of one byte, with no database header
             // at all.
             std::ofstream(f, std::ios::binary | std::ios::trunc) << std::string(5000, '\x5a');
         }},
        {"another program's database",
         [](const fs::path& f) {
             // This builds a well-formed SQLite database with another table and an application_id
             // set, which the store must reject as foreign.
             fs::remove(f);
             sqlite3* db = nullptr;
             sqlite3_open(f.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE t(x); PRAGMA application_id=1234;", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
        {"a page overwritten",
         [](const fs::path& f) {
             // The first 100 bytes of an SQLite file are its header; overwriting them leaves the
             // rest of the file in place.
             std::fstream s(f, std::ios::in | std::ios::out | std::ios::binary);
             s.seekp(0);
             s << std::string(100, '\x01');
         }},
    };
    for (const Case& c : cases) {
        // Each iteration starts from a store that holds a message, so the empty read after opening
        // shows the old contents were dropped.
        apply(MailboxUpdate{kAccount, "INBOX", MailboxState{1, 2, 0}, {message(1)}, {}, {}});
        store_.reset();
        // The write-ahead-log and shared-memory files are removed, so opening sees only the
        // spoiled main file.
        for (const char* extra : {"-wal", "-shm"}) fs::remove(file().string() + extra);
        c.spoil(file());
        auto s = LocalStore::open(file(), runtime::blobstore::BlobStore(blobs()));
        ASSERT_TRUE(s.ok()) << c.name << ": " << s.error();
        store_ = std::move(*s);
        EXPECT_TRUE(all().empty()) << c.name;
        apply(MailboxUpdate{kAccount, "INBOX", MailboxState{1, 3, 0}, {message(2)}, {}, {}});
        EXPECT_EQ(all().size(), 1u) << c.name;
        std::size_t aside = 0;
        for (const auto& e : fs::directory_iterator(dir_->path()))
            if (e.path().filename().string().rfind("messages.sqlite.damaged-", 0) == 0) ++aside;
        EXPECT_GE(aside, 1u) << c.name;
        for (const auto& e : fs::directory_iterator(dir_->path()))
            if (e.path().filename().string().find(".damaged-") != std::string::npos) fs::remove(e.path());
    }
}

// The search reads the stored text: subject, sender and body (also a body
// kept in the blob store), and follows replacements, removals and a new
// UIDVALIDITY.
TEST_F(LocalStoreTest, SearchFindsStoredTextAndFollowsChanges) {
    StoredMessage quarterly = message(1, "Figures for the Quarterly review are in.");
    quarterly.record.subject = "Planning";
    StoredMessage long_body = message(2, std::string(kInlineBodyLimit + 100, 'x') + " needle-at-the-end");
    StoredMessage from_bo = message(3);
    from_bo.record.from = {"Bo Ström", "bo@lists.example.net"};
    StoredMessage quoted = message(4, "he said \"50% off\" today");
    StoredMessage sent = message(5, "Quarterly figures sent");
    sent.record.folder = state::FolderRole::Sent;
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{1, 5, 0}, {quarterly, long_body, from_bo, quoted}, {}, {}});
    apply(MailboxUpdate{kAccount, "Sent", MailboxState{1, 6, 0}, {sent}, {}, {}});
    apply(MailboxUpdate{"other@example.org", "INBOX", MailboxState{1, 2, 0}, {message(1, "quarterly too")}, {}, {}});
    struct Case {
        std::string mailbox, text;
        std::vector<std::uint32_t> uids;
    };
    // "quarterly" gives 5 before 1 because uid 5 was stored later. "he" matches uid 4 ("he said")
    // and the "He"/"the" inside the other bodies, most recently stored first. "STRÖM" is five
    // characters, so its non-ASCII letter also ignores case. The other account's message never
    // appears.
    const Case cases[] = {
        {"", "quarterly", {5, 1}},       {"INBOX", "QUARTERLY", {1}}, {"", "planning", {1}},
        {"", "needle-at-the-end", {2}}, {"", "STRÖM", {3}},           {"", "Ström", {3}},
        {"", "lists.example", {3}},     {"", "\"50% off\"", {4}},     {"", "0%", {4}},
        {"", "he", {4, 3, 2, 1}},       {"", "zz", {}},               {"", "", {}},
        // Every term in any field and any order; a quoted phrase as written.
        {"", "quarterly planning", {1}}, {"", "planning  quarterly", {1}}, {"", "\"quarterly review\"", {1}},
        {"", "\"review quarterly\"", {}}, {"", "he 50%", {4}},   {"", "quarterly zz", {}},
    };
    for (const Case& c : cases) {
        auto found = store_->search(kAccount, c.mailbox, c.text, 100);
        ASSERT_TRUE(found.ok()) << c.text << ": " << found.error();
        std::vector<std::uint32_t> uids;
        for (const StoredMessage& m : *found) uids.push_back(m.uid);
        EXPECT_EQ(uids, c.uids) << "'" << c.text << "' in '" << c.mailbox << "'";
    }
    auto hit = store_->search(kAccount, "", "needle-at-the-end", 10);
    ASSERT_TRUE(hit.ok());
    ASSERT_EQ(hit->size(), 1u);
    // The whole record is compared, so the long body read back from the blob store must come back
    // complete, not only the part that matched.
    EXPECT_EQ((*hit)[0], long_body);

    // A UID replaced by other text, one removed, and a limit.
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{1, 5, 0}, {message(1, "nothing to see")}, {}, {3}});
    auto after = store_->search(kAccount, "", "quarterly", 100);
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ((*after)[0].uid, 5u);
    auto gone = store_->search(kAccount, "", "lists.example", 100);
    ASSERT_TRUE(gone.ok());
    EXPECT_TRUE(gone->empty());
    // "Message" is in every stored subject, so only the limit of 1 keeps the result to one record.
    auto limited = store_->search(kAccount, "", "Message", 1);
    ASSERT_TRUE(limited.ok());
    EXPECT_EQ(limited->size(), 1u);
    // A new UIDVALIDITY drops the mailbox's text with its messages.
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{2, 1, 0}, {}, {}, {}});
    auto dropped = store_->search(kAccount, "INBOX", "Message", 100);
    ASSERT_TRUE(dropped.ok());
    EXPECT_TRUE(dropped->empty());
    reopen();
    // The INBOX was dropped, but Sent's uid 5 still holds "quarterly", and the index survives the
    // reopen.
    auto kept = store_->search(kAccount, "", "quarterly", 100);
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(kept->size(), 1u);
}

TEST_F(LocalStoreTest, ByUidGivesStoredRecordsInTheAskedOrder) {
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{1, 9, 0}, {message(1), message(4), message(7)}, {}, {}});
    // Uid 2 is not stored, so it is left out; the others come back in the asked order 7, 1, not in
    // UID order.
    auto got = store_->by_uid(kAccount, "INBOX", {7, 2, 1});
    ASSERT_TRUE(got.ok());
    ASSERT_EQ(got->size(), 2u);
    EXPECT_EQ((*got)[0], message(7));
    EXPECT_EQ((*got)[1], message(1));
}

// A store of the first format (no text index) opens as a new empty store of
// the current one; the file is not set aside.
TEST_F(LocalStoreTest, TheFirstFormatIsMadeAnew) {
    store_.reset();
    // The empty suffix removes the main file too, so the old-format file is made from nothing.
    for (const char* extra : {"", "-wal", "-shm"}) fs::remove(file().string() + extra);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    const char* v1 =
        "CREATE TABLE mailboxes(account TEXT NOT NULL, mailbox TEXT NOT NULL, uidvalidity INTEGER NOT NULL,"
        " uidnext INTEGER NOT NULL, modseq INTEGER NOT NULL, PRIMARY KEY(account, mailbox)) WITHOUT ROWID;"
        "CREATE TABLE messages(account TEXT NOT NULL, mailbox TEXT NOT NULL, uid INTEGER NOT NULL,"
        " id TEXT NOT NULL, folder INTEGER NOT NULL, read INTEGER NOT NULL, starred INTEGER NOT NULL,"
        " head TEXT NOT NULL, body TEXT NOT NULL, html TEXT, PRIMARY KEY(account, mailbox, uid)) WITHOUT ROWID;"
        "CREATE INDEX messages_id ON messages(account, mailbox, id);"
        "CREATE TABLE meta(name TEXT PRIMARY KEY, value) WITHOUT ROWID;"
        "PRAGMA application_id=1515015507; INSERT INTO meta VALUES('format', 1);"
        "INSERT INTO mailboxes VALUES('me@example.org', 'INBOX', 1, 2, 0);"
        "INSERT INTO messages VALUES('me@example.org', 'INBOX', 1, 'x', 0, 0, 0, '{}', 'b', NULL);";
    ASSERT_EQ(sqlite3_exec(db, v1, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    reopen();
    // The mailbox state from the old file is gone as well, so the next sync starts fresh.
    auto state = store_->mailbox(kAccount, "INBOX");
    ASSERT_TRUE(state.ok());
    EXPECT_FALSE(*state);
    EXPECT_TRUE(all().empty());
    // A search after the first write shows the text index exists in the new format.
    apply(MailboxUpdate{kAccount, "INBOX", MailboxState{1, 2, 0}, {message(1, "quarterly")}, {}, {}});
    auto found = store_->search(kAccount, "", "quarterly", 10);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(found->size(), 1u);
    // The file counted as the store's own old format, not as damaged, so no ".damaged-" file may
    // appear.
    for (const auto& e : fs::directory_iterator(dir_->path()))
        EXPECT_EQ(e.path().filename().string().find(".damaged-"), std::string::npos) << e.path();
}

}  // namespace
}  // namespace mail::store
