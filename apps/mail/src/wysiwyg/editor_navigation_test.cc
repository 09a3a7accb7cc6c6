// Moving the caret by laid-out lines (keys) and selecting with the pointer
// (drags, double and triple presses), on a narrow fixed-width layout.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wysiwyg/editor_view.h"
#include "wysiwyg/test_notation.h"

namespace mail::wysiwyg {
namespace {

namespace ui = runtime::ui;

// Twelve equal words: every visual line holds the same number of them, so
// the same column on each line is the same x.
std::string words(int n) {
    // Builds n words of "xxxx" joined by single spaces, so the text is 5n - 1 characters long;
    // words(2) is "xxxx xxxx", nine characters, which is why the end of block 2 is expected at
    // offset 9.
    std::string out;
    for (int i = 0; i < n; ++i) out += i ? " xxxx" : "xxxx";
    return out;
}

// One laid-out editor per test or case. The constructor lays it out once and measures the first
// wrapped line, so the offsets the cases expect follow whatever font the renderer uses.
struct Layout {
    ui::TextRenderer text;
    WysiwygEditor editor;
    EditorView view;
    ui::Rect rect = ui::Rect::from_xywh(0, 0, 124, 2000);  // 100 px of text width
    std::size_t line = 0;                                  // characters per wrapped line
    double line_height = 0;

    explicit Layout(const std::string& doc) {
        notation::load(editor, doc);
        editor.set_focused(true);
        view.layout(editor, text, rect);
        const ui::RichTextLayout& first = view.boxes()[0].pieces[0].layout;
        // The end offset of the first visual line, which counts its trailing space, is the L that
        // every case multiplies.
        line = first.line_bounds(0).second;
        line_height = first.line_height_at(0);
    }
    // Reads the prefixes only in the order "Shift+" then "Ctrl+", so names must be written as
    // "Shift+Ctrl+Home", never "Ctrl+Shift+Home".
    ui::KeyEvent key(const std::string& name) const {
        ui::KeyEvent ev;
        std::string k = name;
        if (k.rfind("Shift+", 0) == 0) {
            ev.mods.shift = true;
            k = k.substr(6);
        }
        if (k.rfind("Ctrl+", 0) == 0) {
            ev.mods.ctrl = true;
            k = k.substr(5);
        }
        ev.key = k;
        return ev;
    }
};

TEST(EditorNavigation, KeysMoveByVisualLines) {
    // L is the number of characters on one wrapped line of block 0 (whole
    // words with their trailing space); offsets are written in terms of it.
    struct Case {
        const char* name;
        std::size_t block, offset;       // caret before
        std::vector<std::string> keys;
        std::size_t to_block;
        long to_lines, to_plus;          // caret after: L * to_lines + to_plus
        long anchor_lines = -1, anchor_plus = 0;  // anchor in block 0 after, -1: none
    };
    // Block 0 wraps over several lines with the caret at its start, block 1 is a one-character
    // line, and block 2 is two words on a single line.
    const std::string doc = "p:|" + words(12) + "\np:x\np:" + words(2);
    Layout probe(doc);
    // With fewer than ten characters a line, no line would hold two words, so the column cases
    // would have nothing to check.
    ASSERT_GE(probe.line, 10u);  // at least two words a line
    ASSERT_LT(probe.line, 30u);  // the block wraps into several lines
    // Rounds the 59 characters of block 0 up to whole lines: with L = 15, (59 + 14) / 15 gives 4
    // lines, and the last line starts at offset 3 * 15.
    const long lines = static_cast<long>((12 * 5 - 1 + probe.line - 1) / probe.line);
    for (const Case& c : std::vector<Case>{
             {"down keeps the column", 0, 2, {"Down"}, 0, 1, 2},
             {"up keeps the column", 0, probe.line + 2, {"Up"}, 0, 0, 2},
             {"up on the first line goes to the start", 0, 2, {"Up"}, 0, 0, 0},
             {"down twice", 0, 3, {"Down", "Down"}, 0, 2, 3},
             {"down from the last line enters the next block", 0, (lines - 1) * probe.line + 1, {"Down"}, 1, 0, 1},
             {"a short line keeps the goal for the next one", 0, (lines - 1) * probe.line + 3, {"Down", "Down"}, 2, 0, 3},
             {"the goal survives going back up", 0, (lines - 1) * probe.line + 3, {"Down", "Up"}, 0, lines - 1, 3},
             {"down on the last line goes to the end", 2, 1, {"Down"}, 2, 0, 9},
             {"up from a block enters the previous block's last line", 1, 1, {"Up"}, 0, lines - 1, 1},
             {"home goes to the visual line's start", 0, probe.line + 3, {"Home"}, 0, 1, 0},
             {"end stops before the space the line wrapped at", 0, probe.line + 3, {"End"}, 0, 2, -1},
             {"end on the block's last line goes to its end", 2, 1, {"End"}, 2, 0, 9},
             {"ctrl+home", 2, 3, {"Ctrl+Home"}, 0, 0, 0},
             {"ctrl+end", 0, 3, {"Ctrl+End"}, 2, 0, 9},
             {"shift+down selects from the caret", 0, 2, {"Shift+Down"}, 0, 1, 2, 0, 2},
             {"shift+end then shift+down keeps the anchor", 0, 1, {"Shift+End", "Shift+Down"}, 0, 2, -1, 0, 1},
             {"shift+ctrl+home selects to the start", 0, probe.line + 1, {"Shift+Ctrl+Home"}, 0, 0, 0, 1, 1},
             {"a plain move drops the selection", 0, 2, {"Shift+Down", "Down"}, 0, 2, 2},
         }) {
        // A fresh layout per case means no goal column or selection is left over from the case
        // before.
        Layout f(doc);
        f.editor.set_caret(Position{c.block, c.offset});
        for (const std::string& k : c.keys) {
            ASSERT_TRUE(f.view.navigate(f.editor, f.key(k))) << c.name << ": " << k;
            // Navigation works on the laid-out lines, so the view is laid out again after each key
            // for the next key to see where the caret now is.
            f.view.layout(f.editor, f.text, f.rect);
        }
        const Position expected{c.to_block, static_cast<std::size_t>(c.to_lines * static_cast<long>(f.line) + c.to_plus)};
        EXPECT_EQ(f.editor.caret(), expected) << c.name << " → " << notation::print(f.editor);
        if (c.anchor_lines < 0) {
            EXPECT_FALSE(f.editor.has_selection()) << c.name;
        } else {
            const Position anchor{0, static_cast<std::size_t>(c.anchor_lines * static_cast<long>(f.line) + c.anchor_plus)};
            EXPECT_EQ(f.editor.anchor(), anchor) << c.name;
        }
    }
}

TEST(EditorNavigation, PageKeysMoveByTheRectangleHeight) {
    Layout f("p:|" + words(30));
    // Three lines fit the rectangle: a page moves the caret three lines.
    f.rect = ui::Rect::from_xywh(0, 0, 124, 3 * f.line_height);
    f.view.layout(f.editor, f.text, f.rect);
    f.editor.set_caret(Position{0, 2});
    ASSERT_TRUE(f.view.navigate(f.editor, f.key("Page_Down")));
    EXPECT_EQ(f.editor.caret(), (Position{0, 3 * f.line + 2}));
    ASSERT_TRUE(f.view.navigate(f.editor, f.key("Shift+Page_Up")));
    EXPECT_EQ(f.editor.caret(), (Position{0, 2}));
    // Shift+Page_Up leaves the anchor where the caret was before the key, three lines down.
    EXPECT_EQ(f.editor.anchor(), (Position{0, 3 * f.line + 2}));
    ASSERT_TRUE(f.view.navigate(f.editor, f.key("Page_Up")));
    // On the first line there is no line above, so Page_Up goes to the block's start, as Up does.
    EXPECT_EQ(f.editor.caret(), (Position{0, 0}));
    // Ten pages overshoot the block; each press still returns true and the caret stops at its end,
    // offset 149 for thirty words.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(f.view.navigate(f.editor, f.key("Page_Down")));
    EXPECT_EQ(f.editor.caret(), (Position{0, 30 * 5 - 1}));
}

TEST(EditorNavigation, OtherKeysAreLeftToTheEditor) {
    // These keys belong to the editor's own handle_key, so navigate must return false and leave
    // the caret at offset 2.
    Layout f("p:ab|c");
    for (const char* k : {"Left", "Right", "Tab", "a", "Return", "BackSpace"})
        EXPECT_FALSE(f.view.navigate(f.editor, f.key(k))) << k;
    EXPECT_EQ(f.editor.caret(), (Position{0, 2}));
}

TEST(EditorNavigation, DownCrossesThePiecesOfALongBlock) {
    // A block long enough to be shaped in pieces: Down from every line
    // lands one line lower, also where a piece ends and the next begins.
    Layout f("p:|" + words(1200));
    ASSERT_GT(f.view.boxes()[0].pieces.size(), 2u);
    const double first_top = f.view.caret_rect(f.editor)->top;
    int steps = 0;
    double last_top = first_top;
    // The block's end is offset 5999; the step limit stops the loop if Down ever stops making
    // progress.
    while (f.editor.caret().offset < 1200 * 5 - 1 && steps < 5000) {
        ASSERT_TRUE(f.view.navigate(f.editor, f.key("Down")));
        const double top = f.view.caret_rect(f.editor)->top;
        // The step that reaches the very end may stay on the same line, so the one-line spacing is
        // only checked while the caret is still short of the end.
        if (f.editor.caret().offset < 1200 * 5 - 1) {
            EXPECT_NEAR(top - last_top, f.line_height, 1.0) << "step " << steps;
        }
        last_top = top;
        ++steps;
    }
    EXPECT_EQ(f.editor.caret(), (Position{0, 1200 * 5 - 1}));
}

// A primary-button press; clicks gives its count, so 2 and 3 ask for word and block selection.
ui::PointerEvent press(ui::Point p, int clicks = 1, bool shift = false) {
    ui::PointerEvent ev;
    ev.pos = p;
    ev.button = ui::PointerButton::primary;
    ev.clicks = clicks;
    ev.mods.shift = shift;
    return ev;
}

// In "hello brave world" the words occupy offsets 0..5, 6..11 and 12..17; a drag_to of 100 stands
// for a drag into block 1, whose text "next" ends at offset 4.
TEST(EditorNavigation, PointerSelectsCharactersWordsAndBlocks) {
    // "hello brave world" on one line; points are just right of a character's start.
    struct Case {
        const char* name;
        std::size_t press_at;   // character pressed
        int clicks;
        long drag_to;           // character dragged to, -1: no drag
        Position anchor, caret;
    };
    for (const Case& c : std::vector<Case>{
             {"double press selects the word", 7, 2, -1, {0, 6}, {0, 11}},
             {"double press on the first word", 1, 2, -1, {0, 0}, {0, 5}},
             {"triple press selects the block", 7, 3, -1, {0, 0}, {0, 17}},
             {"drag forward from a press", 1, 1, 14, {0, 1}, {0, 14}},
             {"drag backward from a press", 14, 1, 1, {0, 14}, {0, 1}},
             {"double press then drag forward extends by words", 7, 2, 14, {0, 6}, {0, 17}},
             {"double press then drag backward keeps the word", 7, 2, 2, {0, 11}, {0, 0}},
             {"triple press then drag into the next block", 7, 3, 100, {0, 0}, {1, 4}},
         }) {
        Layout f("p:hello brave world|\np:next");
        f.rect = ui::Rect::from_xywh(0, 0, 600, 400);
        f.view.layout(f.editor, f.text, f.rect);
        const ui::RichTextLayout& line = f.view.boxes()[0].pieces[0].layout;
        const ui::Rect box = f.view.boxes()[0].rect;
        // One pixel right of the character's caret edge and two below the box top, so the hit
        // lands on that character and not on the one before it.
        const auto point_at = [&](std::size_t ch) {
            return ui::Point{box.left + line.caret_rect(ch).left + 1, box.top + 2};
        };
        ASSERT_TRUE(f.view.pointer_down(f.editor, press(point_at(c.press_at), c.clicks))) << c.name;
        if (c.drag_to == 100) {
            const ui::Rect next = f.view.boxes()[1].rect;
            f.view.pointer_drag(f.editor, ui::Point{next.left + 1, next.top + 2});
        } else if (c.drag_to >= 0) {
            f.view.pointer_drag(f.editor, point_at(static_cast<std::size_t>(c.drag_to)));
        }
        f.view.pointer_up();
        // A missing anchor counts as the caret, so a case can always state the anchor it expects.
        EXPECT_EQ(f.editor.anchor().value_or(f.editor.caret()), c.anchor) << c.name << " → " << notation::print(f.editor);
        EXPECT_EQ(f.editor.caret(), c.caret) << c.name << " → " << notation::print(f.editor);
        // After the release a move changes nothing.
        EXPECT_FALSE(f.view.pointer_drag(f.editor, point_at(3))) << c.name;
    }
}

TEST(EditorNavigation, ShiftPressExtendsFromTheCaret) {
    Layout f("p:hello brave |world");
    f.rect = ui::Rect::from_xywh(0, 0, 600, 400);
    f.view.layout(f.editor, f.text, f.rect);
    const ui::Rect box = f.view.boxes()[0].rect;
    // Five pixels left of the box lands on offset 0, and Shift keeps the old caret after "hello
    // brave ", offset 12, as the anchor.
    ASSERT_TRUE(f.view.pointer_down(f.editor, press(ui::Point{box.left - 5, box.top + 2}, 1, true)));
    EXPECT_EQ(f.editor.anchor(), (Position{0, 12}));
    EXPECT_EQ(f.editor.caret(), (Position{0, 0}));
}

}  // namespace
}  // namespace mail::wysiwyg
