/*
 * Feeds files into the composer's attachment list, either from an open-file picker or from files
 * dropped on the window, with a blob store to keep their content. open_picker allows one picker at
 * a time, and poll applies its answer once it comes. stage_dropped treats each dropped file as if
 * it had been chosen. Both paths go through apply_chosen, which refuses chosen files for an open
 * composer when no store is available and otherwise may replace the composer's list and mark it
 * changed.
 */
#include "app/attachment_staging.h"

#include "compose/staging_picker.h"
#include "runtime/ui/portal/pick.h"

namespace mail::app {

std::optional<runtime::blobstore::BlobStore> attachment_store(const std::filesystem::path* scratch_dir) {
    // A given scratch folder keeps its blobs in a "blobs" subfolder; otherwise the default store
    // is opened.
    if (scratch_dir != nullptr) return runtime::blobstore::BlobStore(*scratch_dir / "blobs");
    return runtime::blobstore::BlobStore::open_default();
}

AttachmentStager::AttachmentStager() = default;
AttachmentStager::~AttachmentStager() = default;

std::string AttachmentStager::open_picker() {
    // At most one open picker; a second call only gets the busy status text.
    if (picker_) return std::string(kAttachPickerBusyStatus);
    picker_ = std::make_unique<runtime::ui::portal::PickHandle>(compose::attachment_pick_request().send_open_file());
    return std::string(kAttachPickerOpenStatus);
}

namespace {

// A chosen file's outcome applied to the composer (a kept list replaces its
// list and marks it changed).
state::StatusLine apply_chosen(compose::Composer& composer, const std::optional<runtime::blobstore::BlobStore>& store,
                               const runtime::ui::portal::PickAnswer& answer) {
    using Kind = runtime::ui::portal::PickAnswer::Kind;
    // A chosen file for an open composer needs a store. The reported name falls back to the path's
    // last component when the answer carries none.
    if (answer.kind == Kind::chosen && composer.open && !store) {
        const std::string name = answer.name.empty() ? answer.path.filename().string() : answer.name;
        return state::StatusLine{"Couldn\u2019t attach " + name + ": could not retain attachment content for this draft",
                                 state::StatusTone::error};
    }
    // Without a store only the answers that never read a file remain.
    const runtime::blobstore::BlobStore used = store ? *store : runtime::blobstore::BlobStore(std::filesystem::path());
    compose::PickOutcome outcome = compose::apply_pick_answer(answer, composer.open, composer.attachments, used);
    // Only an outcome that kept a list replaces the composer's attachments. Otherwise they stay
    // untouched and only the status is returned.
    if (outcome.attachments) {
        composer.attachments = std::move(*outcome.attachments);
        composer.dirty = true;
    }
    return state::StatusLine{std::move(outcome.status), outcome.tone};
}

}  // namespace

std::optional<state::StatusLine> AttachmentStager::stage_dropped(
    compose::Composer& composer, const std::optional<runtime::blobstore::BlobStore>& store,
    const std::vector<std::filesystem::path>& files) {
    // Nothing to report when the composer is closed or nothing was dropped.
    if (!composer.open || files.empty()) return std::nullopt;
    std::optional<state::StatusLine> refused;
    std::optional<state::StatusLine> last;
    for (const std::filesystem::path& file : files) {
        state::StatusLine line = apply_chosen(composer, store, runtime::ui::portal::PickAnswer::chosen_file(file));
        // The first refusal is kept and wins over any success. Files accepted before or after it
        // still change the list, one by one.
        if (line.tone == state::StatusTone::success) {
            last = std::move(line);
        } else if (!refused) {
            refused = std::move(line);
        }
    }
    if (refused) return refused;
    // Three accepted files report "Attached 3 files"; a single file keeps its own status text.
    if (files.size() > 1) return state::StatusLine{"Attached " + std::to_string(files.size()) + " files", state::StatusTone::success};
    return last;
}

std::optional<state::StatusLine> AttachmentStager::poll(compose::Composer& composer,
                                                  const std::optional<runtime::blobstore::BlobStore>& store) {
    if (!picker_) return std::nullopt;
    std::optional<runtime::ui::portal::PickAnswer> answer = picker_->poll();
    if (!answer) return std::nullopt;
    // Reset before the answer is applied, so the next open_picker is accepted even though this
    // answer is still being handled.
    picker_.reset();
    return apply_chosen(composer, store, *answer);
}

}  // namespace mail::app
