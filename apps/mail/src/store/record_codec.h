// The stored text form of a message record without its bodies: addresses,
// subject, ids, date, labels and the attachment list (name, type, size,
// blob digest), as one JSON object. Decoding is strict about types and
// gives an error for anything it did not write; flags, folder and bodies
// are kept beside it and are not part of this text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "state/mail.h"

namespace mail::store {

// `blobs` holds, for each attachment in order, the blob digest of its
// content (none: the content was not kept).
std::string encode_record_head(const state::MailMessage& message, const std::vector<std::optional<std::string>>& blobs);

struct RecordHead {
    // The head's fields set; bodies, flags and folder as a default record
    // has them; attachments without content.
    state::MailMessage message;
    std::vector<std::optional<std::string>> blobs;  // one per attachment
};

lib::Result<RecordHead> decode_record_head(std::string_view text);

}  // namespace mail::store
