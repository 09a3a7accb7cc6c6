/*
 * Turns a message's head (addresses, subject, id, date, labels, optional ids and the attachment
 * list with each attachment's blob digest) into one compact JSON object and back again.
 * encode_record_head builds the object field by field, and decode_record_head checks each field's
 * JSON type before taking its value. The anonymous helpers hold the shapes that both directions
 * share: an address is a two-element array, and an optional text is written only when set. Any
 * mismatch on decoding gives the same error.
 */
#include "store/record_codec.h"

#include <nlohmann/json.hpp>

namespace mail::store {
namespace {

using nlohmann::json;

json address_json(const state::MailAddress& a) { return json::array({a.name, a.address}); }

// Accepts only the shape address_json writes: an array of exactly two strings. An empty name is an
// empty string, never null.
bool read_address(const json& v, state::MailAddress& out) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_string() || !v[1].is_string()) return false;
    out.name = v[0].get<std::string>();
    out.address = v[1].get<std::string>();
    return true;
}

// Appends as it goes, so on failure out may already hold the entries before the bad one;
// decode_record_head then drops the whole head.
bool read_addresses(const json& v, std::vector<state::MailAddress>& out) {
    if (!v.is_array()) return false;
    for (const json& e : v) {
        state::MailAddress a;
        if (!read_address(e, a)) return false;
        out.push_back(std::move(a));
    }
    return true;
}

// A missing key leaves out untouched and counts as success. A key that is present with any
// non-string value, null included, fails.
bool read_optional_text(const json& o, const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

}  // namespace

// Attachment i gets blobs[i] only if that entry exists and is set. A shorter blobs, such as the
// tests' {}, writes no digest for the rest, and extra entries are ignored.
std::string encode_record_head(const state::MailMessage& m, const std::vector<std::optional<std::string>>& blobs) {
    json o;
    o["id"] = m.id.text();
    o["from"] = address_json(m.from);
    o["to"] = json::array();
    for (const auto& a : m.to) o["to"].push_back(address_json(a));
    o["cc"] = json::array();
    for (const auto& a : m.cc) o["cc"].push_back(address_json(a));
    o["subject"] = m.subject;
    o["date"] = m.date;
    o["labels"] = m.labels;
    if (m.message_id) o["message_id"] = *m.message_id;
    if (m.parent) o["parent"] = *m.parent;
    o["attachments"] = json::array();
    for (std::size_t i = 0; i < m.attachments.size(); ++i) {
        const state::MessageAttachment& a = m.attachments[i];
        json e{{"name", a.filename}, {"mime", a.mime}, {"size", a.size}};
        // The content id goes under the key "address", which is the key decode_record_head reads
        // it back from.
        if (a.content_id) e["address"] = *a.content_id;
        if (!a.section.empty()) e["section"] = a.section;
        if (!a.encoding.empty()) e["encoding"] = a.encoding;
        if (i < blobs.size() && blobs[i]) e["blob"] = *blobs[i];
        o["attachments"].push_back(std::move(e));
    }
    // Bytes that are not UTF-8 are replaced rather than refused: a record is
    // always stored.
    return o.dump(-1, ' ', false, json::error_handler_t::replace);
}

lib::Result<RecordHead> decode_record_head(std::string_view text) {
    // With exceptions off, text that is cut short or is not JSON gives a discarded value, which is
    // not an object and so fails the next check.
    json o = json::parse(text, nullptr, false);
    // Every failure returns this one message, so a caller cannot tell which field was at fault.
    const auto bad = [] { return lib::err("a stored message record is damaged"); };
    if (!o.is_object()) return bad();
    RecordHead head;
    state::MailMessage& m = head.message;
    auto id = o.find("id");
    if (id == o.end() || !id->is_string()) return bad();
    // The id must be a string and must also pass MessageId::parse, so a well-typed id that does
    // not parse is refused.
    auto parsed = state::MessageId::parse(id->get<std::string>());
    if (!parsed) return bad();
    m.id = *parsed;
    if (!o.contains("from") || !read_address(o["from"], m.from)) return bad();
    if (!o.contains("to") || !read_addresses(o["to"], m.to)) return bad();
    if (!o.contains("cc") || !read_addresses(o["cc"], m.cc)) return bad();
    auto subject = o.find("subject");
    auto date = o.find("date");
    auto labels = o.find("labels");
    auto attachments = o.find("attachments");
    if (subject == o.end() || !subject->is_string()) return bad();
    // A string or a floating-point date is refused here rather than converted.
    if (date == o.end() || !date->is_number_integer()) return bad();
    if (labels == o.end() || !labels->is_array()) return bad();
    if (attachments == o.end() || !attachments->is_array()) return bad();
    m.subject = subject->get<std::string>();
    m.date = date->get<std::int64_t>();
    for (const json& l : *labels) {
        if (!l.is_string()) return bad();
        m.labels.push_back(l.get<std::string>());
    }
    if (!read_optional_text(o, "message_id", m.message_id) || !read_optional_text(o, "parent", m.parent))
        return bad();
    for (const json& e : *attachments) {
        if (!e.is_object()) return bad();
        auto name = e.find("name");
        auto mime = e.find("mime");
        auto size = e.find("size");
        // size must be stored as an unsigned number, so a negative size such as -1 is refused.
        if (name == e.end() || !name->is_string() || mime == e.end() || !mime->is_string() || size == e.end() ||
            !size->is_number_unsigned())
            return bad();
        state::MessageAttachment a;
        a.filename = name->get<std::string>();
        a.mime = mime->get<std::string>();
        a.size = size->get<std::uint64_t>();
        std::optional<std::string> blob;
        std::optional<std::string> section;
        std::optional<std::string> encoding;
        if (!read_optional_text(e, "address", a.content_id) || !read_optional_text(e, "blob", blob) ||
            !read_optional_text(e, "section", section) || !read_optional_text(e, "encoding", encoding))
            return bad();
        // Absent section and encoding become empty strings, matching the encoder, which leaves
        // empty ones out.
        a.section = section.value_or(std::string());
        a.encoding = encoding.value_or(std::string());
        m.attachments.push_back(std::move(a));
        // Pushed once per attachment, so blobs always has exactly one entry per decoded
        // attachment, with nullopt where there was no "blob" key.
        head.blobs.push_back(std::move(blob));
    }
    return head;
}

}  // namespace mail::store
