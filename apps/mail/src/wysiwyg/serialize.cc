/*
 * Turns a Document into HTML and into plain text, and maps an editor position to its offset in
 * that plain text. to_html walks the blocks and groups consecutive bullet or numbered blocks into
 * one list. It hands each block's characters to append_inline, which cuts them into runs by
 * same_rendering and writes every character through append_escaped. A link gets an anchor only if
 * it passes is_safe_link, through live_link. to_plain_text and plain_text_offset apply the same
 * prefix and numbering rules, so a change to one must be matched in the other.
 */
#include "wysiwyg/serialize.h"

#include <cctype>

#include "runtime/ui/util/link.h"

namespace mail::wysiwyg {

namespace {

// Tab, line feed and carriage return pass. C0 and C1 controls, DEL, surrogate halves, U+FFFE,
// U+FFFF and anything above U+10FFFF are reported, and append_escaped writes U+FFFD for them
// instead.
bool unsafe_in_markup(char32_t c) {
    if (c == '\t' || c == '\n' || c == '\r') return false;
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE ||
           c == 0xFFFF || c > 0x10FFFF;
}

// Only &, < and > become entities. Quotation marks pass, which is enough in text content but not
// inside an attribute, so append_href adds that case.
void append_escaped(std::string& out, char32_t c) {
    switch (c) {
        case '&': out += "&amp;"; return;
        case '<': out += "&lt;"; return;
        case '>': out += "&gt;"; return;
        default: break;
    }
    append_utf8(out, unsafe_in_markup(c) ? char32_t{0xFFFD} : c);
}

void append_href(std::string& out, std::string_view url) {
    for (char32_t c : decode_utf8(url)) {
        if (c == '"') out += "&quot;";
        else append_escaped(out, c);
    }
}

// The link a character is drawn with in HTML: its URL when that is safe to
// open, none otherwise (an unsafe target stays plain text).
const std::string* live_link(const Block& block, const StyledChar& c) {
    const std::string* url = block.link_of(c);
    return url && is_safe_link(*url) ? url : nullptr;
}

// Whether two characters render the same: the same marks and the same live
// link (two unsafe links, or none, look alike).
bool same_rendering(const Block& block, const StyledChar& a, const StyledChar& b) {
    if (a.bold != b.bold || a.italic != b.italic || a.underline != b.underline) return false;
    // Equal indices (both no link, or the same entry) render alike with no URL lookup or check.
    if (a.link == b.link) return true;
    const std::string* la = live_link(block, a);
    const std::string* lb = live_link(block, b);
    // Indices 0 and 1 naming two rejected targets both give null and match. Two entries that pass
    // with the same URL text also match, so they share one anchor.
    return la == nullptr ? lb == nullptr : lb != nullptr && *la == *lb;
}

// Characters are written in runs of the same rendering, so the HTML holds no
// two neighbouring elements that say the same thing.
void append_inline(std::string& out, const Block& block) {
    const auto& chars = block.chars;
    std::size_t i = 0;
    // A run grows while each character matches the run's first character, so i always lands on a
    // character that starts a new rendering. An empty block writes nothing.
    while (i < chars.size()) {
        std::size_t j = i + 1;
        while (j < chars.size() && same_rendering(block, chars[i], chars[j])) ++j;
        const StyledChar& style = chars[i];
        const std::string* url = live_link(block, style);
        const bool anchor = url != nullptr;
        // Tags open as a, u, i, b and close in reverse order, so bold is innermost and the anchor
        // outermost. All of the run's marks are read from chars[i].
        if (anchor) {
            out += "<a href=\"";
            append_href(out, *url);
            out += "\">";
        }
        if (style.underline) out += "<u>";
        if (style.italic) out += "<i>";
        if (style.bold) out += "<b>";
        for (std::size_t k = i; k < j; ++k) append_escaped(out, chars[k].ch);
        if (style.bold) out += "</b>";
        if (style.italic) out += "</i>";
        if (style.underline) out += "</u>";
        if (anchor) out += "</a>";
        i = j;
    }
}

const char* tag_of(const Block& block) {
    switch (block.kind) {
        // Any heading level other than 1 or 2 gives h3.
        case BlockKind::heading: return block.level == 1 ? "h1" : block.level == 2 ? "h2" : "h3";
        case BlockKind::quote: return "blockquote";
        default: return "p";
    }
}

}  // namespace

// Only leading and trailing white space is cut, as std::isspace judges it. White space inside the
// URL is left for check_openable.
bool is_safe_link(std::string_view url) {
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
    while (!url.empty() && std::isspace(static_cast<unsigned char>(url.back()))) url.remove_suffix(1);
    return runtime::ui::link::check_openable(url).ok();
}

std::string to_html(const Document& document) {
    std::string out;
    std::size_t i = 0;
    while (i < document.size()) {
        const Block& block = document[i];
        // A run of blocks of one list kind becomes one list. A change from bullet to numbered
        // closes the ul and opens an ol.
        if (block.kind == BlockKind::bullet || block.kind == BlockKind::numbered) {
            const BlockKind kind = block.kind;
            const char* list = kind == BlockKind::bullet ? "ul" : "ol";
            out += '<';
            out += list;
            out += '>';
            while (i < document.size() && document[i].kind == kind) {
                out += "<li>";
                append_inline(out, document[i]);
                out += "</li>";
                ++i;
            }
            out += "</";
            out += list;
            out += '>';
            // The inner loop has already moved i past the list, so the ++i below must be skipped.
            continue;
        }
        const char* tag = tag_of(block);
        out += '<';
        out += tag;
        out += '>';
        append_inline(out, block);
        out += "</";
        out += tag;
        out += '>';
        ++i;
    }
    return out;
}

std::string to_plain_text(const Document& document) {
    std::string out;
    std::size_t number = 0;
    for (std::size_t i = 0; i < document.size(); ++i) {
        const Block& block = document[i];
        // The separator goes before every block but the first, so there is no trailing newline and
        // an empty document gives an empty string.
        if (i > 0) out += '\n';
        if (block.kind == BlockKind::numbered) {
            ++number;
            out += std::to_string(number);
            out += ". ";
        } else {
            // Any other kind of block ends the numbered run, so the next numbered block starts
            // again at 1.
            number = 0;
            if (block.kind == BlockKind::bullet) out += "• ";
            else if (block.kind == BlockKind::quote) out += "> ";
        }
        for (const StyledChar& c : block.chars) append_utf8(out, c.ch);
    }
    return out;
}

std::size_t plain_text_offset(const Document& document, Position position) {
    std::size_t offset = 0;
    std::size_t number = 0;
    // A block index past the end is clamped to the last block. For an empty document the loop
    // never runs and 0 is returned.
    const std::size_t last = std::min(position.block, document.empty() ? 0 : document.size() - 1);
    for (std::size_t i = 0; i < document.size() && i <= last; ++i) {
        const Block& block = document[i];
        if (i > 0) offset += 1;  // the line break
        if (block.kind == BlockKind::numbered) {
            ++number;
            // The prefix is the number's digits plus ". ": 3 characters for 1 to 9, 4 for 10 to
            // 99.
            offset += std::to_string(number).size() + 2;
        } else {
            number = 0;
            // "• " and "> " each count as two, because offsets here count characters, not UTF-8
            // bytes.
            if (block.kind == BlockKind::bullet || block.kind == BlockKind::quote) offset += 2;
        }
        // Earlier blocks count in full, and in the last block the offset is capped at its length.
        // Example: for "ol:ab" then "ol:cd" at block 1, offset 1, the sum is 3+2, then +1 for the
        // newline, +3, +1, giving 10, the index of d in "1. ab\n2. cd".
        offset += i < last ? block.chars.size() : std::min(position.offset, block.chars.size());
    }
    return offset;
}

}  // namespace mail::wysiwyg
