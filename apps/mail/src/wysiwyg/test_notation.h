// Test notation for editor documents, one block per line:
//   "p:" paragraph, "h1:" / "h2:" / "h3:" heading of level 1 / 2 / 3,
//   "ul:" bullet, "ol:" numbered, "q:" quote, then the characters, where
//   "*" toggles bold, "_" italic, "~" underline, "[text](url)" links the
//   text, "|" is the caret and "^" the anchor.
// print() writes an editor's state back in the same notation (marks around
// each run, a caret or anchor at a run's start before its marks, links with their resolved URL or "?" when the index resolves to
// nothing), so expected states read like the inputs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wysiwyg/editor.h"
#include "wysiwyg/rich_document.h"

namespace mail::wysiwyg::notation {

// The result of parse: the document, plus the caret and anchor at the last '|' and '^' seen. The
// anchor stays empty when there is no '^'.
struct Parsed {
    Document document;
    Position caret;
    std::optional<Position> anchor;
};

// Each line, split on "\n", becomes one block, so even an empty text yields one empty block.
inline Parsed parse(std::string_view text) {
    Parsed out;
    std::size_t line_start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', line_start);
        std::string_view line = text.substr(line_start, nl == std::string_view::npos ? std::string_view::npos
                                                                                     : nl - line_start);
        Block block;
        const std::size_t colon = line.find(':');
        const std::string_view prefix = line.substr(0, colon);
        // Without a colon, colon is npos and colon + 1 wraps to 0, so the whole line stays as
        // characters. "p" and any unknown prefix leave the kind a Block starts with.
        line.remove_prefix(colon + 1);
        if (prefix == "h1") block.kind = BlockKind::heading, block.level = 1;
        else if (prefix == "h2") block.kind = BlockKind::heading, block.level = 2;
        else if (prefix == "h3") block.kind = BlockKind::heading, block.level = 3;
        else if (prefix == "ul") block.kind = BlockKind::bullet;
        else if (prefix == "ol") block.kind = BlockKind::numbered;
        else if (prefix == "q") block.kind = BlockKind::quote;
        bool bold = false, italic = false, underline = false;
        std::optional<std::size_t> link_start;
        const std::u32string chars = decode_utf8(line);
        for (std::size_t i = 0; i < chars.size(); ++i) {
            const char32_t c = chars[i];
            // Positions count only characters already pushed, so mark, caret and link signs take
            // no offset: in "a*|b" the caret is at offset 1.
            const Position here{out.document.size(), block.chars.size()};
            // Each mark sign toggles, so one sign both opens and closes. '[' only notes where link
            // text starts. A ']' without an open '[' or a following '(' is stored as an ordinary
            // character.
            if (c == '*') bold = !bold;
            else if (c == '_') italic = !italic;
            else if (c == '~') underline = !underline;
            else if (c == '|') out.caret = here;
            else if (c == '^') out.anchor = here;
            else if (c == '[') link_start = block.chars.size();
            else if (c == ']' && link_start && i + 1 < chars.size() && chars[i + 1] == '(') {
                std::string url;
                // Skips "](". The URL runs to the next ')' or the end of the line, and the for
                // loop's ++i then steps past the ')'.
                i += 2;
                while (i < chars.size() && chars[i] != ')') append_utf8(url, chars[i++]);
                // Every link gets a new index, even for a URL already in the list. For example,
                // "[ab](u)" stores u at index 0 and gives a and b index 0.
                block.links.push_back(url);
                for (std::size_t k = *link_start; k < block.chars.size(); ++k)
                    block.chars[k].link = static_cast<std::int32_t>(block.links.size() - 1);
                link_start.reset();
            } else {
                // The link is set only when ']' closes it, so each character starts with none.
                block.chars.push_back(StyledChar{c, kNoLink, bold, italic, underline});
            }
        }
        out.document.push_back(std::move(block));
        if (nl == std::string_view::npos) break;
        line_start = nl + 1;
    }
    return out;
}

// Loads the document before placing the selection, so the parsed positions refer to it. With no
// '^' only the caret is set, and the editor is focused either way.
inline void load(WysiwygEditor& editor, std::string_view text) {
    Parsed p = parse(text);
    editor.load(std::move(p.document));
    if (p.anchor) editor.set_selection(*p.anchor, p.caret);
    else editor.set_caret(p.caret);
    editor.set_focused(true);
}

// Writes the notation back. A run is a stretch of characters passing same_style with its first,
// wrapped in marks and, when linked, in brackets.
inline std::string print(const Document& doc, Position caret, std::optional<Position> anchor) {
    std::string out;
    for (std::size_t b = 0; b < doc.size(); ++b) {
        const Block& block = doc[b];
        if (b > 0) out += '\n';
        switch (block.kind) {
            case BlockKind::paragraph: out += "p:"; break;
            case BlockKind::heading: out += "h" + std::to_string(block.level) + ":"; break;
            case BlockKind::bullet: out += "ul:"; break;
            case BlockKind::numbered: out += "ol:"; break;
            case BlockKind::quote: out += "q:"; break;
        }
        auto marker = [&](std::size_t offset) {
            // When both fall at one position, the anchor sign goes before the caret sign.
            if (anchor && Position{b, offset} == *anchor) out += '^';
            if (Position{b, offset} == caret) out += '|';
        };
        std::size_t i = 0;
        while (i < block.chars.size()) {
            std::size_t j = i + 1;
            while (j < block.chars.size() && block.chars[j].same_style(block.chars[i])) ++j;
            const StyledChar& s = block.chars[i];
            std::string open, close;
            if (s.bold) open += '*';
            if (s.italic) open += '_';
            if (s.underline) open += '~';
            // Marks close in reverse order, so "*_~" closes as "~_*" and the nesting reads like
            // the input.
            close.assign(open.rbegin(), open.rend());
            // The marker for the run's start comes before '[' and the opening marks. Markers
            // inside the run land between its characters.
            marker(i);
            if (s.link != kNoLink) out += '[';
            out += open;
            for (std::size_t k = i; k < j; ++k) {
                if (k > i) marker(k);
                append_utf8(out, block.chars[k].ch);
            }
            out += close;
            if (s.link != kNoLink) {
                const std::string* url = block.link_of(s);
                // An index with no entry prints "?".
                out += "](" + (url ? *url : std::string("?")) + ")";
            }
            i = j;
        }
        // A caret or anchor at the end of the block is written after the closing marks.
        marker(block.chars.size());
    }
    return out;
}

// The anchor is passed only while a selection exists, so a bare caret prints no '^'.
inline std::string print(const WysiwygEditor& editor) {
    return print(editor.document(), editor.caret(),
                 editor.has_selection() ? editor.anchor() : std::optional<Position>{});
}

}  // namespace mail::wysiwyg::notation
