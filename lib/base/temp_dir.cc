/*
 * TempDir owns a path and removes the tree under it when it is destroyed or overwritten; an empty
 * path owns nothing. The moves and release empty their source, so only one owner removes a given
 * tree. ScratchDir takes a created directory through release and the protected constructor.
 */
#include "lib/base/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lib {

Result<TempDir> TempDir::create(std::string_view prefix, unsigned mode) {
    const char* base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + std::string(prefix) + "XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    // mkdtemp rewrites the trailing XXXXXX in place, hence the writable NUL-terminated copy; it
    // creates the directory with mode 0700.
    if (::mkdtemp(buf.data()) == nullptr) {
        return err("could not create a temporary directory: " + std::string(std::strerror(errno)));
    }
    if (mode != 0700 && ::chmod(buf.data(), mode) != 0) {
        // Saved before rmdir, which may change errno.
        const std::string why = std::strerror(errno);
        ::rmdir(buf.data());
        return err("could not set the mode of a temporary directory: " + why);
    }
    return TempDir(std::filesystem::path(buf.data()));
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
    if (this != &other) {
        if (!path_.empty()) {
            std::error_code ec;
            // The error_code form of remove_all reports failures without throwing; they are
            // ignored, so the move stays noexcept.
            std::filesystem::remove_all(path_, ec);
        }
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::release() {
    std::filesystem::path p = std::move(path_);
    path_.clear();
    return p;
}

namespace {

std::filesystem::path make_or_stop(std::string_view prefix) {
    Result<TempDir> made = TempDir::create(prefix);
    if (!made) {
        std::fprintf(stderr, "%s\n", made.error().c_str());
        std::abort();
    }
    return made->release();
}

}  // namespace

ScratchDir::ScratchDir(std::string_view prefix) : TempDir(make_or_stop(prefix)) {}

}  // namespace lib
