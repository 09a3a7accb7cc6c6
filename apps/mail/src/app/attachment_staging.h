// Attaching files to the composer from the window: the Attach command opens
// the "Attach file" picker (at most one at a time), each update turn polls
// it, and its answer is applied to the composer: a chosen file is read,
// staged in the blob store, verified and added to the attachment list, or
// the reason it was not is shown. Every outcome is a status-line text (see
// compose/staging_picker.h for the texts of each answer); the composer's
// list is only ever replaced by a fully valid list.
//
// Window thread only; the picker's own thread never touches this object.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compose/composer_model.h"
#include "runtime/blobstore/blobstore.h"
#include "state/status_tone.h"

namespace runtime::ui::portal {
class PickHandle;
}  // namespace runtime::ui::portal

namespace mail::app {

inline constexpr std::string_view kAttachPickerOpenStatus = "Choose a file to attach";
inline constexpr std::string_view kAttachPickerBusyStatus = "Attachment picker is already open";

// Where staged attachments are kept: "blobs" in a scene start's scratch
// directory (scenes never touch the user's files), else the data root's
// blob store, which the engine reads when it sends; none without a home.
std::optional<runtime::blobstore::BlobStore> attachment_store(const std::filesystem::path* scratch_dir);

class AttachmentStager {
public:
    AttachmentStager();
    ~AttachmentStager();
    AttachmentStager(const AttachmentStager&) = delete;
    AttachmentStager& operator=(const AttachmentStager&) = delete;

    // The Attach command; the status to show.
    std::string open_picker();

    // Once per update turn: the status (and its tone) to show when the picker answered
    // this turn. A file that was staged and kept by the list rule replaces
    // the composer's list (and marks it dirty). Without a store a chosen
    // file cannot be kept and the status says so.
    std::optional<state::StatusLine> poll(compose::Composer& composer,
                                    const std::optional<runtime::blobstore::BlobStore>& store);

    // Files dropped on the window while the composer is open, each staged
    // as if the picker had chosen it (same reading, limits and texts); the
    // status of the first that was refused, else of the last attached
    // ("Attached {n} files" for several). Nothing with the composer closed.
    std::optional<state::StatusLine> stage_dropped(compose::Composer& composer,
                                                   const std::optional<runtime::blobstore::BlobStore>& store,
                                                   const std::vector<std::filesystem::path>& files);

    // A picker is open (the window keeps polling while it is).
    bool busy() const { return picker_ != nullptr; }

private:
    std::unique_ptr<runtime::ui::portal::PickHandle> picker_;
};

}  // namespace mail::app
