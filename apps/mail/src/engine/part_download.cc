/*
 * Fetches one attachment part of a message over an IMAP session and stores it, decoded, as a blob.
 * download_attachment checks the attachment and its encoding before sending any command, then
 * locates the message, opens a BlobWriter and hands a DecodingSink to uid_fetch_part. The sink
 * decodes each chunk of the literal as the session delivers it and writes it straight to the blob,
 * keeping the first error it meets. The blob is committed only when the part ended and no error
 * was kept.
 */
#include "engine/part_download.h"

#include <asio.hpp>
#include <optional>
#include <string>

#include "lib/imap/session.h"
#include "lib/mime/transfer_decoder.h"

namespace mail::engine {
namespace {

// Decodes the part's literal as it arrives and writes it to the blob.
class DecodingSink final : public lib::imap::LiteralSink {
public:
    DecodingSink(lib::mime::TransferDecoder decoder, runtime::blobstore::BlobWriter& blob)
        : decoder_(decoder), blob_(blob) {}

    // A second begin means the part arrived twice. It is recorded as an error unless an earlier
    // error is already kept, and the bytes that follow are dropped.
    void begin(std::uint32_t, std::uint64_t) override {
        if (started_ && !error_) error_ = "the server sent the part twice";
        started_ = true;
    }
    void write(std::string_view bytes) override {
        if (error_ || ended_) return;
        // Cleared for each chunk, so only the output of the current read is held and written.
        decoded_.clear();
        decoder_.feed(bytes, decoded_);
        put();
    }
    void end() override {
        if (error_ || ended_) return;
        decoded_.clear();
        // finish flushes whatever the decoder held back from earlier chunks. ended_ is set even if
        // this last write fails, and error() then reports that failure.
        decoder_.finish(decoded_);
        put();
        ended_ = true;
    }

    bool ended() const { return ended_; }
    const std::optional<std::string>& error() const { return error_; }

private:
    void put() {
        if (decoded_.empty()) return;
        if (auto written = blob_.write(decoded_); !written) error_ = written.error();
    }

    lib::mime::TransferDecoder decoder_;
    runtime::blobstore::BlobWriter& blob_;
    std::string decoded_;
    bool started_ = false;
    bool ended_ = false;
    std::optional<std::string> error_;
};

}  // namespace

asio::awaitable<lib::Result<Downloaded>> download_attachment(lib::imap::Session& session,
                                                             const state::MailMessage& message,
                                                             std::size_t attachment,
                                                             const runtime::blobstore::BlobStore& blobs,
                                                             const KeptMail* kept) {
    if (attachment >= message.attachments.size()) co_return lib::err("attachment is no longer loaded");
    const state::MessageAttachment& a = message.attachments[attachment];
    if (a.downloaded) co_return lib::err("attachment is already downloaded");
    if (a.section.empty())
        co_return lib::err("attachment cannot be downloaded: it names no part of the message");
    auto decoder = lib::mime::TransferDecoder::for_encoding(a.encoding);
    if (!decoder)
        co_return lib::err("attachment cannot be downloaded: its encoding " + a.encoding + " is not supported");
    auto uid = co_await locate_message(session, message, kept);
    if (!uid) co_return uid.take_error();
    auto blob = runtime::blobstore::BlobWriter::begin(blobs);
    if (!blob) co_return lib::err("could not write the attachment to disk: " + blob.error());
    DecodingSink sink(*decoder, *blob);
    auto fetched = co_await session.uid_fetch_part(*uid, a.section, sink);
    // The sink's error is checked before the fetch result, so a failed blob write is reported as a
    // disk failure even when the session also failed.
    if (sink.error()) co_return lib::err("could not write the attachment to disk: " + *sink.error());
    if (!fetched) co_return fetched.take_error();
    // A fetch that succeeded without delivering the part's literal leaves the sink unended.
    if (!sink.ended()) co_return lib::err("the server sent no part " + a.section + " of the message");
    // Counts the decoded bytes written to the blob, not the encoded bytes received.
    const std::uint64_t size = blob->written();
    auto digest = blob->commit();
    if (!digest) co_return lib::err("could not write the attachment to disk: " + digest.error());
    Downloaded out;
    out.message = message.id;
    out.attachment = attachment;
    out.file = blobs.path_for(*digest).string();
    out.blob = std::move(*digest);
    out.size = size;
    co_return out;
}

}  // namespace mail::engine
