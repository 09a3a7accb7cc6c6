// Calendar invitations prepared by other programs: the request's fields are
// checked in order and become a ready-to-review draft carrying the iCalendar
// text, which assembly attaches as "invitation.ics".
#pragma once

#include <string_view>

#include "lib/base/result.h"
#include "state/draft.h"

namespace mail::compose {

// Checks, in this order, with the first failure's text as the error:
//   to, trimmed: at most 8192 bytes, contains "@", no control character —
//     "invitation recipient is invalid";
//   subject, trimmed: 1 to 998 bytes, no control character —
//     "invitation subject is invalid";
//   body, as given: at most 262144 bytes, no NUL —
//     "invitation message is too large or invalid";
//   the calendar text passes is_invitation_request —
//     "calendar invitation is not a bounded METHOD:REQUEST VCALENDAR".
// The draft has to and subject trimmed, body and calendar text unchanged,
// and nothing else.
lib::Result<state::DraftData> prepare_invitation(std::string_view to, std::string_view subject, std::string_view body,
                                                 std::string_view calendar_ics);

}  // namespace mail::compose
