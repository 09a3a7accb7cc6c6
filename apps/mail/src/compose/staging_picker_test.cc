/*
 * Tests the picker request's fields, and uses a table to check the status and list change for each
 * answer kind, then a repeated attach. A scratch directory holds the blob store and a small text
 * file.
 */
#include "compose/staging_picker.h"

#include <gtest/gtest.h>

#include <fstream>

#include "compose/test_dir.h"

namespace mail::compose {
namespace {

using runtime::ui::portal::PickAnswer;

TEST(StagingPicker, Request) {
    auto r = attachment_pick_request();
    EXPECT_EQ(r.mode(), runtime::ui::portal::PickMode::open);
    EXPECT_EQ(r.title(), "Attach file");
    EXPECT_EQ(r.accept_label(), "Attach");
    EXPECT_EQ(r.thread(), "mail-portal-stage-attachment");
    ASSERT_EQ(r.filters().size(), 1u);
}

TEST(StagingPicker, EveryAnswer) {
    testing::ScratchDir dir;
    runtime::blobstore::BlobStore store(dir.path() / "blobs");
    // The upper-case extension checks that the media type still comes out as text/plain.
    const auto file = dir.path() / "Notes.TXT";
    std::ofstream(file) << "some notes";

    PickAnswer chosen = PickAnswer::chosen_file(file);
    chosen.name = "Notes.TXT";
    PickAnswer unnamed = PickAnswer::chosen_file(file);
    unnamed.name.clear();
    // A directory as the chosen path reaches the not-a-regular-file error, and the message uses
    // the reported name "a folder".
    PickAnswer folder = PickAnswer::chosen_file(dir.path());
    folder.name = "a folder";

    struct Case {
        const char* what;
        PickAnswer answer;
        bool open;
        std::string status;
        bool changes;
    };
    const Case cases[] = {
        {"cancel", PickAnswer::cancelled(), true, "Attachment selection cancelled", false},
        {"ended", PickAnswer::ended_without_answer(), true, "Attachment picker disconnected before selecting a file",
         false},
        {"error", PickAnswer::failed("no portal"), true, "Couldn\u2019t open attachment picker: no portal", false},
        {"closed", chosen, false, "Attachment selection cancelled because the composer was closed", false},
        {"folder", folder, true, "Couldn\u2019t attach a folder: the selected item is not a regular file", false},
        {"chosen", chosen, true, "Attached Notes.TXT", true},
        {"unnamed", unnamed, true, "Attached Notes.TXT", true},
    };
    for (const Case& c : cases) {
        // Every case starts from an empty list, so each success must yield exactly one entry.
        PickOutcome o = apply_pick_answer(c.answer, c.open, {}, store);
        EXPECT_EQ(o.status, c.status) << c.what;
        EXPECT_EQ(o.attachments.has_value(), c.changes) << c.what;
        if (o.attachments) {
            ASSERT_EQ(o.attachments->size(), 1u);
            EXPECT_EQ((*o.attachments)[0].filename, "Notes.TXT");
            EXPECT_EQ((*o.attachments)[0].mime, "text/plain");
            // "some notes" is 10 bytes.
            EXPECT_EQ((*o.attachments)[0].size, 10u);
        }
    }
    // The same file again is a duplicate: the list stays as it was.
    auto first = apply_pick_answer(chosen, true, {}, store);
    ASSERT_TRUE(first.attachments);
    // Staging identical bytes again succeeds; the refusal comes from normalising the list, as the
    // message below shows.
    auto again = apply_pick_answer(chosen, true, *first.attachments, store);
    EXPECT_EQ(again.status,
              "Couldn\u2019t attach Notes.TXT: Attachment is invalid, duplicated, or exceeds Mail's draft limits");
    EXPECT_FALSE(again.attachments);
}

}  // namespace
}  // namespace mail::compose
