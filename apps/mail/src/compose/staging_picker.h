// The composer's side of the attachment picker: the request it sends and
// what each answer does to the composer's attachment list and status line.
// The window keeps the handle, polls it each update turn and applies the
// outcome; everything here runs on the window thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/blobstore/blobstore.h"
#include "runtime/ui/portal/pick.h"
#include "state/draft.h"

namespace mail::compose {

// An open-file dialog titled "Attach file" with the accept label "Attach",
// all files, answered on the thread "mail-portal-stage-attachment".
runtime::ui::portal::PickRequest attachment_pick_request();

struct PickOutcome {
    std::string status;
    // The composer's new attachment list; none leaves it unchanged.
    std::optional<std::vector<state::DraftAttachment>> attachments;
};

// What an answer means:
//   cancelled  → "Attachment selection cancelled"
//   ended      → "Attachment picker disconnected before selecting a file"
//   error e    → "Couldn’t open attachment picker: {e}"
//   chosen, composer closed → "Attachment selection cancelled because the
//                composer was closed"
//   chosen     → the file is read, staged and added: "Attached {name}", or
//                "Couldn’t attach {name}: {error}" (name as the picker
//                reported it, else the path's last component).
PickOutcome apply_pick_answer(const runtime::ui::portal::PickAnswer& answer, bool composer_open,
                              const std::vector<state::DraftAttachment>& current,
                              const runtime::blobstore::BlobStore& store);

}  // namespace mail::compose
