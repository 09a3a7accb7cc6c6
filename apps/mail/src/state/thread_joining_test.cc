/*
 * Runs raw messages through parse_raw_message into a store and checks how conversation_items
 * groups an inbox. References and In-Reply-To headers join messages even across different subjects
 * or a root that is not present. A "Re:" subject without threading headers joins its original or
 * other such replies, and same-subject messages without such links stay apart. Each case also
 * checks that ConversationList::update yields the same items.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/conversation_list.h"
#include "state/raw_message.h"

namespace mail::state {
namespace {

// Which messages of a folder become one conversation row: raw messages
// through the same header reading as fetched mail, then the folder's list.
TEST(ThreadJoining, HeadersJoinAndSubjectsAlone) {
    struct Raw {
        const char* subject;
        const char* message_id;  // "" none
        const char* in_reply_to;
        const char* references;
    };
    struct Case {
        const char* name;
        std::vector<Raw> messages;
        std::vector<std::size_t> sizes;  // the rows' message counts, newest row first
    };
    const std::vector<Case> cases = {
        {"References chain",
         {{"Plan", "<p1@x>", "", ""},
          {"Re: Plan", "<p2@x>", "<p1@x>", "<p1@x>"},
          {"Re: Plan", "<p3@x>", "<p2@x>", "<p1@x> <p2@x>"}},
         {3}},
        {"References naming a root that is not loaded",
         {{"Re: Old", "<o2@x>", "", "<o1@x>"}, {"Re: Old", "<o3@x>", "", "<o1@x> <o2@x>"}},
         {2}},
        {"In-Reply-To only", {{"Lunch", "<l1@x>", "", ""}, {"Re: Lunch", "<l2@x>", "<l1@x>", ""}}, {2}},
        {"two unrelated Hello stay apart", {{"Hello", "<h1@x>", "", ""}, {"Hello", "<h2@x>", "", ""}}, {1, 1}},
        {"Hello without any headers stay apart", {{"Hello", "", "", ""}, {"Hello", "", "", ""}}, {1, 1}},
        {"a reply without threading headers joins the original of its subject",
         {{"Lunch", "<s1@x>", "", ""}, {"Hello", "<s0@x>", "", ""}, {"Re: Lunch", "<s2@x>", "", ""}},
         {2, 1}},
        {"header-less replies without their original join each other",
         {{"Re: Trip", "", "", ""}, {"RE:  Trip", "<t2@x>", "", ""}},
         {2}},
        {"a reply with threading headers is not joined by its subject",
         {{"Lunch", "<u1@x>", "", ""}, {"Re: Lunch", "<u2@x>", "<elsewhere@x>", ""}},
         {1, 1}},
        {"a reply with another subject still joins",
         {{"Budget", "<b1@x>", "", ""}, {"Numbers attached", "<b2@x>", "<b1@x>", "<b1@x>"}},
         {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageStore store;
        std::int64_t minute = 1000;
        for (const Raw& r : c.messages) {
            // Each message is built as header lines ended by CRLF, an empty line and a short body;
            // a header whose field is "" is left out.
            std::string raw = std::string("From: a@example.test\r\nSubject: ") + r.subject + "\r\n";
            if (*r.message_id) raw += std::string("Message-ID: ") + r.message_id + "\r\n";
            if (*r.in_reply_to) raw += std::string("In-Reply-To: ") + r.in_reply_to + "\r\n";
            if (*r.references) raw += std::string("References: ") + r.references + "\r\n";
            raw += "\r\nText\r\n";
            auto parsed = parse_raw_message(raw);
            ASSERT_TRUE(parsed.ok()) << parsed.error();
            MailMessage m = std::move(parsed.value().message);
            // A message without a Message-ID gets a random id, so no two such messages share one
            // in the store.
            if (!*r.message_id) m.id = MessageId::random();
            // Dates rise by one per message, so later messages are newer. In the Lunch, Hello, Re:
            // Lunch case the Lunch row holds the newest message and comes first, giving sizes {2,
            // 1}.
            m.date = minute++;
            store.upsert(m);
        }
        std::vector<std::size_t> sizes;
        for (const ListItem& item : conversation_items(store, FolderRole::Inbox)) sizes.push_back(item.size);
        EXPECT_EQ(sizes, c.sizes);
        ConversationList list(FolderRole::Inbox);
        list.update(store);
        EXPECT_EQ(list.items(), conversation_items(store, FolderRole::Inbox));
    }
}

}  // namespace
}  // namespace mail::state
