// Saving one attachment of a loaded message to a file the user chooses.
//
// A request checks the attachment (still loaded, downloaded or naming the
// part to download, within 32 MiB, matching its declared size), suggests a
// safe file name and opens the save picker on the thread
// "mail-portal-save-attachment". An attachment not downloaded is first
// downloaded: the window takes the wish (download_wanted) and asks the
// engine, and the picker opens once the engine's file is there (downloaded)
// or the save ends with why it could not be (download_failed). Each update
// turn polls the picker; once a destination is chosen the bytes already
// held, or the downloaded file, are written there through the
// folder-relative atomic writer, which refuses a symbolic
// link at the destination or as its folder, refuses directories and other
// non-files, and leaves the old file (or none) on any failure. At most one
// save is in progress. Every outcome is a status-line text; a save asked for
// through the action framework also gets a result to complete its request.
//
// Window thread only; the picker's own thread never touches this object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "state/mail.h"
#include "state/message_id.h"

namespace runtime::ui::portal {
class PickHandle;
class PickRequest;
}  // namespace runtime::ui::portal

namespace mail::app {

// Attachments larger than this are not saved here (inclusive limit).
inline constexpr std::uint64_t kMaxSavedAttachmentBytes = 33'554'432;

inline constexpr std::string_view kSavePickerThread = "mail-portal-save-attachment";

// The name offered in the picker: the part after the last "/" or "\",
// trimmed, control characters removed, at most 240 bytes of whole
// characters; "attachment" when nothing usable is left (or "." / "..").
std::string suggested_file_name(std::string_view name);

// The picker request for a suggested name: "Save attachment", "Save", all
// files, on kSavePickerThread.
runtime::ui::portal::PickRequest save_picker_request(const std::string& suggested_name);

// Checks that precede the picker; nullopt when the attachment may be saved,
// else the reason as the status-line text. `message` null: no longer loaded.
std::optional<std::string> save_refusal(const state::MailMessage* message, std::size_t index);

// Writes `bytes` to `destination` and returns the status-line text:
// "Saved {name} to {path}" or the reason it was not saved.
struct WriteOutcome {
    bool saved = false;
    std::string text;
};
WriteOutcome write_attachment(const std::filesystem::path& destination, std::string_view name,
                              std::span<const std::uint8_t> bytes);
// The same with the bytes of a downloaded file (mapped, never copied whole).
WriteOutcome write_downloaded_attachment(const std::filesystem::path& destination, std::string_view name,
                                         const std::filesystem::path& file);

// "mail.attachment:{message-id}:{index}".
std::string attachment_address(const state::MessageId& message, std::size_t index);

// How a save asked for through the action framework ends when it does not
// succeed: cancelled with this message, or failed with this code and the
// status text.
inline constexpr std::string_view kSaveCancelledMessage = "attachment save cancelled";
inline constexpr std::string_view kSaveFailedCode = "mail.attachment_save_failed";

struct SaveFinished {
    enum class Kind { saved, cancelled, failed };
    Kind kind = Kind::failed;
    std::string status;  // for the status line
    // For a save asked for through the action framework: the resource
    // address on success; "attachment save cancelled" or the error text.
    bool from_action = false;
    std::string address;
};

class AttachmentSaver {
public:
    AttachmentSaver();
    ~AttachmentSaver();
    AttachmentSaver(const AttachmentSaver&) = delete;
    AttachmentSaver& operator=(const AttachmentSaver&) = delete;

    // Starts a save; the status-line text either way ("Choose where to save
    // the attachment" when the picker opened). `from_action`: the result is
    // owed to an action-framework request.
    lib::Result<std::string> request(const state::MailMessage* message, const state::MessageId& id,
                                     std::size_t index, bool from_action);

    // The attachment the save waits for, once: the window asks the engine
    // to download it.
    struct DownloadWanted {
        state::MessageId message;
        std::size_t index = 0;
    };
    std::optional<DownloadWanted> download_wanted();
    // The download of the pending save arrived: the picker opens (its
    // status-line text); nothing for any other attachment.
    std::optional<std::string> downloaded(const state::MessageId& message, std::size_t index,
                                          const std::filesystem::path& file);
    // It failed: the save ends, "Couldn’t download {name}: {why}; try again
    // once the server can be reached".
    std::optional<SaveFinished> download_failed(const state::MessageId& message, std::size_t index,
                                                const std::string& why);

    // Once per update turn; the outcome when the save ended this turn.
    std::optional<SaveFinished> poll();

    // The requesting invocation was cancelled: the picker is closed.
    std::optional<SaveFinished> cancel();

    bool busy() const { return picker_ != nullptr; }

private:
    struct Download {
        bool asked = false;
        std::filesystem::path file;  // empty until it arrives
    };
    struct Pending {
        state::MessageAttachment attachment;
        state::MessageId message;
        std::size_t index = 0;
        bool from_action = false;
        std::optional<Download> download;
    };
    SaveFinished finish(SaveFinished::Kind kind, std::string status);
    void open_picker();

    std::unique_ptr<runtime::ui::portal::PickHandle> picker_;
    std::optional<Pending> pending_;
};

}  // namespace mail::app
