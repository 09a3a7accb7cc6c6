/*
 * Tests BlobStore and BlobWriter in a scratch folder: round trips of empty, short, binary and
 * multi-megabyte content, the 0600 file and 0700 folder modes, that a repeated put leaves the
 * stored file alone, that malformed, traversal-like or unknown digests give nothing, that damaged
 * files are refused and repaired by a put, and where the default store lives. files_under counts
 * regular files at any depth, so a leftover temporary or partial file shows up as an extra count.
 */
#include "runtime/blobstore/blobstore.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>

#include "lib/base/temp_dir.h"
#include "lib/crypto/blake3.h"

namespace {

namespace fs = std::filesystem;
using runtime::blobstore::BlobStore;

class BlobStoreTest : public ::testing::Test {
protected:
    std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
    unsigned mode_of(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Only permission bits are kept, so the file-type bits of st_mode stay out of the
        // comparison.
        return st.st_mode & 07777;
    }
    std::size_t files_under(const fs::path& dir) {
        std::size_t n = 0;
        for (const auto& e : fs::recursive_directory_iterator(dir)) n += e.is_regular_file();
        return n;
    }

    lib::ScratchDir scratch_{"blobstore-"};
    fs::path root_ = scratch_.path();
};

TEST_F(BlobStoreTest, PutGivesTheContentAddressAndGetReturnsTheBytes) {
    BlobStore store(root_ / "blobs");
    std::string big(5 << 20, '\0');
    // i * 31 % 256 runs through every byte value including zero: i = 1 gives 31, i = 9 gives 279 %
    // 256 = 23.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 % 256);
    // The binary case is built with an explicit length of 3 because a plain literal would end at
    // its embedded NUL.
    for (const std::string& content : {std::string(), std::string("hello"), std::string("\0\xff\n", 3), big}) {
        auto d = store.put(content);
        ASSERT_TRUE(d.ok()) << d.error();
        EXPECT_EQ(*d, lib::crypto::blake3_hex(content));
        auto back = store.get(*d);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, bytes(content));
        EXPECT_EQ(mode_of(store.path_for(*d)), 0600u);
        EXPECT_EQ(mode_of(store.path_for(*d).parent_path()), 0700u);
    }
    // Four distinct contents give four blob files and nothing else.
    EXPECT_EQ(files_under(root_), 4u);
}

// A blob written in pieces is the blob put whole: the same address, the
// same bytes and modes; a writer dropped before its commit leaves nothing.
TEST_F(BlobStoreTest, WriterStoresPiecesUnderTheWholeBytesAddress) {
    BlobStore store(root_ / "blobs");
    std::string content(3 << 20, '\0');
    // Values run from 0 to 250 rather than 0 to 255, so this content differs from the one in the
    // test above.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
    {
        auto dropped = runtime::blobstore::BlobWriter::begin(store);
        ASSERT_TRUE(dropped.ok()) << dropped.error();
        ASSERT_TRUE(dropped->write("half a blob").ok());
    }
    // The dropped writer's destructor must have removed its partial file, since every regular file
    // under the root is counted.
    EXPECT_EQ(files_under(root_), 0u);
    auto writer = runtime::blobstore::BlobWriter::begin(store);
    ASSERT_TRUE(writer.ok()) << writer.error();
    // 3 MiB is 3145728 bytes: 48 full pieces of 65521 bytes make 3145008, and substr clips the
    // 49th piece to the last 720 bytes.
    for (std::size_t at = 0; at < content.size(); at += 65521)
        ASSERT_TRUE(writer->write(std::string_view(content).substr(at, 65521)).ok());
    EXPECT_EQ(writer->written(), content.size());
    auto d = writer->commit();
    ASSERT_TRUE(d.ok()) << d.error();
    EXPECT_EQ(*d, lib::crypto::blake3_hex(content));
    auto back = store.get(*d);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, bytes(content));
    EXPECT_EQ(mode_of(store.path_for(*d)), 0600u);
    EXPECT_EQ(mode_of(store.path_for(*d).parent_path()), 0700u);
    // The partial file has become the blob, so exactly one file remains.
    EXPECT_EQ(files_under(root_), 1u);
    // The writer is finished after its commit, so a second commit fails.
    EXPECT_FALSE(writer->commit().ok());
}

TEST_F(BlobStoreTest, SecondPutOfSameBytesIsANoOp) {
    // The store sits directly in the scratch root here, so files_under counts only its blobs.
    BlobStore store(root_);
    auto first = store.put("same");
    ASSERT_TRUE(first.ok());
    auto path = store.path_for(*first);
    struct stat before {};
    ::stat(path.c_str(), &before);
    auto second = store.put("same");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*first, *second);
    struct stat after {};
    ::stat(path.c_str(), &after);
    // An unchanged inode number shows the second put neither rewrote nor replaced the file.
    EXPECT_EQ(before.st_ino, after.st_ino) << "the stored file was rewritten";
    EXPECT_EQ(files_under(root_), 1u);
}

TEST_F(BlobStoreTest, MalformedOrUnknownDigestsGiveNothing) {
    BlobStore store(root_);
    auto d = store.put("content");
    ASSERT_TRUE(d.ok());
    std::string upper = *d;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A file placed where a traversal would land must not be served.
    std::ofstream(root_ / "secret") << "x";
    // Each string must give nothing: empty, one digit short, one digit too long, upper case,
    // prefixed, a 64-character traversal attempt, a 64-character string ending in "/.", and two
    // well-formed digests with no blob stored.
    const std::string cases[] = {
        "",
        d->substr(0, 63),
        *d + "0",
        upper,
        "mail-attachment:blake3:" + *d,
        "../" + d->substr(3),
        std::string(62, '0') + "/.",
        lib::crypto::blake3_hex("never stored"),
        std::string(64, '0'),
    };
    for (const auto& c : cases) EXPECT_FALSE(store.get(c).has_value()) << c;
    // The real digest is still served, so the refusals above are not a store that fails
    // everything.
    EXPECT_TRUE(store.get(*d).has_value());
}

TEST_F(BlobStoreTest, DamagedFilesAreNotServedAndAPutRepairsThem) {
    BlobStore store(root_);
    struct Case {
        std::string content;
        std::string damage;
    } cases[] = {{"flipped byte", "flipped bytf"}, {"truncated file", "trunc"}, {"grown", "grown!"}, {"emptied", ""}};
    for (const auto& c : cases) {
        auto d = store.put(c.content);
        ASSERT_TRUE(d.ok());
        // Overwrites the stored file in place with different bytes under the same name.
        std::ofstream(store.path_for(*d), std::ios::binary | std::ios::trunc) << c.damage;
        EXPECT_FALSE(store.get(*d).has_value()) << c.content;
        // This put finds stored bytes that differ from its input and rewrites the file.
        ASSERT_TRUE(store.put(c.content).ok());
        auto back = store.get(*d);
        ASSERT_TRUE(back.has_value()) << c.content;
        EXPECT_EQ(*back, bytes(c.content));
    }
}

TEST_F(BlobStoreTest, VerifyMatchesOnlyTheRightDigest) {
    std::string d = lib::crypto::blake3_hex("abc");
    std::string upper = d;
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    struct Case {
        std::string bytes, digest;
        bool ok;
    } cases[] = {{"abc", d, true},         {"abd", d, false},         {"abc", d.substr(0, 63), false},
                 {"abc", upper, d == upper}, {"", lib::crypto::blake3_hex(""), true}, {"abc", "", false}};
    for (const auto& c : cases) EXPECT_EQ(BlobStore::verify(c.bytes, c.digest), c.ok) << c.bytes << " " << c.digest;
    EXPECT_TRUE(BlobStore::verify(bytes("abc"), d));
}

TEST_F(BlobStoreTest, PutFailsWhenTheStoreCannotBeCreated) {
    // A regular file where a folder must go makes creating the store's folders fail.
    std::ofstream(root_ / "file") << "in the way";
    BlobStore store(root_ / "file" / "blobs");
    auto d = store.put("x");
    EXPECT_FALSE(d.ok());
    EXPECT_FALSE(d.error().empty());
    // get on a store whose folder could not be made finds no file and gives nothing.
    EXPECT_FALSE(store.get(lib::crypto::blake3_hex("x")).has_value());
}

TEST_F(BlobStoreTest, DefaultStoreLivesUnderTheDataRoot) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    std::string saved_value = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    auto store = BlobStore::open_default();
    ASSERT_TRUE(store.has_value());
    // The expected path has an application folder between the data root and "blobs".
    EXPECT_EQ(store->directory(), root_ / "zelk-mail" / "blobs");
    if (saved) ::setenv("XDG_DATA_HOME", saved_value.c_str(), 1); else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
