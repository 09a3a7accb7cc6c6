/*
 * Unit tests for WysiwygEditor, written mostly as table-driven cases. Each case loads a document
 * from the notation text, applies a list of operations (key presses, typing, direct editor calls)
 * and compares the printed document with the expected notation. Further tests check clipboard
 * flavours, paste speed, paste callbacks that arrive late, plain-text import, toolbar queries and
 * the limits on undo history. Each case builds a fresh editor, so no history, marks or selection
 * carry over from one case to the next.
 */
#include "wysiwyg/editor.h"

#include <gtest/gtest.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "wysiwyg/test_notation.h"

namespace mail::wysiwyg {
namespace {

using runtime::ui::KeyEvent;
using runtime::ui::Modifiers;

// Builds a key event from a key name, modifiers and the text the key would insert. The text
// defaults to empty, and a key with empty text inserts nothing (see the "F5" case).
KeyEvent key(std::string name, bool shift = false, bool ctrl = false, std::string text = {}) {
    KeyEvent ev;
    ev.key = std::move(name);
    ev.mods.shift = shift;
    ev.mods.ctrl = ctrl;
    ev.text = std::move(text);
    return ev;
}

using Op = std::function<void(WysiwygEditor&)>;

// The lambda captures by value, so the name string is copied into the closure and outlives this
// call. The Op can be stored in a case table and run later.
Op press(std::string name, bool shift = false, bool ctrl = false) {
    return [=](WysiwygEditor& e) { e.handle_key(key(name, shift, ctrl)); };
}
// A letter pressed with ctrl held, optionally with shift, as used for shortcuts such as ctrl+z and
// ctrl+shift+z.
Op ctrl(std::string letter, bool shift = false) { return press(std::move(letter), shift, true); }
// Calls insert_text directly rather than going through key handling, so one Op can insert a whole
// string as a single insertion.
Op type(std::string text) {
    return [=](WysiwygEditor& e) { e.insert_text(text); };
}

// One table row: `name` labels a failing EXPECT, `before` and `after` are documents in notation,
// and `ops` run in order between loading and printing.
struct Case {
    const char* name;
    const char* before;
    std::vector<Op> ops;
    const char* after;
};

// A new editor for every case keeps undo history, typing marks and selection from leaking into the
// next case.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        WysiwygEditor e;
        notation::load(e, c.before);
        for (const Op& op : c.ops) op(e);
        EXPECT_EQ(notation::print(e), c.after) << c.name;
    }
}

// A fresh editor prints as a single empty paragraph with the caret at offset 0, and it has no
// anchor.
TEST(WysiwygEditor, FreshEditorHoldsOneEmptyParagraph) {
    WysiwygEditor e;
    EXPECT_EQ(notation::print(e), "p:|");
    EXPECT_TRUE(e.is_empty());
    EXPECT_FALSE(e.has_selection());
}

TEST(WysiwygEditor, TypingAndBlocks) {
    // In the notation, each line is one block: a kind prefix (p, ul, ol, q, h1, h2) and a colon,
    // then the text. In the text, "|" marks the caret, "^" the anchor, "*", "_" and "~" wrap bold,
    // italic and underlined text, and "[text](url)" is a link.
    run_cases({
        {"typing inserts at the caret", "p:a|c", {type("b")}, "p:ab|c"},
        {"typing replaces the selection", "p:a^bc|d", {type("X")}, "p:aX|d"},
        {"text with a control character is ignored", "p:a|", {type("b\x01"), type("c\u0085")}, "p:a|"},
        {"key text goes in, key without text does nothing", "p:|",
         {[](WysiwygEditor& e) { e.handle_key(key("x", false, false, "x")); }, press("F5")}, "p:x|"},
        {"space key inserts a space", "p:a|", {press("space")}, "p:a |"},
        {"enter splits a paragraph", "p:ab|cd", {press("Return")}, "p:ab\np:|cd"},
        {"enter splits a bullet into a bullet", "ul:ab|cd", {press("Return")}, "ul:ab\nul:|cd"},
        {"enter in an empty bullet ends the list", "ul:a\nul:|", {press("Return")}, "ul:a\np:|"},
        {"enter in an empty numbered item ends the list", "ol:|", {press("Return")}, "p:|"},
        {"enter at the end of a heading starts a paragraph", "h1:Title|", {press("Return")}, "h1:Title\np:|"},
        {"enter at the end of a quote starts a paragraph", "q:said|", {press("Return")}, "q:said\np:|"},
        {"enter replaces a selection across blocks", "p:a^b\np:c|d", {press("Return")}, "p:a\np:|d"},
        {"backspace deletes one character", "p:ab|c", {press("BackSpace")}, "p:a|c"},
        {"backspace deletes a whole cluster", "p:xe\u0301|", {press("BackSpace")}, "p:x|"},
        {"backspace at a quote start joins, previous kind kept", "p:ab\nq:|cd", {press("BackSpace")}, "p:ab|cd"},
        {"backspace at the document start does nothing", "h1:|a", {press("BackSpace")}, "h1:|a"},
        {"delete removes the next cluster", "p:a|\U0001F1E9\U0001F1EAb", {press("Delete")}, "p:a|b"},
        {"delete at a block end joins the next block", "ul:ab|\np:cd", {press("Delete")}, "ul:ab|cd"},
        {"delete at the document end does nothing", "p:ab|", {press("Delete")}, "p:ab|"},
        {"selection across three blocks is deleted, start kind kept", "h2:a^b\nul:mid\nq:c|d",
         {press("BackSpace")}, "h2:a|d"},
        {"select all then typing leaves one block", "h1:T\np:body\nul:x|", {ctrl("a"), type("z")}, "h1:z|"},
    });
}

TEST(WysiwygEditor, CaretMovement) {
    // Steps count whole grapheme clusters, such as a letter with a combining accent or a
    // two-symbol flag. Up, Down, Home and End are not handled by the editor; EditorView::navigate
    // handles them from the layout.
    run_cases({
        {"right steps one cluster", "p:|e\u0301x", {press("Right")}, "p:e\u0301|x"},
        {"left steps over a flag", "p:a\U0001F1E9\U0001F1EA|", {press("Left")}, "p:a|\U0001F1E9\U0001F1EA"},
        {"left at a block start goes to the previous end", "p:ab\np:|c", {press("Left")}, "p:ab|\np:c"},
        {"right at a block end goes to the next start", "p:ab|\np:c", {press("Right")}, "p:ab\np:|c"},
        {"left at the document start stays", "p:|ab", {press("Left")}, "p:|ab"},
        {"shift extends the selection", "p:a|bc", {press("Right", true), press("Right", true)}, "p:a^bc|"},
        {"shift extends across blocks", "p:a|\np:b", {press("Right", true), press("Right", true)}, "p:a^\np:b|"},
        {"an arrow without shift clears the selection and moves", "p:a^bc|", {press("Left")}, "p:ab|c"},
        {"ctrl right goes to the word end", "p:|hello world", {press("Right", false, true)}, "p:hello| world"},
        {"ctrl left goes to the word start", "p:hello world|", {press("Left", false, true)}, "p:hello |world"},
        {"ctrl shift left selects a word", "p:one two|", {press("Left", true, true)}, "p:one |two^"},
        {"ctrl a selects everything", "p:ab\np:c|d", {ctrl("a")}, "p:^ab\np:cd|"},
        {"up and home are left to the caller", "p:a|b", {press("Up"), press("Home")}, "p:a|b"},
    });
}

TEST(WysiwygEditor, MarksAndBlockKinds) {
    // Toggling a mark with no selection changes only the marks for the next typing, and any caret
    // move drops them. With a selection, the mark is set on every selected character unless all of
    // them already have it, in which case it is cleared.
    run_cases({
        {"bold without a selection affects only new typing", "p:ab|", {ctrl("b"), type("cd")}, "p:ab*cd*|"},
        {"moving the caret switches typing marks off", "p:ab|",
         {ctrl("b"), press("Left"), press("Right"), type("c")}, "p:abc|"},
        {"uppercase letter with ctrl toggles too", "p:|", {ctrl("I"), type("x")}, "p:_x_|"},
        {"bold on a mixed selection sets it on all", "p:^a*b*c|", {ctrl("b")}, "p:^*abc*|"},
        {"bold on an all-bold selection clears it", "p:^*abc*|", {ctrl("b")}, "p:^abc|"},
        {"underline across blocks", "p:a^b\np:c|d", {ctrl("u")}, "p:a^~b~\np:~c~|d"},
        {"heading on the caret block", "p:a|b", {[](WysiwygEditor& e) { e.set_block_kind(BlockKind::heading, 2); }},
         "h2:a|b"},
        {"the same heading again returns to paragraph", "h2:a|b",
         {[](WysiwygEditor& e) { e.set_block_kind(BlockKind::heading, 2); }}, "p:a|b"},
        {"another heading level replaces the level", "h1:a|b",
         {[](WysiwygEditor& e) { e.set_block_kind(BlockKind::heading, 2); }}, "h2:a|b"},
        {"list on every selected block", "p:^a\nq:b\np:c|",
         {[](WysiwygEditor& e) { e.set_block_kind(BlockKind::bullet); }}, "ul:^a\nul:b\nul:c|"},
        {"a mixed selection gets the kind, not paragraph", "ul:^a\np:b|",
         {[](WysiwygEditor& e) { e.set_block_kind(BlockKind::bullet); }}, "ul:^a\nul:b|"},
    });
}

TEST(WysiwygEditor, Links) {
    // apply_link trims whitespace from the URL and does nothing if nothing is left. Linked text
    // prints underlined inside the link, and each character keeps its own URL through joins,
    // splits and deletes.
    run_cases({
        {"a link without a selection inserts, links and underlines the URL", "p:see |",
         {[](WysiwygEditor& e) { e.apply_link("  https://x.org "); }}, "p:see ^[~https://x.org~](https://x.org)|"},
        {"a link on a selection keeps the text", "p:^go|!", {[](WysiwygEditor& e) { e.apply_link("https://a"); }},
         "p:^[~go~](https://a)|!"},
        {"an empty URL does nothing", "p:^go|", {[](WysiwygEditor& e) { e.apply_link(" \t"); }}, "p:^go|"},
        {"a link across blocks links both parts", "p:a^b\np:c|d", {[](WysiwygEditor& e) { e.apply_link("u"); }},
         "p:a^[~b~](u)\np:[~c~](u)|d"},
        {"joined characters keep their own URL", "p:[x](first)\np:|[y](second)", {press("BackSpace")},
         "p:[x](first)|[y](second)"},
        {"split characters keep their own URL", "p:[a|b](u)", {press("Return")}, "p:[a](u)\np:|[b](u)"},
        {"deleting across blocks keeps the moved link", "p:[a](u)^b\np:c|[d](v)", {press("Delete")},
         "p:[a](u)|[d](v)"},
    });
}

TEST(WysiwygEditor, UndoAndRedo) {
    // Consecutive typing merges into one undo step. Enter or a caret move ends that run, and a new
    // edit clears the redo stack.
    run_cases({
        {"a typing run is one step", "p:|", {type("a"), type("b"), type("c"), ctrl("z")}, "p:|"},
        {"redo brings the run back", "p:|", {type("a"), type("b"), ctrl("z"), ctrl("z", true)}, "p:ab|"},
        {"ctrl y redoes", "p:|", {type("a"), ctrl("z"), ctrl("y")}, "p:a|"},
        {"enter ends a typing run", "p:|", {type("ab"), press("Return"), type("c"), ctrl("z")}, "p:ab\np:|"},
        {"undo steps back through each edit", "p:|",
         {type("ab"), press("Return"), type("c"), ctrl("z"), ctrl("z"), ctrl("z")}, "p:|"},
        {"a caret move ends a typing run", "p:|", {type("ab"), press("Left"), type("x"), ctrl("z")}, "p:a|b"},
        {"a new edit clears redo", "p:|", {type("a"), ctrl("z"), type("b"), ctrl("y")}, "p:b|"},
        {"undo restores the selection and marks", "p:^ab|", {ctrl("b"), ctrl("z")}, "p:^ab|"},
        {"undo of a block join", "p:a\nq:|b", {press("BackSpace"), ctrl("z")}, "p:a\nq:|b"},
        {"undo with no history does nothing", "p:a|", {ctrl("z")}, "p:a|"},
    });
}

// Copying produces two flavours. Plain text puts "• " before bullet items. HTML escapes "<" and
// ">" and wraps bold text in <b>.
TEST(WysiwygEditor, ClipboardFlavoursAndPaste) {
    WysiwygEditor e;
    notation::load(e, "p:x^*bold* <i>\nul:it|em");
    const ClipboardContent c = e.copy_selection();
    EXPECT_EQ(c.plain, "bold <i>\n• it");
    EXPECT_EQ(c.html, "<p><b>bold</b> &lt;i&gt;</p><ul><li>it</li></ul>");

    runtime::ui::LocalClipboard clip;
    EXPECT_TRUE(e.handle_key(key("x", false, true), &clip));
    EXPECT_EQ(clip.text(), std::optional<std::string>("bold <i>\n• it"));
    EXPECT_EQ(notation::print(e), "p:x|em");

    // The tab inside "tw\to" is dropped as a control character, and "\r\n" counts as one line
    // break, so the three lines become three blocks around the caret.
    clip.set_text("one\ntw\to\r\nthree");
    EXPECT_TRUE(e.handle_key(key("v", false, true), &clip));
    EXPECT_EQ(notation::print(e), "p:xone\np:two\np:three|em");
    // The whole multi-line paste is undone as one step.
    EXPECT_TRUE(e.undo());
    EXPECT_EQ(notation::print(e), "p:x|em");
}

// Pastes text directly, without going through a clipboard.
Op paste(std::string text) {
    return [=](WysiwygEditor& e) { e.paste_plain(text); };
}

TEST(WysiwygEditor, PastedLinesSplitTheBlockAroundTheCaret) {
    // The first pasted line joins the text before the caret. Each later line starts a new block of
    // the same kind, except that text after a heading continues as paragraphs. The text after the
    // caret ends up behind the last pasted line.
    run_cases({
        {"one line in the middle", "p:ab|cd", {paste("XY")}, "p:abXY|cd"},
        {"lines in the middle", "p:ab|cd", {paste("1\n2\n3")}, "p:ab1\np:2\np:3|cd"},
        {"ending with a line feed", "p:ab|cd", {paste("1\n")}, "p:ab1\np:|cd"},
        {"only line feeds", "p:|", {paste("\n\n")}, "p:\np:\np:|"},
        {"a list goes on as a list", "ul:it|em", {paste("a\nb")}, "ul:ita\nul:b|em"},
        {"a heading goes on as paragraphs", "h2:Ti|tle", {paste("a\nb\nc")}, "h2:Tia\np:b\np:c|tle"},
        {"a link after the caret moves along", "p:go |[here](https://example.test) now",
         {paste("1\n2")}, "p:go 1\np:2|[here](https://example.test) now"},
        {"over a selection across blocks", "p:a^b\np:c|d", {paste("X\nY")}, "p:aX\np:Y|d"},
        {"with the typing marks", "p:a|b", {ctrl("b"), paste("x\ny")}, "p:a*x*\np:*y*|b"},
        {"control characters dropped", "p:|", {paste("a\tb\r\nc")}, "p:ab\np:c|"},
    });
}

// Pasting is linear in the text: a hundred thousand short lines into the
// middle of a long block take well under a second of processor time (one
// insertion per line into the block list and per character into the block
// took minutes).
// Processor time for the paste below: half a second in the ordinary build;
// the sanitizer build runs the same code several times slower, and a
// quadratic paste still takes minutes there.
#if defined(__SANITIZE_ADDRESS__)
constexpr double kPasteBudgetSeconds = 2.5;
#else
constexpr double kPasteBudgetSeconds = 0.5;
#endif

// Worked numbers: 20,000 'a' with the caret at 10,000, then 100,000 copies of "line\n". That gives
// 100,001 blocks. The first block holds 10,000 a's plus "line", which is 10,004 characters. The
// last block holds the 10,000 a's that were after the caret, and the caret sits at its start
// because the pasted text ends with a line feed.
TEST(WysiwygEditor, PastingManyLinesStaysLinear) {
    WysiwygEditor e;
    e.set_focused(true);
    e.insert_text(std::string(20'000, 'a'));
    e.set_caret(Position{0, 10'000});
    std::string text;
    for (int i = 0; i < 100'000; ++i) text += "line\n";
    // CLOCK_THREAD_CPUTIME_ID counts only this thread's processor time, so time spent waiting on
    // the scheduler does not count against the budget.
    timespec start{}, end{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    e.paste_plain(text);
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    const double took = static_cast<double>(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    EXPECT_LT(took, kPasteBudgetSeconds) << took << " s of processor time";
    ASSERT_EQ(e.document().size(), 100'001u);
    EXPECT_EQ(e.document().front().chars.size(), 10'004u);
    EXPECT_EQ(e.document().back().chars.size(), 10'000u);
    EXPECT_EQ(e.caret(), (Position{100'000, 0}));
}

TEST(WysiwygEditor, PasteAfterTheEditorIsGoneIsDropped) {
    // This clipboard holds on to the paste callback instead of answering right away. The answer
    // then arrives only after the editor has been destroyed.
    struct LateClipboard : runtime::ui::Clipboard {
        std::function<void(std::optional<std::string>)> pending;
        void set_text(std::string) override {}
        void request_text(std::function<void(std::optional<std::string>)> done) override { pending = done; }
    } clip;
    {
        WysiwygEditor e;
        e.set_focused(true);
        e.handle_key(key("v", false, true), &clip);
    }
    // Ctrl+v on a focused editor must have asked the clipboard for text; otherwise the late call
    // below would test nothing.
    ASSERT_TRUE(clip.pending);
    clip.pending(std::string("late"));  // must not touch the destroyed editor
}

// import_plain_text turns a line starting with "> " into a quote with the marker removed. A "•" or
// "1." prefix, or ">" with no space after it, stays as plain paragraph text. The caret ends at the
// end of the document.
TEST(WysiwygEditor, ImportPlainTextAndAppendBlock) {
    struct Row {
        const char* text;
        const char* after;
    };
    for (const Row& r : std::vector<Row>{
             {"> quoted\nline", "q:quoted\np:line|"},
             {"", "p:|"},
             {"a\r\nb", "p:a\r\np:b|"},
             {"• no bullet\n1. no number\n>no space", "p:• no bullet\np:1. no number\np:>no space|"},
         }) {
        WysiwygEditor e;
        e.set_focused(true);
        e.import_plain_text(r.text);
        EXPECT_EQ(notation::print(e), r.after) << r.text;
    }
    // append_block takes a kind, a level and runs of text; the second field of a run sets bold.
    WysiwygEditor e;
    e.append_block(BlockKind::heading, 2, {{"Plan"}});
    e.append_block(BlockKind::paragraph, 1, {{"a "}, {"b", true}, {"."}});
    EXPECT_EQ(notation::print(e), "h2:Plan\np:a *b*.|");
}

TEST(WysiwygEditor, QueriesForTheToolbar) {
    WysiwygEditor e;
    // The selection covers "a" (bold) and "b" (bold and italic). current_marks reports only the
    // marks that every selected character has, so bold is on and italic is off.
    notation::load(e, "h2:^*a*_*b*_|");
    EXPECT_EQ(e.current_marks(), (Marks{true, false, false}));
    EXPECT_EQ(e.current_kind(), BlockKind::heading);
    EXPECT_EQ(e.current_level(), 2);
    // With no selection, the marks come from the character before the caret, here the bold "a".
    e.set_caret(Position{0, 1});
    EXPECT_EQ(e.current_marks(), (Marks{true, false, false}));
    // Toggling with no selection changes the typing marks, and current_marks reflects them
    // immediately.
    e.toggle_mark(Mark::italic);
    EXPECT_EQ(e.current_marks(), (Marks{true, true, false}));
}

// The toolbar shows the marks of the text at the caret, which typing there
// continues; a link's underline is the link's, not an underline mark.
TEST(WysiwygEditor, MarksAtTheCaret) {
    // Like Case, but it checks the marks reported at the end instead of the printed document.
    struct Check {
        const char* name;
        const char* doc;
        std::vector<Op> ops;
        Marks marks;
    };
    const Check checks[] = {
        {"an empty body", "p:|", {}, Marks{}},
        {"after bold text", "p:a*bc*|", {}, Marks{true, false, false}},
        {"moved back into bold text", "p:*ab*c|", {press("Left")}, Marks{true, false, false}},
        {"moved out of bold text", "p:*ab*c|", {press("Left"), press("Right")}, Marks{}},
        {"a block's start takes the first character", "p:x\np:_ab_|", {press("Home")}, Marks{false, true, false}},
        {"inside a link", "p:[~go~](u)|", {press("Left")}, Marks{}},
        {"a selected link", "p:^[~go~](u)|", {}, Marks{}},
        {"a selected underline", "p:^~go~|", {}, Marks{false, false, true}},
    };
    // Each check gets its own editor, so the typing marks from one check cannot change another's
    // result.
    for (const Check& c : checks) {
        WysiwygEditor e;
        notation::load(e, c.doc);
        for (const Op& op : c.ops) op(e);
        EXPECT_EQ(e.current_marks(), c.marks) << c.name;
    }
    run_cases({
        {"typing in bold text continues it", "p:*ab*c|", {press("Left"), type("x")}, "p:*abx*|c"},
        {"typing inside a link is neither linked nor underlined", "p:[~go~](u)|", {press("Left"), type("x")},
         "p:[~g~](u)x|[~o~](u)"},
    });
}

// An editor that has not been focused rejects keys (handle_key returns false) and leaves the
// document untouched.
TEST(WysiwygEditor, UnfocusedEditorTakesNoKeys) {
    WysiwygEditor e;
    EXPECT_FALSE(e.handle_key(key("Return")));
    EXPECT_EQ(notation::print(e), "p:|");
}

TEST(WysiwygEditor, UndoHistoryIsBounded) {
    WysiwygEditor e;
    e.set_focused(true);
    // kUndoDepth + 20 splits record that many undo steps, but only the newest kUndoDepth are kept.
    // The 20 oldest splits stay, and with the starting block that leaves 21 blocks.
    for (std::size_t i = 0; i < WysiwygEditor::kUndoDepth + 20; ++i) e.split_block();
    std::size_t undone = 0;
    while (e.undo()) ++undone;
    EXPECT_EQ(undone, WysiwygEditor::kUndoDepth);
    EXPECT_EQ(e.document().size(), 21u);
}

TEST(WysiwygEditor, UndoHistoryOfALargeBodyStaysWithinItsBudget) {
    WysiwygEditor e;
    e.set_focused(true);
    e.import_plain_text(std::string(900'000, 'a'));
    // Twelve splits leave 13 blocks, and each undo step removes one, so the final count is 13
    // minus the steps undone.
    for (int i = 0; i < 12; ++i) e.split_block();
    std::size_t undone = 0;
    while (e.undo()) ++undone;
    // Each state holds about 900,000 characters: four fit the budget.
    EXPECT_EQ(undone, WysiwygEditor::kUndoBudgetChars / 900'000);
    EXPECT_EQ(e.document().size(), 13u - undone);
}

}  // namespace
}  // namespace mail::wysiwyg
