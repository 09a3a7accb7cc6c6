// Outgoing message assembly: one draft and the sending account's identity
// become the bytes of an Internet message (RFC 5322 with MIME, CRLF line
// ends) ready for submission. The window's pre-flight check, the engine
// before submission and the offline backend all call build_message with the
// same inputs and get the same structure.
//
// What the message holds, in this order: From, Subject, To, Cc (when not
// empty), In-Reply-To and References (for a reply), Message-ID, Date,
// MIME-Version; a text/plain body, or text and HTML as multipart/alternative;
// attachments read back from the blob store and verified, then the invitation
// as "invitation.ics" (text/calendar; method=REQUEST), all under
// multipart/mixed. There is never a Bcc field: the bytes go to every
// recipient, so blind-copied addresses travel only in the envelope.
//
// To, Cc and Bcc are read by the one address-list rule
// (lib/mime/address_list.h) and written from what it read: quoted names stay
// one name, groups are written as groups with their members. A field with an
// unreadable entry fails the whole message with the rule's refusal,
// "Couldn’t read “{entry}” as an email address".
//
// User-supplied text cannot add or split a header: control characters in
// names, subjects and file names become spaces, addresses lose them, media
// types are reduced to a type/subtype token pair, and non-ASCII header text
// is written as RFC 2047 encoded words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.h"
#include "runtime/blobstore/blobstore.h"
#include "state/draft.h"

namespace mail::compose {

struct Sender {
    std::string display_name;  // may be empty
    std::string email;
};

// Threading of a reply: Message-IDs without angle brackets.
struct Threading {
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;  // oldest first

    bool operator==(const Threading&) const = default;
};

// What assembly reads besides its inputs.
struct AssemblyEnvironment {
    std::optional<runtime::blobstore::BlobStore> store;  // none: attachments are unavailable
    std::int64_t now_seconds = 0;                         // Unix time for the Date field
    std::string host;                                     // host part of the Message-ID

    // The data root's blob store, the system clock and the machine's host
    // name ("localhost" when it cannot be read as a plain host name).
    static AssemblyEnvironment standard();
};

// The message bytes, or the first failure: an attachment's loading error
// (see staging.h), an address refusal, or the MIME writer's error text.
lib::Result<std::string> build_message(const Sender& sender, const state::DraftData& draft, const Threading& threading,
                                       const AssemblyEnvironment& env);

// "Tue, 30 Jun 2026 08:30:00 +0000": UTC, day of month not padded.
std::string rfc5322_date(std::int64_t unix_seconds);

}  // namespace mail::compose
