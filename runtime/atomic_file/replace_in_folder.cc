#include "runtime/atomic_file/replace_in_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "lib/crypto/hex.h"
#include "lib/crypto/random.h"

namespace runtime::atomic_file {
namespace {

namespace fs = std::filesystem;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int close() {
        const int r = ::close(fd_);
        fd_ = -1;
        return r;
    }

private:
    int fd_;
};

ReplaceResult fault(ReplaceFault kind, int error = 0) {
    return ReplaceResult{kind, error ? std::string(std::strerror(error)) : std::string()};
}

// The destination's own kind, read without following a link; the permission
// bits of an existing file go to `existing_mode`.
ReplaceResult check_destination(int dir, const char* name, std::optional<mode_t>* existing_mode) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return fault(ReplaceFault::inspect_destination, errno);
    }
    if (S_ISLNK(st.st_mode)) return fault(ReplaceFault::destination_is_link);
    if (!S_ISREG(st.st_mode)) return fault(ReplaceFault::destination_not_regular);
    if (existing_mode) *existing_mode = st.st_mode & 07777;
    return {};
}

// The folder as its own name, spelled without "." or empty components (so a
// link to a folder cannot pass as "link/." or "link/"); nothing when the
// spelling climbs with "..", which could pass through a link as well.
std::optional<fs::path> plain_folder(const fs::path& path) {
    const fs::path parent = path.parent_path();
    fs::path out = parent.root_path();
    for (const fs::path& part : parent.relative_path()) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        out /= part;
    }
    return out.empty() ? fs::path(".") : out;
}

bool write_all(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

ReplaceResult replace_in_folder(const fs::path& path, std::span<const std::uint8_t> bytes) {
    const std::string name = path.filename().string();
    if (path.empty() || name.empty() || name == "." || name == "..") return fault(ReplaceFault::no_parent);
    const std::optional<fs::path> plain = plain_folder(path);
    if (!plain) return fault(ReplaceFault::folder_not_directory);
    const fs::path& folder = *plain;
    const fs::path destination = folder / name;

    // The destination first, then its folder, each by its own metadata.
    {
        struct stat st {};
        if (::lstat(destination.c_str(), &st) != 0) {
            if (errno != ENOENT && errno != ENOTDIR) return fault(ReplaceFault::inspect_destination, errno);
        } else if (S_ISLNK(st.st_mode)) {
            return fault(ReplaceFault::destination_is_link);
        } else if (!S_ISREG(st.st_mode)) {
            return fault(ReplaceFault::destination_not_regular);
        }
    }
    {
        struct stat st {};
        if (::lstat(folder.c_str(), &st) != 0) return fault(ReplaceFault::inspect_folder, errno);
        if (!S_ISDIR(st.st_mode)) return fault(ReplaceFault::folder_not_directory);
    }

    // From here on everything happens relative to the folder opened without
    // following a link, so a folder swapped for a link after the check is
    // refused, and the destination is looked at again through it.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return fault(ReplaceFault::folder_not_directory);
        return fault(ReplaceFault::inspect_folder, errno);
    }
    std::optional<mode_t> existing;
    if (auto r = check_destination(dir.get(), name.c_str(), &existing); !r.ok()) return r;
    const mode_t mode = existing.value_or(0666);
    const bool keep_mode = existing.has_value();

    auto suffix = lib::crypto::random_bytes(8);
    if (!suffix) return ReplaceResult{ReplaceFault::write, suffix.error()};
    const std::string temp = "." + name + ".tmp-" + lib::crypto::to_hex(*suffix);

    Fd file(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (file.get() < 0) return fault(ReplaceFault::write, errno);
    auto abandon = [&](int error) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return fault(ReplaceFault::write, error);
    };
    if (keep_mode && ::fchmod(file.get(), mode) != 0) return abandon(errno);
    if (!write_all(file.get(), bytes)) return abandon(errno);
    if (::fsync(file.get()) != 0) return abandon(errno);
    if (file.close() != 0) return abandon(errno);

    // A link or folder that took the destination's place meanwhile is
    // refused; rename itself never follows a link.
    if (auto r = check_destination(dir.get(), name.c_str(), nullptr); !r.ok()) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return r;
    }
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) return abandon(errno);

    // Make the rename durable. File systems that cannot sync a folder say so
    // with EINVAL; the new content is in place either way.
    if (::fsync(dir.get()) != 0 && errno != EINVAL && errno != EROFS) return fault(ReplaceFault::write, errno);
    return {};
}

std::string describe(const ReplaceResult& result) {
    switch (result.fault) {
        case ReplaceFault::none: return "";
        case ReplaceFault::inspect_destination: return "couldn’t inspect selected destination: " + result.detail;
        case ReplaceFault::destination_is_link: return "refusing to overwrite a symbolic-link destination";
        case ReplaceFault::destination_not_regular: return "selected destination is not a regular file";
        case ReplaceFault::no_parent: return "selected destination has no parent folder";
        case ReplaceFault::inspect_folder: return "couldn’t inspect selected folder: " + result.detail;
        case ReplaceFault::folder_not_directory: return "selected destination is outside a regular folder";
        case ReplaceFault::write: return result.detail;
    }
    return result.detail;
}

ReplaceResult replace_in_folder(const fs::path& path, std::string_view bytes) {
    return replace_in_folder(path, lib::crypto::as_bytes(bytes));
}

}  // namespace runtime::atomic_file
