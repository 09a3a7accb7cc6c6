/*
 * Tests of the IMAP rules that need no connection: mailbox roles from LIST and LSUB answers, UID
 * selection and page sizes, turning FETCH answers into records, Message-ID matching for server
 * search, and when the Inbox watch gives up. Each test runs a table of cases in a loop, so a new
 * row adds a case. Small helpers build the `ListData` and `FetchData` values that the server's
 * parser would otherwise produce. Failing rows print their case name, header or kind, so the bad
 * row can be found.
 */
#include "engine/imap_rules.h"

#include <gtest/gtest.h>

#include <numeric>

#include "lib/imap/response.h"

namespace mail::engine {
namespace {

using lib::imap::FetchData;

// Builds one LIST entry. The delimiter is what splits off the last name part for matching usual
// names, so "INBOX.Deleted Items" needs '.' to be found as Trash.
lib::imap::ListData listed(std::string name, std::vector<std::string> flags = {}, char delimiter = '/') {
    lib::imap::ListData l;
    l.name = std::move(name);
    l.flags = std::move(flags);
    l.delimiter = delimiter;
    return l;
}

// "name:role:s" per kept mailbox ("-" for no role, "s" when subscribed).
std::vector<std::string> described(const std::vector<state::ServerFolder>& folders) {
    std::vector<std::string> out;
    for (const state::ServerFolder& f : folders)
        out.push_back(f.name + ":" + (f.role ? std::string(state::folder_role_key(*f.role)) : "-") +
                      (f.subscribed ? ":s" : ""));
    return out;
}

// In the first case, the \Sent and \TRASH attributes take their roles before any name is looked
// at. So "Sent" and "Trash" keep no role, and the upper-case attribute still counts. The Inbox
// shows ":s" without being in the LSUB answer.
TEST(ServerFolders, RolesBySpecialUseThenByNameAndSubscriptions) {
    struct Case {
        const char* name;
        std::vector<lib::imap::ListData> list;
        std::vector<std::string> subscribed;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"attributes win over names, whatever the names",
         {listed("inbox"), listed("Sent"), listed("Gesendet", {"\\Sent"}), listed("Papierkorb", {"\\TRASH"}),
          listed("Trash"), listed("Projects")},
         {"Projects", "Sent"},
         {"inbox:inbox:s", "Sent:-:s", "Gesendet:sent", "Papierkorb:trash", "Trash:-", "Projects:-:s"}},
        {"usual names in any case, by their last part; the first one wins",
         {listed("INBOX"), listed("[Gmail]/Sent Mail", {}, '/'), listed("INBOX.Deleted Items", {}, '.'),
          listed("Spam"), listed("Junk"), listed("Archives"), listed("DRAFTS")},
         {},
         {"INBOX:inbox:s", "[Gmail]/Sent Mail:sent", "INBOX.Deleted Items:trash", "Spam:junk", "Junk:-",
          "Archives:archive", "DRAFTS:drafts"}},
        {"mailboxes that cannot be opened and repeats are left out",
         {listed("INBOX"), listed("[Gmail]", {"\\Noselect"}), listed("Gone", {"\\NonExistent"}),
          listed("Work"), listed("Work")},
         {"Work", "Gone"},
         {"INBOX:inbox:s", "Work:-:s"}},
        {"one mailbox, one role: \\Trash on the Inbox is not taken",
         {listed("INBOX", {"\\Trash"}), listed("Bin")},
         {},
         {"INBOX:inbox:s", "Bin:trash"}},
        {"nothing listed", {}, {"Projects"}, {}},
    };
    // LSUB entries reuse `listed` with `lsub` set. "Gone" is subscribed but \NonExistent, so it
    // must still be left out.
    for (const Case& c : cases) {
        std::vector<lib::imap::ListData> lsub;
        for (const std::string& name : c.subscribed) {
            lsub.push_back(listed(name));
            lsub.back().lsub = true;
        }
        EXPECT_EQ(described(server_folders(c.list, lsub)), c.expected) << c.name;
    }
}

TEST(NewestUids, HighestFiftyHighestFirst) {
    // Holds UIDs 1 to 120, so the expected newest fifty are 120 down to 71.
    std::vector<std::uint32_t> hundred_twenty(120);
    std::iota(hundred_twenty.begin(), hundred_twenty.end(), 1u);
    std::vector<std::uint32_t> expected(50);
    for (int i = 0; i < 50; ++i) expected[i] = 120u - i;

    struct Case {
        std::vector<std::uint32_t> in;
        std::vector<std::uint32_t> out;
    };
    // {7, 3, 9, 3} checks that a repeated UID is kept once. 4000000000 is above the signed 32-bit
    // range, which checks that ordering treats UIDs as unsigned.
    const Case cases[] = {
        {hundred_twenty, expected},
        {{7, 3, 9, 3}, {9, 7, 3}},
        {{}, {}},
        {{4000000000u, 2, 5}, {4000000000u, 5, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(newest_uids(c.in), c.out);
    // An explicit limit of 2 over four UIDs keeps only 4 and 3.
    EXPECT_EQ(newest_uids({1, 2, 3, 4}, 2), (std::vector<std::uint32_t>{4, 3}));
}

std::string message(const std::string& id, const std::string& date_header) {
    std::string m = "From: Ann <ann@example.test>\r\nTo: bob@example.test\r\nSubject: S " + id +
                    "\r\nMessage-ID: <" + id + "@example.test>\r\n";
    if (!date_header.empty()) m += "Date: " + date_header + "\r\n";
    return m + "\r\nHello " + id + "\r\n";
}

// A `body` of nullopt stands for a flag-only answer, which `records_from_fetch` must skip.
FetchData answer(std::uint32_t uid, std::optional<std::string> body, std::vector<std::string> flags,
                 std::optional<std::int64_t> internal) {
    FetchData d;
    d.uid = uid;
    d.body = std::move(body);
    d.flags = std::move(flags);
    d.internal_date = internal;
    return d;
}

// Pages double from 50 (50, 100, 200, 400). The next double, 800, is capped at 500, and a huge
// page count still gives 500.
TEST(OlderPageSize, StartsAtTheNewestPagesSizeAndDoublesUpToFiveHundred) {
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 50}, {1, 100}, {2, 200}, {3, 400}, {4, 500}, {5, 500},
                                                         {1000, 500}};
    for (const auto& [before, size] : cases) EXPECT_EQ(older_page_size(before), size) << before;
}

TEST(RecordsFromFetch, OrderFlagsDatesAndSkips) {
    const std::vector<std::uint32_t> requested = {30, 20, 10, 5};
    // The server answers in ascending order, with an unsolicited flag update
    // and one body that is no message.
    const std::vector<FetchData> answers = {
        answer(5, std::string("\x00\x01 not a message", 16), {}, 600),
        answer(10, message("ten", ""), {"\\Seen"}, std::nullopt),
        answer(20, message("twenty", "Tue, 14 Nov 2023 22:13:20 +0000"), {"\\Flagged", "\\seen"}, std::nullopt),
        answer(20, std::nullopt, {"\\Deleted"}, std::nullopt),
        answer(30, message("thirty", "Tue, 14 Nov 2023 22:13:20 +0000"), {}, 1'700'000'059),
        answer(99, message("unasked", ""), {}, 60),
    };
    // Out of six answers, three are kept. UID 99 was not requested. The second answer for 20 has
    // no body. UID 5's 16 bytes start with NUL bytes and do not parse. The string needs its
    // explicit length to keep those embedded NULs.
    const auto records = records_from_fetch(answers, requested, state::FolderRole::Starred, 28'000'000);
    ASSERT_EQ(records.size(), 3u);
    // Each kept record goes with the UID it answered.
    const auto stored = stored_from_fetch(answers, requested, state::FolderRole::Starred, 28'000'000);
    ASSERT_EQ(stored.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        // Stored UIDs run 30, 20, 10, following `requested` rather than the server's ascending
        // answer order.
        EXPECT_EQ(stored[i].uid, 30u - 10u * i);
        EXPECT_EQ(stored[i].record, records[i]);
    }
    EXPECT_EQ(records[0].message_id, "thirty@example.test");
    EXPECT_EQ(records[1].message_id, "twenty@example.test");
    EXPECT_EQ(records[2].message_id, "ten@example.test");

    // INTERNALDATE wins, truncated to the minute.
    EXPECT_EQ(records[0].date, 1'700'000'059 / 60);
    // Without it the Date header.
    EXPECT_EQ(records[1].date, 1'700'000'000 / 60);
    // Without both the minute the fetch started.
    EXPECT_EQ(records[2].date, 28'000'000);

    // UID 20 carries "\\seen" in lower case and is still read. UID 30 has no flags, so it is
    // neither read nor starred. Its INTERNALDATE of 1700000059 seconds gives minute 28333334.
    EXPECT_FALSE(records[0].read);
    EXPECT_FALSE(records[0].starred);
    EXPECT_TRUE(records[1].read);
    EXPECT_TRUE(records[1].starred);
    EXPECT_TRUE(records[2].read);
    EXPECT_FALSE(records[2].starred);
    // The folder is the `role` argument even when that role is Starred. The id is derived from the
    // parsed Message-ID.
    for (const auto& r : records) {
        EXPECT_EQ(r.folder, state::FolderRole::Starred);
        EXPECT_EQ(r.id, state::MessageId::from_message_id(*r.message_id));
    }
}

// The matching cases cover a folded header line, a header name in upper case, and a stored value
// with brackets or quotes. The rejected cases are what IMAP's substring search would also return:
// a longer local part, a suffix, a second id in the field, or the id under another header.
TEST(HeaderNamesMessage, OnlyTheSameMessageIdMatches) {
    struct Case {
        std::string header;
        std::string stored;
        bool match;
    } cases[] = {
        {"Message-ID: <m@mail.gmail.com>\r\n\r\n", "m@mail.gmail.com", true},
        {"Message-Id:\r\n <m@mail.gmail.com>\r\n\r\n", "m@mail.gmail.com", true},
        {"MESSAGE-ID: <m@mail.gmail.com>\r\n\r\n", "<m@mail.gmail.com>", true},
        {"Message-ID: <m@mail.gmail.com>\r\n\r\n", "\"m@mail.gmail.com\"", true},
        // What a substring search also finds.
        {"Message-ID: <CAHk9m@mail.gmail.com>\r\n\r\n", "m@mail.gmail.com", false},
        {"Message-ID: <m@mail.gmail.com.evil>\r\n\r\n", "m@mail.gmail.com", false},
        {"Message-ID: <x@y> <m@mail.gmail.com>\r\n\r\n", "m@mail.gmail.com", false},
        {"Subject: m@mail.gmail.com\r\n\r\n", "m@mail.gmail.com", false},
        {"\r\n", "m@mail.gmail.com", false},
        {"Message-ID: <>\r\n\r\n", "", false},
    };
    for (const auto& c : cases) {
        state::MailMessage m;
        m.message_id = c.stored;
        EXPECT_EQ(header_names_message(c.header, m), c.match) << c.header << " / " << c.stored;
    }
}

// Backslashes and angle brackets are kept and only double quotes go. A value that is empty, or
// only quotes and blanks, gives nothing.
TEST(SearchMessageId, QuotesRemovedAndEmptyRefused) {
    struct Case {
        std::optional<std::string> stored;
        std::optional<std::string> searched;
    };
    const Case cases[] = {
        {"abc@example.test", "abc@example.test"},
        {"a\"b\"c@example.test", "abc@example.test"},
        {"<x\\y@host>", "<x\\y@host>"},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        {"\"\"", std::nullopt},
        {" \" ", std::nullopt},
    };
    for (const Case& c : cases) {
        state::MailMessage m;
        m.message_id = c.stored;
        EXPECT_EQ(search_message_id(m), c.searched) << c.stored.value_or("(none)");
    }
}

// The Inbox watch stops only when its sign-in is refused and tries again
// after every other failure.
TEST(InboxWatch, GivesUpOnlyOnARefusedSignIn) {
    using lib::FailureKind;
    // Only `authentication` ends the watch. `rejected`, a temporary refusal, is retried like
    // network, TLS and protocol failures.
    const std::pair<FailureKind, bool> cases[] = {
        {FailureKind::authentication, true}, {FailureKind::rejected, false}, {FailureKind::tls, false},
        {FailureKind::refused, false},       {FailureKind::unreachable, false}, {FailureKind::timeout, false},
        {FailureKind::protocol, false},      {FailureKind::cancelled, false},   {FailureKind::other, false},
    };
    for (const auto& [kind, gives_up] : cases) EXPECT_EQ(watch_gives_up(kind), gives_up) << lib::failure_kind_name(kind);
}

}  // namespace
}  // namespace mail::engine
