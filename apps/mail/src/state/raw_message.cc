/*
 * Turns one raw message into a MailMessage by way of lib::mime::parse. parse_raw_message fills
 * what the bytes carry and puts defaults where a sender address, subject or attachment name is
 * missing. message_from_fetch then lays the server's folder, flags and date choice over that
 * result.
 */
#include "state/raw_message.h"

#include "lib/mime/parse.h"
#include "state/attachment_names.h"

namespace mail::state {
namespace {

MailAddress to_address(const lib::mime::Address& a) { return MailAddress{a.name, a.address}; }

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

}  // namespace

// Integer division truncates toward zero, so 119 gives 1 and -119 gives -1.
std::int64_t seconds_to_minutes(std::int64_t seconds) { return seconds / 60; }

std::int64_t message_date_minutes(std::optional<std::int64_t> internal_date_seconds,
                                  std::optional<std::int64_t> date_header_seconds,
                                  std::int64_t fallback_minutes) {
    // INTERNALDATE wins when both dates are present. For example, internal 3600 and header 7200
    // give 60.
    if (internal_date_seconds) return seconds_to_minutes(*internal_date_seconds);
    if (date_header_seconds) return seconds_to_minutes(*date_header_seconds);
    return fallback_minutes;
}

lib::Result<ParsedRawMessage> parse_raw_message(std::string_view raw, bool attachment_contents) {
    lib::mime::ParseLimits limits;
    // Without attachment contents the parser drops their bytes and reads larger inputs, up to
    // kLargeMessageParseLimit.
    if (!attachment_contents) {
        limits.keep_attachment_content = false;
        limits.max_input_bytes = kLargeMessageParseLimit;
    }
    auto parsed = lib::mime::parse(raw, limits);
    if (!parsed) return parsed.take_error();
    lib::mime::ParsedMessage& p = *parsed;

    ParsedRawMessage out;
    MailMessage& m = out.message;
    if (!p.from.empty()) m.from = to_address(p.from.front());
    // A message with no From, or an empty address, still gets a sender address.
    if (m.from.address.empty()) m.from.address = std::string(kUnknownSenderAddress);
    for (const auto& a : p.to) m.to.push_back(to_address(a));
    for (const auto& a : p.cc) m.cc.push_back(to_address(a));
    // A missing subject, or one of only spaces and tabs, becomes kNoSubject.
    m.subject = p.subject && !is_blank(*p.subject) ? *p.subject : std::string(kNoSubject);
    m.body = lib::mime::readable_body(p);
    for (auto& a : p.attachments) {
        MessageAttachment att;
        att.filename = a.filename ? sanitize_attachment_filename(*a.filename)
                                  : std::string(kUnnamedAttachment);
        att.mime = media_type_for_filename(att.filename);
        att.size = a.size;
        // An attachment counts as downloaded only when its size is non-zero and all of its bytes
        // arrived. Otherwise its section and encoding are kept on the record.
        att.downloaded = att.size != 0 && a.content.size() == a.size;
        att.content = std::move(a.content);
        if (!att.downloaded) {
            att.section = std::move(a.section);
            att.encoding = std::move(a.encoding);
        }
        m.attachments.push_back(std::move(att));
    }
    m.message_id = p.message_id;
    // The parent is the first References entry, or else the last In-Reply-To entry.
    if (!p.references.empty()) {
        m.parent = p.references.front();
    } else if (!p.in_reply_to.empty()) {
        m.parent = p.in_reply_to.back();
    }
    m.html_body = std::move(p.html_body);
    m.id = MessageId::from_message_id(m.message_id.value_or(std::string()));
    out.date_header_seconds = p.date;
    // Without a Date header, m.date keeps its default.
    if (p.date) m.date = seconds_to_minutes(*p.date);
    return out;
}

lib::Result<MailMessage> message_from_fetch(std::string_view raw, const FetchedFacts& facts) {
    auto parsed = parse_raw_message(raw, facts.attachment_contents);
    if (!parsed) return parsed.take_error();
    MailMessage m = std::move(parsed->message);
    m.folder = facts.folder;
    m.read = facts.read;
    m.starred = facts.starred;
    // This replaces the header date set by parse_raw_message with the rule's choice.
    m.date = message_date_minutes(facts.internal_date_seconds, parsed->date_header_seconds,
                                  facts.fallback_minutes);
    return m;
}

}  // namespace mail::state
