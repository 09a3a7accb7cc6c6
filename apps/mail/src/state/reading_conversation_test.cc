/*
 * Checks prefix stripping on a table of subjects, and checks which messages the conversation takes
 * and in what order.
 */
#include "state/reading_conversation.h"

#include <gtest/gtest.h>

namespace mail::state {
namespace {

TEST(ReadingConversation, StrippedSubjects) {
    struct Case {
        const char* subject;
        const char* stripped;
    };
    // Prefixes are stripped repeatedly and in any case, but the rest keeps its case. A subject
    // that is only a prefix becomes empty.
    const Case cases[] = {
        {"Launch", "Launch"},
        {"  Re: Launch ", "Launch"},
        {"FWD: re:  Fw:Launch", "Launch"},
        {"Re:", ""},
        {"Reply needed", "Reply needed"},
        {"Re: re: LAUNCH plan", "LAUNCH plan"},
    };
    for (const Case& c : cases) EXPECT_EQ(stripped_subject(c.subject), c.stripped) << c.subject;
}

TEST(ReadingConversation, SameFolderAndStrippedSubjectOldestFirst) {
    MessageStore store;
    auto add = [&](const char* subject, FolderRole folder, std::int64_t date) {
        MailMessage m;
        m.id = MessageId::random();
        m.subject = subject;
        m.folder = folder;
        m.date = date;
        store.upsert(m);
        return m.id;
    };
    // "launch" differs from "Launch" byte for byte, and the Archive copy sits in another folder.
    // Only fwd (date 50) and opened (200) remain, oldest first.
    const MessageId opened = add("Re: Launch", FolderRole::Inbox, 200);
    add("launch", FolderRole::Inbox, 100);
    const MessageId fwd = add("Fwd: Re: Launch", FolderRole::Inbox, 50);
    add("Launch", FolderRole::Archive, 10);
    const std::vector<const MailMessage*> c = reading_conversation(store, opened);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0]->id, fwd);
    EXPECT_EQ(c[1]->id, opened);
    // An id the store does not hold gives an empty conversation.
    EXPECT_TRUE(reading_conversation(store, MessageId::random()).empty());
}

}  // namespace
}  // namespace mail::state
