// Attachment file names and media types, under the composer's names. The
// rules name received attachments too, so they live with the mail data
// (state/attachment_names.h).
#pragma once

#include "state/attachment_names.h"

namespace mail::compose {

using state::kFallbackFilename;
using state::kMaxAttachmentFilenameChars;
using state::kMaxMediaTypeChars;
using state::kOctetStream;

using state::media_type_for_filename;
using state::sanitize_attachment_filename;
using state::sanitize_media_type;

}  // namespace mail::compose
