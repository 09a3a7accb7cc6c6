/*
 * Checks how recipient fields are read against a table of typed fields. Also checks that mailbox
 * text written for names with commas, quotes, backslashes, semicolons and non-ASCII letters reads
 * back as the same mailboxes, both one at a time and as a joined list.
 */
#include "state/recipients.h"

#include <gtest/gtest.h>

namespace mail::state {
namespace {

using state::MailAddress;

TEST(Recipients, ListRule) {
    struct Case {
        const char* field;
        std::vector<MailAddress> want;
    };
    // Mismatched or misplaced angle brackets make an entry unreadable, so it comes back whole as
    // its address. An empty field, or one of separators only, gives no mailboxes.
    const Case cases[] = {
        {"", {}},
        {" , ;; ", {}},
        {"a@example.org", {{"", "a@example.org"}}},
        {"a@x.org; b@y.org ,c@z.org", {{"", "a@x.org"}, {"", "b@y.org"}, {"", "c@z.org"}}},
        {"\"Ann Lee\" <ann@x.org>", {{"Ann Lee", "ann@x.org"}}},
        // A quoted comma belongs to the name.
        {"\"Lee, Ann\" <ann@x.org>", {{"Lee, Ann", "ann@x.org"}}},
        {"Ann <ann@x.org>, <bob@y.org>", {{"Ann", "ann@x.org"}, {"", "bob@y.org"}}},
        // A group gives its members; unreadable entries come last, as typed.
        {"odd one, Team: gina@x.org, hank@y.org;", {{"", "gina@x.org"}, {"", "hank@y.org"}, {"", "odd one"}}},
        {"Ann < ann@x.org > trailing", {{"", "Ann < ann@x.org > trailing"}}},
        {"no-close <ann@x.org", {{"", "no-close <ann@x.org"}}},
        {"reversed > ann@x.org <", {{"", "reversed > ann@x.org <"}}},
        {"Zoë Ünal <zoe@x.org>", {{"Zoë Ünal", "zoe@x.org"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_recipients(c.field), c.want) << c.field;
}

TEST(Recipients, MailboxTextRoundTrips) {
    const std::vector<MailAddress> list = {{"Ann Lee", "ann@x.org"},
                                           {"", "bob@y.org"},
                                           {"Rivera, Alex", "alex@x.org"},
                                           {"Dr. \"Q\" O'Neil (work)", "q@x.org"},
                                           {"back\\slash; semi", "b@x.org"},
                                           {"山田 太郎", "taro@x.org"}};
    // Of the first three, only the name with a comma needs quotes; the plain name and the bare
    // address are written as they are.
    EXPECT_EQ(mailbox_list_text({list[0], list[1], list[2]}),
              "Ann Lee <ann@x.org>, bob@y.org, \"Rivera, Alex\" <alex@x.org>");
    EXPECT_EQ(parse_recipients(mailbox_list_text(list)), list);
    for (const MailAddress& m : list) EXPECT_EQ(parse_recipients(mailbox_text(m)), std::vector<MailAddress>{m}) << m.name;
    EXPECT_EQ(mailbox_list_text({}), "");
}

}  // namespace
}  // namespace mail::state
