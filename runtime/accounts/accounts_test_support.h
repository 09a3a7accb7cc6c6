// Small helpers for the tests of this folder.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "lib/base/temp_dir.h"

namespace accounts_test {

namespace fs = std::filesystem;

using TempDir = lib::ScratchDir;

// Reads the whole file as raw bytes. A missing file gives an empty string, because the stream that
// failed to open yields nothing.
inline std::string read_file(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Creates or truncates the file and writes the text verbatim; a failure to open is ignored.
inline void write_file(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// Returns the permission and special bits (07777), or 0xffff when stat fails, a value no mode can
// have after that mask.
inline unsigned mode_of(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return 0xffff;
    return st.st_mode & 07777;
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // Keeps the old value before changing it; a null value unsets the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Puts the kept value back, or unsets the variable when it had no value before.
    ~ScopedEnv() {
        if (old_)
            ::setenv(name_.c_str(), old_->c_str(), 1);
        else
            ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

}  // namespace accounts_test

