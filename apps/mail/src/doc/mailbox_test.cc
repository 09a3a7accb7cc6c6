/*
 * Tests for the mailbox document's accessors. Most tests open a fresh in-memory Doc, write inside
 * change_ok, then check the result through the read accessors or through dump_json, which shows
 * the whole tree and so catches stray writes. Several tests are tables of cases, each run on its
 * own document. The last test writes through open_mailbox into a temporary folder and reopens the
 * same file.
 */
#include "doc/mailbox.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "doc/doc_test_support.h"
#include "runtime/persist/document.h"

namespace mail::doc {
namespace {

using runtime::persist::Path;
using state::FolderRole;
using testing::change_ok;
using testing::TempDir;

// The message id used as the key in every test; only its text matters, since the document keys
// messages by id text.
constexpr std::string_view kId = "e71fa219-0541-574b-849d-e539a904eff8";

// A 64-character digest text made of one repeated character, e.g. digest('b') is sixty-four 'b's;
// it is passed to content_address to build an attachment's content id.
std::string digest(char c) { return std::string(64, c); }

// Attachments built from the same digit share a content id. DraftSlotRules uses this to give two
// entries the same content and checks that only the first survives normalisation.
state::DraftAttachment attachment(char digit, std::string name, std::uint64_t size = 10) {
    return state::DraftAttachment{state::content_address(digest(digit)), std::move(name), "application/pdf",
                                    size};
}

// An invitation with CRLF line ends. DraftReadBackIsBounded shows that load_draft keeps this text,
// while a similar one with bare LF line ends is dropped.
const std::string kInvitation =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:1\r\nEND:VEVENT\r\n"
    "END:VCALENDAR\r\n";

// setup runs in a single change on an empty document; present is what present() must then return.
struct PresentCase {
    const char* name;
    std::function<void(Tx&)> setup;
    bool present;
};

// A "messages" entry, when there is one, decides the result even if a flags map exists. A value of
// the wrong type (text "true", or a flags entry that is text) reads as absent, so those cases give
// false.
TEST(MailboxDocument, PresentFollowsMessagesEntryElseFlags) {
    const Path message{"messages", kId};
    const std::vector<PresentCase> cases = {
        {"nothing", [](Tx&) {}, false},
        {"only a flags entry", [](Tx& d) { d.get_or_create_map(Path{"flags", kId}); }, true},
        {"present", [&](Tx& d) { d.put_bool(message, "present", true); }, true},
        {"present and purged",
         [&](Tx& d) {
             d.put_bool(message, "present", true);
             d.put_bool(message, "purged", true);
         },
         false},
        {"messages entry without present wins over flags",
         [&](Tx& d) {
             d.get_or_create_map(message);
             d.get_or_create_map(Path{"flags", kId});
         },
         false},
        {"present stored as text", [&](Tx& d) { d.put_text(message, "present", "true"); }, false},
        {"flags entry that is not a map", [](Tx& d) { d.put_text(Path{"flags"}, kId, "x"); }, false},
        {"other id present", [](Tx& d) { d.put_bool(Path{"messages", "other"}, "present", true); }, false},
    };
    // A new document for each case, so one case's writes cannot affect the next.
    for (const auto& c : cases) {
        Doc d = Doc::open_in_memory();
        change_ok(d, c.setup);
        EXPECT_EQ(present(d, kId), c.present) << c.name;
    }
}

// After purge, ensure_present must not bring the message back or add anything to it.
TEST(MailboxDocument, PurgeIsFinalAndEnsurePresentCreatesFlags) {
    Doc d = Doc::open_in_memory();
    change_ok(d, [](Tx& tx) { ensure_present(tx, kId); });
    EXPECT_TRUE(present(d, kId));
    EXPECT_TRUE(has_flags(d, kId));
    EXPECT_FALSE(is_purged(d, kId));

    change_ok(d, [](Tx& tx) { purge(tx, kId); });
    EXPECT_FALSE(present(d, kId));
    EXPECT_TRUE(is_purged(d, kId));

    // Comparing the whole dump shows that ensure_present wrote nothing at all on a purged id, not
    // only that present() stayed false.
    const std::string before = dump_json(d);
    change_ok(d, [](Tx& tx) { ensure_present(tx, kId); });
    EXPECT_FALSE(present(d, kId));
    EXPECT_EQ(dump_json(d), before);
}

// Values of the wrong type read as absent rather than failing. The setters then overwrite them
// with values of the right type.
TEST(MailboxDocument, FlagsReadAsAbsentWhenMissingOrOfAnotherType) {
    Doc d = Doc::open_in_memory();
    EXPECT_EQ(get_read(d, kId), std::nullopt);
    EXPECT_EQ(get_folder(d, kId), std::nullopt);
    EXPECT_TRUE(get_labels(d, kId).empty());

    const Path flags{"flags", kId};
    change_ok(d, [&](Tx& tx) {
        tx.put_text(flags, "read", "true");
        tx.put_bool(flags, "starred", true);
        // Not a role key: set_folder writes the lower-case "trash", as checked at 243, so this
        // text reads as no folder.
        tx.put_text(flags, "folder", "Trash");  // the display name, not a role key
        tx.put_text(flags, "labels", "work");
    });
    EXPECT_EQ(get_read(d, kId), std::nullopt);
    EXPECT_EQ(get_starred(d, kId), true);
    EXPECT_EQ(get_folder(d, kId), std::nullopt);
    EXPECT_TRUE(get_labels(d, kId).empty());

    change_ok(d, [&](Tx& tx) {
        set_read(tx, kId, false);
        set_folder(tx, kId, FolderRole::Trash);
        add_label(tx, kId, "work");  // replaces the text with a list
    });
    EXPECT_EQ(get_read(d, kId), false);
    EXPECT_EQ(d.get_text(flags, "folder"), "trash");
    EXPECT_EQ(get_folder(d, kId), FolderRole::Trash);
    EXPECT_EQ(get_labels(d, kId), std::vector<std::string>{"work"});
}

// Labels are compared byte for byte ("Work" and "work" are different labels). Removal takes out
// one match and keeps the order of the rest. A label that is removed and added again goes to the
// end.
TEST(MailboxDocument, LabelsKeepOrderWithoutRepeats) {
    struct Step {
        bool add;
        const char* label;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> labels;
    };
    const std::vector<Case> cases = {
        {"same label twice", {{true, "work"}, {true, "work"}}, {"work"}},
        {"order added", {{true, "b"}, {true, "a"}, {true, "c"}}, {"b", "a", "c"}},
        {"empty label ignored", {{true, ""}}, {}},
        {"exact comparison", {{true, "Work"}, {true, "work"}}, {"Work", "work"}},
        {"remove middle", {{true, "a"}, {true, "b"}, {true, "c"}, {false, "b"}}, {"a", "c"}},
        {"remove absent", {{true, "a"}, {false, "zzz"}}, {"a"}},
        {"remove then add goes last", {{true, "a"}, {true, "b"}, {false, "a"}, {true, "a"}}, {"b", "a"}},
    };
    for (const auto& c : cases) {
        Doc d = Doc::open_in_memory();
        change_ok(d, [&](Tx& tx) {
            ensure_present(tx, kId);
            for (const Step& s : c.steps) {
                if (s.add) {
                    add_label(tx, kId, s.label);
                } else {
                    remove_label(tx, kId, s.label);
                }
            }
        });
        EXPECT_EQ(get_labels(d, kId), c.labels) << c.name;
    }
}

// Checked both with no labels list and with one. Neither the dump nor change_count may move, so
// the removal must not even create an empty list.
TEST(MailboxDocument, RemovingALabelThatIsNotThereWritesNothing) {
    for (bool with_list : {false, true}) {
        Doc d = Doc::open_in_memory();
        change_ok(d, [&](Tx& tx) {
            ensure_present(tx, kId);
            if (with_list) add_label(tx, kId, "a");
        });
        const std::string before = dump_json(d);
        const auto changes = d.change_count();
        change_ok(d, [](Tx& tx) { remove_label(tx, kId, "absent"); });
        EXPECT_EQ(dump_json(d), before) << with_list;
        EXPECT_EQ(d.change_count(), changes) << with_list;
    }
}

// The expected order is by byte value: "a" (0x61), then "b" (0x62), then the two-byte "\xc3\xa9"
// (starting 0xC3). "Z" would come first but is deleted. The empty id, the renamed missing folder
// and the boolean value all stay out of the list.
TEST(MailboxDocument, UserFoldersListedByIdByteOrder) {
    Doc d = Doc::open_in_memory();
    change_ok(d, [](Tx& tx) {
        create_folder(tx, "b", "Beta");
        create_folder(tx, "a", "Alpha");
        create_folder(tx, "Z", "Zed");
        create_folder(tx, "\xc3\xa9", "Accent");
        create_folder(tx, "", "No id");
        create_folder(tx, "a", "Alpha again");  // overwrites
        rename_folder(tx, "b", "Beta 2");
        rename_folder(tx, "missing", "Ghost");  // not created
        delete_folder(tx, "Z");
        delete_folder(tx, "missing");
        tx.put_bool(Path{"folders"}, "flag", true);  // not a name
    });
    const std::vector<state::UserFolder> expected = {
        {"a", "Alpha again"}, {"b", "Beta 2"}, {"\xc3\xa9", "Accent"}};
    EXPECT_EQ(list_folders(d), expected);
}

// A full HTML draft must load back unchanged. A later text-only save keeps the earlier HTML body,
// removes the invitation and the threading keys, keeps the Bcc, and stores the attachments
// normalised.
TEST(MailboxDocument, DraftSlotRules) {
    state::DraftData html;
    html.to = "a@example.com";
    html.cc = "c@example.com";
    html.bcc = "hidden@example.com";
    html.in_reply_to = "m2@example.com";
    html.references = {"m1@example.com", "m2@example.com"};
    html.subject = "Plan";
    html.body = "Hello";
    html.html_body = "<p>Hello</p>";
    html.calendar_ics = kInvitation;
    html.attachments = {attachment('a', "a.pdf")};

    state::DraftData text = html;
    text.body = "Hello again";
    text.html_body.reset();
    text.calendar_ics.reset();
    text.in_reply_to.reset();
    text.references.clear();
    // Two entries share digest 'b' and one filename contains a slash. The stored JSON at 356 holds
    // only b.pdf, so the duplicate and the slashed name are dropped.
    text.attachments = {attachment('b', "b.pdf"), attachment('b', "dup.pdf"), attachment('c', "bad/name.pdf")};

    Doc d = Doc::open_in_memory();
    change_ok(d, [&](Tx& tx) { save_draft(tx, html); });
    EXPECT_EQ(load_draft(d), html);

    change_ok(d, [&](Tx& tx) { save_draft(tx, text); });
    const state::DraftData loaded = load_draft(d);
    EXPECT_EQ(loaded.body, "Hello again");
    // A Text-mode save keeps the earlier HTML body; the invitation goes.
    EXPECT_EQ(loaded.html_body, "<p>Hello</p>");
    EXPECT_EQ(loaded.calendar_ics, std::nullopt);
    EXPECT_FALSE(d.has(Path{"draft"}, "calendar_ics"));
    // So does the threading of the earlier save; the Bcc stays as written.
    EXPECT_EQ(loaded.in_reply_to, std::nullopt);
    EXPECT_TRUE(loaded.references.empty());
    EXPECT_FALSE(d.has(Path{"draft"}, "references"));
    EXPECT_EQ(loaded.bcc, "hidden@example.com");
    // Stored normalised, as compact JSON.
    EXPECT_EQ(d.get_text(Path{"draft"}, "attachments"),
              R"([{"content_id":"mail-attachment:blake3:)" + digest('b') +
                  R"(","filename":"b.pdf","mime":"application/pdf","size":10}])");
    EXPECT_EQ(loaded.attachments, std::vector<state::DraftAttachment>{attachment('b', "b.pdf")});

    // discard_draft removes only its own keys, so the unrelated "other" key stays under "draft".
    change_ok(d, [](Tx& tx) {
        tx.put_text(Path{"draft"}, "other", "kept");
        discard_draft(tx);
    });
    EXPECT_EQ(load_draft(d), state::DraftData{});
    EXPECT_EQ(d.keys(Path{"draft"}), std::vector<std::string>{"other"});
}

// Checks that load_draft cleans up or limits what it reads. Each case writes one raw value under
// "draft" and then inspects the loaded draft.
TEST(MailboxDocument, DraftReadBackIsBounded) {
    std::string seventeen = "[";
    for (int i = 0; i < 17; ++i) {
        // Entry i gets 63 'a's followed by hex digit i%16, so entry 15 ends in 'f'.
        const char hex = "0123456789abcdef"[i % 16];
        std::string id = std::string(63, 'a') + hex;
        // Entry 16 would otherwise repeat entry 0's id, so it gets its own id. That way the drop
        // to sixteen comes from the count and not from duplicate removal.
        if (i == 16) id = std::string(63, 'b') + '0';
        seventeen += std::string(i ? "," : "") + R"({"content_id":"mail-attachment:blake3:)" + id +
                     R"(","filename":"f.txt","mime":"text/plain","size":1})";
    }
    seventeen += "]";

    struct Case {
        const char* name;
        const char* key;
        std::string value;
        std::function<void(const state::DraftData&)> check;
    };
    const std::vector<Case> cases = {
        {"invitation with LF line ends dropped", "calendar_ics",
         "BEGIN:VCALENDAR\nMETHOD:REQUEST\nBEGIN:VEVENT\nEND:VEVENT\nEND:VCALENDAR\n",
         [](const state::DraftData& dr) { EXPECT_EQ(dr.calendar_ics, std::nullopt); }},
        {"valid invitation kept", "calendar_ics", kInvitation,
         [](const state::DraftData& dr) { EXPECT_EQ(dr.calendar_ics, kInvitation); }},
        {"reply target in angle brackets", "in_reply_to", " <m1@example.com> ",
         [](const state::DraftData& dr) { EXPECT_EQ(dr.in_reply_to, "m1@example.com"); }},
        {"reply target with a space dropped", "in_reply_to", "m1 @example.com",
         [](const state::DraftData& dr) { EXPECT_EQ(dr.in_reply_to, std::nullopt); }},
        {"record from before threading was kept", "bcc", "b@example.com",
         [](const state::DraftData& dr) {
             EXPECT_EQ(dr.bcc, "b@example.com");
             EXPECT_EQ(dr.in_reply_to, std::nullopt);
             EXPECT_TRUE(dr.references.empty());
         }},
        {"unreadable attachment text", "attachments", "[{\"content_id\":",
         [](const state::DraftData& dr) { EXPECT_TRUE(dr.attachments.empty()); }},
        {"attachments not an array", "attachments", "{}",
         [](const state::DraftData& dr) { EXPECT_TRUE(dr.attachments.empty()); }},
        {"seventeen entries keep sixteen", "attachments", seventeen,
         [](const state::DraftData& dr) {
             // The first sixteen entries are kept. Entry 15, whose id ends in 'f', is the last
             // one.
             ASSERT_EQ(dr.attachments.size(), 16u);
             EXPECT_EQ(dr.attachments[15].content_id,
                       state::content_address(std::string(63, 'a') + 'f'));
         }},
    };
    for (const auto& c : cases) {
        Doc d = Doc::open_in_memory();
        change_ok(d, [&](Tx& tx) {
            tx.put_text(Path{"draft"}, "body", "x");
            tx.put_text(Path{"draft"}, c.key, c.value);
        });
        SCOPED_TRACE(c.name);
        c.check(load_draft(d));
    }

    // Texts of another type read as empty.
    Doc d = Doc::open_in_memory();
    change_ok(d, [](Tx& tx) { tx.put_bool(Path{"draft"}, "to", true); });
    EXPECT_EQ(load_draft(d).to, "");
}

// Keys are in byte order, so "B" (0x42) comes before "b" (0x62). List order stays as appended
// ("x", "a"). The invalid byte 0xFF comes out as U+FFFD, quotes are escaped, and an empty document
// dumps as "{}".
TEST(MailboxDocument, DumpWritesTheWholeTreeInByteOrder) {
    Doc d = Doc::open_in_memory();
    change_ok(d, [](Tx& tx) {
        tx.put_text(Path{"folders"}, "b", "Beta \"q\"");
        tx.put_text(Path{"folders"}, "B", "Upper");
        tx.put_bool(Path{"messages", "m"}, "present", true);
        tx.list_append_text(Path{"flags", "m", "labels"}, "x");
        tx.list_append_text(Path{"flags", "m", "labels"}, "a");
        tx.put_text(Path{"draft"}, "bad", std::string("\xff", 1));
    });
    EXPECT_EQ(dump_json(d),
              R"({"draft":{"bad":"�"},"flags":{"m":{"labels":["x","a"]}},)"
              R"("folders":{"B":"Upper","b":"Beta \"q\""},"messages":{"m":{"present":true}}})");
    EXPECT_EQ(dump_json(Doc::open_in_memory()), "{}");
}

TEST(MailboxDocument, SurvivesReopen) {
    TempDir dir;
    std::string before;
    {
        auto opened = open_mailbox(dir.path());
        ASSERT_TRUE(opened.ok()) << opened.error();
        Doc d = std::move(opened).value();
        state::DraftData draft;
        draft.subject = "Kept";
        draft.html_body = "<b>x</b>";
        change_ok(d, [&](Tx& tx) {
            ensure_present(tx, kId);
            set_read(tx, kId, true);
            set_folder(tx, kId, FolderRole::Archive);
            add_label(tx, kId, "work");
            create_folder(tx, "f1", "Projects");
            // Purging an id that was never present still records it, and is_purged at 471 reads it
            // back after the reopen.
            purge(tx, "gone");
            save_draft(tx, draft);
        });
        before = dump_json(d);
    }
    EXPECT_TRUE(std::filesystem::exists(dir.path() / kMailboxFileName));
    auto reopened = open_mailbox(dir.path());
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    EXPECT_EQ(dump_json(*reopened), before);
    EXPECT_EQ(get_folder(*reopened, kId), FolderRole::Archive);
    EXPECT_TRUE(is_purged(*reopened, "gone"));
    EXPECT_EQ(load_draft(*reopened).html_body, "<b>x</b>");
}

}  // namespace
}  // namespace mail::doc
