/*
 * Tests from_html against the serialiser. Documents written in the test notation are turned to
 * HTML and read back. HTML outside the written subset is checked to be refused. Entities in text
 * and in link targets are checked to be decoded.
 */
#include "wysiwyg/html_import.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wysiwyg/serialize.h"
#include "wysiwyg/test_notation.h"

namespace mail::wysiwyg {
namespace {

Document doc(const char* text) { return notation::parse(text).document; }

// What a reader sees of a document: kinds, levels, characters with their
// marks and the URL each links to (link list layout aside).
std::string shape(const Document& d) {
    std::string out;
    for (const Block& b : d) {
        // Kinds print as their enum numbers, so a level-2 heading prints as "1/2:".
        out += std::to_string(static_cast<int>(b.kind)) + "/" + std::to_string(b.level) + ":";
        for (const StyledChar& c : b.chars) {
            append_utf8(out, c.ch);
            out += c.bold ? "B" : "";
            out += c.italic ? "I" : "";
            out += c.underline ? "U" : "";
            // The URL is printed rather than the index, so two documents whose link lists are laid
            // out differently still compare equal.
            if (const std::string* url = b.link_of(c)) out += "<" + *url + ">";
        }
        out += "\n";
    }
    return out;
}

// Our own HTML reads back to the same document, whose HTML and plain text
// are again the same.
TEST(HtmlImport, OwnOutputReadsBack) {
    // Among these: an empty paragraph, lists split by a paragraph, two adjacent anchors to one
    // URL, and a bold span that ends inside a link.
    const char* cases[] = {
        "p:",
        "h2:Launch sequencing\np:Thanks both \u2014 the order is *tiling \u2192 sandbox*.\nul:one\nul:two\nq:_Don't_",
        "h1:A\nh2:B\nh3:C",
        "p:a < b & c > d \"q\" 'r' \u00e9 \U0001F600",
        "p:x*_~y~_*z",
        "p:[*~go~*](https://a.example/?q=1&r=\"2\") and [_it_](mailto:a@b.example)",
        "ol:a\nol:b\np:x\nol:c\nul:d",
        "ul:\nul:\np:",
        "p:[one](https://a.example)[two](https://a.example)",
        "q:*bold [link*](https://x.example) tail",
    };
    for (const char* text : cases) {
        const Document original = doc(text);
        const std::string html = to_html(original);
        const std::optional<Document> read = from_html(html);
        ASSERT_TRUE(read.has_value()) << html;
        EXPECT_EQ(shape(*read), shape(original)) << html;
        // The re-serialised HTML must be byte-identical to the original.
        // RichBodyEditor::import_html requires exactly this before it loads a body.
        EXPECT_EQ(to_html(*read), html);
        EXPECT_EQ(to_plain_text(*read), to_plain_text(original)) << html;
    }
}

// Anything but that exact subset is refused as a whole.
TEST(HtmlImport, RefusesWhatItDidNotWrite) {
    struct Case {
        const char* name;
        const char* html;
    };
    // Each case has a name so that a failure message says which refusal broke.
    const Case cases[] = {
        {"empty", ""},
        {"text outside a block", "hello"},
        {"text after the blocks", "<p>a</p>tail"},
        {"unclosed block", "<p>a"},
        {"unclosed tag", "<p>a</p><p"},
        {"crossed marks", "<p><b><i>a</b></i></p>"},
        {"mark left open", "<p><b>a</p>"},
        {"close without open", "<p>a</b></p>"},
        {"block inside a block", "<p><p>a</p></p>"},
        {"item outside a list", "<li>a</li>"},
        {"text directly in a list", "<ul>a</ul>"},
        {"paragraph inside a list", "<ul><p>a</p></ul>"},
        {"list closed by the other kind", "<ul><li>a</li></ol>"},
        {"list never closed", "<ol><li>a</li>"},
        {"another tag", "<script>alert(1)</script>"},
        {"another tag inside a block", "<p><img src=x></p>"},
        {"an attribute on a block", "<p onclick=\"x\">a</p>"},
        {"upper-case tag", "<P>a</P>"},
        {"an anchor with a second attribute", "<p><a href=\"https://x\" onclick=\"y\">a</a></p>"},
        {"an anchor with an unquoted target", "<p><a href=https://x>a</a></p>"},
        {"a nested anchor", "<p><a href=\"https://x\"><a href=\"https://y\">a</a></a></p>"},
        {"an anchor outside a block", "<a href=\"https://x\">a</a>"},
        {"an unknown entity", "<p>a&nbsp;b</p>"},
        {"a bare ampersand", "<p>a & b</p>"},
        {"a numeric entity", "<p>&#60;</p>"},
        {"a comment", "<p>a</p><!-- x -->"},
    };
    for (const Case& c : cases) EXPECT_FALSE(from_html(c.html).has_value()) << c.name << ": " << c.html;
}

TEST(HtmlImport, EntitiesAndLinkTargetsAreDecoded) {
    const std::optional<Document> read =
        from_html("<p>&lt;&amp;&gt;&quot;<a href=\"https://x.example/?a=1&amp;b=&quot;2&quot;\"><u>go</u></a></p>");
    ASSERT_TRUE(read.has_value());
    // The paragraph prints as kind 0, level 1. The four entities become <&>". Both "g" and "o"
    // carry underline and the URL, with &amp; and &quot; decoded.
    EXPECT_EQ(shape(*read), "0/1:<&>\"gU<https://x.example/?a=1&b=\"2\">oU<https://x.example/?a=1&b=\"2\">\n");
}

}  // namespace
}  // namespace mail::wysiwyg
