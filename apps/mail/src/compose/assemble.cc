#include "compose/assemble.h"

#include <gmime/gmime.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <ctime>
#include <memory>

#include "compose/staging.h"
#include "lib/mime/gmime_init.h"
#include "lib/mime/address_list.h"
#include "state/text_rules.h"

namespace mail::compose {
namespace {

struct ObjectUnref {
    void operator()(gpointer p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
template <class T>
using GPtr = std::unique_ptr<T, ObjectUnref>;

struct FreeFormat {
    void operator()(GMimeFormatOptions* p) const { g_mime_format_options_free(p); }
};

// One line of header text: valid UTF-8, every control character (NUL, CR, LF,
// tab and the rest) turned into a space, so the writer can only fold it.
std::string header_text(std::string_view text) {
    const std::string repaired = state::repair_utf8(text);
    std::string out;
    out.reserve(repaired.size());
    for (std::size_t i = 0; i < repaired.size(); ++i) {
        const auto b = static_cast<unsigned char>(repaired[i]);
        if (b < 0x20 || b == 0x7F) {
            out += ' ';
        } else if (b == 0xC2 && i + 1 < repaired.size() && static_cast<unsigned char>(repaired[i + 1]) <= 0x9F) {
            out += ' ';
            ++i;
        } else {
            out += repaired[i];
        }
    }
    return out;
}

// An address as given, without control characters or white space.
std::string address_text(std::string_view text) {
    std::string out;
    for (char c : header_text(text))
        if (c != ' ') out += c;
    return out;
}

bool is_token_char(char c) {
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool is_token(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!is_token_char(c)) return false;
    return true;
}

// type/subtype of a stored media type (parameters dropped); octet-stream when
// either half is not a MIME token.
std::pair<std::string, std::string> media_type_parts(std::string_view mime) {
    std::string_view head = mime.substr(0, mime.find(';'));
    while (!head.empty() && (head.front() == ' ' || head.front() == '\t')) head.remove_prefix(1);
    while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.remove_suffix(1);
    const std::size_t slash = head.find('/');
    if (slash != std::string_view::npos) {
        std::string_view type = head.substr(0, slash), sub = head.substr(slash + 1);
        if (is_token(type) && is_token(sub)) return {std::string(type), std::string(sub)};
    }
    return {"application", "octet-stream"};
}

// A Message-ID safe to write between angle brackets; empty when it is not.
std::string message_id_text(std::string_view id) {
    std::string_view s = id;
    if (s.size() >= 2 && s.front() == '<' && s.back() == '>') s = s.substr(1, s.size() - 2);
    if (s.empty() || s.size() > 250) return {};
    for (char c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b >= 0x7F || c == '<' || c == '>') return {};
    }
    return std::string(s);
}

// Whether content can travel as 7bit: ASCII without NUL, every CR followed
// by LF, and no line longer than 998 octets.
bool fits_7bit(std::string_view data) {
    std::size_t line = 0;
    for (std::size_t i = 0; i < data.size(); ++i) {
        const auto b = static_cast<unsigned char>(data[i]);
        if (b == 0 || b >= 0x80) return false;
        if (b == '\r') {
            if (i + 1 >= data.size() || data[i + 1] != '\n') return false;
            continue;
        }
        if (b == '\n') {
            line = 0;
            continue;
        }
        if (++line > 998) return false;
    }
    return true;
}

// Text: 7bit when the content allows it, else quoted-printable, or base64
// when the text does not end with a line break (the quoted-printable writer
// would add one). Attachments: always base64, so their bytes arrive exactly
// as stored (a 7bit or quoted-printable part has its line ends rewritten).
void choose_encoding(GMimePart* part, std::string_view data, bool text) {
    GMimeContentEncoding encoding = GMIME_CONTENT_ENCODING_BASE64;
    if (text && fits_7bit(data))
        encoding = GMIME_CONTENT_ENCODING_7BIT;
    else if (text && !data.empty() && data.back() == '\n')
        encoding = GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE;
    g_mime_part_set_content_encoding(part, encoding);
}

GPtr<GMimeDataWrapper> content_of(const char* data, std::size_t size) {
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(data, size));
    return GPtr<GMimeDataWrapper>(g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

GPtr<GMimeTextPart> text_part(const char* subtype, std::string_view text) {
    GPtr<GMimeTextPart> part(g_mime_text_part_new_with_subtype(subtype));
    auto content = content_of(text.data(), text.size());
    g_mime_part_set_content(GMIME_PART(part.get()), content.get());
    g_mime_text_part_set_charset(part.get(), "utf-8");
    choose_encoding(GMIME_PART(part.get()), text, true);
    return part;
}

GPtr<GMimePart> attachment_part(const std::string& type, const std::string& subtype, const std::string& filename,
                                const char* data, std::size_t size) {
    GPtr<GMimePart> part(g_mime_part_new_with_type(type.c_str(), subtype.c_str()));
    auto content = content_of(data, size);
    g_mime_part_set_content(part.get(), content.get());
    choose_encoding(part.get(), std::string_view(data, size), false);
    g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
    g_mime_object_set_content_disposition_parameter(GMIME_OBJECT(part.get()), "filename", filename.c_str());
    return part;
}

// Longer addresses cannot be submitted and could not be folded into a
// header line of at most 998 octets.
constexpr std::size_t kMaxAddressBytes = 254;

// A mailbox as the writer takes it, or why it cannot be sent.
lib::Result<InternetAddress*> mailbox_of(const lib::mime::Address& m) {
    const std::string name = header_text(m.name), address = address_text(m.address);
    if (address.size() > kMaxAddressBytes)
        return lib::err("the address " + state::take_characters(address, 40) + "\u2026 is too long");
    // A non-ASCII domain is written in its ASCII (IDNA) form; a non-ASCII
    // local part has no 7-bit form at all.
    const std::size_t at = address.rfind('@');
    for (char c : std::string_view(address).substr(0, at == std::string::npos ? address.size() : at))
        if (static_cast<unsigned char>(c) >= 0x80)
            return lib::err("the address " + address + " has characters that cannot be sent");
    InternetAddress* mailbox = internet_address_mailbox_new(name.empty() ? nullptr : name.c_str(), address.c_str());
    internet_address_set_charset(mailbox, "utf-8");  // encoded words in UTF-8, never a legacy charset
    return mailbox;
}

lib::Status add_to_list(InternetAddressList* list, const lib::mime::Address& m) {
    auto mailbox = mailbox_of(m);
    if (!mailbox) return mailbox.take_error();
    internet_address_list_add(list, *mailbox);
    g_object_unref(*mailbox);
    return lib::ok_status();
}

// The field's entries as read by the address-list rule, groups kept as
// groups; an unreadable entry refuses the whole message.
lib::Status add_mailboxes(GMimeMessage* message, GMimeAddressType type, std::string_view field) {
    auto entries = lib::mime::parse_address_list(field);
    if (!entries) return entries.take_error();
    InternetAddressList* list = g_mime_message_get_addresses(message, type);
    for (const lib::mime::AddressEntry& entry : *entries) {
        if (const auto* mailbox = std::get_if<lib::mime::Address>(&entry)) {
            if (auto added = add_to_list(list, *mailbox); !added) return added;
            continue;
        }
        const auto& group = std::get<lib::mime::AddressGroup>(entry);
        GPtr<InternetAddress> written(internet_address_group_new(header_text(group.name).c_str()));
        internet_address_set_charset(written.get(), "utf-8");
        InternetAddressList* members = internet_address_group_get_members(INTERNET_ADDRESS_GROUP(written.get()));
        for (const lib::mime::Address& member : group.members)
            if (auto added = add_to_list(members, member); !added) return added;
        internet_address_list_add(list, written.get());
    }
    return lib::ok_status();
}

}  // namespace

std::string rfc5322_date(std::int64_t unix_seconds) {
    static constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t t = static_cast<std::time_t>(unix_seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %d %s %04d %02d:%02d:%02d +0000", kDays[tm.tm_wday % 7], tm.tm_mday,
                  kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

AssemblyEnvironment AssemblyEnvironment::standard() {
    AssemblyEnvironment env;
    env.store = runtime::blobstore::BlobStore::open_default();
    env.now_seconds = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    char name[256] = {};
    env.host = "localhost";
    if (::gethostname(name, sizeof name - 1) == 0) {
        const std::string_view host(name);
        bool plain = !host.empty() && state::is_valid_utf8(host);
        for (char c : host)
            if (static_cast<unsigned char>(c) <= 0x20 || c == '<' || c == '>' || c == '@' || c == '"') plain = false;
        if (plain) env.host = std::string(host);
    }
    return env;
}

lib::Result<std::string> build_message(const Sender& sender, const state::DraftData& draft, const Threading& threading,
                                       const AssemblyEnvironment& env) {
    // Attachments first: a failure must stop before anything is built.
    std::vector<std::vector<std::uint8_t>> contents;
    for (const state::DraftAttachment& entry : draft.attachments) {
        if (!env.store) return lib::err("attachment " + entry.filename + " is not available on this device yet");
        auto bytes = load_attachment(entry, *env.store);
        if (!bytes) return bytes.take_error();
        contents.push_back(std::move(*bytes));
    }

    lib::mime::detail::ensure_gmime_init();
    GPtr<GMimeMessage> message(g_mime_message_new(FALSE));
    GMimeObject* top_object = GMIME_OBJECT(message.get());

    if (auto from = add_to_list(g_mime_message_get_addresses(message.get(), GMIME_ADDRESS_TYPE_FROM),
                                {sender.display_name, sender.email});
        !from)
        return from.take_error();
    g_mime_message_set_subject(message.get(), header_text(draft.subject).c_str(), "utf-8");
    if (auto to = add_mailboxes(message.get(), GMIME_ADDRESS_TYPE_TO, draft.to); !to) return to.take_error();
    if (auto cc = add_mailboxes(message.get(), GMIME_ADDRESS_TYPE_CC, draft.cc); !cc) return cc.take_error();
    // Blind copies are never written, but are read by the same rule so that
    // an unreadable one stops the message before anything is sent.
    if (auto bcc = add_mailboxes(message.get(), GMIME_ADDRESS_TYPE_BCC, draft.bcc); !bcc) return bcc.take_error();

    if (threading.in_reply_to) {
        const std::string id = message_id_text(*threading.in_reply_to);
        if (!id.empty()) g_mime_object_append_header(top_object, "In-Reply-To", ("<" + id + ">").c_str(), nullptr);
    }
    std::string references;
    for (const std::string& ref : threading.references) {
        const std::string id = message_id_text(ref);
        if (id.empty()) continue;
        if (!references.empty()) references += ' ';
        references += "<" + id + ">";
    }
    if (!references.empty()) g_mime_object_append_header(top_object, "References", references.c_str(), nullptr);

    char* generated = g_mime_utils_generate_message_id(env.host.empty() ? "localhost" : env.host.c_str());
    const std::string message_id = std::string("<") + (generated ? generated : "") + ">";
    g_free(generated);
    g_mime_object_append_header(top_object, "Message-ID", message_id.c_str(), nullptr);
    g_mime_object_append_header(top_object, "Date", rfc5322_date(env.now_seconds).c_str(), nullptr);

    // Body: text, or the text/HTML alternative.
    GPtr<GMimeObject> body(GMIME_OBJECT(text_part("plain", draft.body).release()));
    if (draft.html_body) {
        GPtr<GMimeMultipart> alternative(g_mime_multipart_new_with_subtype("alternative"));
        g_mime_multipart_add(alternative.get(), body.get());
        auto html = text_part("html", *draft.html_body);
        g_mime_multipart_add(alternative.get(), GMIME_OBJECT(html.get()));
        body.reset(GMIME_OBJECT(alternative.release()));
    }

    if (!draft.attachments.empty() || draft.calendar_ics) {
        GPtr<GMimeMultipart> mixed(g_mime_multipart_new_with_subtype("mixed"));
        g_mime_multipart_add(mixed.get(), body.get());
        for (std::size_t i = 0; i < draft.attachments.size(); ++i) {
            const auto [type, subtype] = media_type_parts(draft.attachments[i].mime);
            const auto& bytes = contents[i];
            auto part = attachment_part(type, subtype, header_text(draft.attachments[i].filename),
                                        reinterpret_cast<const char*>(bytes.data()), bytes.size());
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
        }
        if (draft.calendar_ics) {
            const std::string& ics = *draft.calendar_ics;
            auto part = attachment_part("text", "calendar", "invitation.ics", ics.data(), ics.size());
            g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "utf-8");
            g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "method", "REQUEST");
            choose_encoding(part.get(), ics, true);
            g_mime_multipart_add(mixed.get(), GMIME_OBJECT(part.get()));
        }
        body.reset(GMIME_OBJECT(mixed.release()));
    }
    g_mime_message_set_mime_part(message.get(), body.get());


    std::unique_ptr<GMimeFormatOptions, FreeFormat> format(g_mime_format_options_new());
    g_mime_format_options_set_newline_format(format.get(), GMIME_NEWLINE_FORMAT_DOS);
    g_mime_format_options_add_hidden_header(format.get(), "Bcc");
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    if (g_mime_object_write_to_stream(top_object, format.get(), out.get()) < 0)
        return lib::err("could not write the message");
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    if (bytes == nullptr) return lib::err("could not write the message");
    std::string result(reinterpret_cast<const char*>(bytes->data), bytes->len);
    // Every part is 7-bit by construction; the header block is checked as
    // well, since a domain without an ASCII form would be written as it is.
    for (unsigned char c : std::string_view(result).substr(0, result.find("\r\n\r\n")))
        if (c >= 0x80) return lib::err("an address has characters that cannot be sent");
    return result;
}

}  // namespace mail::compose
