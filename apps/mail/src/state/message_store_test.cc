/*
 * Tests for MessageStore: revisions and their three kinds, replacing and removing records,
 * first-seen order, folder lists and counts for roles and server mailboxes, the change journal,
 * and copies. Each test builds its own store. The largest test runs thousands of seeded random
 * edits and, after each step, compares every kept count, folder list and changed_since answer with
 * values worked out again from all(). The helpers build records whose subject equals their message
 * id, so list contents can be compared as plain strings.
 */
#include "state/message_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>

namespace mail::state {
namespace {

// The id comes from the message id, so calling this again with the same name makes a record that
// replaces the first one. The subject is set to the name so subjects() can tell records apart.
MailMessage message(const char* message_id, std::int64_t date, FolderRole folder = FolderRole::Inbox) {
    MailMessage m;
    m.message_id = message_id;
    m.id = MessageId::from_message_id(message_id);
    m.subject = message_id;
    m.date = date;
    m.folder = folder;
    return m;
}

// Turns a folder list into its subjects so expected orders read as names, not pointers.
std::vector<std::string> subjects(const std::vector<const MailMessage*>& list) {
    std::vector<std::string> out;
    for (const MailMessage* m : list) out.push_back(m->subject);
    return out;
}

TEST(MessageStore, NewStoreHasRevisionZero) {
    MessageStore store;
    EXPECT_EQ(store.revision(), 0u);
    EXPECT_TRUE(store.empty());
}

// "a" is replaced at index 0 rather than moved to the end, and upsert returns false because the id
// was already known. The revision still grows.
TEST(MessageStore, ReinsertReplacesInPlaceWithHigherRevision) {
    MessageStore store;
    EXPECT_TRUE(store.upsert(message("a", 10)));
    EXPECT_TRUE(store.upsert(message("b", 20)));
    EXPECT_TRUE(store.upsert(message("c", 30)));
    const std::uint64_t before = store.revision();

    MailMessage again = message("a", 10);
    again.subject = "a, fetched again";
    EXPECT_FALSE(store.upsert(again));

    EXPECT_GT(store.revision(), before);
    ASSERT_EQ(store.ids().size(), 3u);
    EXPECT_EQ(store.ids()[0], again.id);
    EXPECT_EQ(store.get(again.id)->subject, "a, fetched again");
    // Re-inserting an identical record is still a change.
    const std::uint64_t r = store.revision();
    EXPECT_FALSE(store.upsert(again));
    EXPECT_GT(store.revision(), r);
}

// Revisions come from one process-wide counter, so two's first change outranks one's. One's next
// change then outranks two's.
TEST(MessageStore, RevisionsGrowAcrossStores) {
    MessageStore one;
    MessageStore two;
    one.upsert(message("a", 1));
    two.upsert(message("a", 1));
    EXPECT_GT(two.revision(), one.revision());
    one.set_read(MessageId::from_message_id("a"), true);
    EXPECT_GT(one.revision(), two.revision());
}

// The steps run in order on the same record. For example, "read on again" is unchanged only
// because "read on" ran first, and "remove" comes last so the store ends empty.
TEST(MessageStore, FieldChangesBumpOnlyWhenSomethingChanges) {
    MessageStore store;
    const MailMessage m = message("a", 1);
    store.upsert(m);
    const MessageId unknown = MessageId::from_message_id("nope");

    struct Step {
        const char* what;
        std::function<bool()> apply;
        bool changes;
        // Initialised from `changes`, which is declared first. A step given three values counts as
        // a text change exactly when it is a change. Read and star steps pass false explicitly.
        bool changes_text = changes;
    };
    const Step steps[] = {
        {"read on", [&] { return store.set_read(m.id, true); }, true, false},
        {"read on again", [&] { return store.set_read(m.id, true); }, false},
        {"starred on", [&] { return store.set_starred(m.id, true); }, true, false},
        {"read off", [&] { return store.set_read(m.id, false); }, true, false},
        {"starred same", [&] { return store.set_starred(m.id, true); }, false},
        {"to trash", [&] { return store.set_folder(m.id, FolderRole::Trash); }, true},
        {"trash again", [&] { return store.set_folder(m.id, FolderRole::Trash); }, false},
        {"labels", [&] { return store.set_labels(m.id, {"work"}); }, true},
        {"same labels", [&] { return store.set_labels(m.id, {"work"}); }, false},
        {"unknown read", [&] { return store.set_read(unknown, true); }, false},
        {"unknown folder", [&] { return store.set_folder(unknown, FolderRole::Junk); }, false},
        {"remove unknown", [&] { return store.remove(unknown); }, false},
        {"remove", [&] { return store.remove(m.id); }, true},
    };
    for (const Step& s : steps) {
        const std::uint64_t before = store.revision();
        const std::uint64_t text_before = store.text_revision();
        EXPECT_EQ(s.apply(), s.changes) << s.what;
        if (s.changes) {
            EXPECT_GT(store.revision(), before) << s.what;
        } else {
            EXPECT_EQ(store.revision(), before) << s.what;
        }
        // A text change must carry the very value of the new revision, not just any larger one.
        // For example, after "to trash" text_revision() == revision().
        if (s.changes_text) {
            EXPECT_EQ(store.text_revision(), store.revision()) << s.what;
        } else {
            EXPECT_EQ(store.text_revision(), text_before) << s.what;
        }
    }
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(store.get(m.id), nullptr);
}

// Removing "b" keeps a, c, d in order. Inserting "b" again counts as first seen anew, so it goes
// last.
TEST(MessageStore, RemoveKeepsOrderOfOthers) {
    MessageStore store;
    for (const char* id : {"a", "b", "c", "d"}) store.upsert(message(id, 0));
    store.remove(MessageId::from_message_id("b"));
    EXPECT_EQ(subjects(store.all()), (std::vector<std::string>{"a", "c", "d"}));
    store.upsert(message("b", 0));
    EXPECT_EQ(subjects(store.all()), (std::vector<std::string>{"a", "c", "d", "b"}));
}

// The Inbox dates are 300, 200, 200, 200 and 100, so the three ties must keep their insertion
// order. "other-folder" lives in the Starred role folder itself, so it lists only there despite
// its newer date.
TEST(MessageStore, FolderListNewestFirstStableOnTies) {
    MessageStore store;
    store.upsert(message("old", 100));
    store.upsert(message("tie-1", 200));
    store.upsert(message("other-folder", 999, FolderRole::Starred));
    store.upsert(message("new", 300));
    store.upsert(message("tie-2", 200));
    store.upsert(message("tie-3", 200));
    EXPECT_EQ(subjects(store.messages_in(FolderRole::Inbox)),
              (std::vector<std::string>{"new", "tie-1", "tie-2", "tie-3", "old"}));
    EXPECT_EQ(subjects(store.messages_in(FolderRole::Starred)),
              (std::vector<std::string>{"other-folder"}));
    EXPECT_TRUE(store.messages_in(FolderRole::Junk).empty());
}

}  // namespace
}  // namespace mail::state

namespace mail::state {
namespace {

// What the store keeps alongside its records, recomputed from all().
struct Expected {
    // One entry per role, indexed by the role's numeric FolderRole value.
    std::vector<const MailMessage*> list[7];
    std::size_t total[7] = {};
    std::size_t unread[7] = {};
};

// Works from all(), which is in first-seen order. The stable sort by date, newest first, therefore
// keeps first-seen order on ties, which is the store's own rule for folder lists.
Expected recount(const MessageStore& store) {
    Expected e;
    for (const MailMessage* m : store.all()) {
        for (std::size_t r = 0; r < 7; ++r) {
            // Its own folder, and Starred for a starred record of any folder.
            const bool listed = static_cast<std::size_t>(m->folder) == r ||
                                (static_cast<FolderRole>(r) == FolderRole::Starred && m->starred);
            if (!listed) continue;
            e.list[r].push_back(m);
            ++e.total[r];
            if (!m->read) ++e.unread[r];
        }
    }
    for (auto& list : e.list) {
        std::stable_sort(list.begin(), list.end(),
                         [](const MailMessage* a, const MailMessage* b) { return a->date > b->date; });
    }
    return e;
}

// Random upserts (new and replacing, with changed dates and folders),
// removals, flag and folder changes and clears; after each step the counts,
// the folder lists and the journal agree with a recomputation. Batches of
// many edits between reads exercise the sort-again path as well.
TEST(MessageStore, KeptCountsListsAndJournalMatchRecomputation) {
    // A fixed seed makes every run replay the same edits.
    std::mt19937 rng(11);
    MessageStore store;
    std::vector<MessageId> known;
    // This stands for a reader that catches up after every step and asks changed_since for that
    // step's changes only.
    std::uint64_t reader_revision = store.revision();
    std::set<MessageId> changed_by_reader_view;
    for (int step = 0; step < 3000; ++step) {
        // Steps 0, 500, 1000 and so on make 200 edits before any read. All other steps make 1 to
        // 3.
        const int batch = step % 500 == 0 ? 200 : 1 + static_cast<int>(rng() % 3);
        std::set<MessageId> touched;
        for (int b = 0; b < batch; ++b) {
            // The op ranges split as follows: 0–39 upsert (even op makes a new id, odd op replaces
            // `some`), 40–49 remove, 50–69 read, 70–89 folder, 90–98 star, and 99 clears, but only
            // on steps divisible by 700.
            const unsigned op = rng() % 100;
            const MessageId some = known.empty() ? MessageId::random() : known[rng() % known.size()];
            if (op < 40 || known.empty()) {
                MailMessage m;
                m.id = op % 2 == 0 || known.empty() ? MessageId::random() : some;
                m.date = static_cast<std::int64_t>(rng() % 50);
                m.read = rng() % 2 == 0;
                m.starred = rng() % 3 == 0;
                m.folder = static_cast<FolderRole>(rng() % 7);
                // upsert is true only for a new id, so `known` holds each id once. `touched` takes
                // the id either way, because a replacement is also a change.
                if (store.upsert(m)) known.push_back(m.id);
                touched.insert(m.id);
            } else if (op < 50) {
                // Only a successful remove touches an id. An unknown id leaves both `known` and
                // the journal alone.
                if (store.remove(some)) {
                    known.erase(std::find(known.begin(), known.end(), some));
                    touched.insert(some);
                }
            } else if (op < 70) {
                if (store.set_read(some, rng() % 2 == 0)) touched.insert(some);
            } else if (op < 90) {
                if (store.set_folder(some, static_cast<FolderRole>(rng() % 7))) touched.insert(some);
            } else if (op < 99) {
                if (store.set_starred(some, rng() % 2 == 0)) touched.insert(some);
            } else if (step % 700 == 0) {
                // The ids changed before the clear cannot be listed. The reader is then expected
                // to lose the trail, so the expected set restarts empty.
                store.clear();
                known.clear();
                touched.clear();
            }
        }
        const Expected e = recount(store);
        for (std::size_t r = 0; r < 7; ++r) {
            const auto role = static_cast<FolderRole>(r);
            // Counts are checked for every role at every step.
            ASSERT_EQ(store.count_in(role), e.total[r]) << "step " << step;
            ASSERT_EQ(store.unread_in(role), e.unread[r]) << "step " << step;
            // Not every list is read at every step, so that edits pile up.
            if ((step + r) % 3 == 0) ASSERT_EQ(store.messages_in(role), e.list[r]) << "step " << step;
        }
        std::vector<MessageId> listed;
        // The journal must name exactly the ids the batch changed, and name each of them once.
        if (store.changed_since(reader_revision, listed)) {
            EXPECT_EQ(std::set<MessageId>(listed.begin(), listed.end()), touched) << "step " << step;
            EXPECT_EQ(listed.size(), std::set<MessageId>(listed.begin(), listed.end()).size());
        } else {
            // Only a clear or a batch longer than the journal loses the trail.
            EXPECT_TRUE(step % 700 == 0 || batch > 100) << "step " << step;
        }
        // Catching up here limits the next changed_since call to the next step's batch.
        reader_revision = store.revision();
    }
}

// The journal answers from 0 while it is young, forgets early changes after a flood of edits,
// keeps answering for recent revisions, and loses the trail after clear().
TEST(MessageStore, JournalForgetsOnlyWhatIsTooOld) {
    MessageStore store;
    const MailMessage m = message("a", 1);
    store.upsert(m);
    const std::uint64_t start = store.revision();
    std::vector<MessageId> out;
    // Asking from 0 reaches back to the store's first change, so the single insert is listed.
    ASSERT_TRUE(store.changed_since(0, out));
    EXPECT_EQ(out, std::vector<MessageId>{m.id});
    // 20000 alternating writes, far more than the journal remembers.
    for (int i = 0; i < 20000; ++i) store.set_read(m.id, i % 2 == 0);
    EXPECT_FALSE(store.changed_since(start, out));
    EXPECT_TRUE(out.empty());
    const std::uint64_t recent = store.revision();
    store.upsert(message("b", 2));
    ASSERT_TRUE(store.changed_since(recent, out));
    EXPECT_EQ(out, std::vector<MessageId>{MessageId::from_message_id("b")});
    // Nothing changed after the current revision, so the answer is true with an empty list.
    ASSERT_TRUE(store.changed_since(store.revision(), out));
    EXPECT_TRUE(out.empty());
    store.clear();
    EXPECT_FALSE(store.changed_since(recent, out));
}

// The original is cleared before the copy is read. The copy's list must therefore point into its
// own records, and list.front() is the same pointer copy.get() returns.
TEST(MessageStore, CopyKeepsItsOwnFolderLists) {
    MessageStore store;
    for (int i = 0; i < 5; ++i) store.upsert(message(std::to_string(i).c_str(), i));
    MessageStore copy = store;
    store.clear();
    const std::vector<const MailMessage*> list = copy.messages_in(FolderRole::Inbox);
    ASSERT_EQ(list.size(), 5u);
    // Record "4" has the newest date, 4, so it leads the Inbox list.
    EXPECT_EQ(list.front()->subject, "4");
    EXPECT_EQ(copy.count_in(FolderRole::Inbox), 5u);
    EXPECT_EQ(list.front(), copy.get(list.front()->id));
}

}  // namespace
}  // namespace mail::state

namespace mail::state {
namespace {

// a (date 10, unread) and b (30, read, starred) sit in the server mailbox Projects, and c (20)
// sits in Inbox. Projects lists b then a, and b is also listed in Starred from outside that role.
TEST(MessageStore, ServerMailboxesListCountAndMoveApartFromTheRoles) {
    MessageStore store;
    MailMessage a = message("a", 10);
    a.mailbox = "Projects";
    MailMessage b = message("b", 30);
    b.mailbox = "Projects";
    b.read = true;
    b.starred = true;
    store.upsert(a);
    store.upsert(b);
    store.upsert(message("c", 20));
    const FolderRef projects = FolderRef::server("Projects");
    EXPECT_EQ(subjects(store.messages_in(projects)), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(subjects(store.messages_in(FolderRole::Inbox)), (std::vector<std::string>{"c"}));
    EXPECT_EQ(subjects(store.messages_in(FolderRole::Starred)), (std::vector<std::string>{"b"}));
    EXPECT_EQ(store.count_in(projects), 2u);
    EXPECT_EQ(store.unread_in(projects), 1u);
    EXPECT_EQ(store.unread_in(FolderRole::Inbox), 1u);

    EXPECT_TRUE(store.set_read(a.id, true));
    EXPECT_EQ(store.unread_in(projects), 0u);
    // The id depends only on the message id "c"; the date given here plays no part.
    EXPECT_TRUE(store.set_place(store.get(message("c", 0).id)->id, projects));
    EXPECT_EQ(store.count_in(FolderRole::Inbox), 0u);
    EXPECT_EQ(store.unread_in(projects), 1u);
    // a is already in Projects, so nothing changes and the call returns false.
    EXPECT_FALSE(store.set_place(a.id, projects));
    // Moving to a role's folder clears the mailbox. Projects keeps b (30) and c (20), in that
    // order.
    EXPECT_TRUE(store.set_folder(a.id, FolderRole::Inbox));
    EXPECT_TRUE(store.get(a.id)->mailbox.empty());
    EXPECT_EQ(subjects(store.messages_in(projects)), (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(subjects(store.messages_in(FolderRole::Inbox)), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(store.remove(b.id));
    EXPECT_EQ(store.count_in(projects), 1u);
    // A mailbox no record names counts zero and lists nothing.
    EXPECT_EQ(store.count_in(FolderRef::server("Elsewhere")), 0u);
    EXPECT_TRUE(store.messages_in(FolderRef::server("Elsewhere")).empty());
}

}  // namespace
}  // namespace mail::state
