/*
 * Tests staging of attachment bytes or picked files into a blob store, loading them back, and
 * keeping a draft's attachment list within limits. The fixture creates a scratch directory and a
 * BlobStore under it. write_file makes files of exact sizes, and staged wraps stage_attachment,
 * reporting any error as a test failure. The cases cover name and media type of a staged entry,
 * the size limit at its exact boundary, items that are not regular files, unreadable files, a
 * store that cannot keep bytes, list count and total limits, removal by index, and the checks
 * load_attachment makes before handing bytes out.
 */
#include "compose/staging.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "compose/test_dir.h"

namespace mail::compose {
namespace {

using runtime::blobstore::BlobStore;

// Members are built in declaration order, so dir exists before store takes a path inside it. They
// are destroyed in reverse, so the store goes before the directory is removed.
class Staging : public ::testing::Test {
protected:
    testing::ScratchDir dir;
    BlobStore store{dir.path() / "blobs"};

    // Writes in 1 MiB chunks so large sizes never need one huge buffer. For example, size (1 <<
    // 20) + 1 takes two writes, of 1048576 bytes and then 1 byte; size 0 writes nothing and leaves
    // an empty file.
    std::filesystem::path write_file(const std::string& name, std::size_t size, char fill = 'x') {
        auto path = dir.path() / name;
        std::ofstream out(path, std::ios::binary);
        std::string chunk(1 << 20, fill);
        for (std::size_t left = size; left > 0;) {
            const std::size_t n = std::min(left, chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(n));
            left -= n;
        }
        return path;
    }

    // Uses EXPECT rather than ASSERT because gtest's fatal assertions only work in functions
    // returning void. On failure it returns a default entry so the calling test can go on.
    state::DraftAttachment staged(std::string_view bytes, std::string_view name) {
        auto entry = stage_attachment(bytes, name, store);
        EXPECT_TRUE(entry.ok()) << entry.error();
        return entry.ok() ? *entry : state::DraftAttachment{};
    }
};

TEST_F(Staging, StagedEntryNamesTheBlobAndLoadsBack) {
    // The explicit length keeps the embedded NUL bytes, which a C-string constructor would stop
    // at, so the round trip below covers binary content.
    const std::string bytes("PDF\0bytes\r\n\xff", 13);
    // The directory parts in the given name are expected to be stripped, leaving only the last
    // component with its case kept, and the media type is expected to follow the .PDF extension.
    state::DraftAttachment entry = staged(bytes, "../reports/Report.PDF");
    EXPECT_TRUE(state::is_content_address(entry.content_id)) << entry.content_id;
    EXPECT_EQ(entry.filename, "Report.PDF");
    EXPECT_EQ(entry.mime, "application/pdf");
    EXPECT_EQ(entry.size, bytes.size());
    EXPECT_TRUE(state::is_valid_attachment(entry));

    // Loading by the entry just staged must return the same bytes, including the NUL, CR, LF and
    // high byte.
    auto loaded = load_attachment(entry, store);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(std::string(loaded->begin(), loaded->end()), bytes);
}

TEST_F(Staging, PickedFileLimits) {
    // One file sits exactly at the limit and one is a byte over. Only the first must be accepted,
    // and its recorded size must equal the limit.
    const auto exact = write_file("exact.bin", state::kMaxAttachmentBytes);
    const auto over = write_file("over.bin", state::kMaxAttachmentBytes + 1);
    auto accepted = read_picked_file(exact, "exact.bin", store);
    ASSERT_TRUE(accepted.ok()) << accepted.error();
    EXPECT_EQ(accepted->size, state::kMaxAttachmentBytes);

    struct Case {
        std::filesystem::path path;
        std::string want;
    };
    const auto fifo = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);  // opening it must not wait for a writer
    // A FIFO and a directory get the same refusal. A missing path fails at the inspect step with
    // the system error text, before any read is tried.
    const Case cases[] = {
        {over, "attachments are limited to 32 MiB"},
        {fifo, "the selected item is not a regular file"},
        {dir.path(), "the selected item is not a regular file"},
        {dir.path() / "missing.txt", "could not inspect selected file: No such file or directory"},
    };
    for (const Case& c : cases) {
        auto r = read_picked_file(c.path, "name", store);
        ASSERT_FALSE(r.ok()) << c.path;
        EXPECT_EQ(r.error(), c.want);
    }
    if (::geteuid() != 0) {  // root reads every file
        const auto locked = write_file("locked.txt", 3);
        // With no permission bits, opening fails for a non-root user, so the failure comes from
        // the read step rather than the inspect step.
        std::filesystem::permissions(locked, std::filesystem::perms::none);
        EXPECT_EQ(read_picked_file(locked, "locked.txt", store).error(),
                  "could not read selected file: Permission denied");
    }
    // The same limit applies to in-memory bytes passed straight to stage_attachment, not only to
    // picked files.
    EXPECT_EQ(stage_attachment(std::string(state::kMaxAttachmentBytes + 1, 'a'), "big", store).error(),
              "attachments are limited to 32 MiB");
}

TEST_F(Staging, StoreThatCannotKeepTheBytes) {
    // A regular file stands where the store would need a directory, so the store cannot create its
    // blob directory beneath it.
    const auto blocker = write_file("not-a-dir", 1);
    BlobStore broken(blocker / "blobs");
    EXPECT_EQ(stage_attachment("abc", "a.txt", broken).error(), "could not retain attachment content for this draft");
}

// Sixteen distinct entries are accepted one by one; each call returns a new list rather than
// editing the one passed in.
TEST_F(Staging, AddingKeepsTheListWithinTheDraftRules) {
    std::vector<state::DraftAttachment> list;
    for (int i = 0; i < 16; ++i) {
        auto added = add_attachment(list, staged("content " + std::to_string(i), "f" + std::to_string(i) + ".txt"));
        ASSERT_TRUE(added.ok()) << added.error();
        list = *added;
    }
    const std::string refused = "Attachment is invalid, duplicated, or exceeds Mail's draft limits";
    // The seventeenth entry has new content and a new name, so it is refused for the count alone.
    EXPECT_EQ(add_attachment(list, staged("content 17", "g.txt")).error(), refused);
    EXPECT_EQ(add_attachment({list[0]}, list[0]).error(), refused);  // same content twice

    // Over 128 MiB in total: five entries of 30 MiB (sizes only; never loaded).
    std::vector<state::DraftAttachment> big;
    for (int i = 0; i < 5; ++i) {
        // Entries are copied from list and only their size is raised, so each keeps a distinct
        // content id. Four of them total 120 MiB and are accepted; the fifth would make 150 MiB
        // and is refused.
        state::DraftAttachment e = list[static_cast<std::size_t>(i)];
        e.size = 30u << 20;
        auto added = add_attachment(big, e);
        if (i < 4) {
            ASSERT_TRUE(added.ok()) << i;
            big = *added;
        } else {
            EXPECT_EQ(added.error(), refused);
        }
    }
    state::DraftAttachment bad = list[0];
    // A backslash in the file name alone makes an otherwise valid entry unacceptable.
    bad.filename = "a\\b";
    EXPECT_EQ(add_attachment({}, bad).error(), refused);

    // Removing index 3 shifts the later entries down by one. An index past the end returns the
    // list unchanged.
    auto removed = remove_attachment(list, 3);
    ASSERT_EQ(removed.size(), 15u);
    EXPECT_EQ(removed[3], list[4]);
    EXPECT_EQ(remove_attachment(list, 99), list);
}

TEST_F(Staging, LoadingForSendingChecksEveryEntry) {
    const state::DraftAttachment good = staged("hello world", "hello.txt");
    // The bare digest is the content id with the address prefix cut off. It names the stored file
    // below.
    const std::string digest = good.content_id.substr(state::kContentAddressPrefix.size());

    state::DraftAttachment missing = good;
    // A well-formed address whose blob was never stored is reported as not yet available, not as
    // invalid.
    missing.content_id = state::content_address(std::string(64, 'a'));
    state::DraftAttachment upper = good;
    // An upper-case digest and a digest without its prefix are both refused as invalid identity.
    upper.content_id = state::content_address(std::string(64, 'A'));
    state::DraftAttachment no_prefix = good;
    no_prefix.content_id = digest;
    state::DraftAttachment wrong_size = good;
    // The size differs by one byte while the content id is still correct, which is reported as an
    // integrity failure.
    wrong_size.size = good.size + 1;
    state::DraftAttachment bad_mime = good;
    bad_mime.mime = "plain";
    state::DraftAttachment too_big = good;
    too_big.size = state::kMaxAttachmentBytes + 1;

    struct Case {
        const char* what;
        state::DraftAttachment entry;
        std::string want;
    };
    const Case cases[] = {
        {"missing blob", missing, "attachment hello.txt is not available on this device yet"},
        {"upper-case digest", upper, "attachment hello.txt has invalid content identity"},
        {"bare digest", no_prefix, "attachment hello.txt has invalid content identity"},
        {"size differs", wrong_size, "attachment hello.txt failed integrity validation"},
        {"media type", bad_mime, "attachment hello.txt has invalid metadata"},
        {"size over limit", too_big, "attachment hello.txt has invalid metadata"},
    };
    // Each entry is loaded on its own, and the case name is printed if the error text differs.
    for (const Case& c : cases) EXPECT_EQ(load_attachment(c.entry, store).error(), c.want) << c.what;

    // A stored file that no longer matches its name is never handed out.
    {
        // The new text has the same 11 bytes of length as "hello world", so only a check of the
        // content against its digest can notice the change.
        std::ofstream out(store.path_for(digest), std::ios::binary | std::ios::trunc);
        out << "hello w0rld";
    }
    // The mismatching stored file is reported the same way as a missing blob.
    EXPECT_EQ(load_attachment(good, store).error(), "attachment hello.txt is not available on this device yet");
}

}  // namespace
}  // namespace mail::compose
