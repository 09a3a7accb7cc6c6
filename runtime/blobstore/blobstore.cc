/*
 * Keeps content-addressed blobs as files named by the BLAKE3 hex digest of their bytes, one per
 * file under a subfolder named by the digest's first two digits. BlobStore::put hashes the whole
 * byte string, skips writing when an identical copy is already stored, and otherwise writes the
 * file through atomic_file::write. BlobStore::get refuses malformed digests before touching the
 * disk and re-hashes what it reads, so a damaged file is never returned. BlobWriter streams bytes
 * into a mkostemp file in the store's top folder while hashing them, and commit renames that file
 * onto the digest's path.
 */
#include "runtime/blobstore/blobstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "lib/base/log.h"
#include "lib/base/places.h"
#include "lib/crypto/blake3.h"
#include "lib/crypto/hex.h"
#include "runtime/atomic_file/atomic_file.h"

namespace runtime::blobstore {
namespace {

// Reads a whole regular file; none when it cannot be opened or read.
std::optional<std::vector<std::uint8_t>> read_file(const std::filesystem::path& p) {
    // O_NOFOLLOW makes open fail when the last path component is a symbolic link, and the fstat
    // check below turns away anything that is not a regular file, so put and get never read
    // through a link or from a directory.
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    // The size only sizes the first allocation; the loop still reads until end of file, so a file
    // that changes size meanwhile is read as it then is.
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is retried rather than counted as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        out.insert(out.end(), buf, buf + n);
    }
    ::close(fd);
    return out;
}

}  // namespace

BlobStore::BlobStore(std::filesystem::path dir) : dir_(std::move(dir)) {}

std::optional<BlobStore> BlobStore::open_default() {
    auto root = lib::places::data_root();
    if (!root) return std::nullopt;
    return BlobStore(*root / "blobs");
}

std::filesystem::path BlobStore::path_for(std::string_view digest) const {
    // Nothing is checked here: get validates the digest first and put passes its own hash, so in
    // those paths only 64 hex digits arrive. A digest starting "ab" maps to <dir>/ab/<digest>.
    return dir_ / std::string(digest.substr(0, 2)) / std::string(digest);
}

lib::Result<std::string> BlobStore::put(std::span<const std::uint8_t> bytes) const {
    std::string digest = lib::crypto::blake3_hex(bytes);
    auto path = path_for(digest);
    // Bytes are compared rather than re-hashed; an equal copy is left untouched and keeps its
    // inode, which the tests check, while any other readable copy is logged and overwritten.
    if (auto existing = read_file(path)) {
        if (existing->size() == bytes.size() && std::equal(existing->begin(), existing->end(), bytes.begin()))
            return digest;
        lib::log::warn("blob store rewrites a damaged blob", {{"digest", digest}});
    }
    if (auto s = atomic_file::write(path, bytes, 0600, 0700); !s) return s.take_error();
    return digest;
}

lib::Result<std::string> BlobStore::put(std::string_view bytes) const { return put(lib::crypto::as_bytes(bytes)); }

std::optional<std::vector<std::uint8_t>> BlobStore::get(std::string_view digest) const {
    // Rejecting anything but 64 lower-case hex digits here keeps strings such as "../x" from ever
    // being joined into a path.
    if (!lib::crypto::is_blake3_hex(digest)) return std::nullopt;
    auto bytes = read_file(path_for(digest));
    if (!bytes) return std::nullopt;
    // Re-hashing costs a full pass over the blob but catches a file whose bytes changed on disk.
    if (lib::crypto::blake3_hex(*bytes) != digest) {
        lib::log::warn("blob store found a damaged blob", {{"digest", digest}});
        return std::nullopt;
    }
    return bytes;
}

bool BlobStore::verify(std::span<const std::uint8_t> bytes, std::string_view digest) {
    return lib::crypto::is_blake3_hex(digest) && lib::crypto::blake3_hex(bytes) == digest;
}

bool BlobStore::verify(std::string_view bytes, std::string_view digest) {
    return verify(lib::crypto::as_bytes(bytes), digest);
}

BlobWriter::BlobWriter(std::filesystem::path dir, std::filesystem::path partial, int fd)
    : dir_(std::move(dir)), partial_(std::move(partial)), fd_(fd), hasher_(std::make_unique<lib::crypto::Blake3Hasher>()) {}

// fd_ is swapped to -1 in the source so its destructor neither closes the descriptor nor removes
// the partial file now owned here.
BlobWriter::BlobWriter(BlobWriter&& o) noexcept
    : dir_(std::move(o.dir_)), partial_(std::move(o.partial_)), fd_(std::exchange(o.fd_, -1)),
      written_(o.written_), hasher_(std::move(o.hasher_)) {}

BlobWriter& BlobWriter::operator=(BlobWriter&& o) noexcept {
    if (this != &o) {
        // The writer being assigned over drops its own unfinished blob first, closing its
        // descriptor and removing its partial file.
        discard();
        dir_ = std::move(o.dir_);
        partial_ = std::move(o.partial_);
        fd_ = std::exchange(o.fd_, -1);
        written_ = o.written_;
        hasher_ = std::move(o.hasher_);
    }
    return *this;
}

BlobWriter::~BlobWriter() { discard(); }

void BlobWriter::discard() {
    // After commit or an earlier discard fd_ is -1, so a second call and the destructor do
    // nothing.
    if (fd_ < 0) return;
    ::close(fd_);
    fd_ = -1;
    std::error_code ec;
    std::filesystem::remove(partial_, ec);
}

lib::Result<BlobWriter> BlobWriter::begin(const BlobStore& store) {
    const std::filesystem::path& dir = store.directory();
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return lib::err("could not make the blob folder: " + ec.message());
    ::chmod(dir.c_str(), 0700);
    // mkostemp replaces the six X's in place with a unique suffix, so pattern then holds the
    // partial file's real name.
    std::string pattern = (dir / ".partial-XXXXXX").string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return lib::err(std::string("could not start a blob: ") + std::strerror(errno));
    return BlobWriter(dir, pattern, fd);
}

lib::Status BlobWriter::write(std::string_view bytes) {
    if (fd_ < 0) return lib::err("the blob is already finished");
    // The hasher sees every byte before it goes to the file, so the digest commit computes covers
    // exactly the bytes passed to write.
    hasher_->update(bytes);
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        // A zero return would make the loop spin, so it fails the write as well.
        if (n <= 0) return lib::err(std::string("could not write a blob: ") + (n < 0 ? std::strerror(errno) : "nothing written"));
        bytes.remove_prefix(static_cast<std::size_t>(n));
        written_ += static_cast<std::uint64_t>(n);
    }
    return lib::ok_status();
}

lib::Result<std::string> BlobWriter::commit() {
    if (fd_ < 0) return lib::err("the blob is already finished");
    std::string digest = hasher_->finalize_hex();
    // fsync pushes the bytes to storage before the file takes its final name.
    if (::fsync(fd_) != 0) {
        const std::string why = std::strerror(errno);
        discard();
        return lib::err("could not write a blob: " + why);
    }
    ::close(fd_);
    // With fd_ at -1 the destructor no longer removes partial_, which is why the failure branch
    // below removes it itself.
    fd_ = -1;
    // A temporary BlobStore over the same folder gives the same <first two digits>/<digest> layout
    // that put and get use.
    const std::filesystem::path target = BlobStore(dir_).path_for(digest);
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    ::chmod(target.parent_path().c_str(), 0700);
    // rename replaces any copy already at the target, including a damaged one.
    if (ec || ::rename(partial_.c_str(), target.c_str()) != 0) {
        const std::string why = ec ? ec.message() : std::string(std::strerror(errno));
        std::filesystem::remove(partial_, ec);
        return lib::err("could not store a blob: " + why);
    }
    return digest;
}

}  // namespace runtime::blobstore
