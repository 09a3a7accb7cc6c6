/*
 * Builds the attachment picker request and turns each picker answer into a status line, plus a new
 * attachment list only on success. A chosen path goes through read_picked_file and then
 * add_attachment. Any failure keeps the current list and reports the error after the file's name.
 */
#include "compose/staging_picker.h"

#include "compose/staging.h"

namespace mail::compose {

using runtime::ui::portal::PickAnswer;

runtime::ui::portal::PickRequest attachment_pick_request() {
    return runtime::ui::portal::PickRequest::open("Attach file", "Attach")
        .thread_name("mail-portal-stage-attachment")
        .filter(runtime::ui::portal::FileFilter::all_files());
}

PickOutcome apply_pick_answer(const PickAnswer& answer, bool composer_open,
                              const std::vector<state::DraftAttachment>& current,
                              const runtime::blobstore::BlobStore& store) {
    switch (answer.kind) {
        case PickAnswer::Kind::cancelled:
            return {"Attachment selection cancelled", std::nullopt};
        case PickAnswer::Kind::ended:
            return {"Attachment picker disconnected before selecting a file", std::nullopt};
        case PickAnswer::Kind::error:
            return {"Couldn\u2019t open attachment picker: " + answer.error, std::nullopt};
        case PickAnswer::Kind::chosen:
            break;
    }
    // Checked before reading, so a file chosen after the composer closed is never read or stored.
    if (!composer_open) return {"Attachment selection cancelled because the composer was closed", std::nullopt};
    // An empty reported name falls back to the path's last component, for example ".../Notes.TXT"
    // gives "Notes.TXT".
    const std::string name = answer.name.empty() ? answer.path.filename().string() : answer.name;
    auto entry = read_picked_file(answer.path, name, store);
    if (!entry) return {"Couldn\u2019t attach " + name + ": " + entry.error(), std::nullopt};
    auto list = add_attachment(current, *entry);
    if (!list) return {"Couldn\u2019t attach " + name + ": " + list.error(), std::nullopt};
    return {"Attached " + name, std::move(*list)};
}

}  // namespace mail::compose
