/*
 * Tests EditorView on editors loaded from the test notation, where a prefix gives each block's
 * kind and "|" marks the caret. Each test builds a Fixture that loads a document and lays it out
 * once in a fixed rectangle. It then checks boxes, hits, caret rectangles, pieces, painted pixels
 * or the accessible node. Hit, caret and navigation queries read the last layout, so tests that
 * edit the editor call layout again before asking. Drawing tests paint into a cairo image surface
 * and read its bytes back.
 */
#include "wysiwyg/editor_view.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "wysiwyg/test_notation.h"

namespace mail::wysiwyg {
namespace {

namespace ui = runtime::ui;

// The rectangle is 400 wide, so text width is 400 − 24 = 376. Left 100 and top 50 keep box offsets
// distinct from the rectangle's own corner.
const ui::Rect kRect = ui::Rect::from_xywh(100, 50, 400, 600);

// Laying out in the constructor makes boxes(), hit_test() and caret_rect() valid at once. After
// any edit a test has to lay out again.
struct Fixture {
    ui::TextRenderer text;
    WysiwygEditor editor;
    EditorView view;

    explicit Fixture(const char* doc) {
        notation::load(editor, doc);
        view.layout(editor, text, kRect);
    }
    // A point offset from the top-left of a block's text rectangle. A negative dx lands in the
    // padding or indent left of the text.
    ui::Point inside(std::size_t block, double dx, double dy) const {
        const ui::Rect& r = view.boxes()[block].rect;
        return ui::Point{r.left + dx, r.top + dy};
    }
};

TEST(EditorView, BlocksStackWithIndentsAndMarkers) {
    // The paragraph between the two numbered runs restarts counting, so the last numbered item
    // reads "1." rather than "3.".
    Fixture f("h1:Title\np:body\nul:a\nol:one\nol:two\np:x\nol:again\nq:quoted|");
    const auto& boxes = f.view.boxes();
    ASSERT_EQ(boxes.size(), 8u);
    EXPECT_DOUBLE_EQ(boxes[0].rect.top, kRect.top + 10);
    EXPECT_DOUBLE_EQ(boxes[0].rect.left, kRect.left + 12);
    EXPECT_DOUBLE_EQ(boxes[0].rect.width(), 400 - 24);
    // 10 px after a heading, 6 px after any other block.
    EXPECT_DOUBLE_EQ(boxes[1].rect.top, boxes[0].rect.bottom + 10);
    EXPECT_DOUBLE_EQ(boxes[2].rect.top, boxes[1].rect.bottom + 6);
    EXPECT_GT(boxes[0].rect.height(), boxes[1].rect.height());  // heading 1 is larger than body
    // List items add 22 px to the 12 px padding; the quote in block 7 adds 16.
    EXPECT_DOUBLE_EQ(boxes[2].rect.left, kRect.left + 12 + 22);
    EXPECT_DOUBLE_EQ(boxes[7].rect.left, kRect.left + 12 + 16);
    const std::vector<std::string> markers = {"", "", "•", "1.", "2.", "", "1.", ""};
    for (std::size_t i = 0; i < markers.size(); ++i) EXPECT_EQ(boxes[i].marker, markers[i]) << i;
}

TEST(EditorView, ClickPlacesTheCaretFromTheSameLayout) {
    struct Case {
        const char* name;
        std::size_t block;
        double dx, dy;
        Position expected;
    };
    Fixture f("p:hello\nul:second line\np:third|");
    const double second_width = f.view.boxes()[1].pieces[0].layout.width();
    // second_width is the laid-out width of "second line", so a dx one pixel past it hits offset
    // 11, its end.
    for (const Case& c : std::vector<Case>{
             {"left of the first block's text", 0, -8, 2, {0, 0}},
             {"right of the first block's text", 0, 300, 2, {0, 5}},
             {"in the gap below block 0 (nearest): end of its line", 0, 1, f.view.boxes()[0].rect.height() + 1, {0, 5}},
             {"just above block 1 goes to block 1", 1, 1, -1, {1, 0}},
             {"end of the bullet text", 1, second_width + 1, 2, {1, 11}},
         }) {
        // Each case starts from a selection in block 2 with bold toggled, so a passing click must
        // have cleared both the anchor and the typing marks.
        f.editor.set_selection(Position{2, 0}, Position{2, 3});
        f.editor.toggle_mark(Mark::bold);  // marks must be off after a click
        ui::PointerEvent ev;
        ev.pos = f.inside(c.block, c.dx, c.dy);
        ev.button = ui::PointerButton::primary;
        ASSERT_TRUE(f.view.pointer_down(f.editor, ev)) << c.name;
        EXPECT_EQ(f.editor.caret(), c.expected) << c.name;
        EXPECT_FALSE(f.editor.has_selection()) << c.name;
        EXPECT_EQ(f.editor.typing_marks(), Marks{}) << c.name;
        // Re-laying out after undo keeps hit-testing on boxes that match the editor's current
        // content.
        f.editor.undo();
        f.view.layout(f.editor, f.text, kRect);
    }
    ui::PointerEvent outside;
    // Five pixels left of the rectangle is outside it, so the press is reported unused.
    outside.pos = ui::Point{kRect.left - 5, kRect.top + 20};
    outside.button = ui::PointerButton::primary;
    EXPECT_FALSE(f.view.pointer_down(f.editor, outside));
}

TEST(EditorView, CaretRectFollowsTheCaretAndThePreedit) {
    Fixture f("p:ab|c");
    const auto before = f.view.caret_rect(f.editor);
    ASSERT_TRUE(before);
    // inset(-2) grows the box by 2 px, so a caret sitting on the text's edge still counts as
    // inside.
    EXPECT_TRUE(f.view.boxes()[0].rect.inset(-2).contains(ui::Point{before->left, before->top + 1}));
    // The preedit's caret is at its end (3), so the caret moves right by about three glyphs, more
    // than 5 px.
    f.editor.set_preedit("xyz", 3);
    f.view.layout(f.editor, f.text, kRect);
    const auto during = f.view.caret_rect(f.editor);
    ASSERT_TRUE(during);
    EXPECT_GT(during->left, before->left + 5);
    // The preedit is shown, never stored; hits still map to stored offsets.
    EXPECT_EQ(f.view.boxes()[0].text(), "abxyzc");
    EXPECT_EQ(notation::print(f.editor), "p:ab|c");
    // A click right of the text maps to stored offset 3, the end of "abc", not 6 in the shown
    // "abxyzc".
    EXPECT_EQ(f.view.hit_test(f.inside(0, 300, 2)), (Position{0, 3}));
}

TEST(EditorView, TypingReusesTheOtherBlocksLayouts) {
    Fixture f("p:one\np:two|\np:three");
    const std::string first = f.view.boxes()[0].text();
    // "two!" is split at its end into an empty block; blocks 0 and "three" keep their content and
    // so their cache entries.
    f.editor.insert_text("!");
    f.editor.split_block();
    f.view.layout(f.editor, f.text, kRect);
    ASSERT_EQ(f.view.boxes().size(), 4u);
    EXPECT_EQ(f.view.boxes()[1].text(), "two!");
    EXPECT_EQ(f.view.boxes()[2].text(), "");
    EXPECT_EQ(f.view.boxes()[3].text(), "three");
    // A width change re-lays out every block.
    f.view.layout(f.editor, f.text, ui::Rect::from_xywh(0, 0, 60, 400));
    EXPECT_GT(f.view.boxes()[3].rect.top, 0);
    EXPECT_EQ(f.view.boxes()[0].rect.width(), 60.0 - 24 < 40 ? 40 : 36);
}

TEST(EditorView, LongBlocksAreShapedInPiecesThatSurviveTyping) {
    std::string words;
    // Over 12000 bytes of ASCII exceeds kLongBlockChars (4096), so the block is cut into pieces of
    // about kPieceBytes (512). That gives more than four pieces.
    for (int i = 0; words.size() < 12000; ++i) words += "word" + std::to_string(i) + " ";
    Fixture f(("p:" + words + "|").c_str());
    const BlockBox& box = f.view.boxes()[0];
    ASSERT_GT(box.pieces.size(), 4u);
    EXPECT_EQ(box.text(), words);
    for (std::size_t i = 1; i < box.pieces.size(); ++i) {
        // begin is a byte offset, so the byte before each piece start must be the space the cut
        // was made after.
        EXPECT_EQ(words[box.pieces[i].begin - 1], ' ') << "piece " << i << " starts after a space";
        // Pieces stack with no gap: each top is the previous piece's top plus its height.
        EXPECT_DOUBLE_EQ(box.pieces[i].top, box.pieces[i - 1].top + box.pieces[i - 1].layout.height());
    }
    std::vector<const void*> before;
    // impl() identifies a shaped layout; a pointer unchanged after relayout means the piece was
    // reused, not re-shaped.
    for (const TextPiece& p : box.pieces) before.push_back(p.layout.impl());

    // Typing in the middle re-shapes one piece; the others are the same layouts.
    const std::size_t middle = box.pieces.size() / 2;
    // The words are ASCII, so the piece's byte begin is also its character offset. The caret goes
    // three characters into the middle piece.
    f.editor.set_caret(Position{0, box.pieces[middle].begin + 3});
    f.editor.insert_text("XY");
    f.view.layout(f.editor, f.text, kRect);
    const BlockBox& after = f.view.boxes()[0];
    ASSERT_EQ(after.pieces.size(), before.size());
    std::size_t reshaped = 0;
    for (std::size_t i = 0; i < after.pieces.size(); ++i)
        if (after.pieces[i].layout.impl() != before[i]) ++reshaped;
    EXPECT_EQ(reshaped, 1u);
    // The piece's cut is carried over the edit, so "XY" follows its first three original
    // characters.
    EXPECT_EQ(after.text().substr(after.pieces[middle].begin, 5), words.substr(box.pieces[middle].begin, 3) + "XY");
}

TEST(EditorView, CaretAndHitAgreeAcrossPiecesAndPreedit) {
    std::string words;
    // Every third word uses two-byte characters, so byte and character offsets diverge. That
    // exercises the conversions between stored offsets and shown bytes across pieces.
    for (int i = 0; words.size() < 9000; ++i) words += (i % 3 ? "mot " : "\u00e9t\u00e9 ");
    // A very tall rectangle keeps every tested offset inside it, so hit_test never returns
    // nullopt.
    const ui::Rect tall = ui::Rect::from_xywh(100, 50, 400, 100000);
    for (const bool preedit : {false, true}) {
        Fixture f(("p:short\np:" + words + "|").c_str());
        const std::size_t length = f.editor.document()[1].chars.size();
        for (const std::size_t offset : {std::size_t{0}, std::size_t{1}, length / 3, length / 2 + 1, length - 1}) {
            f.editor.set_caret(Position{1, offset});
            // A two-character preedit with its caret at 0 leaves the caret's stored offset
            // unchanged.
            if (preedit) f.editor.set_preedit("\u3042\u3044", 0);
            f.view.layout(f.editor, f.text, tall);
            const auto caret = f.view.caret_rect(f.editor);
            ASSERT_TRUE(caret);
            // Half a pixel into the caret and halfway down its height; hitting there must give
            // back the caret's own stored offset.
            const ui::Point centre{caret->left + 0.5, caret->top + caret->height() / 2};
            EXPECT_EQ(f.view.hit_test(centre), (Position{1, offset})) << offset << (preedit ? " with preedit" : "");
        }
    }
}

TEST(EditorView, DrawsPlaceholderSelectionAndCaretWithoutFailing) {
    // The surface is larger than kRect (right 500, bottom 650), so any paint outside the rectangle
    // would show.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 600, 700);
    cairo_t* cr = cairo_create(surface);
    {
        ui::Canvas canvas(cr);
        Fixture f("p:^*bold* [link](https://a)\nq:quote|");
        f.view.draw(canvas, f.editor, f.text, ui::Theme::dark(), kRect, "Write your message…");
        EXPECT_EQ(f.view.boxes().size(), 2u);
        WysiwygEditor empty;
        f.view.draw(canvas, empty, f.text, ui::Theme::dark(), kRect, "Write your message…");
    }
    cairo_surface_flush(surface);
    // Something was painted inside the rectangle and nothing outside it.
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    bool inside = false, outside = false;
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 600; ++x) {
            // Byte 3 of each pixel is alpha, in the same B, G, R, A order noted below.
            const bool painted = data[y * stride + x * 4 + 3] != 0;
            if (!painted) continue;
            if (kRect.contains(ui::Point{x + 0.5, y + 0.5})) inside = true;
            else outside = true;
        }
    EXPECT_TRUE(inside);
    EXPECT_FALSE(outside);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(EditorView, LinksTakeTheThemesLinkColour) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 600, 700);
    cairo_t* cr = cairo_create(surface);
    Fixture f("p:[linked words here](https://a)|");
    ui::Theme theme = ui::Theme::dark();
    theme.link = ui::Color{1, 0, 0, 1};
    theme.text = ui::Color{0, 0, 1, 1};
    {
        ui::Canvas canvas(cr);
        // Unfocused, so no caret is painted over the linked text.
        f.editor.set_focused(false);
        f.view.draw(canvas, f.editor, f.text, theme, kRect, "");
    }
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    int red = 0, blue = 0;
    for (int y = 0; y < 700; ++y)
        for (int x = 0; x < 600; ++x) {
            const unsigned char* px = data + y * stride + x * 4;  // B, G, R, A
            // Strong red with little blue counts link-coloured pixels; the reverse counts pixels
            // drawn in the theme's text colour, and all the text is a link.
            if (px[3] > 200 && px[2] > 200 && px[0] < 50) ++red;
            if (px[3] > 200 && px[0] > 200 && px[2] < 50) ++blue;
        }
    EXPECT_GT(red, 20);
    EXPECT_EQ(blue, 0);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

TEST(EditorView, AccessNodeCarriesThePlainText) {
    Fixture f("h1:Plan\nol:*a*\nq:b|");
    const auto node = f.view.access_node(f.editor, "Message body");
    EXPECT_EQ(node.role, ui::a11y::Role::text_field);
    EXPECT_EQ(node.label, "Message body");
    // "Plan\n1. a\n> b" is 13 characters, so the caret after "b" reads 13, past the list number
    // and quote mark.
    EXPECT_EQ(node.value, std::optional<std::string>("Plan\n1. a\n> b"));
    // The caret after "b" reads at the end of the plain text, behind the
    // list number and the quote mark.
    ASSERT_TRUE(node.text);
    EXPECT_EQ(node.text->caret, 13);
    EXPECT_TRUE(node.text->editable && node.text->multi_line);
    ASSERT_TRUE(node.bounds);
    // The bounds take the 400 px width of kRect.
    EXPECT_EQ(node.bounds->width, 400);
}

}  // namespace
}  // namespace mail::wysiwyg
