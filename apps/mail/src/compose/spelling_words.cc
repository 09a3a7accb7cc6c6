/*
 * Splits a UTF-8 text into the byte spans a spelling checker should look at. words_to_check walks
 * the text line by line, skips quoted lines and cuts each remaining line into white-space
 * separated chunks. It drops chunks that look like addresses or links and hands the rest to
 * chunk_words. chunk_words scans code points and appends word spans, offset into the whole text,
 * so spans come out in text order.
 */
#include "compose/spelling_words.h"

#include <glib.h>

#include "lib/base/utf8.h"

namespace mail::compose {
namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Only these ASCII characters separate chunks; any other Unicode space stays inside a chunk.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// A chunk (no white space inside) that is an address or a link.
bool skipped_chunk(std::string_view chunk) {
    return chunk.find('@') != std::string_view::npos || chunk.find("://") != std::string_view::npos ||
           starts_with(chunk, "www.") || starts_with(chunk, "WWW.") || starts_with(chunk, "mailto:");
}

// An apostrophe, a right single quotation mark or a hyphen can join two parts of one word, as in
// "don't" or "e-mail".
bool joiner(char32_t c) { return c == U'\'' || c == U'\u2019' || c == U'-'; }

// The words of one chunk, added to `out` at `base`.
void chunk_words(std::string_view chunk, std::size_t base, std::vector<WordSpan>& out) {
    std::size_t i = 0;
    while (i < chunk.size()) {
        char32_t c = 0;
        // A return of 0 is treated as bytes that do not decode; they are stepped over one byte at
        // a time and never start a word.
        std::size_t n = lib::utf8::decode(chunk, i, c);
        if (n == 0) {
            ++i;
            continue;
        }
        // Only a letter or digit can begin a word; marks, joiners and punctuation before it are
        // passed over.
        if (!g_unichar_isalpha(c) && !g_unichar_isdigit(c)) {
            i += n;
            continue;
        }
        // A word: letters and digits, joined by apostrophes and hyphens
        // that have a letter or digit after them.
        const std::size_t begin = i;
        std::size_t end = i;
        // The flags below record what the word holds, so it can be dropped once its end is known.
        bool digit = false;
        bool lower = false;
        std::size_t letters = 0;
        while (i < chunk.size()) {
            n = lib::utf8::decode(chunk, i, c);
            if (n == 0) break;
            // Combining marks continue a word, so a letter followed by a separate accent stays one
            // word, but a mark cannot start one.
            if (g_unichar_isalpha(c) || g_unichar_isdigit(c) || g_unichar_ismark(c)) {
                if (g_unichar_isdigit(c)) digit = true;
                if (g_unichar_isalpha(c)) {
                    ++letters;
                    // A letter with no case counts as not upper, so a word made of such letters is
                    // never taken for capitals.
                    if (!g_unichar_isupper(c)) lower = true;
                }
                i += n;
                end = i;
                continue;
            }
            if (joiner(c)) {
                char32_t next = 0;
                // The lookahead does not move i, so a joiner at the chunk's end or before a
                // non-word character ends the word: "rock-" gives "rock", while "rock-n" goes on.
                const std::size_t m = i + n < chunk.size() ? lib::utf8::decode(chunk, i + n, next) : 0;
                if (m != 0 && (g_unichar_isalpha(next) || g_unichar_isdigit(next))) {
                    i += n;
                    continue;
                }
            }
            break;
        }
        if (i == begin) {
            i += n == 0 ? 1 : n;
            continue;
        }
        // "NASA" has four letters and none lower, so it is skipped; "A" has one letter and "Nasa"
        // has lower case, so both are checked.
        const bool capitals = letters >= 2 && !lower;
        // base is the chunk's byte offset in the whole text, so the span indexes the original
        // text.
        if (!digit && !capitals && letters > 0) out.push_back({base + begin, base + end});
    }
}

}  // namespace

std::vector<WordSpan> words_to_check(std::string_view text) {
    std::vector<WordSpan> out;
    std::size_t line_start = 0;
    // Each pass handles one line; the break at the end stops after the last line, including an
    // empty one that follows a final newline.
    while (line_start <= text.size()) {
        std::size_t line_end = text.find('\n', line_start);
        if (line_end == std::string_view::npos) line_end = text.size();
        const std::string_view line = text.substr(line_start, line_end - line_start);
        std::size_t first = 0;
        while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
        // A blank line is not treated as quoted; the chunk loop simply finds nothing in it.
        if (first >= line.size() || line[first] != '>') {
            std::size_t i = 0;
            while (i < line.size()) {
                while (i < line.size() && is_space(line[i])) ++i;
                const std::size_t begin = i;
                while (i < line.size() && !is_space(line[i])) ++i;
                const std::string_view chunk = line.substr(begin, i - begin);
                // line_start + begin turns the chunk's position within the line into an offset
                // within the whole text.
                if (!chunk.empty() && !skipped_chunk(chunk)) chunk_words(chunk, line_start + begin, out);
            }
        }
        if (line_end == text.size()) break;
        line_start = line_end + 1;
    }
    return out;
}

}  // namespace mail::compose
