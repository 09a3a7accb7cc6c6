// WysiwygEditor: the rich body being written. It holds the document (never
// empty: a fresh editor has one empty paragraph), a caret, an optional anchor
// (a selection exists when the anchor is set and differs from the caret), the
// typing marks applied to newly typed characters, the input method's preedit
// and the undo history. Every operation is a pure edit of this state; drawing
// and pointer hit-testing live in editor_view.h.
//
// Keys (while focused): Ctrl+B/I/U toggle a mark, Ctrl+A selects all, Enter
// splits the block (or ends an empty list item), Space inserts " ",
// Left/Right step one grapheme cluster (Ctrl: one word; Shift extends the
// selection), Backspace and Delete remove the selection or one cluster,
// Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo, Ctrl+C/X/V copy, cut and paste
// plain text. Other keys insert their text unless it holds a control
// character. Up, Down, Home, End and Page Up/Down need the laid-out lines and
// are handled by EditorView::navigate; Tab is left to the caller.
//
// Characters keep their own link URL when they move between blocks (split,
// join, deletion across blocks): the URL is added to the destination block's
// list and the index re-mapped.
//
// Undo: each edit records the state before it; consecutive typed characters
// with nothing else in between form one step. The history holds at most
// kUndoDepth steps, and the oldest steps are dropped while the recorded
// states together hold more than kUndoBudgetChars characters, so a large
// body keeps fewer steps rather than unbounded memory. A recorded state
// shares every block that did not change with the state recorded before
// it, so an edit copies only the blocks it changed, whatever the body's
// length.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/ui/core/input.h"
#include "wysiwyg/rich_document.h"

namespace mail::wysiwyg {

enum class Mark { bold, italic, underline };

struct Marks {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool operator==(const Marks&) const = default;
};

// A run of text for append_block: its characters all carry these marks.
struct TextRun {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
};

// The selected part of the document in both clipboard flavours.
struct ClipboardContent {
    std::string plain;
    std::string html;
};

class WysiwygEditor {
public:
    static constexpr std::size_t kUndoDepth = 500;
    static constexpr std::size_t kUndoBudgetChars = 4'000'000;

    WysiwygEditor();
    ~WysiwygEditor();
    WysiwygEditor(const WysiwygEditor&);
    WysiwygEditor& operator=(const WysiwygEditor&);

    const Document& document() const { return blocks_; }
    Position caret() const { return caret_; }
    std::optional<Position> anchor() const { return anchor_; }
    Marks typing_marks() const { return typing_; }
    bool focused() const { return focused_; }
    void set_focused(bool focused) { focused_ = focused; }

    bool has_selection() const { return anchor_ && *anchor_ != caret_; }
    // (earlier, later) of anchor and caret; (caret, caret) without a selection.
    std::pair<Position, Position> selection() const;

    // --- Editing ----------------------------------------------------------
    // Replaces the selection (if any) by one character with the typing marks.
    void insert_char(char32_t ch);
    // Inserts committed text (typing or an input method): ignored as a whole
    // when it holds a control character (below U+0020 or U+007F..U+009F).
    // Returns whether it was inserted.
    bool insert_text(std::string_view text);
    // Pastes plain text: line feeds split blocks, other control characters
    // (a tab included) are dropped; one undo step.
    void paste_plain(std::string_view text);
    // Enter.
    void split_block();
    void backspace();
    void delete_forward();
    void delete_selection();
    void toggle_mark(Mark mark);
    void set_block_kind(BlockKind kind, int level = 1);
    // Ignored when the URL is empty after trimming. Without a selection the
    // URL text is inserted and selected first.
    void apply_link(std::string_view url);

    // --- Caret --------------------------------------------------------------
    void move_left(bool extend, bool by_word = false);
    void move_right(bool extend, bool by_word = false);
    void select_all();
    // Moves the caret (clamped), clears the anchor, turns the typing marks off.
    void set_caret(Position pos);
    // Selects a range (anchor at `from`, caret at `to`), both clamped.
    void set_selection(Position from, Position to);

    // --- Whole-document operations -----------------------------------------
    // One empty paragraph, caret (0,0), typing marks off, history cleared.
    void reset();
    // Replaces the document (an empty one becomes one empty paragraph), caret
    // at the end, typing marks off, history cleared.
    void load(Document document);
    // Replaces the document: one block per "\n"-separated line, "> " lines
    // become quotes holding the rest of the line; caret at the end. One undo step.
    void import_plain_text(std::string_view text);
    // Appends a block of runs (replacing a document of one empty block);
    // caret at the end of the document.
    void append_block(BlockKind kind, int level, const std::vector<TextRun>& runs);

    // --- Queries ------------------------------------------------------------
    // The marks of the selection (those every selected character has), else
    // the typing marks: after a caret move, those of the character before
    // the caret (the one after it at a block's start), as typing there
    // continues them. A link's own underline is not an underline mark.
    Marks current_marks() const;
    BlockKind current_kind() const { return blocks_[caret_.block].kind; }
    int current_level() const { return blocks_[caret_.block].level; }
    bool is_empty() const;
    // The selection as a document of its own (whole blocks' kinds kept).
    Document selected_document() const;
    ClipboardContent copy_selection() const;

    // --- Input --------------------------------------------------------------
    // Handles a key press as listed above; returns whether it was used.
    // Copy, cut and paste use `clipboard` when given (its text flavour holds
    // the plain rendering).
    bool handle_key(const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard = nullptr);
    // The input method's composition shown at the caret (never stored).
    void set_preedit(std::string_view text, std::size_t cursor);
    const std::string& preedit() const { return preedit_; }
    std::size_t preedit_cursor() const { return preedit_cursor_; }

    bool undo();
    bool redo();
    bool can_undo() const { return !undo_.empty(); }
    bool can_redo() const { return !redo_.empty(); }

    // Set by every mutation (content, caret, marks, focus of the preedit);
    // returns and clears it.
    bool take_changed();
    // Increases with every change of the document's content (not the caret).
    std::uint64_t revision() const { return revision_; }
    // Increases when a block's content changes; the view re-lays out only
    // blocks whose stamp moved.
    std::uint64_t block_stamp(std::size_t block) const;

private:
    // The marks typing at `p` continues (see current_marks()).
    Marks marks_at(Position p) const;
    struct State {
        // Blocks with the same stamp hold the same content: shared.
        std::vector<std::shared_ptr<const Block>> blocks;
        std::vector<std::uint64_t> stamps;
        Position caret;
        std::optional<Position> anchor;
        std::size_t weight = 0;  // characters and blocks held
    };
    State current_state() const;
    // Makes the state's blocks the document.
    void restore(State s);
    // Appends a state, then drops the oldest beyond the depth and the budget
    // (the newest is always kept).
    static void push_bounded(std::vector<State>& history, State state);
    enum class EditKind { other, typing };

    void begin_edit(EditKind kind);
    void touched(std::size_t block);
    void touched_all();
    Position clamp(Position p) const;
    void delete_range(Position start, Position end);
    void insert_char_raw(char32_t ch);
    void split_raw();
    void move_chars(std::size_t from_block, std::size_t begin, std::size_t end, std::size_t to_block);

    Document blocks_;
    std::vector<std::uint64_t> stamps_;
    Position caret_;
    std::optional<Position> anchor_;
    Marks typing_;
    bool focused_ = false;
    bool changed_ = false;
    std::string preedit_;
    std::size_t preedit_cursor_ = 0;
    std::uint64_t revision_ = 0;
    std::uint64_t next_stamp_ = 1;
    std::vector<State> undo_;
    std::vector<State> redo_;
    EditKind last_edit_ = EditKind::other;
    // Lets an asynchronous paste find out the editor is gone.
    std::shared_ptr<WysiwygEditor*> self_;
};

}  // namespace mail::wysiwyg
