// Reading a mailto: link (RFC 6068) into a draft for the composer, as a
// browser or another program hands it over.
//
// The addresses before "?" and the fields "to", "cc", "bcc", "subject" and
// "body" after it are taken (field names in any case, percent-decoded; "+" is
// a plus sign). Several "to", "cc" and "bcc" fields add up; of "subject" and
// "body" the first counts. Every other field name (From, In-Reply-To, any
// header) is ignored and never reaches the message. Values are split on the
// link's own "&" and "=" before decoding, so an encoded "%26bcc%3D…" stays
// text inside the value it is in.
//
// What is left out or cut is said in `notes`, each a short phrase for the
// status line:
//   - an address field or subject holding a control character (a line break
//     would start a header of its own), invalid UTF-8 or a broken escape is
//     left out whole;
//   - an address field longer than the draft's limit is left out, a subject
//     longer than its limit is cut;
//   - in the body, CR LF and lone CR become line feeds, tabs and line feeds
//     stay, other control characters are dropped, and a body longer than the
//     draft's limit is cut; a body with invalid UTF-8 or a broken escape is
//     left out.
// A link that does not start with "mailto:" or is longer than
// kMaxMailtoBytes is refused as a whole.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "state/draft.h"

namespace mail::compose {

inline constexpr std::size_t kMaxMailtoBytes = 1'048'576;

struct MailtoDraft {
    state::DraftData draft;
    std::vector<std::string> notes;
};

// Whether the text starts with "mailto:" (in any case).
bool is_mailto_link(std::string_view text);

lib::Result<MailtoDraft> parse_mailto(std::string_view link);

// One status-line text for the notes ("" when there are none).
std::string mailto_notes_text(const std::vector<std::string>& notes);

}  // namespace mail::compose
