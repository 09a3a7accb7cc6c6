/*
 * Bounds, checks and converts the draft record. The checking helpers (content address, attachment
 * entry, Message-ID, invitation) feed the normalisers. normalize_attachments filters a list
 * through is_valid_attachment, and normalize_draft builds every field of a new record from the
 * text rules and these helpers. For JSON, draft_to_json and encode_draft write a record, and
 * decode_draft parses strictly and hands the tree to draft_from_json. Reading checks only shapes
 * and types, so the bounds hold only once normalize_draft has run on the result. No function here
 * keeps state between calls.
 */
#include "state/draft.h"

#include <unordered_set>

#include "lib/json/strict.h"
#include "state/text_rules.h"

namespace mail::state {
namespace {

using lib::json::Json;

// For text already known to be valid UTF-8: whether it holds a control
// character (C0 and DEL are single bytes, C1 is C2 80 to C2 9F).
bool has_control_character(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F) return true;
        // This is sound only for valid UTF-8, where a C2 lead byte is always followed by a
        // continuation byte from 80 to BF. That is why "<= 0x9F" alone picks out 80 to 9F. Callers
        // pass the text through strict_char_count first.
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    }
    return false;
}

// Characters of a valid UTF-8 text; nothing when it is not valid.
std::optional<std::size_t> strict_char_count(std::string_view text) {
    // Keeps invalid text (nullopt) apart from empty text (0). Callers refuse an empty file name on
    // its zero count and an empty media type on its missing "/".
    if (!state::is_valid_utf8(text)) return std::nullopt;
    return state::count_characters(text);
}

// Upper-case digits are refused, so a digest has exactly one spelling and content addresses can be
// compared as plain strings.
bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

std::size_t count_occurrences(std::string_view text, std::string_view needle) {
    std::size_t count = 0;
    // Counts non-overlapping matches because each search resumes after the end of the previous
    // match. For example, "aaaa" holds "aa" twice, not three times.
    for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

Json attachment_to_json(const DraftAttachment& a) {
    Json o = Json::object();
    o["content_id"] = a.content_id;
    o["filename"] = a.filename;
    o["mime"] = a.mime;
    o["size"] = a.size;
    return o;
}

// index is used only in the error text, so a failure names its entry, e.g. `attachments[3]`. The
// four fields are read in order and the first failure is returned. The entry is filled only after
// all four have been read.
lib::Result<DraftAttachment> attachment_from_json(const Json& v, std::size_t index) {
    auto is_obj = lib::json::expect_object(v, "an object at `attachments[" + std::to_string(index) + "]`");
    if (!is_obj) return is_obj.take_error();
    DraftAttachment a;
    auto content_id = lib::json::string_field(v, "content_id");
    if (!content_id) return content_id.take_error();
    auto filename = lib::json::string_field(v, "filename");
    if (!filename) return filename.take_error();
    auto mime = lib::json::string_field(v, "mime");
    if (!mime) return mime.take_error();
    auto size = lib::json::u64_field(v, "size");
    if (!size) return size.take_error();
    a.content_id = std::move(*content_id);
    a.filename = std::move(*filename);
    a.mime = std::move(*mime);
    a.size = *size;
    return a;
}

}  // namespace

bool is_content_address(std::string_view text) {
    // The length test comes first. Once the text is exactly the prefix length plus 64, both substr
    // calls stay in range and the loop sees exactly 64 digits.
    if (text.size() != kContentAddressPrefix.size() + kContentDigestLength) return false;
    if (text.substr(0, kContentAddressPrefix.size()) != kContentAddressPrefix) return false;
    for (char c : text.substr(kContentAddressPrefix.size()))
        if (!is_lower_hex(c)) return false;
    return true;
}

std::string content_address(std::string_view digest) {
    // The digest is appended without any check, so the result passes is_content_address only when
    // the digest is 64 lower-case hex digits.
    std::string out(kContentAddressPrefix);
    out += digest;
    return out;
}

bool is_valid_attachment(const DraftAttachment& entry) {
    if (!is_content_address(entry.content_id)) return false;

    // The UTF-8 test inside strict_char_count must run before has_control_character, whose C1 test
    // assumes valid UTF-8. The limit counts characters, so 180 two-byte characters (360 bytes)
    // pass.
    const auto name_chars = strict_char_count(entry.filename);
    if (!name_chars || *name_chars == 0 || *name_chars > kMaxFilenameChars) return false;
    if (entry.filename.find('/') != std::string::npos || entry.filename.find('\\') != std::string::npos)
        return false;
    if (has_control_character(entry.filename)) return false;

    // The media type ends up in a header of the outgoing message: besides the
    // length and the "/", a line break or other control character is refused.
    const auto mime_chars = strict_char_count(entry.mime);
    // No lower bound is needed here, because an empty media type fails the "/" test on the next
    // line.
    if (!mime_chars || *mime_chars > kMaxMimeChars) return false;
    if (entry.mime.find('/') == std::string::npos) return false;
    if (has_control_character(entry.mime)) return false;

    // A size of zero is allowed. The limit is inclusive, so exactly 32 MiB passes and one byte
    // more fails.
    return entry.size <= kMaxAttachmentBytes;
}

std::vector<DraftAttachment> normalize_attachments(const std::vector<DraftAttachment>& entries) {
    std::vector<DraftAttachment> kept;
    std::unordered_set<std::string> seen;
    std::uint64_t total = 0;
    for (const auto& entry : entries) {
        // This breaks rather than skips: once 16 entries are kept, no later entry can be added.
        if (kept.size() >= kMaxAttachments) break;
        // An invalid entry neither takes a place nor enters seen, so a later valid entry with the
        // same address can still be kept.
        if (!is_valid_attachment(entry)) continue;
        // Compared by subtraction so that no sum can wrap around.
        if (entry.size > kMaxAttachmentsTotalBytes - total) continue;
        // The duplicate test comes after the size test, so only kept entries are marked as seen
        // and the first kept entry with an address wins.
        if (seen.count(entry.content_id)) continue;
        // total never goes above the limit, so the subtraction above cannot underflow. For
        // example, after 96 MiB plus (32 MiB - 1) the room left is 1 byte: a 2-byte entry is
        // skipped, and a following 1-byte entry fills the total exactly.
        total += entry.size;
        seen.insert(entry.content_id);
        kept.push_back(entry);
    }
    return kept;
}

std::optional<std::string> normalize_message_id(std::string_view id) {
    // Brackets are stripped after trimming, so " <id>\t" loses both. Only one pair goes, so
    // "<<id>>" keeps an inner pair and is then refused for its "<". "<>" becomes empty and is
    // refused.
    std::string text = state::trim_white_space(id);
    std::string_view s = text;
    if (s.size() >= 2 && s.front() == '<' && s.back() == '>') s = s.substr(1, s.size() - 2);
    // The length is taken after the brackets are gone. The loop below admits only printable ASCII,
    // so bytes and characters agree.
    if (s.empty() || s.size() > kMaxMessageIdChars) return std::nullopt;
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        // b <= 0x20 covers space and every C0 control, including CR and LF. b >= 0x7F covers DEL
        // and every non-ASCII byte. An id that passes therefore cannot split a header line.
        if (b <= 0x20 || b >= 0x7F || c == '<' || c == '>') return std::nullopt;
    }
    return std::string(s);
}

DraftData normalize_draft(const DraftData& draft) {
    DraftData out;
    out.to = state::normalize_text(draft.to, kMaxRecipientChars, state::LineBreaks::drop);
    out.cc = state::normalize_text(draft.cc, kMaxRecipientChars, state::LineBreaks::drop);
    out.bcc = state::normalize_text(draft.bcc, kMaxRecipientChars, state::LineBreaks::drop);
    out.subject = state::normalize_text(draft.subject, kMaxSubjectChars, state::LineBreaks::drop);
    out.body = state::normalize_text(draft.body, kMaxBodyChars, state::LineBreaks::keep);
    if (draft.html_body) out.html_body = state::normalize_text(*draft.html_body, kMaxBodyChars, state::LineBreaks::keep);
    // The calendar is either kept byte for byte or dropped. It is never passed through
    // normalize_text, so its CRLF line ends stay as they are.
    if (draft.calendar_ics && is_invitation_request(*draft.calendar_ics)) out.calendar_ics = draft.calendar_ics;
    // An in_reply_to that fails becomes absent; it does not fail the draft.
    if (draft.in_reply_to) out.in_reply_to = normalize_message_id(*draft.in_reply_to);
    for (const std::string& ref : draft.references)
        if (auto id = normalize_message_id(ref)) out.references.push_back(std::move(*id));
    // Trims from the front. With 70 valid references the first 6 are erased, so the newest 64 stay
    // and a second pass changes nothing.
    if (out.references.size() > kMaxReferences)
        out.references.erase(out.references.begin(),
                             out.references.end() - static_cast<std::ptrdiff_t>(kMaxReferences));
    out.attachments = normalize_attachments(draft.attachments);
    return out;
}

bool is_invitation_request(std::string_view ics) {
    // Size is tested first, so an oversized text is refused before any scan. NUL is valid UTF-8,
    // which is why it needs its own test.
    if (ics.size() > kMaxCalendarBytes) return false;
    if (ics.find('\0') != std::string_view::npos) return false;
    if (!strict_char_count(ics)) return false;
    constexpr std::string_view kBegin = "BEGIN:VCALENDAR\r\n";
    constexpr std::string_view kEnd = "END:VCALENDAR\r\n";
    // substr clamps to the text's length, so a text shorter than the opening line simply compares
    // unequal.
    if (ics.substr(0, kBegin.size()) != kBegin) return false;
    // The size guard is required, because substr with a start past the end throws
    // std::out_of_range.
    if (ics.size() < kEnd.size() || ics.substr(ics.size() - kEnd.size()) != kEnd) return false;
    // The CRLF on both sides makes METHOD:REQUEST a whole line. It may directly follow the opening
    // line, whose own CRLF supplies the leading one.
    if (ics.find("\r\nMETHOD:REQUEST\r\n") == std::string_view::npos) return false;
    // Any occurrence counts, including one inside a property value. Both zero events and two
    // events are refused.
    return count_occurrences(ics, "BEGIN:VEVENT") == 1;
}

nlohmann::ordered_json draft_to_json(const DraftData& d) {
    // Texts are written exactly as stored; nothing is normalised here, so a subject " Hi " keeps
    // its spaces.
    Json o = Json::object();
    o["to"] = d.to;
    o["cc"] = d.cc;
    o["bcc"] = d.bcc;
    o["subject"] = d.subject;
    o["body"] = d.body;
    o["html_body"] = d.html_body ? Json(*d.html_body) : Json(nullptr);
    o["calendar_ics"] = d.calendar_ics ? Json(*d.calendar_ics) : Json(nullptr);
    o["in_reply_to"] = d.in_reply_to ? Json(*d.in_reply_to) : Json(nullptr);
    Json refs = Json::array();
    for (const std::string& r : d.references) refs.push_back(r);
    o["references"] = std::move(refs);
    Json list = Json::array();
    for (const auto& a : d.attachments) list.push_back(attachment_to_json(a));
    o["attachments"] = std::move(list);
    return o;
}

std::string encode_draft(const DraftData& draft) { return lib::json::dump(draft_to_json(draft)); }

lib::Result<DraftData> draft_from_json(const nlohmann::ordered_json& v) {
    auto is_obj = lib::json::expect_object(v);
    if (!is_obj) return is_obj.take_error();
    DraftData d;
    // Maps each required text key to its field so that one loop reads all five. The first missing
    // or non-string key ends the read with its error.
    struct Text {
        const char* key;
        std::string* into;
    } texts[] = {{"to", &d.to}, {"cc", &d.cc}, {"bcc", &d.bcc}, {"subject", &d.subject}, {"body", &d.body}};
    for (auto& t : texts) {
        auto s = lib::json::string_field(v, t.key);
        if (!s) return s.take_error();
        *t.into = std::move(*s);
    }
    auto html = lib::json::optional_string_field(v, "html_body");
    if (!html) return html.take_error();
    d.html_body = std::move(*html);
    auto ics = lib::json::optional_string_field(v, "calendar_ics");
    if (!ics) return ics.take_error();
    d.calendar_ics = std::move(*ics);
    auto in_reply_to = lib::json::optional_string_field(v, "in_reply_to");
    if (!in_reply_to) return in_reply_to.take_error();
    d.in_reply_to = std::move(*in_reply_to);
    // Unlike attachments, a missing references key is not an error. The array's type and length
    // are checked before any element, and an element error names its index.
    if (v.contains("references")) {
        const Json& refs = v.at("references");
        if (!refs.is_array())
            return lib::err("invalid type: " + lib::json::type_name(refs) + ", expected an array at `references`");
        if (refs.size() > kMaxAttachmentEntriesRead)
            return lib::err("invalid length " + std::to_string(refs.size()) + ", expected at most " +
                            std::to_string(kMaxAttachmentEntriesRead) + " entries at `references`");
        for (std::size_t i = 0; i < refs.size(); ++i) {
            if (!refs[i].is_string())
                return lib::err("invalid type: " + lib::json::type_name(refs[i]) + ", expected a string at `references[" +
                                std::to_string(i) + "]`");
            d.references.push_back(refs[i].get<std::string>());
        }
    }

    auto list = lib::json::field(v, "attachments");
    if (!list) return list.take_error();
    const Json& array = **list;
    if (!array.is_array())
        return lib::err("invalid type: " + lib::json::type_name(array) + ", expected an array at `attachments`");
    // The length check comes before reserve, so reserve never asks for more than 1024 entries.
    if (array.size() > kMaxAttachmentEntriesRead)
        return lib::err("invalid length " + std::to_string(array.size()) + ", expected at most " +
                        std::to_string(kMaxAttachmentEntriesRead) + " entries at `attachments`");
    d.attachments.reserve(array.size());
    // The first bad entry ends the read. Entries are not checked for validity or duplicates here.
    for (std::size_t i = 0; i < array.size(); ++i) {
        auto a = attachment_from_json(array[i], i);
        if (!a) return a.take_error();
        d.attachments.push_back(std::move(*a));
    }
    return d;
}

lib::Result<DraftData> decode_draft(std::string_view text) {
    auto parsed = lib::json::parse_strict(text);
    // The reader's message may quote the invalid bytes it stopped at.
    if (!parsed) return lib::err(state::repair_utf8(parsed.error()));
    return draft_from_json(*parsed);
}

}  // namespace mail::state
