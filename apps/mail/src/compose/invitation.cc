/*
 * Validates an invitation request from outside and turns it into a draft. Each field is checked in
 * turn and the first failure returns its own error text. plain_line handles the single-line
 * fields, to and subject, and the calendar text is left to is_invitation_request.
 */
#include "compose/invitation.h"

#include "state/text_rules.h"

namespace mail::compose {
namespace {

// Valid UTF-8 without C0, DEL or C1 control characters.
bool plain_line(std::string_view text) {
    if (!state::is_valid_utf8(text)) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        // Tab is below 0x20, so it is refused here too. A single-line field may hold no tab.
        if (b < 0x20 || b == 0x7F) return false;
        // U+0080 to U+009F are encoded as 0xC2 followed by 0x80 to 0x9F. The text is already known
        // to be valid UTF-8, so a second byte of at most 0x9F means a C1 control.
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return false;
    }
    return true;
}

}  // namespace

lib::Result<state::DraftData> prepare_invitation(std::string_view to, std::string_view subject, std::string_view body,
                                                 std::string_view calendar_ics) {
    const std::string to_trimmed = state::trim_white_space(to);
    // An empty recipient fails through the missing "@". The length is counted in bytes of the
    // trimmed text.
    if (to_trimmed.size() > state::kMaxRecipientChars || to_trimmed.find('@') == std::string::npos ||
        !plain_line(to_trimmed))
        return lib::err("invitation recipient is invalid");
    const std::string subject_trimmed = state::trim_white_space(subject);
    if (subject_trimmed.empty() || subject_trimmed.size() > state::kMaxSubjectChars || !plain_line(subject_trimmed))
        return lib::err("invitation subject is invalid");
    // The body is checked as given, not trimmed, and only NUL is refused. Line breaks and other
    // controls may stay.
    if (body.size() > state::kMaxBodyChars || body.find('\0') != std::string_view::npos)
        return lib::err("invitation message is too large or invalid");
    if (!state::is_invitation_request(calendar_ics))
        return lib::err("calendar invitation is not a bounded METHOD:REQUEST VCALENDAR");
    state::DraftData draft;
    draft.to = to_trimmed;
    draft.subject = subject_trimmed;
    draft.body = std::string(body);
    draft.calendar_ics = std::string(calendar_ics);
    return draft;
}

}  // namespace mail::compose
