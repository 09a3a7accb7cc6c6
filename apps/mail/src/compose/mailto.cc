/*
 * Reads a mailto: link into a draft plus a list of notes. parse_mailto checks the scheme and
 * length and cuts any fragment. It sends the path and each query pair to add_addresses,
 * set_subject or set_body by the decoded, lower-cased field name. Every helper decodes its raw
 * value itself and either sets the draft or appends a note, so a bad field never ends parsing.
 * mailto_notes_text later folds the notes into one status line.
 */
#include "compose/mailto.h"

#include <optional>

#include "state/text_rules.h"

namespace mail::compose {

namespace {

constexpr std::string_view kScheme = "mailto:";

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Nothing for a "%" not followed by two hexadecimal digits.
std::optional<std::string> percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A "%" needs two more characters: "%4" at the end of a value fails here, before any digit
        // is read. "+" is copied unchanged.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_value(text[i + 1]);
        const int lo = hex_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // The decoded byte can be anything, including NUL or CR. Callers check UTF-8 and control
        // characters on the result.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

// The code points of valid UTF-8 text, one at a time.
template <class F>
void each_code_point(std::string_view text, F&& f) {
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The sequence length comes only from the lead byte. Callers pass text already checked as
        // valid UTF-8, and the i + k bound stops a short tail from reading past the end.
        std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        f(c, text.substr(i, n));
        i += n;
    }
}

bool has_control_character(std::string_view text) {
    bool found = false;
    each_code_point(text, [&](char32_t c, std::string_view) { found = found || state::is_control_character(c); });
    return found;
}

enum class Field { to, cc, bcc, subject, body, other };

// The name is lowered after percent-decoding, so "%54o" counts as "to" just as "TO" does.
Field field_of(std::string_view decoded_name) {
    std::string name;
    for (char c : decoded_name) name += lower_ascii(c);
    if (name == "to") return Field::to;
    if (name == "cc") return Field::cc;
    if (name == "bcc") return Field::bcc;
    if (name == "subject") return Field::subject;
    if (name == "body") return Field::body;
    return Field::other;
}

// A field name as the status line may show it: letters, digits and "-", at
// most 40 of them; anything else is "an unknown field".
std::string shown_name(std::string_view decoded_name) {
    // A name from a failed decode arrives empty and is shown as an unknown field. So is "X Y"
    // (space) or any name over 40 characters, which keeps odd bytes out of the status line.
    bool plain = !decoded_name.empty() && decoded_name.size() <= 40;
    for (char c : decoded_name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        plain = plain && ok;
    }
    return plain ? "the " + std::string(decoded_name) + " field" : "an unknown field";
}

const char* field_label(Field f) {
    switch (f) {
        case Field::to: return "To";
        case Field::cc: return "Cc";
        case Field::bcc: return "Bcc";
        case Field::subject: return "subject";
        case Field::body: return "body";
        case Field::other: break;
    }
    return "field";
}

// Decodes an address list value and appends its addresses ("," separated,
// blanks around each dropped) to `list`.
void add_addresses(std::string_view raw, Field f, std::string& list, std::vector<std::string>& notes) {
    const std::string label = std::string("the ") + field_label(f) + " addresses";
    const std::optional<std::string> decoded = percent_decode(raw);
    // The whole field is refused rather than cleaned. A CR or LF inside it could otherwise start a
    // header of its own.
    if (!decoded || !state::is_valid_utf8(*decoded)) {
        notes.push_back(label + " (not readable)");
        return;
    }
    if (has_control_character(*decoded)) {
        notes.push_back(label + " (control characters)");
        return;
    }
    std::string added;
    std::size_t start = 0;
    // Running to start == size takes the last piece too. Empty pieces are skipped, so "a, ,b,"
    // adds "a, b".
    while (start <= decoded->size()) {
        std::size_t comma = decoded->find(',', start);
        if (comma == std::string::npos) comma = decoded->size();
        const std::string one = state::trim_white_space(std::string_view(*decoded).substr(start, comma - start));
        if (!one.empty()) {
            if (!added.empty()) added += ", ";
            added += one;
        }
        start = comma + 1;
    }
    // A field that held only commas and blanks changes nothing and adds no note.
    if (added.empty()) return;
    const std::string joined = list.empty() ? added : list + ", " + added;
    // The limit applies to the list after joining, so earlier fields count toward it. When it is
    // exceeded, the list keeps what it had before this field.
    if (state::count_characters(joined) > state::kMaxRecipientChars) {
        notes.push_back(label + " (too long)");
        return;
    }
    list = joined;
}

void set_subject(std::string_view raw, state::DraftData& d, std::vector<std::string>& notes) {
    const std::optional<std::string> decoded = percent_decode(raw);
    if (!decoded || !state::is_valid_utf8(*decoded)) {
        notes.push_back("the subject (not readable)");
        return;
    }
    if (has_control_character(*decoded)) {
        notes.push_back("the subject (control characters)");
        return;
    }
    if (state::count_characters(*decoded) > state::kMaxSubjectChars) {
        // Unlike the address fields, an overlong subject is cut to its first kMaxSubjectChars
        // characters and kept, with a note.
        d.subject = state::take_characters(*decoded, state::kMaxSubjectChars);
        notes.push_back("the end of a long subject");
        return;
    }
    d.subject = *decoded;
}

void set_body(std::string_view raw, state::DraftData& d, std::vector<std::string>& notes) {
    const std::optional<std::string> decoded = percent_decode(raw);
    if (!decoded || !state::is_valid_utf8(*decoded)) {
        notes.push_back("the body (not readable)");
        return;
    }
    std::string body;
    body.reserve(decoded->size());
    bool dropped = false;
    for (std::size_t i = 0; i < decoded->size(); ++i) {
        const char c = (*decoded)[i];
        // Line endings are made uniform before control characters are filtered, so CR never
        // reaches the filter. "a\r\nb\rc" becomes "a\nb\nc".
        if (c == '\r') {
            body += '\n';
            if (i + 1 < decoded->size() && (*decoded)[i + 1] == '\n') ++i;
        } else {
            body += c;
        }
    }
    std::string kept;
    kept.reserve(body.size());
    // Filtering works per code point, so a multi-byte C1 control is dropped whole and other
    // multi-byte characters are copied intact. The note is added once, however many controls were
    // dropped.
    each_code_point(body, [&](char32_t c, std::string_view bytes) {
        if (c != '\n' && c != '\t' && state::is_control_character(c)) {
            dropped = true;
            return;
        }
        kept += bytes;
    });
    if (dropped) notes.push_back("control characters in the body");
    // The cut comes after filtering, so dropped controls do not use up the limit.
    if (state::count_characters(kept) > state::kMaxBodyChars) {
        kept = state::take_characters(kept, state::kMaxBodyChars);
        notes.push_back("the end of a long body");
    }
    d.body = std::move(kept);
}

}  // namespace

bool is_mailto_link(std::string_view text) {
    // Only the seven scheme characters are compared, lowered, against the lowercase kScheme.
    // "MAILTO:" with nothing after it still counts as a link.
    if (text.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (lower_ascii(text[i]) != kScheme[i]) return false;
    }
    return true;
}

lib::Result<MailtoDraft> parse_mailto(std::string_view link) {
    if (!is_mailto_link(link)) return lib::err("not a mailto: link");
    // The length is checked on the whole link before the fragment is removed.
    if (link.size() > kMaxMailtoBytes) return lib::err("The mail link is too long to open.");
    std::string_view rest = link.substr(kScheme.size());
    // A mailto: link has no fragment; whatever follows "#" is not the message's.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

    MailtoDraft out;
    state::DraftData& d = out.draft;
    const std::size_t q = rest.find('?');
    // With no "?", q is npos and substr takes the whole rest as the path. The path's addresses
    // always go to To.
    add_addresses(rest.substr(0, q), Field::to, d.to, out.notes);
    if (q == std::string_view::npos) return out;

    bool have_subject = false;
    bool have_body = false;
    std::string_view query = rest.substr(q + 1);
    std::size_t start = 0;
    while (start <= query.size()) {
        // Pairs are split on raw "&" and "=" before decoding, so an encoded "%26" or "%3D" stays
        // inside its value. A pair without "=" has an empty value.
        std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view pair = query.substr(start, amp - start);
        start = amp + 1;
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        const std::optional<std::string> name = percent_decode(pair.substr(0, eq));
        const std::string_view value = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
        const Field f = name ? field_of(*name) : Field::other;
        switch (f) {
            case Field::to: add_addresses(value, f, d.to, out.notes); break;
            case Field::cc: add_addresses(value, f, d.cc, out.notes); break;
            case Field::bcc: add_addresses(value, f, d.bcc, out.notes); break;
            case Field::subject:
                // The flag is set even when the first subject or body is refused. A later one then
                // does not replace it, so "subject=%zz&subject=ok" leaves the subject empty.
                if (!have_subject) set_subject(value, d, out.notes);
                have_subject = true;
                break;
            case Field::body:
                if (!have_body) set_body(value, d, out.notes);
                have_body = true;
                break;
            case Field::other: out.notes.push_back(shown_name(name ? *name : std::string())); break;
        }
    }
    return out;
}

std::string mailto_notes_text(const std::vector<std::string>& notes) {
    if (notes.empty()) return "";
    std::string text = "Left out of the mail link: ";
    // At most three notes are named. Five notes give the first three and " and 2 more".
    const std::size_t shown = notes.size() < 3 ? notes.size() : 3;
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) text += ", ";
        text += notes[i];
    }
    if (notes.size() > shown) text += " and " + std::to_string(notes.size() - shown) + " more";
    return text + ".";
}

}  // namespace mail::compose
