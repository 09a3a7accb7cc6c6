/*
 * Table-driven checks of the address-list reader. Each case gives a typed field plus the readable
 * entries and unreadable texts that read_address_list must return, compared in order. A second
 * test checks the refusal message of parse_address_list, its 80-character cut, and mailboxes_of
 * flattening a group.
 */
#include "lib/mime/address_list.h"

#include <gtest/gtest.h>

namespace lib::mime {
namespace {

// Builds an Address from a display name and then an address, to keep the table rows short.
Address box(std::string name, std::string address) { return Address{std::move(name), std::move(address)}; }

TEST(AddressList, ReadsEntriesAsMailProgramsDo) {
    // One row: the field as typed, the readable entries expected in order, and the unreadable
    // texts expected, trimmed, in order.
    struct Case {
        std::string field;
        std::vector<AddressEntry> entries;
        std::vector<std::string> unreadable;
    };
    // The rows cover blank entries, the three separators, quoted and unquoted names, closed and
    // unclosed groups, comments, encoded words, non-Latin names and each way an entry can fail. An
    // unquoted comma splits "Rivera, Alex <…>" into a stray "Rivera" and a mailbox named "Alex".
    const std::vector<Case> cases = {
        {"", {}, {}},
        {" , ;, ", {}, {}},
        {"alex@example.test", {box("", "alex@example.test")}, {}},
        {"\"Rivera, Alex\" <alex@example.test>", {box("Rivera, Alex", "alex@example.test")}, {}},
        {"Rivera, Alex <alex@example.test>", {box("Alex", "alex@example.test")}, {"Rivera"}},
        {"dave@example.test; erin@example.test",
         {box("", "dave@example.test"), box("", "erin@example.test")}, {}},
        {"a@example.test,,b@example.test", {box("", "a@example.test"), box("", "b@example.test")}, {}},
        {"Team: gina@example.test, hank@example.test;, ivy@example.test",
         {AddressGroup{"Team", {box("", "gina@example.test"), box("", "hank@example.test")}},
          box("", "ivy@example.test")},
         {}},
        {"Team: gina@example.test, Hank <hank@example.test>",
         {AddressGroup{"Team", {box("", "gina@example.test"), box("Hank", "hank@example.test")}}}, {}},
        {"undisclosed-recipients:;", {AddressGroup{"undisclosed-recipients", {}}}, {}},
        {"Team: gina@example.test, stray;", {AddressGroup{"Team", {box("", "gina@example.test")}}}, {"stray"}},
        {"Frédéric Müller <fred@example.test>, 山田 太郎 <taro@example.test>",
         {box("Frédéric Müller", "fred@example.test"), box("山田 太郎", "taro@example.test")}, {}},
        {"\"Q \\\"x\\\" y\" <q@example.test>", {box("Q \"x\" y", "q@example.test")}, {}},
        {"alex@example.test (Alex R)", {box("Alex R", "alex@example.test")}, {}},
        {"Alex (work) <alex@example.test>", {box("Alex", "alex@example.test")}, {}},
        {"Bob (team: core) <bob@example.test>", {box("Bob", "bob@example.test")}, {}},
        {"\"Rivera: Alex\" <alex@example.test>", {box("Rivera: Alex", "alex@example.test")}, {}},
        {"Bcc: victim@example.test <bob@example.test>", {AddressGroup{"Bcc", {}}},
         {"victim@example.test <bob@example.test>"}},
        {"a>b: c@example.test;", {}, {"a>b: c@example.test;"}},
        {"=?utf-8?q?Zo=C3=AB?= <zoe@example.test>", {box("Zoë", "zoe@example.test")}, {}},
        {"<bare@example.test>", {box("", "bare@example.test")}, {}},
        {"\"odd local\"@example.test", {box("", "\"odd local\"@example.test")}, {}},
        {"a@example.test, stray, b@example.test", {box("", "a@example.test"), box("", "b@example.test")},
         {"stray"}},
        {"carol smith@example.test", {}, {"carol smith@example.test"}},
        {"x@y@example.test", {}, {"x@y@example.test"}},
        {"alex@", {}, {"alex@"}},
        {"@example.test", {}, {"@example.test"}},
        {"Bob <bob@example.test", {}, {"Bob <bob@example.test"}},
        {"Bob <bob@example.test> junk", {}, {"Bob <bob@example.test> junk"}},
        {"Bob <bob smith@example.test>", {}, {"Bob <bob smith@example.test>"}},
        {"\"unclosed <u@example.test>", {}, {"\"unclosed <u@example.test>"}},
        // Line breaks separate entries, except inside a quoted name.
        {"a@example.test\r\nb@example.test", {box("", "a@example.test"), box("", "b@example.test")}, {}},
        {"\"Two\nLines\" <t@example.test>", {box("Two Lines", "t@example.test")}, {}},
        {"tab\x01@example.test", {}, {"tab @example.test"}},
    };
    // Both lists are compared for every row, and the field is streamed into the failure output so
    // that a failing row can be identified.
    for (const Case& c : cases) {
        const AddressList got = read_address_list(c.field);
        EXPECT_EQ(got.entries, c.entries) << c.field;
        EXPECT_EQ(got.unreadable, c.unreadable) << c.field;
    }
}

TEST(AddressList, RefusesWithTheFirstUnreadableEntryNamed) {
    // The message names "Rivera", not "stray", because only the first unreadable entry in typed
    // order is reported.
    auto refused = parse_address_list("ok@example.test, Rivera, Alex <alex@example.test>, stray");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "Couldn\u2019t read \u201cRivera\u201d as an email address");
    // "Stray " plus 100 'w's is 106 characters, so the message shows the first 80 followed by the
    // ellipsis.
    const std::string long_entry = "Stray " + std::string(100, 'w');
    EXPECT_EQ(parse_address_list("ok@example.test, " + long_entry).error(),
              "Couldn\u2019t read \u201c" + long_entry.substr(0, 80) + "\u2026\u201d as an email address");
    // A closed group followed by a mailbox must read cleanly; mailboxes_of then lists the group's
    // member before the plain mailbox.
    auto read = parse_address_list("Team: gina@example.test;, ok@example.test");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(mailboxes_of(*read), (std::vector<Address>{box("", "gina@example.test"), box("", "ok@example.test")}));
}

}  // namespace
}  // namespace lib::mime
