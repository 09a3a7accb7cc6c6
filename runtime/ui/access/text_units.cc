/*
 * Finds character, word, sentence and line ranges in UTF-8 text by character offset. Each call
 * decodes the text to code points and splits it into unit cores with segments(). unit_at then
 * widens a core into a unit by the start rule (a unit runs to the next one's start) or the end
 * rule (it runs from the previous one's end). The before and after queries reuse unit_at at a
 * neighbouring offset. Nothing is cached between calls.
 */
#include "runtime/ui/access/text_units.h"

#include <algorithm>
#include <vector>

namespace runtime::ui::access {

namespace {

bool continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// Code points of the text (a broken sequence gives its first byte alone).
std::u32string decode(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = 1;
        char32_t cp = c;
        if (c >= 0xc0 && c < 0xe0) len = 2, cp = c & 0x1f;
        else if (c >= 0xe0 && c < 0xf0) len = 3, cp = c & 0x0f;
        else if (c >= 0xf0 && c < 0xf8) len = 4, cp = c & 0x07;
        std::size_t k = 1;
        for (; k < len && i + k < s.size() && continuation(static_cast<unsigned char>(s[i + k])); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        }
        if (k < len) cp = c, k = 1;  // a broken sequence: its first byte alone
        out.push_back(cp);
        i += k;
    }
    return out;
}

bool space(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == U'\f' || c == U'\v' || c == 0xa0 ||
           c == 0x2028 || c == 0x2029 || c == 0x3000 || (c >= 0x2000 && c <= 0x200a);
}

bool terminator(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == 0x2026; }

enum class Kind { word, sentence, line };

// The cores of the units in order: words without the white space around
// them, sentences without the white space after them, lines without their
// line break.
std::vector<TextRange> segments(const std::u32string& t, Kind kind) {
    std::vector<TextRange> out;
    const long n = static_cast<long>(t.size());
    // Every newline ends a line, so there is always one more line than newlines. Example: "ab\ncd"
    // gives (0,2) and (3,5); "ab\n" gives (0,2) and an empty (3,3).
    if (kind == Kind::line) {
        long start = 0;
        for (long i = 0; i < n; ++i) {
            if (t[static_cast<std::size_t>(i)] == U'\n') {
                out.push_back({start, i});
                start = i + 1;
            }
        }
        out.push_back({start, n});
        return out;
    }
    long i = 0;
    while (i < n) {
        while (i < n && space(t[static_cast<std::size_t>(i)])) ++i;
        if (i >= n) break;
        const long start = i;
        // A word is a maximal run of code points that are not white space.
        if (kind == Kind::word) {
            while (i < n && !space(t[static_cast<std::size_t>(i)])) ++i;
        } else {
            while (i < n && t[static_cast<std::size_t>(i)] != U'\n') {
                // A run of terminators ends a sentence only when white space or the end of the
                // text follows; a newline always ends it. Example: "v1.2 ok. Hi" gives (0,8) and
                // (9,11).
                if (terminator(t[static_cast<std::size_t>(i)])) {
                    while (i < n && terminator(t[static_cast<std::size_t>(i)])) ++i;
                    if (i >= n || space(t[static_cast<std::size_t>(i)])) break;
                    continue;
                }
                ++i;
            }
            // The sentence's own trailing white space is not part of its core.
            long end = i;
            while (end > start && space(t[static_cast<std::size_t>(end - 1)])) --end;
            out.push_back({start, end});
            continue;
        }
        out.push_back({start, i});
    }
    return out;
}

Kind kind_of(TextUnit unit) {
    switch (unit) {
        case TextUnit::word_start:
        case TextUnit::word_end: return Kind::word;
        case TextUnit::sentence_start:
        case TextUnit::sentence_end: return Kind::sentence;
        default: return Kind::line;
    }
}

bool start_rule(TextUnit unit) {
    return unit == TextUnit::word_start || unit == TextUnit::sentence_start || unit == TextUnit::line_start;
}

TextRange unit_at(const std::u32string& t, long offset, TextUnit unit) {
    const long n = static_cast<long>(t.size());
    offset = std::clamp(offset, 0L, n);
    // The character unit at the end of the text is the empty range (n, n).
    if (unit == TextUnit::character) return offset < n ? TextRange{offset, offset + 1} : TextRange{n, n};
    const std::vector<TextRange> segs = segments(t, kind_of(unit));
    // Only empty or all-space text has no words or sentences; the whole text then forms one unit.
    if (segs.empty()) return {0, n};
    // Example with words in "ab  cd" (cores (0,2) and (4,6)): offset 3 gives (0,4) by the start
    // rule and (2,6) by the end rule. In "    cd", an offset before the first core gives the
    // leading white space (0,4).
    if (start_rule(unit)) {
        // The last unit starting at or before the offset, up to the next one's start.
        auto after = std::upper_bound(segs.begin(), segs.end(), offset,
                                      [](long o, const TextRange& r) { return o < r.start; });
        if (after == segs.begin()) return {0, segs.front().start};
        const long end = after == segs.end() ? n : after->start;
        return {std::prev(after)->start, end};
    }
    // The first unit ending at or after the offset, from the previous one's end.
    auto at = std::find_if(segs.begin(), segs.end(), [offset](const TextRange& r) { return r.end >= offset; });
    // Past the last core's end, the trailing white space forms the unit.
    if (at == segs.end()) return {segs.back().end, n};
    const long start = at == segs.begin() ? 0 : std::prev(at)->end;
    return {start, at->end};
}

}  // namespace

// Any number outside these cases gives nullopt.
std::optional<TextUnit> unit_of_boundary(std::uint32_t boundary) {
    switch (boundary) {
        case 0: return TextUnit::character;
        case 1: return TextUnit::word_start;
        case 2: return TextUnit::word_end;
        case 3: return TextUnit::sentence_start;
        case 4: return TextUnit::sentence_end;
        case 5: return TextUnit::line_start;
        case 6: return TextUnit::line_end;
        default: return std::nullopt;
    }
}

std::optional<TextUnit> unit_of_granularity(std::uint32_t granularity) {
    switch (granularity) {
        case 0: return TextUnit::character;
        case 1: return TextUnit::word_start;
        case 2: return TextUnit::sentence_start;
        case 3:  // a line of the text is its paragraph too
        case 4: return TextUnit::line_start;
        default: return std::nullopt;
    }
}

TextRange text_unit_at(std::string_view text, long offset, TextUnit unit) { return unit_at(decode(text), offset, unit); }

TextRange text_unit_before(std::string_view text, long offset, TextUnit unit) {
    const std::u32string t = decode(text);
    const TextRange at = unit_at(t, offset, unit);
    // A unit that starts at 0 has nothing before it.
    if (at.start <= 0) return {0, 0};
    const TextRange before = unit_at(t, at.start - 1, unit);
    // The unit holding the character before at.start is accepted only if it ends by then and
    // differs from at; otherwise the empty range at at.start is returned. Example: words in "ab
    // cd", offset 5, start rule: at is (4,6), and the lookup at 3 gives (0,4).
    return before.end <= at.start && before != at ? before : TextRange{at.start, at.start};
}

TextRange text_unit_after(std::string_view text, long offset, TextUnit unit) {
    const std::u32string t = decode(text);
    const long n = static_cast<long>(t.size());
    const TextRange at = unit_at(t, offset, unit);
    if (at.end >= n) return {n, n};
    // Start-rule and character units begin where the current one ends, so at.end is looked up. An
    // end-rule unit still contains at.end, so the lookup moves one further. Example: "ab  cd",
    // offset 0, end rule: at is (0,2), and the lookup at 3 gives (2,6) instead of (0,2) again.
    const TextRange after = unit_at(t, start_rule(unit) || unit == TextUnit::character ? at.end : at.end + 1, unit);
    return after.start >= at.end && after != at ? after : TextRange{at.end, at.end};
}

// Characters are counted as non-continuation bytes, without decoding.
long text_length(std::string_view text) {
    long n = 0;
    for (char c : text) n += continuation(static_cast<unsigned char>(c)) ? 0 : 1;
    return n;
}

std::string text_slice(std::string_view text, long start, long end) {
    const long n = text_length(text);
    start = std::clamp(start, 0L, n);
    // A negative end means the end of the text; other offsets are clamped into the text. Example:
    // "héllo" with start 1 and end 2 finds bytes 1 and 3 and returns "é".
    end = end < 0 ? n : std::clamp(end, 0L, n);
    if (end <= start) return {};
    std::size_t a = 0, b = text.size();
    long chars = 0;
    // The loop runs to text.size() inclusive, so the end of the text can serve as the end
    // boundary.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && continuation(static_cast<unsigned char>(text[i]))) continue;
        if (chars == start) a = i;
        if (chars == end) {
            b = i;
            break;
        }
        ++chars;
    }
    return std::string(text.substr(a, b - a));
}

}  // namespace runtime::ui::access
