/*
 * Turns the byte stream from an IMAP server into whole responses. Parser buffers incoming bytes
 * (prepare/commit or feed) and frames each response by scanning its lines and the literals they
 * announce with "{n}". Only when a response is complete does it hand the bytes to Cursor, a
 * recursive-descent reader that builds the Response variant. Framing enforces the Limits on text,
 * response and literal size; literals that are too large, or streamed to a sink, are cut out of
 * the buffer as they arrive and recorded in State::dropped, so the Cursor can report them at the
 * same offset. A failure is stored and returned by every later next() call.
 */
#include "lib/imap/parser.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace lib::imap {

namespace {

// ASCII-only case folding that does not depend on the C locale, so keyword matches behave the same
// everywhere.
char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = to_upper(c);
    return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Printable and 8-bit bytes count as atom characters except the listed specials; control bytes and
// DEL never do.
bool is_atom_char(char ch) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return false;
    switch (c) {
        case '(': case ')': case '{': case ' ': case '%': case '*': case '"': case '\\': case ']':
            return false;
        default:
            return true;
    }
}

// The atom set plus "]", which tags and astrings may contain but atoms may not.
bool is_astring_char(char c) { return is_atom_char(c) || c == ']'; }

// Reads one complete response. The range holds the response without its
// final line break; literals inside it still carry their own line breaks.
// A literal whose bytes were not kept (over Limits::max_literal, or handed
// to the literal sink): where its data would start (offset in the
// response), its announced size, and its index among the streamed ones.
struct DroppedLiteral {
    // Offset from the response's first byte; because cut-out bytes leave no gap, it equals where
    // Cursor::literal finds itself after the "{n}" line.
    std::size_t offset = 0;
    std::uint64_t size = 0;
    // Set only for streamed literals; empty means the literal was dropped for its size.
    std::optional<std::uint32_t> streamed;
};

// Each reader returns false after recording an error through fail; only the first message is kept,
// so the caller reports the earliest problem together with the text near it.
class Cursor {
public:
    Cursor(const char* begin, const char* end, const Limits& limits, const std::vector<DroppedLiteral>& dropped)
        : base_(begin), p_(begin), end_(end), limits_(limits), dropped_(dropped) {}

    bool at_end() const { return p_ == end_; }
    char peek() const { return at_end() ? '\0' : *p_; }
    // Returns '\0' beyond the end, so lookahead never reads outside the response.
    char peek_at(std::size_t k) const {
        return static_cast<std::size_t>(end_ - p_) > k ? p_[k] : '\0';
    }
    bool eat(char c) {
        if (!at_end() && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }
    void skip_spaces() {
        while (eat(' ')) {
        }
    }

    // Always returns false, so callers can write "return fail(...)" or "x || fail(...)".
    bool fail(std::string_view what) {
        if (error_.empty()) {
            error_ = "malformed server response: ";
            error_ += what;
            error_ += near();
        }
        return false;
    }
    const std::string& error() const { return error_; }

    bool space() { return eat(' ') || fail("expected a space"); }
    const Limits& limits() const { return limits_; }

    // "[CODE args]" at the cursor, up to the first "]" on the line; the
    // cursor stays put when there is no closing bracket.
    bool bracket_code(std::string& code) {
        // Scans ahead with q, so that without a closing "]" the cursor stays put and the bracket
        // becomes part of the text.
        const char* start = p_;
        if (!eat('[')) return false;
        const char* q = p_;
        while (q != end_ && *q != ']' && *q != '\r' && *q != '\n') ++q;
        if (q == end_ || *q != ']') {
            p_ = start;
            return false;
        }
        // The code excludes the brackets: "[UIDNEXT 5]" gives "UIDNEXT 5".
        code.assign(p_, q);
        p_ = q + 1;
        return true;
    }

    // The rest of the current line (up to a line break or the end).
    std::string rest_of_line() {
        const char* start = p_;
        while (!at_end() && *p_ != '\r' && *p_ != '\n') ++p_;
        return std::string(start, p_);
    }

    bool atom(std::string_view& out) {
        const char* start = p_;
        while (!at_end() && is_atom_char(*p_)) ++p_;
        if (p_ == start) return fail("expected an atom");
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

    // Stops at "+" as well as at non-astring bytes, since "+" starts a continuation line.
    bool tag(std::string_view& out) {
        const char* start = p_;
        while (!at_end() && is_astring_char(*p_) && *p_ != '+') ++p_;
        if (p_ == start) return fail("expected a tag, \"*\" or \"+\"");
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

    bool number64(std::uint64_t& out, std::uint64_t max) {
        if (!is_digit(peek())) return fail("expected a number");
        std::uint64_t v = 0;
        while (is_digit(peek())) {
            auto d = static_cast<std::uint64_t>(*p_ - '0');
            // Checked before multiplying so v * 10 + d never exceeds max. With max 4294967295 and
            // v 429496729, digit 5 passes, since (4294967295 - 5) / 10 is 429496729, and gives
            // exactly max; digit 6 fails.
            if (v > (max - d) / 10) return fail("number out of range");
            v = v * 10 + d;
            ++p_;
        }
        out = v;
        return true;
    }

    bool number32(std::uint32_t& out) {
        std::uint64_t v = 0;
        if (!number64(v, 0xffffffffu)) return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    }

    bool quoted(std::string& out) {
        if (!eat('"')) return fail("expected a quoted string");
        out.clear();
        while (true) {
            if (at_end()) return fail("unterminated quoted string");
            char c = *p_++;
            if (c == '"') return true;
            if (c == '\r' || c == '\n') return fail("line break inside a quoted string");
            if (c == '\\') {
                if (at_end()) return fail("unterminated quoted string");
                c = *p_++;
                if (c == '\r' || c == '\n') return fail("line break inside a quoted string");
            }
            out.push_back(c);
        }
    }

    // Same rules as quoted without building a copy; the caller has already seen the opening quote,
    // which is stepped over unchecked.
    bool skip_quoted() {
        ++p_;  // opening quote
        while (true) {
            if (at_end()) return fail("unterminated quoted string");
            char c = *p_++;
            if (c == '"') return true;
            if (c == '\r' || c == '\n') return fail("line break inside a quoted string");
            if (c == '\\') {
                if (at_end() || *p_ == '\r' || *p_ == '\n') return fail("unterminated quoted string");
                ++p_;
            }
        }
    }

    // Both "{n}" and the "~{n}" form start a literal.
    bool at_literal() const { return peek() == '{' || (peek() == '~' && peek_at(1) == '{'); }

    // A literal's bytes. `omitted` is set (and data null) for one that was
    // too large to keep or handed to the sink (`streamed` then set).
    bool literal(const char*& data, std::size_t& size, std::uint64_t& omitted,
                 std::optional<std::uint32_t>* streamed = nullptr) {
        eat('~');
        if (!eat('{')) return fail("expected a literal");
        std::uint64_t n = 0;
        if (!number64(n, UINT64_MAX)) return fail("literal size out of range");
        // An optional "+" after the size is accepted, and the CR before the LF is optional.
        eat('+');
        if (!eat('}')) return fail("expected \"}\" after a literal size");
        eat('\r');
        if (!eat('\n')) return fail("expected a line break after a literal size");
        omitted = 0;
        // A dropped or streamed literal is recognised by this offset together with its size, since
        // its bytes are no longer in the buffer.
        auto offset = static_cast<std::size_t>(p_ - base_);
        for (const auto& d : dropped_) {
            if (d.offset == offset && d.size == n) {
                data = nullptr;
                size = 0;
                omitted = n;
                if (streamed) *streamed = d.streamed;
                return true;
            }
        }
        if (static_cast<std::uint64_t>(end_ - p_) < n) return fail("literal runs past the response");
        data = p_;
        size = static_cast<std::size_t>(n);
        p_ += size;
        return true;
    }

    // A quoted string or a literal, copied into out.
    bool string(std::string& out) {
        if (peek() == '"') return quoted(out);
        if (at_literal()) {
            const char* data = nullptr;
            std::size_t size = 0;
            std::uint64_t omitted = 0;
            std::optional<std::uint32_t> streamed;
            if (!literal(data, size, omitted, &streamed)) return false;
            // A streamed literal cannot be read back as a string, so it fails here; one merely
            // over max_literal gets the size-limit message instead.
            if (streamed) return fail("literal of " + std::to_string(omitted) + " bytes where a short string belongs");
            if (omitted) return fail("literal exceeds " + std::to_string(limits_.max_literal) + " bytes");
            out.assign(data, size);
            return true;
        }
        return fail("expected a string");
    }

    bool nstring(std::optional<std::string>& out) {
        if (peek() == '"' || at_literal()) {
            std::string s;
            if (!string(s)) return false;
            out = std::move(s);
            return true;
        }
        std::string_view word;
        if (!atom(word)) return false;
        // NIL matches in any case; any other atom is rejected.
        if (!iequals(word, "NIL")) return fail("expected a string or NIL");
        out.reset();
        return true;
    }

    bool astring(std::string& out) {
        if (peek() == '"' || at_literal()) return string(out);
        const char* start = p_;
        while (!at_end() && is_astring_char(*p_)) ++p_;
        if (p_ == start) return fail("expected a string");
        out.assign(start, p_);
        return true;
    }

    // "(\Seen $Label \*)"
    bool flag_list(std::vector<std::string>& out) {
        if (!eat('(')) return fail("expected a flag list");
        out.clear();
        while (true) {
            skip_spaces();
            if (eat(')')) return true;
            if (at_end()) return fail("unterminated flag list");
            // Checked before each new flag, so a list of exactly max_list_items flags is accepted.
            if (out.size() >= limits_.max_list_items) return fail("too many flags");
            const char* start = p_;
            // A flag is "\*", a backslash followed by atom characters, or a bare atom; a lone "\"
            // fails the check below.
            if (eat('\\')) {
                if (!eat('*')) {
                    while (!at_end() && is_atom_char(*p_)) ++p_;
                }
            } else {
                while (!at_end() && is_atom_char(*p_)) ++p_;
            }
            if (p_ == start || (p_ - start == 1 && *start == '\\')) return fail("expected a flag");
            out.emplace_back(start, p_);
        }
    }

    // Any value: atom, number, string, literal, NIL or a nested list.
    bool skip_value(std::size_t depth) {
        if (eat('(')) {
            // Depth counts open parentheses: with max_depth 2, "((x))" from depth 0 is accepted
            // and "(((x)))" fails at the third "(".
            if (depth + 1 > limits_.max_depth) return fail("lists nested too deeply");
            while (true) {
                skip_spaces();
                if (eat(')')) return true;
                if (at_end()) return fail("unterminated list");
                if (!skip_value(depth + 1)) return false;
            }
        }
        if (peek() == '"') return skip_quoted();
        if (at_literal()) {
            const char* data = nullptr;
            std::size_t size = 0;
            std::uint64_t omitted = 0;
            // A dropped or streamed literal is accepted here, since skipped values need no
            // contents.
            return literal(data, size, omitted);
        }
        const char* start = p_;
        while (!at_end()) {
            char c = *p_;
            if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '\r' || c == '\n') break;
            ++p_;
            // A "[" inside a value skips its whole section, so spaces inside as in
            // "BODY[HEADER.FIELDS (DATE)]" do not end the value.
            if (c == '[' && !skip_section()) return false;
        }
        if (p_ == start) return fail("unexpected character");
        return true;
    }

    // After "[": up to and including the matching "]" of a section such as
    // "HEADER.FIELDS (DATE FROM)".
    bool skip_section() {
        while (!at_end() && *p_ != ']' && *p_ != '\r' && *p_ != '\n') ++p_;
        // A section with no "]" before the line break fails.
        return eat(']') || fail("unterminated section");
    }

    // A FETCH item name: "UID", "BODY[]", "BODY[HEADER.FIELDS (A B)]<0>".
    bool fetch_item_name(std::string_view& out) {
        const char* start = p_;
        while (!at_end()) {
            char c = *p_;
            if (c == '[') {
                ++p_;
                if (!skip_section()) return false;
                continue;
            }
            if (!is_atom_char(c)) break;
            ++p_;
        }
        if (p_ == start) return fail("expected a FETCH item");
        out = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return true;
    }

private:
    std::string near() const {
        if (at_end()) return " at the end";
        std::string out = " near \"";
        // Shows up to 24 bytes after the cursor, with quotes, control and non-ASCII bytes replaced
        // by "?", so the error stays one printable line.
        const char* stop = p_ + std::min<std::ptrdiff_t>(24, end_ - p_);
        for (const char* q = p_; q < stop; ++q) {
            auto c = static_cast<unsigned char>(*q);
            out.push_back(c >= 0x20 && c < 0x7f && c != '"' ? static_cast<char>(c) : '?');
        }
        out += "\"";
        return out;
    }

    // base_ is the response start, the point DroppedLiteral offsets are measured from.
    const char* base_;
    const char* p_;
    const char* end_;
    // Held by reference: next() keeps the Limits and the dropped list in State, which outlives
    // each Cursor.
    const Limits& limits_;
    const std::vector<DroppedLiteral>& dropped_;
    std::string error_;
};

// resp-text is an optional space, an optional "[code]" and the rest of the line, which may be
// empty; at the end of the response nothing is set.
void parse_resp_text(Cursor& c, StatusResponse& s) {
    if (c.at_end()) return;
    c.eat(' ');
    if (c.bracket_code(s.code)) c.eat(' ');
    s.text = c.rest_of_line();
}

bool parse_condition(std::string_view word, Condition& out) {
    // PREAUTH is accepted here; the tagged-response path in next() rejects it itself.
    static const std::pair<std::string_view, Condition> table[] = {
        {"OK", Condition::ok},   {"NO", Condition::no},           {"BAD", Condition::bad},
        {"BYE", Condition::bye}, {"PREAUTH", Condition::preauth},
    };
    for (const auto& [name, cond] : table) {
        if (iequals(word, name)) {
            out = cond;
            return true;
        }
    }
    return false;
}

// The part number of a "BODY[1.2]" item name (upper case): digits in
// dot-separated groups; empty for any other name.
std::string_view part_number(std::string_view name) {
    // "BODY[1.2]" gives "1.2"; "BODY[]", "BODY[1.]", "BODY[.1]" and "BODY[1.TEXT]" all give empty,
    // since the size check demands at least one byte between the brackets and each dot must follow
    // a digit.
    constexpr std::string_view open = "BODY[";
    if (name.size() < open.size() + 2 || name.substr(0, open.size()) != open || name.back() != ']') return {};
    const std::string_view inner = name.substr(open.size(), name.size() - open.size() - 1);
    bool digit_before = false;
    for (const char ch : inner) {
        if (ch >= '0' && ch <= '9') {
            digit_before = true;
        } else if (ch == '.' && digit_before) {
            digit_before = false;
        } else {
            return {};
        }
    }
    return digit_before ? inner : std::string_view();
}

// Items may come in any order; unknown ones are skipped, and a repeated item overwrites the
// earlier one.
bool parse_fetch(Cursor& c, std::uint32_t sequence, Response& out) {
    if (!c.eat('(')) return c.fail("expected \"(\" after FETCH");
    FetchData f;
    f.sequence = sequence;
    while (true) {
        c.skip_spaces();
        if (c.eat(')')) break;
        if (c.at_end()) return c.fail("unterminated FETCH data");
        std::string_view raw_name;
        if (!c.fetch_item_name(raw_name) || !c.space()) return false;
        // Item names are matched case-insensitively after upper-casing.
        std::string name = upper(raw_name);
        if (name == "UID") {
            std::uint32_t uid = 0;
            if (!c.number32(uid)) return false;
            f.uid = uid;
        } else if (name == "FLAGS") {
            std::vector<std::string> flags;
            if (!c.flag_list(flags)) return false;
            f.flags = std::move(flags);
        } else if (name == "INTERNALDATE") {
            std::optional<std::string> text;
            if (!c.nstring(text)) return false;
            f.internal_date = text ? parse_internal_date(*text) : std::nullopt;
        } else if (name == "RFC822.SIZE") {
            std::uint64_t size = 0;
            if (!c.number64(size, UINT64_MAX)) return false;
            f.rfc822_size = size;
        } else if (name == "BODY[]" || name == "RFC822" || name.rfind("BODY[HEADER", 0) == 0) {
            const bool whole = name == "BODY[]" || name == "RFC822";
            std::optional<std::string>& target = whole ? f.body : f.header;
            if (c.at_literal()) {
                const char* data = nullptr;
                std::size_t size = 0;
                std::uint64_t omitted = 0;
                std::optional<std::uint32_t> streamed;
                if (!c.literal(data, size, omitted, &streamed)) return false;
                // Only the whole body records how it was left out: omitted_body_bytes holds the
                // size of a literal dropped for size and stays 0 for a streamed one, whose index
                // goes to streamed_body.
                if (whole) {
                    f.streamed_body = streamed;
                    f.omitted_body_bytes = streamed ? 0 : omitted;
                }
                // An omitted literal leaves the target empty just as NIL does, so the omitted and
                // streamed fields are the only way to tell them apart.
                if (omitted) {
                    target.reset();
                } else {
                    target = std::string(data, size);
                }
            } else {
                std::optional<std::string> text;
                if (!c.nstring(text)) return false;
                target = std::move(text);
            }
        } else if (const std::string_view section = part_number(name); !section.empty()) {
            f.part_section = std::string(section);
            if (c.at_literal()) {
                const char* data = nullptr;
                std::size_t size = 0;
                std::uint64_t omitted = 0;
                std::optional<std::uint32_t> streamed;
                if (!c.literal(data, size, omitted, &streamed)) return false;
                f.streamed_part = streamed;
                // A dropped or streamed part leaves part unset; only streamed_part shows which of
                // the two happened.
                if (!omitted) f.part = std::string(data, size);
            } else {
                std::optional<std::string> text;
                if (!c.nstring(text)) return false;
                f.part = std::move(text);
            }
        } else {
            if (!c.skip_value(0)) return false;
        }
    }
    out = std::move(f);
    return true;
}

// Reads " (flags) delimiter name"; the delimiter is a one-character quoted string, or NIL, which
// leaves it unset.
bool parse_list(Cursor& c, bool lsub, Response& out) {
    ListData l;
    l.lsub = lsub;
    if (!c.space() || !c.flag_list(l.flags) || !c.space()) return false;
    if (c.peek() == '"') {
        std::string d;
        if (!c.quoted(d)) return false;
        if (d.size() != 1) return c.fail("hierarchy delimiter is not one character");
        l.delimiter = d[0];
    } else {
        std::string_view word;
        if (!c.atom(word)) return false;
        if (!iequals(word, "NIL")) return c.fail("expected a delimiter or NIL");
    }
    if (!c.space() || !c.astring(l.name)) return false;
    out = std::move(l);
    return true;
}

bool parse_untagged(Cursor& c, Response& out) {
    // A leading number marks EXISTS, RECENT, EXPUNGE or FETCH data; any other keyword after a
    // number becomes OtherData with the rest unread.
    if (is_digit(c.peek())) {
        std::uint32_t n = 0;
        std::string_view word;
        if (!c.number32(n) || !c.space() || !c.atom(word)) return false;
        std::string name = upper(word);
        if (name == "EXISTS" || name == "RECENT" || name == "EXPUNGE") {
            CountData d;
            d.kind = name == "EXISTS"   ? CountData::Kind::exists
                     : name == "RECENT" ? CountData::Kind::recent
                                        : CountData::Kind::expunge;
            d.number = n;
            out = d;
            return true;
        }
        if (name == "FETCH") return c.space() && parse_fetch(c, n, out);
        out = OtherData{std::move(name)};
        return true;
    }
    std::string_view word;
    if (!c.atom(word)) return false;
    std::string name = upper(word);
    Condition cond{};
    if (parse_condition(name, cond)) {
        StatusResponse s;
        s.condition = cond;
        parse_resp_text(c, s);
        out = std::move(s);
        return true;
    }
    if (name == "CAPABILITY") {
        CapabilityData d;
        // Names are space-separated atoms; trailing spaces end the list.
        while (c.eat(' ')) {
            c.skip_spaces();
            if (c.at_end()) break;
            if (d.names.size() >= c.limits().max_list_items) return c.fail("too many capabilities");
            std::string_view cap;
            if (!c.atom(cap)) return false;
            d.names.emplace_back(cap);
        }
        out = std::move(d);
        return true;
    }
    if (name == "LIST" || name == "LSUB") return parse_list(c, name == "LSUB", out);
    if (name == "SEARCH") {
        SearchData d;
        while (c.eat(' ')) {
            c.skip_spaces();
            if (c.at_end()) break;
            // Parenthesized parts are skipped; only plain numbers are collected.
            if (c.peek() == '(') {
                if (!c.skip_value(0)) return false;
                continue;
            }
            std::uint32_t n = 0;
            if (!c.number32(n)) return false;
            d.numbers.push_back(n);
        }
        out = std::move(d);
        return true;
    }
    if (name == "FLAGS") {
        FlagsData d;
        if (!c.space() || !c.flag_list(d.flags)) return false;
        out = std::move(d);
        return true;
    }
    out = OtherData{std::move(name)};
    return true;
}

}  // namespace

struct Parser::State {
    Limits limits;
    // One growing buffer; [begin, end) holds unconsumed bytes, and framing offsets are relative to
    // begin so moving the bytes leaves them valid.
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::size_t begin = 0;  // first byte of the current response
    std::size_t end = 0;    // one past the last received byte
    // Framing of the current response, as offsets from begin.
    std::size_t scan = 0;          // next byte to look at
    std::size_t line_start = 0;    // start of the current line (after a literal)
    std::size_t literal_left = 0;  // literal bytes still to come
    std::size_t text_bytes = 0;    // bytes outside literals so far
    bool dropping = false;         // the pending literal is too large: its bytes are discarded
    bool streaming = false;        // the pending literal goes to the sink
    std::uint32_t streamed = 0;    // literals of this response handed to the sink
    LiteralSink* sink = nullptr;
    // Smallest literal size handed to the sink.
    std::size_t stream_from = 0;
    std::vector<DroppedLiteral> dropped;
    // Once set, every next() returns this failure; the parser does not recover.
    std::optional<std::string> failure;

    // Called after each complete response; sink and stream_from are kept, since they apply to all
    // responses.
    void reset_frame() {
        scan = line_start = literal_left = text_bytes = 0;
        dropping = streaming = false;
        streamed = 0;
        dropped.clear();
    }

    Error fail(std::string message) {
        failure = std::move(message);
        return err(FailureKind::protocol, *failure);
    }
};

Parser::Parser(Limits limits) : s_(std::make_unique<State>()) { s_->limits = limits; }
Parser::~Parser() = default;
Parser::Parser(Parser&&) noexcept = default;
Parser& Parser::operator=(Parser&&) noexcept = default;

// Counts unconsumed bytes, including any partial response.
std::size_t Parser::buffered() const { return s_->end - s_->begin; }

void Parser::stream_literals(LiteralSink* sink, std::size_t from_size) {
    s_->sink = sink;
    s_->stream_from = from_size;
}

// When room is short, live bytes move to the front only if that frees enough space and begin >=
// used; otherwise the buffer is reallocated to the largest of used + n, twice the capacity, or
// 4096. Example: capacity 4096, begin 3000, end 3500, n 1000: used is 500, 3596 >= 1000 and 3000
// >= 500, so the bytes move to offset 0 and end becomes 500.
std::span<char> Parser::prepare(std::size_t n) {
    State& s = *s_;
    if (s.begin == s.end) s.begin = s.end = 0;
    if (s.capacity - s.end < n) {
        std::size_t used = s.end - s.begin;
        if (s.begin > 0 && s.capacity - used >= n && s.begin >= used) {
            std::memmove(s.data.get(), s.data.get() + s.begin, used);
        } else {
            std::size_t cap = std::max({used + n, s.capacity * 2, std::size_t{4096}});
            auto fresh = std::make_unique<char[]>(cap);
            if (used) std::memcpy(fresh.get(), s.data.get() + s.begin, used);
            s.data = std::move(fresh);
            s.capacity = cap;
        }
        s.begin = 0;
        s.end = used;
    }
    return {s.data.get() + s.end, n};
}

void Parser::commit(std::size_t k) {
    State& s = *s_;
    // A k beyond the prepared room is clamped to the capacity.
    s.end = std::min(s.end + k, s.capacity);
}

// Copies through prepare and commit, as a socket read into prepared room would.
void Parser::feed(std::string_view bytes) {
    if (bytes.empty()) return;
    auto room = prepare(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    commit(bytes.size());
}

// Returns an empty optional when more bytes are needed, a response once one is complete, or the
// stored error.
Result<std::optional<Response>> Parser::next() {
    State& s = *s_;
    if (s.failure) return err(FailureKind::protocol, *s.failure);
    const Limits& lim = s.limits;
    while (true) {
        const char* base = s.data.get() + s.begin;
        std::size_t avail = s.end - s.begin;
        if (s.literal_left > 0) {
            std::size_t take = std::min(s.literal_left, avail - s.scan);
            if (s.dropping || s.streaming) {
                // Cut the literal's bytes out; what follows them moves up.
                char* at = s.data.get() + s.begin + s.scan;
                // Streamed data reaches the sink as it arrives, possibly in several pieces across
                // calls.
                if (s.streaming && s.sink && take > 0) s.sink->write(std::string_view(at, take));
                // scan stays in place while the data is cut out, so the text after the literal
                // sits at the offset recorded in dropped.
                std::memmove(at, at + take, avail - s.scan - take);
                s.end -= take;
                avail -= take;
            } else {
                s.scan += take;
            }
            s.literal_left -= take;
            // Waits for more bytes while the literal is incomplete.
            if (s.literal_left > 0) return std::optional<Response>{};
            if (s.streaming && s.sink) s.sink->end();
            s.dropping = s.streaming = false;
        }
        // Searches only from scan, so bytes checked on earlier calls are not scanned again.
        const void* found = s.scan < avail ? std::memchr(base + s.scan, '\n', avail - s.scan) : nullptr;
        std::size_t nl = found ? static_cast<std::size_t>(static_cast<const char*>(found) - base) : 0;
        std::size_t segment_end = found ? nl + 1 : avail;
        // Of the two size limits, the one the earlier byte breaks is
        // reported, so the outcome does not depend on how bytes arrive.
        {
            constexpr std::size_t none = static_cast<std::size_t>(-1);
            std::size_t text_over = none, total_over = none;
            // text_over is the offset where max_text is crossed. Example: max_text 100, text_bytes
            // 90, scan 200 and a 20-byte segment give 210; with max_response 205, total_over is
            // max(200, 205) = 205, which comes first, so the response-size error is reported.
            if (s.text_bytes + (segment_end - s.scan) > lim.max_text) text_over = s.scan + (lim.max_text - s.text_bytes);
            if (segment_end > lim.max_response) total_over = std::max(s.scan, lim.max_response);
            if (text_over != none && text_over <= total_over)
                return s.fail("server response line exceeds " + std::to_string(lim.max_text) + " bytes");
            if (total_over != none)
                return s.fail("server response exceeds " + std::to_string(lim.max_response) + " bytes");
        }
        // Counts every byte outside literals, line breaks included.
        s.text_bytes += segment_end - s.scan;
        if (!found) {
            // Partial line: scan moves to the end, so the next call resumes there.
            s.scan = avail;
            return std::optional<Response>{};
        }
        std::size_t content_end = nl;
        // The CR before the LF is optional.
        if (content_end > s.line_start && base[content_end - 1] == '\r') --content_end;

        // A line ending in "{n}" announces n bytes of literal data.
        if (content_end > s.line_start && base[content_end - 1] == '}') {
            std::size_t k = content_end - 1;
            // An optional "+" before "}", as in "{12+}", is allowed.
            if (k > s.line_start && base[k - 1] == '+') --k;
            std::size_t digits_end = k;
            while (k > s.line_start && is_digit(base[k - 1])) --k;
            // Needs at least one digit and a "{" after the line start; otherwise the "}" is just
            // the last byte of an ordinary line.
            if (k < digits_end && k > s.line_start && base[k - 1] == '{') {
                std::uint64_t n = 0;
                for (std::size_t i = k; i < digits_end; ++i) {
                    auto d = static_cast<std::uint64_t>(base[i] - '0');
                    // Same overflow check as Cursor::number64, with no upper bound but UINT64_MAX.
                    if (n > (UINT64_MAX - d) / 10) return s.fail("server literal size out of range");
                    n = n * 10 + d;
                }
                s.scan = nl + 1;
                s.literal_left = static_cast<std::size_t>(n);
                // With max_literal 1000, stream_from 100 and a sink: "{50}" is kept, "{500}" is
                // streamed and "{5000}" is dropped even with a sink; "{0}" is never streamed.
                if (n > lim.max_literal) {
                    // Too large to keep: its bytes are read and discarded,
                    // and the response says how many there were.
                    s.dropping = true;
                    s.dropped.push_back({s.scan, n, std::nullopt});
                    s.line_start = s.scan;
                } else if (s.sink != nullptr && n > 0 && n >= s.stream_from) {
                    // Handed on as it arrives; the response keeps its place.
                    s.streaming = true;
                    s.dropped.push_back({s.scan, n, s.streamed});
                    s.line_start = s.scan;
                    s.sink->begin(s.streamed++, n);
                } else {
                    // The kept data stays in the buffer; line_start moves past it so a "}" or CR
                    // inside the data is never taken for framing.
                    s.line_start = s.scan + s.literal_left;
                    // A kept literal is checked against max_response up front, before its bytes
                    // arrive.
                    if (s.scan + s.literal_left > lim.max_response)
                        return s.fail("server response exceeds " + std::to_string(lim.max_response) + " bytes");
                }
                // Loops back to consume literal bytes that are already buffered.
                continue;
            }
        }

        // A complete response: [0, content_end) without its final line break.
        Response response;
        // Nothing checks that the cursor reached the end, so bytes after the parsed part of a
        // response are ignored.
        Cursor c(base, base + content_end, lim, s.dropped);
        bool ok = false;
        if (c.eat('+')) {
            c.eat(' ');
            response = Continuation{c.rest_of_line()};
            ok = true;
        } else if (c.eat('*')) {
            ok = c.space() && parse_untagged(c, response);
        } else {
            std::string_view tag, word;
            Condition cond{};
            if (c.tag(tag) && c.space() && c.atom(word)) {
                // PREAUTH is only valid untagged, so a tagged one is rejected.
                if (parse_condition(word, cond) && cond != Condition::preauth) {
                    StatusResponse st;
                    st.tag = std::string(tag);
                    st.condition = cond;
                    parse_resp_text(c, st);
                    response = std::move(st);
                    ok = true;
                } else {
                    c.fail("expected OK, NO, BAD or BYE after a tag");
                }
            }
        }
        if (!ok) return s.fail(c.error());

        // Consumes the response and its final LF.
        s.begin += nl + 1;
        s.reset_frame();
        if (s.begin == s.end) {
            s.begin = s.end = 0;
            // A buffer that grew past 8u << 20 bytes (8 MiB) is released once empty; the next
            // prepare allocates a fresh one.
            if (s.capacity > (8u << 20)) {
                s.data.reset();
                s.capacity = 0;
            }
        }
        return std::optional<Response>(std::move(response));
    }
}

}  // namespace lib::imap
