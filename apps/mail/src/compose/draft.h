// The draft record and its bounds, under the composer's names. The record
// is shared by the mail state, the local document, the action vocabulary and
// the engine, so it lives with the mail data (state/draft.h).
#pragma once

#include "state/draft.h"

namespace mail::compose {

using state::DraftAttachment;
using state::DraftData;
using state::kContentAddressPrefix;
using state::kContentDigestLength;
using state::kMaxAttachmentBytes;
using state::kMaxAttachmentEntriesRead;
using state::kMaxAttachments;
using state::kMaxAttachmentsTotalBytes;
using state::kMaxBodyChars;
using state::kMaxCalendarBytes;
using state::kMaxFilenameChars;
using state::kMaxMimeChars;
using state::kMaxRecipientChars;
using state::kMaxSubjectChars;

using state::content_address;
using state::decode_draft;
using state::draft_from_json;
using state::draft_to_json;
using state::encode_draft;
using state::is_content_address;
using state::is_invitation_request;
using state::is_valid_attachment;
using state::normalize_attachments;
using state::normalize_draft;

}  // namespace mail::compose
