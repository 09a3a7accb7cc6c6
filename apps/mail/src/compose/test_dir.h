// A scratch directory for the compose tests, removed with its contents.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace mail::compose::testing {

// Each instance owns one fresh directory made under the system temp directory.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zelk-compose-XXXXXX").string();
        // mkdtemp fills in the XXXXXX in place. If it fails, path_ stays empty and the destructor
        // removes nothing.
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        // The error_code overload keeps the destructor from throwing if removal fails.
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    // Copying is deleted so that two objects can never remove the same directory.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace mail::compose::testing
