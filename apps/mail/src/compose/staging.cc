/*
 * Moves attachment bytes into and out of the blob store, checking them on both sides.
 * read_picked_file reads a picked file under a size cap and passes the bytes to stage_attachment.
 * stage_attachment stores them, reads them back, compares and verifies the digest, then builds a
 * DraftAttachment from the content address, sanitised name, media type and size. add_attachment
 * and remove_attachment return new lists instead of editing the given one. load_attachment fetches
 * an entry's blob and verifies it again for sending.
 */
#include "compose/staging.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "state/attachment_names.h"

namespace mail::compose {
namespace {

std::string system_text(int code) { return std::strerror(code); }

// Closes the descriptor on every path out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

lib::Result<state::DraftAttachment> read_picked_file(const std::filesystem::path& path, std::string_view name,
                                                     const runtime::blobstore::BlobStore& store) {
    Fd file;
    // O_NONBLOCK keeps the open from waiting on special files such as FIFOs; the regular-file
    // checks follow.
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0) {
        // errno is saved before stat can overwrite it, so the message names the open's own error.
        const int open_error = errno;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return lib::err("could not inspect selected file: " + system_text(errno));
        if (!S_ISREG(st.st_mode)) return lib::err("the selected item is not a regular file");
        return lib::err("could not read selected file: " + system_text(open_error));
    }
    struct stat st {};
    // fstat examines the descriptor actually opened, not whatever the path names by now.
    if (::fstat(file.fd, &st) != 0) return lib::err("could not inspect selected file: " + system_text(errno));
    if (!S_ISREG(st.st_mode)) return lib::err("the selected item is not a regular file");
    // This size check uses the size at open time; the read loop caps again in case the file grows
    // meanwhile.
    if (static_cast<std::uint64_t>(st.st_size) > state::kMaxAttachmentBytes)
        return lib::err("attachments are limited to 32 MiB");

    std::string bytes;
    // One byte more than the reported size lets a file of exactly that size finish with a read
    // returning 0, without growing the buffer.
    bytes.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t have = 0;
    // limit is one byte past the cap: filling it proves the file is over the cap without reading
    // any further.
    const std::size_t limit = static_cast<std::size_t>(state::kMaxAttachmentBytes) + 1;
    for (;;) {
        if (have == bytes.size()) {
            if (bytes.size() >= limit) break;
            // Growth example: a full 11-byte buffer becomes 11 * 2 + 4096 = 4118 bytes, never more
            // than limit.
            bytes.resize(std::min(limit, bytes.size() * 2 + 4096));
        }
        const ssize_t n = ::read(file.fd, bytes.data() + have, bytes.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            return lib::err("could not read selected file: " + system_text(errno));
        }
        if (n == 0) break;
        have += static_cast<std::size_t>(n);
    }
    // A file that grew past the cap while it was read is refused here, even though it passed the
    // earlier check.
    if (have > state::kMaxAttachmentBytes) return lib::err("attachments are limited to 32 MiB");
    bytes.resize(have);
    ::close(file.fd);
    file.fd = -1;
    return stage_attachment(bytes, name, store);
}

lib::Result<state::DraftAttachment> stage_attachment(std::string_view bytes, std::string_view name,
                                                     const runtime::blobstore::BlobStore& store) {
    if (bytes.size() > state::kMaxAttachmentBytes) return lib::err("attachments are limited to 32 MiB");
    auto digest = store.put(bytes);
    if (!digest) return lib::err("could not retain attachment content for this draft");
    auto back = store.get(*digest);
    // Empty content skips memcmp, whose pointers may then be null.
    const bool same = back && back->size() == bytes.size() &&
                      (bytes.empty() || std::memcmp(back->data(), bytes.data(), bytes.size()) == 0);
    // The digest is checked both against what came back and against the input bytes themselves.
    if (!same || !runtime::blobstore::BlobStore::verify(bytes, *digest))
        return lib::err("attachment content failed integrity verification");
    state::DraftAttachment entry;
    entry.content_id = state::content_address(*digest);
    // The media type comes from the sanitised name, not the raw one; the test expects "Notes.TXT"
    // to give text/plain.
    entry.filename = state::sanitize_attachment_filename(name);
    entry.mime = state::media_type_for_filename(entry.filename);
    entry.size = bytes.size();
    return entry;
}

lib::Result<std::vector<state::DraftAttachment>> add_attachment(const std::vector<state::DraftAttachment>& list,
                                                                const state::DraftAttachment& entry) {
    std::vector<state::DraftAttachment> copy = list;
    copy.push_back(entry);
    std::vector<state::DraftAttachment> normalized = state::normalize_attachments(copy);
    // normalize_attachments drops entries it rejects, so any size difference fails the whole add
    // and the caller's list stays as it was, as when the same file is attached twice.
    if (normalized.size() != copy.size())
        return lib::err("Attachment is invalid, duplicated, or exceeds Mail's draft limits");
    return normalized;
}

std::vector<state::DraftAttachment> remove_attachment(const std::vector<state::DraftAttachment>& list,
                                                      std::size_t index) {
    std::vector<state::DraftAttachment> out = list;
    // An out-of-range index returns an unchanged copy rather than failing.
    if (index < out.size()) out.erase(out.begin() + static_cast<std::ptrdiff_t>(index));
    return out;
}

lib::Result<std::vector<std::uint8_t>> load_attachment(const state::DraftAttachment& entry,
                                                       const runtime::blobstore::BlobStore& store) {
    const std::string label = "attachment " + entry.filename;
    state::DraftAttachment shape = entry;
    // A fixed content id replaces the entry's, so is_valid_attachment judges only name, type and
    // size, and the identity is checked on its own just below.
    shape.content_id = state::content_address(std::string(state::kContentDigestLength, '0'));
    if (!state::is_valid_attachment(shape)) return lib::err(label + " has invalid metadata");
    if (!state::is_content_address(entry.content_id)) return lib::err(label + " has invalid content identity");
    // Safe to cut the prefix only because the line above confirmed a content address.
    const std::string_view digest = std::string_view(entry.content_id).substr(state::kContentAddressPrefix.size());
    auto bytes = store.get(digest);
    if (!bytes) return lib::err(label + " is not available on this device yet");
    if (bytes->size() > state::kMaxAttachmentBytes || bytes->size() != entry.size ||
        !runtime::blobstore::BlobStore::verify(*bytes, digest))
        return lib::err(label + " failed integrity validation");
    return std::move(*bytes);
}

}  // namespace mail::compose
