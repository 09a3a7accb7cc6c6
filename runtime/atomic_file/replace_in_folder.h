// Replacing a user-chosen file without ever writing through a link: the
// destination must be a regular file or not exist yet, and its folder must be
// a real folder (not a symbolic link to one). The bytes go to a hidden
// temporary file in that folder, opened relative to the folder itself, are
// flushed to disk, renamed over the destination in one step and the folder is
// flushed. A rename replaces a link that appears in the meantime instead of
// following it, so the checks cannot be raced into writing elsewhere.
//
// Readers (and a crash at any moment, a full disk or a failed write) see the
// old file or the new one, never a part: on failure the temporary file is
// removed and the destination is untouched. Only a crash can leave a hidden
// ".<name>.tmp-<hex>" beside it (see atomic_file.h).
//
// The folder is the path's own parent, spelled without "." or empty
// components; a path climbing with ".." is refused, so no spelling passes
// through a link. Missing folders are not created. A new file gets the
// permission bits 0666 narrowed by the umask; a replaced file keeps its own
// (none at all included).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace runtime::atomic_file {

enum class ReplaceFault {
    none,
    inspect_destination,     // the destination's own metadata could not be read
    destination_is_link,     // the destination is a symbolic link
    destination_not_regular, // a directory, device, socket or pipe
    no_parent,               // the path names no file inside a folder
    inspect_folder,          // the folder's own metadata could not be read
    folder_not_directory,    // the folder is a symbolic link or not a folder
    write,                   // creating, writing, syncing or renaming failed
};

struct ReplaceResult {
    ReplaceFault fault = ReplaceFault::none;
    // The system's text for inspect_*, write; empty otherwise.
    std::string detail;
    bool ok() const { return fault == ReplaceFault::none; }
};

ReplaceResult replace_in_folder(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
ReplaceResult replace_in_folder(const std::filesystem::path& path, std::string_view bytes);

// A short English text for a failure: "refusing to overwrite a
// symbolic-link destination", "selected destination is not a regular file",
// "selected destination has no parent folder", "selected destination is
// outside a regular folder", "couldn’t inspect selected destination: {detail}",
// "couldn’t inspect selected folder: {detail}"; a write failure reads as its
// detail alone (callers say what they were saving). Empty for success.
std::string describe(const ReplaceResult& result);

}  // namespace runtime::atomic_file
