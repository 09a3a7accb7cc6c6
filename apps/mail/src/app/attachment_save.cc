/*
 * Checks, names and writes one attachment save, and runs it as a small state machine in
 * AttachmentSaver. request validates through save_refusal and copies the attachment into pending_.
 * A held attachment opens the picker at once; one kept only on the server first hands out a
 * download wish and opens the picker when downloaded reports the file. poll drives the picker and,
 * on a chosen path, writes either the held bytes through write_attachment or the mapped download
 * through write_downloaded_attachment. Every ending goes through finish, which clears picker_ and
 * pending_ so the next request is accepted.
 */
#include "app/attachment_save.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/base/utf8.h"
#include "runtime/atomic_file/replace_in_folder.h"
#include "runtime/ui/portal/pick.h"
#include "state/text_rules.h"

namespace mail::app {
namespace {

// Upper bound on the suggested name in bytes, not characters; the loop in suggested_file_name
// stops before any character that would cross it.
constexpr std::size_t kMaxSuggestedBytes = 240;

}  // namespace

std::string suggested_file_name(std::string_view name) {
    // Only the last path component survives, whichever separator is used: "../../etc/passwd" keeps
    // "passwd", and "dir/" keeps nothing, which later becomes "attachment".
    const std::size_t cut = name.find_last_of("/\\");
    if (cut != std::string_view::npos) name.remove_prefix(cut + 1);
    const std::string trimmed = state::trim_white_space(name);
    std::string out;
    for (std::size_t i = 0; i < trimmed.size();) {
        char32_t c = 0;
        const std::size_t n = lib::utf8::decode(trimmed, i, c);
        // A zero decode length still advances by one byte, so the loop always moves forward, even
        // over bytes that do not decode.
        const std::size_t len = n == 0 ? 1 : n;
        if (!state::is_control_character(c)) {
            // Only whole characters are kept. With "x" followed by 130 two-byte characters, 1 +
            // 119·2 = 239 bytes fit and the next character would reach 241, so the name ends there
            // rather than mid-character.
            if (out.size() + len > kMaxSuggestedBytes) break;
            out.append(trimmed, i, len);
        }
        i += len;
    }
    // This check runs after control characters are dropped, so ".\x01." collapses to ".." and is
    // still replaced.
    if (out.empty() || out == "." || out == "..") return "attachment";
    return out;
}

runtime::ui::portal::PickRequest save_picker_request(const std::string& suggested_name) {
    using runtime::ui::portal::FileFilter;
    using runtime::ui::portal::PickRequest;
    return PickRequest::save("Save attachment", "Save")
        .suggested_name(suggested_name)
        .filter(FileFilter::all_files())
        .thread_name(std::string(kSavePickerThread));
}

std::optional<std::string> save_refusal(const state::MailMessage* message, std::size_t index) {
    // A null message and an index past the list give the same text, since either way the
    // attachment is no longer in hand.
    if (message == nullptr || index >= message->attachments.size()) return "attachment is no longer loaded";
    const state::MessageAttachment& a = message->attachments[index];
    // An attachment not yet downloaded can only be fetched when it names a section and declares a
    // non-zero size. The limit is checked against that declared size before any download starts.
    if (!a.downloaded) {
        if (a.section.empty() || a.size == 0) return "attachment content is not downloaded yet";
        if (a.size > kMaxSavedAttachmentBytes) return a.filename + " is too large to save here; open it in Files instead";
        return std::nullopt;
    }
    // A downloaded attachment with no bytes is refused like one not yet fetched, so a zero-byte
    // attachment held in memory never reaches the picker.
    if (a.content.empty()) return "attachment content is not downloaded yet";
    if (a.content.size() > kMaxSavedAttachmentBytes)
        return a.filename + " is too large to save here; open it in Files instead";
    // This comes after the size limit, so an oversized attachment reports the limit even if its
    // declared size also disagrees. "abc" declared as 4 bytes stops here.
    if (a.content.size() != a.size) return "attachment metadata no longer matches its downloaded content";
    return std::nullopt;
}

WriteOutcome write_downloaded_attachment(const std::filesystem::path& destination, std::string_view name,
                                         const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail when the download's last path component is a symbolic link,
    // and the errno text then becomes the status.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return {false, "Couldn’t save " + std::string(name) + ": " + std::strerror(errno)};
    struct stat st {};
    // fstat on the open descriptor checks the very file that was opened, refusing directories,
    // pipes and other non-files.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {false, "Couldn’t save " + std::string(name) + ": the download is not a file"};
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > kMaxSavedAttachmentBytes) {
        ::close(fd);
        return {false, "attachment exceeds the " + std::to_string(kMaxSavedAttachmentBytes) + "-byte save limit"};
    }
    // mmap cannot map zero bytes, so an empty download writes an empty span directly.
    if (size == 0) {
        ::close(fd);
        return write_attachment(destination, name, {});
    }
    // Mapped, not read: its pages are the file's, let go under pressure.
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    // The mapping stays valid after the descriptor is closed, so only a failed mmap needs handling
    // here. The region is unmapped once write_attachment has returned.
    if (at == MAP_FAILED) return {false, "Couldn’t save " + std::string(name) + ": " + std::strerror(errno)};
    WriteOutcome out =
        write_attachment(destination, name, std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(at), size));
    ::munmap(at, size);
    return out;
}

WriteOutcome write_attachment(const std::filesystem::path& destination, std::string_view name,
                              std::span<const std::uint8_t> bytes) {
    using runtime::atomic_file::ReplaceFault;
    // Checked before the destination is touched, so an over-limit span creates no file there.
    if (bytes.size() > kMaxSavedAttachmentBytes)
        return {false, "attachment exceeds the " + std::to_string(kMaxSavedAttachmentBytes) + "-byte save limit"};
    const auto r = runtime::atomic_file::replace_in_folder(destination, bytes);
    if (r.ok()) return {true, "Saved " + std::string(name) + " to " + destination.string()};
    // Only write faults get the name and the writer's detail, as in "Couldn’t save f.txt:
    // Permission denied". Every other fault uses the writer's own description, such as the
    // symbolic-link or not-a-regular-file refusals.
    if (r.fault == ReplaceFault::write) return {false, "Couldn’t save " + std::string(name) + ": " + r.detail};
    return {false, runtime::atomic_file::describe(r)};
}

std::string attachment_address(const state::MessageId& message, std::size_t index) {
    return "mail.attachment:" + message.text() + ":" + std::to_string(index);
}

AttachmentSaver::AttachmentSaver() = default;
AttachmentSaver::~AttachmentSaver() = default;

lib::Result<std::string> AttachmentSaver::request(const state::MailMessage* message, const state::MessageId& id,
                                                  std::size_t index, bool from_action) {
    // pending_ is set while a download is awaited and picker_ while choosing, so either one blocks
    // a second save. A request refused below sets neither and leaves the saver free.
    if (picker_ || pending_) return lib::err("another attachment save is already in progress");
    if (auto refusal = save_refusal(message, index)) return lib::err(*refusal);
    const state::MessageAttachment& a = message->attachments[index];
    // The attachment is copied into pending_, so the later write uses these bytes even if the
    // message is unloaded or changed meanwhile.
    pending_ = Pending{a, id, index, from_action};
    // No picker yet: download_wanted hands out the wish, and downloaded opens the picker once the
    // file is there.
    if (!a.downloaded) {
        pending_->download = Download{};
        return "Downloading " + a.filename + "…";
    }
    open_picker();
    return std::string("Choose where to save the attachment");
}

void AttachmentSaver::open_picker() {
    // Needs pending_ to be set. The request is sent at once, and the handle is only polled later
    // from poll.
    picker_ = std::make_unique<runtime::ui::portal::PickHandle>(
        save_picker_request(suggested_file_name(pending_->attachment.filename)).send());
}

std::optional<AttachmentSaver::DownloadWanted> AttachmentSaver::download_wanted() {
    // asked is set on the first call, so the window gets the wish only once per save.
    if (!pending_ || !pending_->download || pending_->download->asked) return std::nullopt;
    pending_->download->asked = true;
    return DownloadWanted{pending_->message, pending_->index};
}

std::optional<std::string> AttachmentSaver::downloaded(const state::MessageId& message, std::size_t index,
                                                       const std::filesystem::path& file) {
    // Ignored unless it matches the pending download and no file has arrived yet, so a duplicate
    // or late report opens no second picker.
    if (!pending_ || !pending_->download || pending_->message != message || pending_->index != index ||
        !pending_->download->file.empty())
        return std::nullopt;
    pending_->download->file = file;
    open_picker();
    return std::string("Choose where to save the attachment");
}

std::optional<SaveFinished> AttachmentSaver::download_failed(const state::MessageId& message, std::size_t index,
                                                             const std::string& why) {
    // Same guard as downloaded: a failure reported after the file arrived, or after the save
    // ended, changes nothing.
    if (!pending_ || !pending_->download || pending_->message != message || pending_->index != index ||
        !pending_->download->file.empty())
        return std::nullopt;
    return finish(SaveFinished::Kind::failed, "Couldn’t download " + pending_->attachment.filename + ": " + why +
                                                  "; try again once the server can be reached");
}

SaveFinished AttachmentSaver::finish(SaveFinished::Kind kind, std::string status) {
    SaveFinished done;
    done.kind = kind;
    done.status = std::move(status);
    if (pending_) {
        done.from_action = pending_->from_action;
        // The address is filled in only for a saved outcome; failures and cancellations leave it
        // empty.
        if (kind == SaveFinished::Kind::saved) done.address = attachment_address(pending_->message, pending_->index);
    }
    // Both are cleared on every ending, so busy turns false and the next request is accepted.
    picker_.reset();
    pending_.reset();
    return done;
}

std::optional<SaveFinished> AttachmentSaver::poll() {
    // Nothing to report while idle or while still waiting for a download.
    if (!picker_) return std::nullopt;
    std::optional<runtime::ui::portal::PickAnswer> answer = picker_->poll();
    if (!answer) return std::nullopt;
    using Kind = runtime::ui::portal::PickAnswer::Kind;
    switch (answer->kind) {
        case Kind::ended:
            return finish(SaveFinished::Kind::failed, "Attachment save picker stopped unexpectedly");
        case Kind::error:
            return finish(SaveFinished::Kind::failed, "Attachment save unavailable: " + answer->error);
        case Kind::cancelled:
            return finish(SaveFinished::Kind::cancelled, "Attachment save cancelled");
        case Kind::chosen:
            break;
    }
    // The picker is dropped before the write. pending_ stays until finish, so p remains valid
    // through the write.
    picker_.reset();
    const Pending& p = *pending_;
    // A download keeps its bytes in a file; a held attachment keeps them in its copied content.
    WriteOutcome out = p.download ? write_downloaded_attachment(answer->path, p.attachment.filename, p.download->file)
                                  : write_attachment(answer->path, p.attachment.filename, p.attachment.content);
    return finish(out.saved ? SaveFinished::Kind::saved : SaveFinished::Kind::failed, std::move(out.text));
}

std::optional<SaveFinished> AttachmentSaver::cancel() {
    // Dropping the picker handle means a late answer from the picker's thread is never polled, so
    // it writes nothing.
    if (!picker_ && !pending_) return std::nullopt;
    return finish(SaveFinished::Kind::cancelled, "Attachment save cancelled");
}

}  // namespace mail::app
