#include "state/conversation_list.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace mail::state {
namespace {

// Random stores of reply chains — repeated Message-IDs, parents that are
// absent, chains through other folders, reply cycles, equal dates — changed
// by random insertions, replacements (new date, parent, Message-ID or
// folder), removals, moves, flag changes and clears. After every round the
// kept list equals the list computed from scratch, for every folder.
TEST(ConversationList, KeptListMatchesComputationFromScratch) {
    struct Case {
        const char* name;
        unsigned seed;
        int refs;          // distinct Message-IDs in use: fewer gives longer chains and repeats
        int changes_max;   // changes per round
    };
    const Case cases[] = {
        {"short chains, single changes", 1, 400, 2},
        {"long chains and many repeats", 2, 40, 4},
        {"busy rounds", 3, 120, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(c.seed);
        const auto ref = [&](int n) { return "<r" + std::to_string(n) + "@x>"; };
        const auto random_message = [&](const MessageId& id) {
            MailMessage m;
            m.id = id;
            if (rng() % 8 != 0) m.message_id = ref(static_cast<int>(rng() % c.refs));
            if (rng() % 3 != 0) m.parent = " " + ref(static_cast<int>(rng() % c.refs)) + " ";
            // Header-less messages join by subject: originals and replies.
            m.subject = (rng() % 2 == 0 ? "Re: Topic " : "Topic ") + std::to_string(rng() % 6);
            m.date = static_cast<std::int64_t>(rng() % 30);
            m.read = rng() % 2 == 0;
            m.folder = rng() % 4 == 0 ? FolderRole::Archive : FolderRole::Inbox;
            return m;
        };
        MessageStore store;
        std::vector<MessageId> ids;
        ConversationList inbox(FolderRole::Inbox);
        ConversationList archive(FolderRole::Archive);
        for (int round = 0; round < 400; ++round) {
            const int changes = 1 + static_cast<int>(rng() % c.changes_max);
            for (int k = 0; k < changes; ++k) {
                const unsigned op = rng() % 100;
                if (op < 35 || ids.empty()) {
                    const MessageId id = MessageId::random();
                    store.upsert(random_message(id));
                    ids.push_back(id);
                    continue;
                }
                const std::size_t at = rng() % ids.size();
                const MessageId id = ids[at];
                if (op < 55) {
                    store.upsert(random_message(id));
                } else if (op < 65) {
                    store.remove(id);
                    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(at));
                } else if (op < 85) {
                    store.set_folder(id, rng() % 2 == 0 ? FolderRole::Archive : FolderRole::Inbox);
                } else if (op < 99) {
                    store.set_read(id, rng() % 2 == 0);
                } else if (round % 200 == 150) {
                    store.clear();
                    ids.clear();
                }
            }
            inbox.update(store);
            ASSERT_EQ(inbox.items(), conversation_items(store, FolderRole::Inbox)) << "round " << round;
            if (round % 3 == 0) {  // the other list falls behind by a few rounds at a time
                archive.update(store);
                ASSERT_EQ(archive.items(), conversation_items(store, FolderRole::Archive)) << "round " << round;
            }
        }
        EXPECT_GT(store.size(), 50u);
    }
}

TEST(ConversationList, ChainSplitsAndJoinsAsItsMiddleMovesAway) {
    MessageStore store;
    const auto put = [&](const char* mid, const char* parent, std::int64_t date) {
        MailMessage m;
        m.id = MessageId::from_message_id(mid);
        m.message_id = mid;
        if (parent != nullptr) m.parent = parent;
        m.date = date;
        store.upsert(m);
        return m.id;
    };
    const MessageId a = put("<a>", nullptr, 1);
    const MessageId b = put("<b>", "<a>", 2);
    const MessageId c = put("<c>", "<b>", 3);
    const MessageId lone = put("<z>", nullptr, 4);
    ConversationList list(FolderRole::Inbox);
    list.update(store);
    EXPECT_EQ(list.items(), (std::vector<ListItem>{{lone, 1}, {c, 3}}));
    EXPECT_EQ(list.members(a), (std::vector<MessageId>{c, b, a}));
    EXPECT_TRUE(list.members(MessageId::from_message_id("<unknown>")).empty());

    // Without b, c's parent is not in the folder: c keys by that reference.
    store.set_folder(b, FolderRole::Archive);
    list.update(store);
    EXPECT_EQ(list.items(), (std::vector<ListItem>{{lone, 1}, {c, 1}, {a, 1}}));

    store.set_folder(b, FolderRole::Inbox);
    list.update(store);
    EXPECT_EQ(list.items(), (std::vector<ListItem>{{lone, 1}, {c, 3}}));

    // A copy computes afresh and agrees.
    ConversationList copy = list;
    EXPECT_TRUE(copy.items().empty());
    copy.update(store);
    EXPECT_EQ(copy.items(), list.items());
}

}  // namespace
}  // namespace mail::state

namespace mail::state {
namespace {

// Two stores changed in turns share the revision counter; a list that moves
// from one to the other must not read the second's journal as if it
// continued the first's history.
TEST(ConversationList, AnotherStoreIsComputedAfresh) {
    const auto message = [](const char* mid, std::int64_t date) {
        MailMessage m;
        m.id = MessageId::from_message_id(mid);
        m.message_id = mid;
        m.date = date;
        return m;
    };
    MessageStore one;
    MessageStore two;
    two.upsert(message("<early-in-two>", 1));
    one.upsert(message("<in-one>", 2));
    ConversationList list(FolderRole::Inbox);
    list.update(one);
    two.upsert(message("<late-in-two>", 3));
    list.update(two);
    EXPECT_EQ(list.items(), conversation_items(two, FolderRole::Inbox));
    EXPECT_EQ(list.items().size(), 2u);

    // A copy is a history of its own; a moved store keeps its history.
    MessageStore copy = two;
    EXPECT_NE(copy.instance(), two.instance());
    const std::uint64_t before = two.instance();
    MessageStore moved = std::move(two);
    EXPECT_EQ(moved.instance(), before);
    EXPECT_NE(two.instance(), before);  // NOLINT(bugprone-use-after-move): what it moved out of
}

}  // namespace
}  // namespace mail::state
