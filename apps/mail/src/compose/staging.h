// Attachment staging: a picked file's bytes go into the content-addressed
// blob store, are read back and verified at once, and the draft records only a
// DraftAttachment naming the blob. At send time each entry is fetched from the
// store and verified again. Every failure is a short English text; the
// composer's list is only ever replaced by a fully valid list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "runtime/blobstore/blobstore.h"
#include "state/draft.h"

namespace mail::compose {

// Reads a picked file and stages it under `name` (the name the picker
// reported). Errors: "could not inspect selected file: {error}", "the selected
// item is not a regular file", "attachments are limited to 32 MiB" (checked
// before reading, and again if the file grew while it was read), "could not
// read selected file: {error}", then those of stage_attachment.
lib::Result<state::DraftAttachment> read_picked_file(const std::filesystem::path& path, std::string_view name,
                                                     const runtime::blobstore::BlobStore& store);

// Puts the bytes into the store, reads them back and verifies them. The entry
// has the content address of the digest, the sanitised name, the media type of
// that name and the byte count. Errors: "attachments are limited to 32 MiB",
// "could not retain attachment content for this draft", "attachment content
// failed integrity verification".
lib::Result<state::DraftAttachment> stage_attachment(std::string_view bytes, std::string_view name,
                                                     const runtime::blobstore::BlobStore& store);

// The list with the entry appended, when normalising it drops nothing;
// otherwise "Attachment is invalid, duplicated, or exceeds Mail's draft limits".
lib::Result<std::vector<state::DraftAttachment>> add_attachment(const std::vector<state::DraftAttachment>& list,
                                                                const state::DraftAttachment& entry);

// The list without the entry at `index` (unchanged when out of range). The
// blob stays in the store: another draft may still name it.
std::vector<state::DraftAttachment> remove_attachment(const std::vector<state::DraftAttachment>& list,
                                                      std::size_t index);

// The content of an entry for sending, verified against its address. Errors:
// "attachment {filename} has invalid metadata" (name, media type or size
// break the entry rules), "attachment {filename} has invalid content identity"
// (not a content address), "attachment {filename} is not available on this
// device yet", "attachment {filename} failed integrity validation" (above
// 32 MiB, another length than the entry's size, or not matching its digest).
lib::Result<std::vector<std::uint8_t>> load_attachment(const state::DraftAttachment& entry,
                                                       const runtime::blobstore::BlobStore& store);

}  // namespace mail::compose
