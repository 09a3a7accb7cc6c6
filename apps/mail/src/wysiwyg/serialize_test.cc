/*
 * Checks both serializers against a table of documents, each with the exact HTML and plain text
 * expected. Every HTML result must also parse as strict XML through libxml2, which fails on
 * unbalanced tags or stray markup characters. Further tests write a 300,000-character block and
 * run a table of link targets through is_safe_link. Documents come from the notation parser, or
 * are built by hand where a case needs exact link lists, indices or raw characters.
 */
#include "wysiwyg/serialize.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <string>
#include <vector>

#include "wysiwyg/test_notation.h"

namespace mail::wysiwyg {
namespace {

// The fragment parses as XML inside one wrapper element (strict: no recovery).
bool parses_as_xml(const std::string& html) {
    // The wrapper gives the fragment one root, since a document usually serializes to several
    // top-level blocks.
    const std::string doc = "<div>" + html + "</div>";
    // XML_PARSE_NONET keeps the parser off the network, and the two silencing flags stop libxml2
    // from printing reports. Without a recovery flag, any error yields null.
    xmlDocPtr parsed = xmlReadMemory(doc.data(), static_cast<int>(doc.size()), "body.html", "UTF-8",
                                     XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!parsed) return false;
    xmlFreeDoc(parsed);
    return true;
}

// One table row: a label printed on failure, the input, and the expected HTML and plain text.
// plain is a std::string so it can hold an embedded NUL.
struct Case {
    const char* name;
    Document document;
    const char* html;
    std::string plain;
};

// Caret and anchor signs in the text are dropped, since only the document is used here.
Document doc(const char* text) { return notation::parse(text).document; }

// Every character gets the same link index and underline alone. The index is not checked against
// links, so a case can point outside the list.
Block linked(std::u32string text, std::vector<std::string> links, std::int32_t index) {
    Block b;
    b.links = std::move(links);
    for (char32_t c : text) b.chars.push_back(StyledChar{c, index, false, false, true});
    return b;
}

TEST(Serialize, DocumentsToHtmlAndPlainText) {
    // In the last row the plain text keeps NUL, ESC and U+0085 as they are, while the surrogate
    // and the value above U+10FFFF come out as U+FFFD. Its length of 12 bytes (a 1, NUL 1, ESC 1,
    // U+0085 2, tab 1, two U+FFFD of 3 each) is given explicitly because of the NUL.
    const std::vector<Case> cases = {
        {"one empty paragraph", doc("p:"), "<p></p>", ""},
        {"markup characters are escaped in HTML only", doc("p:a < b & c > d \"q\" 'r' é"),
         "<p>a &lt; b &amp; c &gt; d \"q\" 'r' é</p>", "a < b & c > d \"q\" 'r' é"},
        {"marks nest bold inside italic inside underline", doc("p:x*_~y~_*z"), "<p>x<u><i><b>y</b></i></u>z</p>",
         "xyz"},
        {"a bold underlined link", doc("p:[*~go~*](https://a.example/?q=1&r=\"2\")"),
         "<p><a href=\"https://a.example/?q=1&amp;r=&quot;2&quot;\"><u><b>go</b></u></a></p>", "go"},
        {"an italic link without underline", doc("p:[_it_](mailto:a@b.example)"),
         "<p><a href=\"mailto:a@b.example\"><i>it</i></a></p>", "it"},
        {"headings by level, no plain marker", doc("h1:A\nh2:B\nh3:C"), "<h1>A</h1><h2>B</h2><h3>C</h3>", "A\nB\nC"},
        {"quotes", doc("q:said\np:then"), "<blockquote>said</blockquote><p>then</p>", "> said\nthen"},
        {"bullets then numbers give two lists", doc("ul:a\nul:b\nol:c\nol:d"),
         "<ul><li>a</li><li>b</li></ul><ol><li>c</li><li>d</li></ol>", "• a\n• b\n1. c\n2. d"},
        {"numbering restarts after a paragraph", doc("ol:a\nol:b\nol:c\np:x\nol:d\nol:e"),
         "<ol><li>a</li><li>b</li><li>c</li></ol><p>x</p><ol><li>d</li><li>e</li></ol>",
         "1. a\n2. b\n3. c\nx\n1. d\n2. e"},
        {"empty list items", doc("ul:\nul:"), "<ul><li></li><li></li></ul>", "• \n• "},
        {"a javascript link is plain text", doc("p:[~click~](javascript:void)"), "<p><u>click</u></p>",
         "click"},
        {"schemes hidden by case and spaces stay plain",
         {linked(U"a", {" JavaScript:alert(1)"}, 0), linked(U"b", {"java\tscript:x"}, 0),
          linked(U"c", {"data:text/html,<script>"}, 0), linked(U"d", {"vbscript:x"}, 0),
          linked(U"e", {"//evil.example"}, 0)},
         "<p><u>a</u></p><p><u>b</u></p><p><u>c</u></p><p><u>d</u></p><p><u>e</u></p>", "a\nb\nc\nd\ne"},
        {"an upper-case safe scheme is live", {linked(U"a", {"HTTPS://x.example"}, 0)},
         "<p><a href=\"HTTPS://x.example\"><u>a</u></a></p>", "a"},
        {"a link index outside the list writes no link", {linked(U"a", {"https://x"}, 3)}, "<p><u>a</u></p>", "a"},
        {"an attribute break-out in the URL stays inside the value",
         {linked(U"x", {"https://x\"><script>alert(1)</script>"}, 0)},
         "<p><a href=\"https://x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\"><u>x</u></a></p>", "x"},
        {"neighbours that render alike are one run: unsafe links and no link",
         {Block{{{U'a', 0, false, false, true}, {U'b', 1, false, false, true}, {U'c', kNoLink, false, false, true}},
                {"javascript:x", "vbscript:y"}}},
         "<p><u>abc</u></p>", "abc"},
        {"two links to the same safe target are one anchor",
         {Block{{{U'a', 0, true}, {U'b', 1, true}, {U'c', 2, true}},
                {"https://x.example", "https://x.example", "https://y.example"}}},
         "<p><a href=\"https://x.example\"><b>ab</b></a><a href=\"https://y.example\"><b>c</b></a></p>", "abc"},
        {"control characters become replacement characters in HTML",
         {Block{{{U'a'}, {0}, {0x1B}, {0x85}, {U'\t'}, {0xD800}, {0x110000}}}},
         "<p>a\uFFFD\uFFFD\uFFFD\t\uFFFD\uFFFD</p>", std::string("a\0\x1B\u0085\t\uFFFD\uFFFD", 12)},
    };
    // Each row is checked three ways, with its name attached to any failure so the row can be
    // found.
    for (const Case& c : cases) {
        const std::string html = to_html(c.document);
        EXPECT_EQ(html, c.html) << c.name;
        EXPECT_TRUE(parses_as_xml(html)) << c.name << ": " << html;
        EXPECT_EQ(to_plain_text(c.document), c.plain) << c.name;
    }
}

TEST(Serialize, VeryLongLineIsWrittenWhole) {
    Document d(1);
    d[0].kind = BlockKind::quote;
    // Odd indices are '<', so half the characters become the four-byte &lt;.
    for (int i = 0; i < 300000; ++i) d[0].chars.push_back(StyledChar{i % 2 ? U'<' : U'x'});
    const std::string html = to_html(d);
    // 150,000 pairs of x (1 byte) and &lt; (4 bytes) give 750,000 bytes between the tags.
    EXPECT_EQ(html.size(), std::string("<blockquote></blockquote>").size() + 150000 * (1 + 4));
    EXPECT_TRUE(parses_as_xml(html));
    // The quote prefix "> " adds 2 bytes to the 300,000 one-byte characters.
    EXPECT_EQ(to_plain_text(d).size(), 2 + 300000u);
}

TEST(Serialize, SafeLinkSchemes) {
    struct Row {
        const char* url;
        bool safe;
    };
    // The rows cover the three accepted forms and trimming of a leading space. They also cover a
    // script scheme in two cases, a file URL, a target without a scheme, and incomplete or spaced
    // targets that must be rejected.
    for (const Row& r : std::vector<Row>{{"https://a", true},
                                         {"http://a", true},
                                         {"mailto:x@y", true},
                                         {"  https://a", true},
                                         {"javascript:alert(1)", false},
                                         {"JAVASCRIPT:x", false},
                                         {"file:///etc/passwd", false},
                                         {"a.example/page", false},
                                         {"", false},
                                         {"https", false},
                                         {"https://", false},
                                         {"https://a b", false},
                                         {"mailto:", false}}) {
        // The URL is printed with a failing row so the row can be identified.
        EXPECT_EQ(is_safe_link(r.url), r.safe) << r.url;
    }
}

}  // namespace
}  // namespace mail::wysiwyg
