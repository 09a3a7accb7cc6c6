/*
 * Reads a whole file, or standard input when the path is "-", into memory in 64 KiB chunks. Reads
 * interrupted by a signal are retried. Reading stops at a byte cap. Standard input is never
 * closed.
 */
#include "tools/cli/input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tools::cli {

ReadResult read_file(const std::string& path, std::size_t max_bytes) {
    ReadResult r;
    const int fd = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        r.error = std::strerror(errno);
        return r;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = std::strerror(errno);
            if (fd != STDIN_FILENO) ::close(fd);
            return r;
        }
        if (n == 0) break;
        // The cap is checked before the chunk is appended, so bytes never exceeds max_bytes. The
        // rest of the input is left unread, and the result still counts as ok.
        if (r.bytes.size() + static_cast<std::size_t>(n) > max_bytes) {
            r.too_large = true;
            break;
        }
        r.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (fd != STDIN_FILENO) ::close(fd);
    // ok is also set when too_large is, so callers must test too_large as well as ok.
    r.ok = true;
    return r;
}

}  // namespace tools::cli
