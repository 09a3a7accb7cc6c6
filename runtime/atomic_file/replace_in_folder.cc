#include "runtime/atomic_file/replace_in_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// The destination's own kind, read without following a link.
ReplaceResult check_destination(int dir, const char* name, mode_t* existing_mode) {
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
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");

    // The destination first, then its folder, each by its own metadata.
    {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) {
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
    mode_t mode = 0666;
    bool keep_mode = false;
    {
        mode_t existing = 0;
        if (auto r = check_destination(dir.get(), name.c_str(), &existing); !r.ok()) return r;
        if (existing != 0) {
            mode = existing;
            keep_mode = true;
        }
    }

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
