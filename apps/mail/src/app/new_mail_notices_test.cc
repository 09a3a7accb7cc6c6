/*
 * Tests NewMailNotices against a real MailState store, recording what it sends and withdraws
 * instead of showing desktop notices. add builds messages whose fields vary with n, so the tests
 * can check the fallbacks: message 1 has no sender name and message 2 no subject. The tests cover
 * the split between individual notices and the summary, the arrivals that send nothing, and
 * withdrawal as messages are read.
 */
#include "app/new_mail_notices.h"

#include <gtest/gtest.h>

namespace mail::app {
namespace {

// Collects each send as an (id, notice) pair and each withdraw as an id, in call order; the sink's
// lambdas capture this, so the Recorder must outlive every use of them.
struct Recorder {
    std::vector<std::pair<std::string, runtime::ui::DesktopNotice>> sent;
    std::vector<std::string> withdrawn;
    NewMailNotices::Sink sink() {
        return {[this](const std::string& id, const runtime::ui::DesktopNotice& n) { sent.emplace_back(id, n); },
                [this](const std::string& id) { withdrawn.push_back(id); }};
    }
};

// Stores message n with id "m{n}@x.org" and address "s{n}@x.org", unread and in the Inbox unless
// told otherwise.
state::MessageId add(state::MailState& s, int n, bool read = false,
                     state::FolderRole folder = state::FolderRole::Inbox) {
    state::MailMessage m;
    m.id = state::MessageId::from_message_id("m" + std::to_string(n) + "@x.org");
    m.from = {n == 1 ? "" : "Sender " + std::to_string(n), "s" + std::to_string(n) + "@x.org"};
    m.subject = n == 2 ? "" : "Subject " + std::to_string(n);
    m.read = read;
    m.folder = folder;
    s.store.upsert(m);
    return m.id;
}

// Copies the stored message, marks it read and upserts it again under the same id.
void mark_read(state::MailState& s, const state::MessageId& id) {
    state::MailMessage m = *s.store.get(id);
    m.read = true;
    s.store.upsert(m);
}

TEST(NewMailNotices, OnePerMessageUpToThreeThenOneSummary) {
    state::MailState s;
    std::vector<state::MessageId> ids;
    for (int i = 1; i <= 5; ++i) ids.push_back(add(s, i));
    Recorder r;
    NewMailNotices notices;
    notices.arrived(ids, s, false, r.sink());
    // Three individual notices, then one summary covering messages 4 and 5.
    ASSERT_EQ(r.sent.size(), 4u);
    // Sender (the address when there is no name) and subject.
    EXPECT_EQ(r.sent[0].second.title, "s1@x.org");
    EXPECT_EQ(r.sent[0].second.body, "Subject 1");
    EXPECT_EQ(r.sent[1].second.title, "Sender 2");
    EXPECT_EQ(r.sent[1].second.body, "(no subject)");
    EXPECT_EQ(r.sent[2].second.title, "Sender 3");
    EXPECT_EQ(r.sent[3].first, kSummaryNotice);
    EXPECT_EQ(r.sent[3].second.title, "5 new messages");
    EXPECT_EQ(notices.message_of(r.sent[0].first), ids[0]);
    EXPECT_EQ(notices.message_of(kSummaryNotice), std::nullopt);

    // The same arrivals again change nothing; a sixth updates the summary.
    notices.arrived(ids, s, false, r.sink());
    // Every id is already either individual or in the summary, so nothing new is sent.
    EXPECT_EQ(r.sent.size(), 4u);
    // Message 6 joins the summary, whose count is three individual plus three summarised.
    notices.arrived({add(s, 6)}, s, false, r.sink());
    ASSERT_EQ(r.sent.size(), 5u);
    EXPECT_EQ(r.sent[4].second.title, "6 new messages");
}

TEST(NewMailNotices, NoneForReadOtherFolderOrAWatchedInbox) {
    state::MailState s;
    Recorder r;
    NewMailNotices notices;
    // A read message, one in Archive, one that arrives while the Inbox is watched, and an id with
    // no stored message are each skipped.
    notices.arrived({add(s, 1, true), add(s, 2, false, state::FolderRole::Archive)}, s, false, r.sink());
    notices.arrived({add(s, 3)}, s, true, r.sink());
    notices.arrived({state::MessageId::from_message_id("gone@x.org")}, s, false, r.sink());
    EXPECT_TRUE(r.sent.empty());
    EXPECT_EQ(notices.shown(), 0u);
}

TEST(NewMailNotices, ReadMessagesWithdrawTheirNotifications) {
    state::MailState s;
    std::vector<state::MessageId> ids;
    for (int i = 1; i <= 4; ++i) ids.push_back(add(s, i));
    Recorder r;
    NewMailNotices notices;
    notices.arrived(ids, s, false, r.sink());
    ASSERT_EQ(notices.shown(), 4u);

    // Nothing has been read yet, so settling withdraws nothing.
    notices.settle(s, r.sink());
    EXPECT_TRUE(r.withdrawn.empty());
    mark_read(s, ids[0]);
    notices.settle(s, r.sink());
    EXPECT_EQ(r.withdrawn, std::vector<std::string>{"message:" + ids[0].text()});
    EXPECT_EQ(notices.message_of("message:" + ids[0].text()), std::nullopt);

    mark_read(s, ids[3]);  // the one only the summary counted
    // With its only message read the summary empties and is withdrawn, leaving messages 2 and 3 as
    // the two notices shown.
    notices.settle(s, r.sink());
    EXPECT_EQ(r.withdrawn.back(), kSummaryNotice);
    EXPECT_EQ(notices.shown(), 2u);
}

}  // namespace
}  // namespace mail::app
