// Downloading one attachment of a fetched message that was kept without it,
// as an Asio coroutine over a signed-in lib::imap::Session (engine .cc
// files only: it pulls in Asio).
//
// The record's mailbox is selected and its server copy located (the stored
// UID, else by Message-ID), then UID FETCH <uid> BODY.PEEK[<section>] of
// the attachment's part. Its bytes are decoded from their transfer encoding
// as they arrive and written, as they are decoded, to a new blob of the
// blob store; no more than one network read of the part is in memory at a
// time. The answer names the blob, its file and its size.
//
// Fails with a short text: "attachment is no longer loaded" (no such
// attachment), "attachment is already downloaded", "attachment cannot be
// downloaded: it names no part of the message" (a record kept before parts
// were named: fetch the folder again), "attachment cannot be downloaded:
// its encoding <name> is not supported", "could not write the attachment
// to disk: <why>", or the session's error.
#pragma once

#include <asio/awaitable.hpp>
#include <cstddef>

#include "engine/imap_jobs.h"
#include "engine/protocol.h"
#include "lib/base/result.h"
#include "runtime/blobstore/blobstore.h"
#include "state/mail.h"

namespace lib::imap {
class Session;
}

namespace mail::engine {

asio::awaitable<lib::Result<Downloaded>> download_attachment(lib::imap::Session& session,
                                                             const state::MailMessage& message,
                                                             std::size_t attachment,
                                                             const runtime::blobstore::BlobStore& blobs,
                                                             const KeptMail* kept = nullptr);

}  // namespace mail::engine
