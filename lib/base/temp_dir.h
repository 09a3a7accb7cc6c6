// TempDir: a fresh directory under TMPDIR (or /tmp), removed with everything
// inside it when the owner goes away. Used by scene starts for their scratch
// storage and by tests for their files. Movable, not copyable.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace lib {

class TempDir {
public:
    // Creates "<TMPDIR>/<prefix>XXXXXX" with the given permission bits
    // (0700 by default; servers running as another user need 0755).
    static Result<TempDir> create(std::string_view prefix = "zelk-", unsigned mode = 0700);
    // An owner of nothing, to be assigned later.
    TempDir() = default;

    TempDir(TempDir&& other) noexcept;
    TempDir& operator=(TempDir&& other) noexcept;
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();

    const std::filesystem::path& path() const { return path_; }
    // The path as text, for APIs taking strings.
    std::string str() const { return path_.string(); }
    // Gives up ownership: the directory stays; its path is returned.
    std::filesystem::path release();

protected:
    explicit TempDir(std::filesystem::path p) : path_(std::move(p)) {}

private:
    std::filesystem::path path_;
};

// For tests: the directory is made at construction, and the program stops
// when it cannot be (a test cannot go on without its files).
class ScratchDir : public TempDir {
public:
    explicit ScratchDir(std::string_view prefix = "zelk-test-");
};

}  // namespace lib
