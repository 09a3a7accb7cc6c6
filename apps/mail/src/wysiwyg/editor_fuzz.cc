// Feeds random edit sequences to the editor: each input byte picks an
// operation, the following bytes its argument. After every step the editor's
// state must stay sound (never empty, caret and anchor inside the document,
// link indexes of the serialised output resolvable or ignored), and at the
// end the HTML must parse as XML inside one wrapper element with only safe
// link targets, read back to a document written the same way, and the plain
// text must be valid UTF-8. Undoing everything must
// give back the start unless the history had to drop steps.
#include <libxml/parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runtime/ui/core/input.h"
#include "wysiwyg/editor.h"
#include "wysiwyg/html_import.h"
#include "wysiwyg/serialize.h"

namespace {

using mail::wysiwyg::BlockKind;
using mail::wysiwyg::Mark;
using mail::wysiwyg::Position;
using mail::wysiwyg::WysiwygEditor;

void check_at(bool condition, const char* what, int line) {
    if (condition) return;
    std::fprintf(stderr, "check failed at line %d: %s\n", line, what);
    std::abort();
}
#define check(condition) check_at((condition), #condition, __LINE__)

bool valid_utf8(std::string_view s) {
    std::string again;
    for (char32_t c : mail::wysiwyg::decode_utf8(s)) mail::wysiwyg::append_utf8(again, c);
    return again == s;
}

// Every anchor of the output names a safe target ("<" never appears
// unescaped in text, so each "<a href=" is a real tag).
bool hrefs_safe(const std::string& html) {
    std::size_t at = 0;
    while ((at = html.find("<a href=\"", at)) != std::string::npos) {
        at += 9;
        const std::size_t end = html.find('"', at);
        if (end == std::string::npos) return false;
        if (!mail::wysiwyg::is_safe_link(html.substr(at, end - at))) return false;
        at = end;
    }
    return true;
}

bool parses_as_xml(const std::string& html) {
    const std::string doc = "<div>" + html + "</div>";
    xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "body.html", "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!parsed) return false;
    xmlFreeDoc(parsed);
    return true;
}

void check_sound(const WysiwygEditor& e) {
    const auto& doc = e.document();
    check(!doc.empty());
    const auto inside = [&](Position p) { return p.block < doc.size() && p.offset <= doc[p.block].chars.size(); };
    check(inside(e.caret()));
    if (e.anchor()) check(inside(*e.anchor()));
}

struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t pos = 0;
    bool more() const { return pos < size; }
    std::uint8_t byte() { return pos < size ? data[pos++] : 0; }
    std::string text() {
        const std::size_t len = byte() % 12;
        std::string out;
        for (std::size_t i = 0; i < len && more(); ++i) out.push_back(static_cast<char>(byte()));
        return out;
    }
};

runtime::ui::KeyEvent key(const char* name, std::uint8_t mods) {
    runtime::ui::KeyEvent ev;
    ev.key = name;
    ev.mods.shift = mods & 1;
    ev.mods.ctrl = mods & 2;
    return ev;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool xml_ready = (xmlInitParser(), true);
    (void)xml_ready;
    WysiwygEditor e;
    e.set_focused(true);
    runtime::ui::LocalClipboard clipboard;
    Reader in{data, size};
    int steps = 0;
    // Bounds what the undo history can hold: while it stays within the
    // history's budget no step was dropped.
    std::size_t held = 0;
    while (in.more() && steps++ < 200) {
        const std::uint8_t op = in.byte();
        const std::uint8_t arg = in.byte();
        switch (op % 20) {
            case 0: e.insert_text(in.text()); break;
            case 1: e.insert_char(static_cast<char32_t>(arg) | (static_cast<char32_t>(in.byte()) << 8)); break;
            case 2: e.handle_key(key("Return", arg), &clipboard); break;
            case 3: e.handle_key(key("BackSpace", arg), &clipboard); break;
            case 4: e.handle_key(key("Delete", arg), &clipboard); break;
            case 5: e.handle_key(key("Left", arg), &clipboard); break;
            case 6: e.handle_key(key("Right", arg), &clipboard); break;
            case 7: e.toggle_mark(static_cast<Mark>(arg % 3)); break;
            case 8: e.set_block_kind(static_cast<BlockKind>(arg % 5), 1 + arg / 5 % 3); break;
            case 9: e.apply_link(in.text()); break;
            case 10: e.handle_key(key("a", 2), &clipboard); break;
            case 11: e.undo(); break;
            case 12: e.redo(); break;
            case 13: e.paste_plain(in.text()); break;
            case 14: e.handle_key(key(arg & 1 ? "x" : "c", 2), &clipboard); break;
            case 15: e.handle_key(key("v", 2), &clipboard); break;
            case 16: e.import_plain_text(in.text()); break;
            case 17: e.set_caret(Position{arg % 8u, in.byte() % 16u}); break;
            case 18: e.set_selection(Position{arg % 8u, in.byte() % 16u}, Position{in.byte() % 8u, in.byte() % 16u}); break;
            case 19: e.set_preedit(in.text(), arg); break;
        }
        check_sound(e);
        std::size_t size = 0;
        for (const auto& block : e.document()) size += block.chars.size() + 1;
        held += size;
        if (size > 100'000) break;  // copy and paste can double the body each time
    }
    const std::string html = mail::wysiwyg::to_html(e.document());
    const std::string plain = mail::wysiwyg::to_plain_text(e.document());
    check(parses_as_xml(html));
    check(valid_utf8(plain));
    check(hrefs_safe(html));
    // The HTML reads back to a document with the same renderings.
    const auto read = mail::wysiwyg::from_html(html);
    check(read.has_value());
    check(mail::wysiwyg::to_html(*read) == html);
    const auto copied = e.copy_selection();
    check(parses_as_xml(copied.html));
    while (e.undo()) check_sound(e);
    if (held <= WysiwygEditor::kUndoBudgetChars) check(e.document() == WysiwygEditor().document());
    return 0;
}
