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
    const Case cases[] = {
        {"", {}},
        {" , ;; ", {}},
        {"a@example.org", {{"", "a@example.org"}}},
        {"a@x.org; b@y.org ,c@z.org", {{"", "a@x.org"}, {"", "b@y.org"}, {"", "c@z.org"}}},
        {"\"Ann Lee\" <ann@x.org>", {{"Ann Lee", "ann@x.org"}}},
        // The split comes before angle brackets: an inner comma makes two.
        {"\"Lee, Ann\" <ann@x.org>", {{"", "\"Lee"}, {"Ann", "ann@x.org"}}},
        {"Ann <ann@x.org>, <bob@y.org>", {{"Ann", "ann@x.org"}, {"", "bob@y.org"}}},
        {"Ann < ann@x.org > trailing", {{"Ann", "ann@x.org"}}},
        {"no-close <ann@x.org", {{"", "no-close <ann@x.org"}}},
        {"reversed > ann@x.org <", {{"", "reversed > ann@x.org <"}}},
        {"Zoë Ünal <zoe@x.org>", {{"Zoë Ünal", "zoe@x.org"}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_recipients(c.field), c.want) << c.field;
}

TEST(Recipients, MailboxTextRoundTrips) {
    const std::vector<MailAddress> list = {{"Ann Lee", "ann@x.org"}, {"", "bob@y.org"}};
    EXPECT_EQ(mailbox_list_text(list), "Ann Lee <ann@x.org>, bob@y.org");
    EXPECT_EQ(parse_recipients(mailbox_list_text(list)), list);
    EXPECT_EQ(mailbox_list_text({}), "");
}

}  // namespace
}  // namespace mail::state
