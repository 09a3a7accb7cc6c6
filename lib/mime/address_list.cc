/*
 * Reads a typed address field into mailboxes and groups in two stages. First, split cuts the text
 * into Piece entries at separators that stand outside quotes, comments and angle brackets. Each
 * piece is then checked by hand with address_part, is_bare_address, phrase_shaped and find_bare
 * before GMime parses it in strict compliance mode. A mailbox is kept only when GMime returns
 * exactly one mailbox whose address equals the hand-extracted one. Every entry that fails goes
 * into the unreadable list, trimmed, and parse_address_list turns the first of these into an error
 * message.
 */
#include "lib/mime/address_list.h"

#include <gmime/gmime.h>

#include <memory>
#include <optional>

#include "lib/base/utf8.h"
#include "lib/mime/gmime_init.h"

namespace lib::mime {
namespace {

// Deleter for a unique_ptr that holds a GObject such as a parsed InternetAddressList; it drops one
// reference and skips null, so a failed parse can be held in the same pointer type.
struct ObjectUnref {
    void operator()(gpointer p) const {
        if (p != nullptr) g_object_unref(p);
    }
};
// Deleter that frees parser options made by g_mime_parser_options_new.
struct FreeParserOptions {
    void operator()(GMimeParserOptions* p) const { g_mime_parser_options_free(p); }
};

// Only space and tab count as white space for trimming and address checks.
bool is_space(char c) { return c == ' ' || c == '\t'; }

// Returns a copy without leading or trailing spaces and tabs; an all-blank input gives an empty
// string, which the callers treat as an empty entry.
std::string trimmed(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return std::string(s);
}

// One entry of the field as typed: a mailbox text, or a group with its
// member texts.
struct Piece {
    std::string text;  // the whole entry, as typed
    // Set when a ':' is met outside quotes, comments and brackets; from then on text gathers the
    // group's whole typed form, and ';' closes the group instead of separating entries.
    bool group = false;
    // The trimmed text before that ':', later checked by read_group_name.
    std::string group_name;
    // Member texts split at ',' or line breaks; these may be empty strings, which
    // read_address_list skips.
    std::vector<std::string> members;
};

// Splits at the separators outside quoted strings, comments and angle
// brackets. Line breaks separate entries; inside a quoted string they are
// spaces. Other control characters are spaces everywhere.
std::vector<Piece> split(std::string_view field) {
    std::vector<Piece> pieces;
    Piece piece;
    std::string current;
    // comment is a nesting depth, so "(a (b) c)" stays a comment until its last ')'.
    bool quoted = false, in_angle = false;
    int comment = 0;
    // At a separator: inside a group it adds a member and keeps the group open; outside one it
    // stores the entry unless it is blank, so ",," or " ; " yield nothing.
    auto flush = [&] {
        if (piece.group) {
            piece.members.push_back(trimmed(current));
        } else {
            piece.text = trimmed(current);
            if (!piece.text.empty()) pieces.push_back(std::move(piece));
            piece = Piece{};
        }
        current.clear();
        in_angle = false;
    };
    // Closes a group at its ';' or at the end of input: the last member is added even if it is
    // blank, and the group is stored even with no members, as with "undisclosed-recipients:;".
    auto end_group = [&] {
        piece.members.push_back(trimmed(current));
        current.clear();
        piece.text = trimmed(piece.text);
        pieces.push_back(std::move(piece));
        piece = Piece{};
        in_angle = false;
    };
    for (std::size_t i = 0; i < field.size(); ++i) {
        char c = field[i];
        const bool line_break = c == '\r' || c == '\n';
        if (!line_break && (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)) c = ' ';
        // Inside a quoted string or comment each character is kept, with line breaks turned into
        // spaces, and separators, brackets and ':' have no effect. A backslash carries the next
        // character along, so an escaped quote or parenthesis cannot end the state.
        if (quoted || comment > 0) {
            if (line_break) c = ' ';
            current += c;
            // A group also records its raw text, so that an unreadable group can be reported as
            // typed.
            if (piece.group) piece.text += c;
            if (c == '\\' && i + 1 < field.size()) {
                current += field[i + 1];
                if (piece.group) piece.text += field[i + 1];
                ++i;
            } else if (quoted && c == '"') {
                quoted = false;
            } else if (comment > 0 && c == '(') {
                ++comment;
            } else if (comment > 0 && c == ')') {
                --comment;
            }
            continue;
        }
        // ';' separates plain entries, but inside a group it ends the group: "a@x; b@x" gives two
        // entries, while "Team: a@x;" gives one group.
        const bool separator = line_break || c == ',' || (c == ';' && !piece.group);
        if (!in_angle && separator) {
            // A group's raw text keeps its commas but not its line breaks.
            if (piece.group && !line_break) piece.text += c;
            flush();
            continue;
        }
        if (!in_angle && c == ';') {  // the end of a group
            // Reached only inside a group, because outside one ';' was already taken as a
            // separator.
            piece.text += c;
            end_group();
            continue;
        }
        // Only the first bare ':' makes a group; a later one inside the group stays ordinary text.
        // piece.text restarts with the name and the ':', so an unreadable group is reported whole.
        if (!in_angle && c == ':' && !piece.group) {
            piece.group = true;
            piece.group_name = trimmed(current);
            piece.text = current + c;
            current.clear();
            continue;
        }
        // Openers and closers are still appended below, so the later readers see the entry
        // unchanged.
        if (c == '"') quoted = true;
        if (c == '(') comment = 1;
        if (c == '<') in_angle = true;
        if (c == '>') in_angle = false;
        current += c;
        if (piece.group) piece.text += c;
    }
    if (piece.group)
        end_group();
    else
        flush();
    return pieces;
}

// Characters that cannot stand unquoted in a local part or a domain.
bool is_special(char c) { return std::string_view("()<>[]:;@\\,\"").find(c) != std::string_view::npos; }

// local@domain as an address is written: one "@" outside a quoted local
// part, text on both sides, no white space or special character outside
// quotes (a domain may be a literal in brackets).
bool is_bare_address(std::string_view address) {
    const std::size_t at = address.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == address.size()) return false;
    const std::string_view local = address.substr(0, at), domain = address.substr(at + 1);
    // A quoted local part must open and close with '"' and hold no unescaped quote between; a
    // backslash skips the character after it.
    if (local.front() == '"') {
        if (local.size() < 2 || local.back() != '"') return false;
        for (std::size_t i = 1; i + 1 < local.size(); ++i) {
            if (local[i] == '\\') {
                ++i;
                continue;
            }
            if (local[i] == '"') return false;
        }
    } else {
        for (char c : local)
            if (is_space(c) || is_special(c)) return false;
    }
    // A domain literal must end in ']', and the first space, tab or bracket found from index 1
    // must be that closing ']'.
    if (domain.front() == '[') return domain.back() == ']' && domain.find_first_of(" \t[]", 1) == domain.size() - 1;
    for (char c : domain)
        if (is_space(c) || is_special(c)) return false;
    return true;
}

// The address part of a mailbox text: between the angle brackets when there
// are any (nothing but comments may follow the ">"), else the text without
// its comments. Nothing when the brackets do not close.
std::optional<std::string> address_part(std::string_view text) {
    std::string outside;  // text outside comments, quotes kept
    std::optional<std::string> angle;
    bool quoted = false, after_angle = false;
    int comment = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Comment text is dropped; a backslash skips the next character, so an escaped parenthesis
        // does not change the depth.
        if (comment > 0) {
            if (c == '\\') ++i;
            else if (c == '(') ++comment;
            else if (c == ')') --comment;
            continue;
        }
        if (quoted) {
            outside += c;
            if (c == '\\' && i + 1 < text.size()) outside += text[++i];
            else if (c == '"') quoted = false;
            continue;
        }
        if (c == '(') {
            comment = 1;
            // The comment becomes a space, so words on either side of it stay apart and cannot
            // join into one address.
            outside += ' ';
            continue;
        }
        if (after_angle) {
            if (!is_space(c)) return std::nullopt;
            continue;
        }
        if (c == '<') {
            if (angle) return std::nullopt;
            const std::size_t close = text.find('>', i + 1);
            if (close == std::string_view::npos) return std::nullopt;
            angle = trimmed(text.substr(i + 1, close - i - 1));
            i = close;
            after_angle = true;
            continue;
        }
        if (c == '"') quoted = true;
        outside += c;
    }
    if (quoted || comment > 0) return std::nullopt;
    // Without brackets the address is the text outside comments with its quotes kept, so "\"odd
    // local\"@example.test" keeps its quotes.
    return angle ? *angle : trimmed(outside);
}

// Parses text in strict address compliance mode; the options are released when this function
// returns. The caller owns the returned list, which may be null, through ObjectUnref.
std::unique_ptr<InternetAddressList, ObjectUnref> gmime_parse(const std::string& text) {
    detail::ensure_gmime_init();
    std::unique_ptr<GMimeParserOptions, FreeParserOptions> options(g_mime_parser_options_new());
    g_mime_parser_options_set_address_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_STRICT);
    return std::unique_ptr<InternetAddressList, ObjectUnref>(internet_address_list_parse(options.get(), text.c_str()));
}

// GMime's decoded display name (test input "=?utf-8?q?Zo=C3=AB?=" comes back as "Zoë"), with
// control characters replaced by spaces and the result trimmed; empty when there is no name.
std::string name_of(InternetAddress* a) {
    const char* name = internet_address_get_name(a);
    std::string out;
    if (name == nullptr) return out;
    for (char c : std::string_view(name)) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? ' ' : c;
    return trimmed(out);
}

// The first of `specials` that stands outside quoted strings and comments,
// or npos. A ":" there makes text a group, never one mailbox, and a display
// name is a phrase without "<>[]:;@,". GMime's parser leaks memory on such
// text when the rest of it is unreadable, so it never sees these.
constexpr std::string_view kPhraseSpecials = "<>[]:;@,";
constexpr std::size_t kMaxGroupName = 64;
std::size_t find_bare(std::string_view text, std::string_view specials) {
    bool quoted = false;
    int comment = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
        } else if (quoted) {
            if (c == '"') quoted = false;
        } else if (c == '(') {
            ++comment;
        } else if (comment > 0) {
            if (c == ')') --comment;
        } else if (c == '"') {
            quoted = true;
        } else if (specials.find(c) != std::string_view::npos) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The display name, meaning the text before the first bare '<', must hold none of kPhraseSpecials,
// and no bare ':' may appear anywhere. "a@b <c@d>" fails on the '@', while a ':' inside quotes
// passes.
bool phrase_shaped(std::string_view text) {
    const std::size_t angle = find_bare(text, "<");
    if (angle != std::string_view::npos && find_bare(text.substr(0, angle), kPhraseSpecials) != std::string_view::npos)
        return false;
    return find_bare(text, ":") == std::string_view::npos;
}

std::optional<Address> read_mailbox(const std::string& text) {
    const auto bare = address_part(text);
    // The hand-made checks run first, so GMime only sees text already shaped like one mailbox.
    if (!bare || !is_bare_address(*bare) || !phrase_shaped(text)) return std::nullopt;
    auto list = gmime_parse(text);
    if (!list || internet_address_list_length(list.get()) != 1) return std::nullopt;
    InternetAddress* a = internet_address_list_get_address(list.get(), 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(a)) return std::nullopt;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a));
    // GMime must agree on the exact address string; otherwise the two readers understood the entry
    // differently, and it is unreadable. The address kept is the hand-extracted one, and the name
    // comes from GMime.
    if (addr == nullptr || *bare != addr) return std::nullopt;
    return Address{name_of(a), *bare};
}

std::optional<std::string> read_group_name(const std::string& name) {
    // A group's name is written as one word, never folded: a longer one
    // would make a header line longer than mail servers accept.
    if (name.empty() || name.size() > kMaxGroupName || find_bare(name, kPhraseSpecials) != std::string_view::npos)
        return std::nullopt;
    // Appending ":;" makes an empty group, so GMime parses just the name; the result must be one
    // group with a non-empty decoded name.
    auto list = gmime_parse(name + ":;");
    if (!list || internet_address_list_length(list.get()) != 1) return std::nullopt;
    InternetAddress* a = internet_address_list_get_address(list.get(), 0);
    if (!INTERNET_ADDRESS_IS_GROUP(a)) return std::nullopt;
    std::string out = name_of(a);
    if (out.empty()) return std::nullopt;
    return out;
}

}  // namespace

// The field is repaired as UTF-8 and each piece is read on its own, so one bad entry never stops
// the rest.
AddressList read_address_list(std::string_view field) {
    AddressList out;
    const std::string text = lib::utf8::repair(field);
    for (Piece& piece : split(text)) {
        if (!piece.group) {
            if (auto mailbox = read_mailbox(piece.text))
                out.entries.emplace_back(std::move(*mailbox));
            else
                out.unreadable.push_back(std::move(piece.text));
            continue;
        }
        auto name = read_group_name(piece.group_name);
        // An unreadable group name discards the whole group as typed, members included.
        if (!name) {
            out.unreadable.push_back(std::move(piece.text));
            continue;
        }
        AddressGroup group{std::move(*name), {}};
        for (const std::string& member : piece.members) {
            // Empty members come from ",," or a ',' just before ';' and are skipped rather than
            // reported.
            if (member.empty()) continue;
            if (auto mailbox = read_mailbox(member))
                group.members.push_back(std::move(*mailbox));
            else
                out.unreadable.push_back(member);
        }
        out.entries.emplace_back(std::move(group));
    }
    return out;
}

Result<std::vector<AddressEntry>> parse_address_list(std::string_view field) {
    AddressList list = read_address_list(field);
    // Entries are returned only when nothing was unreadable; only the first unreadable text, in
    // typed order, is named.
    if (!list.unreadable.empty()) return err(unreadable_address_message(list.unreadable.front()));
    return std::move(list.entries);
}

std::string unreadable_address_message(std::string_view entry) {
    // A long entry is named by its first characters.
    constexpr std::size_t kMostShown = 80;
    std::string shown;
    std::size_t characters = 0, i = 0;
    // The count is in characters, not bytes: each step takes one UTF-8 sequence, and when decode
    // returns 0 a single byte is taken, so the loop always advances.
    while (i < entry.size() && characters < kMostShown) {
        char32_t c = 0;
        const std::size_t n = lib::utf8::decode(entry, i, c);
        shown.append(entry.substr(i, n == 0 ? 1 : n));
        i += n == 0 ? 1 : n;
        ++characters;
    }
    // The ellipsis is added only when input remains, so an entry of exactly 80 characters is shown
    // whole.
    if (i < entry.size()) shown += "\u2026";
    return "Couldn\u2019t read \u201c" + shown + "\u201d as an email address";
}

// A mailbox is copied as it is, and a group contributes its members in place while its name is
// dropped.
std::vector<Address> mailboxes_of(const std::vector<AddressEntry>& entries) {
    std::vector<Address> out;
    for (const AddressEntry& entry : entries) {
        if (const auto* mailbox = std::get_if<Address>(&entry)) {
            out.push_back(*mailbox);
        } else {
            const auto& members = std::get<AddressGroup>(entry).members;
            out.insert(out.end(), members.begin(), members.end());
        }
    }
    return out;
}

}  // namespace lib::mime
