/*
 * Keeps a rich-text document as a list of blocks of styled characters, each block with its own
 * link table, together with a caret, an optional anchor, typing marks, an input-method preedit and
 * bounded undo and redo stacks. Editing commands call begin_edit first, which snapshots the
 * document onto the undo stack, clears redo and bumps the revision, and then they change blocks_
 * and give each changed block a fresh stamp through touched. stamps_ runs parallel to blocks_, and
 * a block whose stamp is unchanged has not been edited. Snapshots use this to share unchanged
 * blocks with their neighbours on the stacks, and restore uses it to copy back only the blocks
 * that differ. handle_key maps keyboard events onto these commands, and the changed flag and
 * revision tell a view when to redraw.
 */
#include "wysiwyg/editor.h"

#include <algorithm>
#include <utility>

#include "wysiwyg/serialize.h"

namespace mail::wysiwyg {

namespace {

// C0 controls, DEL and the C1 range count as control characters; typed, pasted and link text is
// filtered with this.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// ASCII whitespace only; apply_link trims URLs with it one byte at a time.
bool is_space(char32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Reads the stored flag, so here a linked character's underline counts even though marks_of hides
// it.
bool has_mark(const StyledChar& c, Mark m) {
    switch (m) {
        case Mark::bold: return c.bold;
        case Mark::italic: return c.italic;
        case Mark::underline: return c.underline;
    }
    return false;
}

void set_mark(StyledChar& c, Mark m, bool on) {
    switch (m) {
        case Mark::bold: c.bold = on; break;
        case Mark::italic: c.italic = on; break;
        case Mark::underline: c.underline = on; break;
    }
}

Block empty_paragraph() { return Block{}; }

}  // namespace

// self_ points back to this editor so a pending clipboard callback can tell whether the editor
// still exists. The document starts as one empty block with its own stamp, because clamp, marks_at
// and the caret code index blocks_ assuming there is at least one block.
WysiwygEditor::WysiwygEditor() : self_(std::make_shared<WysiwygEditor*>(this)) {
    blocks_.push_back(empty_paragraph());
    stamps_.push_back(next_stamp_++);
}

// Any callback that has already locked the weak pointer sees null from here on and does nothing.
WysiwygEditor::~WysiwygEditor() { *self_ = nullptr; }

// Copies all state, history included, but gives the copy its own self_, so callbacks started by
// the source never reach the copy.
WysiwygEditor::WysiwygEditor(const WysiwygEditor& o)
    : blocks_(o.blocks_), stamps_(o.stamps_), caret_(o.caret_), anchor_(o.anchor_), typing_(o.typing_),
      focused_(o.focused_), changed_(o.changed_), preedit_(o.preedit_), preedit_cursor_(o.preedit_cursor_),
      revision_(o.revision_), next_stamp_(o.next_stamp_), undo_(o.undo_), redo_(o.redo_),
      last_edit_(o.last_edit_), self_(std::make_shared<WysiwygEditor*>(this)) {}

// This object keeps its own self_ instead of taking the source's. The revision becomes greater
// than both sides' revisions so observers see a change, for example 4 and 9 give 10. next_stamp_
// takes the larger counter so that stamps issued later cannot equal any copied stamp.
WysiwygEditor& WysiwygEditor::operator=(const WysiwygEditor& o) {
    if (this == &o) return *this;
    auto self = self_;
    blocks_ = o.blocks_;
    stamps_ = o.stamps_;
    caret_ = o.caret_;
    anchor_ = o.anchor_;
    typing_ = o.typing_;
    focused_ = o.focused_;
    changed_ = true;
    preedit_ = o.preedit_;
    preedit_cursor_ = o.preedit_cursor_;
    revision_ = std::max(revision_, o.revision_) + 1;
    next_stamp_ = std::max(next_stamp_, o.next_stamp_);
    undo_ = o.undo_;
    redo_ = o.redo_;
    last_edit_ = EditKind::other;
    self_ = self;
    return *this;
}

// Returns (start, end) in document order whichever way the selection was made; with no anchor,
// both ends are the caret.
std::pair<Position, Position> WysiwygEditor::selection() const {
    if (!anchor_) return {caret_, caret_};
    return *anchor_ < caret_ ? std::pair{*anchor_, caret_} : std::pair{caret_, *anchor_};
}

// A block index past the end maps to the end of the last block, and an offset past its block's
// length is cut to that length. Example: with blocks of 3 and 5 chars, (7,2) becomes (1,5) and
// (0,9) becomes (0,3). Relies on blocks_ holding at least one block.
Position WysiwygEditor::clamp(Position p) const {
    if (p.block >= blocks_.size()) {
        p.block = blocks_.size() - 1;
        p.offset = blocks_[p.block].chars.size();
    }
    p.offset = std::min(p.offset, blocks_[p.block].chars.size());
    return p;
}

// Reports whether anything changed since the last call and clears the flag, so each change is
// reported once.
bool WysiwygEditor::take_changed() { return std::exchange(changed_, false); }

// An index out of range reports 0 instead of failing.
std::uint64_t WysiwygEditor::block_stamp(std::size_t block) const {
    return block < stamps_.size() ? stamps_[block] : 0;
}

namespace {

// Fills the state's missing blocks from a recorded state where their stamps
// agree, over the longest common start and end of the two documents (an
// edit changes the blocks between them). Stamp 0 marks a block in the
// middle of an edit: never shared.
void share_unchanged(std::vector<std::shared_ptr<const Block>>& blocks, const std::vector<std::uint64_t>& stamps,
                     const std::vector<std::shared_ptr<const Block>>& ref_blocks,
                     const std::vector<std::uint64_t>& ref_stamps) {
    // Taking the minimum of the two lengths keeps the scans inside both vectors even if one is
    // shorter than the other.
    const std::size_t n = std::min(stamps.size(), blocks.size());
    const std::size_t m = std::min(ref_stamps.size(), ref_blocks.size());
    std::size_t head = 0;
    while (head < n && head < m && stamps[head] != 0 && stamps[head] == ref_stamps[head]) {
        if (!blocks[head]) blocks[head] = ref_blocks[head];
        ++head;
    }
    std::size_t tail = 0;
    // The tail scan stops where the head scan ended, so no block is matched from both ends.
    // Example: stamps [1,2,7,4] against [1,2,3,4] give a head of 2 and a tail of 1, which leaves
    // block 2 to be copied.
    while (tail < n - head && tail < m - head && stamps[n - 1 - tail] != 0 &&
           stamps[n - 1 - tail] == ref_stamps[m - 1 - tail]) {
        if (!blocks[n - 1 - tail]) blocks[n - 1 - tail] = ref_blocks[m - 1 - tail];
        ++tail;
    }
}

}  // namespace

// weight counts one per block plus one per character, and push_bounded measures it against the
// budget. Example: blocks of 3 and 0 chars weigh 2 + 3 = 5.
WysiwygEditor::State WysiwygEditor::current_state() const {
    std::size_t weight = blocks_.size();
    for (const Block& b : blocks_) weight += b.chars.size();
    State state{std::vector<std::shared_ptr<const Block>>(blocks_.size()), stamps_, caret_, anchor_, weight};
    // Blocks not changed since the newest recorded states are shared with
    // them rather than copied.
    for (const std::vector<State>* history : {&undo_, &redo_})
        if (!history->empty()) share_unchanged(state.blocks, stamps_, history->back().blocks, history->back().stamps);
    // Any block that neither neighbouring snapshot could supply is copied here, so no entry of
    // state.blocks is left null.
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        if (!state.blocks[i]) state.blocks[i] = std::make_shared<const Block>(blocks_[i]);
    return state;
}

// Example: live stamps [1,2,9,4] against snapshot stamps [1,2,3,4] keep live blocks 0, 1 and 3 and
// copy only block 2 from the snapshot. The stamps are then taken whole from the snapshot so that
// later comparisons still line up with the blocks.
void WysiwygEditor::restore(State s) {
    // The blocks the document shares with the state stay where they are;
    // only those between are copied.
    const std::size_t n = s.blocks.size();
    const std::size_t m = blocks_.size();
    std::size_t head = 0;
    // The extra bounds checks on stamps_ keep both scans inside it even if it is shorter than
    // blocks_.
    while (head < n && head < m && s.stamps[head] != 0 && head < stamps_.size() && s.stamps[head] == stamps_[head])
        ++head;
    std::size_t tail = 0;
    while (tail < n - head && tail < m - head && s.stamps[n - 1 - tail] != 0 && m - 1 - tail < stamps_.size() &&
           s.stamps[n - 1 - tail] == stamps_[m - 1 - tail])
        ++tail;
    std::vector<Block> middle;
    middle.reserve(n - head - tail);
    for (std::size_t i = head; i < n - tail; ++i) middle.push_back(*s.blocks[i]);
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(head),
                  blocks_.begin() + static_cast<std::ptrdiff_t>(m - tail));
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(head), std::make_move_iterator(middle.begin()),
                   std::make_move_iterator(middle.end()));
    stamps_ = std::move(s.stamps);
    caret_ = s.caret;
    // Typing marks follow the restored caret, as they do after a caret move; preedit_ is not part
    // of a snapshot and stays as it is.
    typing_ = marks_at(caret_);
    anchor_ = s.anchor;
}

// Appends the state, then drops the oldest entries until the stack is within kUndoDepth entries
// and kUndoBudgetChars of weight, but never drops the newest, so one oversized snapshot still
// survives. Example: weights 40, 30 and 50 against a budget of 100 total 120, so the first entry
// goes and 80 remains.
void WysiwygEditor::push_bounded(std::vector<State>& history, State state) {
    history.push_back(std::move(state));
    std::size_t total = 0;
    for (const State& s : history) total += s.weight;
    std::size_t drop = 0;
    while (history.size() - drop > 1 && (history.size() - drop > kUndoDepth || total > kUndoBudgetChars)) {
        total -= history[drop].weight;
        ++drop;
    }
    // The dropped prefix is removed with one erase, so the vector is not shifted once per entry.
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(drop));
}

// Called before a change, so the snapshot it pushes is the document as it was before. A run of
// typing edits records only the first snapshot, so one undo removes the whole run; any other kind,
// or an empty undo stack, starts a new step. Every edit clears redo, so a new change ends the redo
// chain.
void WysiwygEditor::begin_edit(EditKind kind) {
    if (!(kind == EditKind::typing && last_edit_ == EditKind::typing && !undo_.empty())) {
        push_bounded(undo_, current_state());
    }
    redo_.clear();
    last_edit_ = kind;
    ++revision_;
    changed_ = true;
}

// A fresh stamp stops snapshots from sharing this block; an index past stamps_ is ignored.
void WysiwygEditor::touched(std::size_t block) {
    if (block < stamps_.size()) stamps_[block] = next_stamp_++;
}

// Brings stamps_ back to the length of blocks_ after the blocks are replaced wholesale, and
// restamps every block so nothing matches an older snapshot.
void WysiwygEditor::touched_all() {
    stamps_.resize(blocks_.size());
    for (auto& s : stamps_) s = next_stamp_++;
}

// Appends chars [begin, end) of one block to the end of another and leaves the source as it was;
// callers erase the originals. Link indices point into each block's own table, so each moved link
// is translated into the destination's table, reusing an equal URL or appending it, with remap
// caching each source index. Example: a char linked to source index 0 whose URL is already
// dst.links[1] becomes index 1.
void WysiwygEditor::move_chars(std::size_t from_block, std::size_t begin, std::size_t end, std::size_t to_block) {
    const Block& src = blocks_[from_block];
    Block& dst = blocks_[to_block];
    std::unordered_map<std::int32_t, std::int32_t> remap;
    std::vector<StyledChar> moved(src.chars.begin() + static_cast<std::ptrdiff_t>(begin),
                                  src.chars.begin() + static_cast<std::ptrdiff_t>(end));
    for (StyledChar& c : moved) {
        if (c.link == kNoLink) continue;
        auto it = remap.find(c.link);
        if (it == remap.end()) {
            std::int32_t target = kNoLink;
            // A link index that link_of cannot resolve becomes kNoLink.
            if (const std::string* url = src.link_of(c)) {
                auto found = std::find(dst.links.begin(), dst.links.end(), *url);
                if (found == dst.links.end()) {
                    dst.links.push_back(*url);
                    found = dst.links.end() - 1;
                }
                target = static_cast<std::int32_t>(found - dst.links.begin());
            }
            it = remap.emplace(c.link, target).first;
        }
        c.link = it->second;
    }
    dst.chars.insert(dst.chars.end(), moved.begin(), moved.end());
    touched(to_block);
}

// Removes the text between two positions without recording undo; callers run begin_edit first. The
// positions are clamped and put in order, so reversed or out-of-range input is accepted.
void WysiwygEditor::delete_range(Position start, Position end) {
    start = clamp(start);
    end = clamp(end);
    if (end < start) std::swap(start, end);
    if (start.block == end.block) {
        auto& chars = blocks_[start.block].chars;
        chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(start.offset),
                    chars.begin() + static_cast<std::ptrdiff_t>(end.offset));
        touched(start.block);
    } else {
        auto& first = blocks_[start.block].chars;
        first.erase(first.begin() + static_cast<std::ptrdiff_t>(start.offset), first.end());
        // move_chars has to run before the erase, which removes the end block.
        move_chars(end.block, end.offset, blocks_[end.block].chars.size(), start.block);
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(start.block + 1),
                      blocks_.begin() + static_cast<std::ptrdiff_t>(end.block + 1));
        stamps_.erase(stamps_.begin() + static_cast<std::ptrdiff_t>(start.block + 1),
                      stamps_.begin() + static_cast<std::ptrdiff_t>(end.block + 1));
        touched(start.block);
    }
    caret_ = start;
    anchor_.reset();
}

void WysiwygEditor::delete_selection() {
    if (!has_selection()) return;
    begin_edit(EditKind::other);
    const auto [s, e] = selection();
    delete_range(s, e);
}

// Inserts one character at the caret with the typing marks and no link, without recording undo and
// without checking for control characters.
void WysiwygEditor::insert_char_raw(char32_t ch) {
    auto& chars = blocks_[caret_.block].chars;
    StyledChar c{ch, kNoLink, typing_.bold, typing_.italic, typing_.underline};
    chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(caret_.offset), c);
    ++caret_.offset;
    touched(caret_.block);
}

// The typing kind lets consecutive characters merge into one undo step.
void WysiwygEditor::insert_char(char32_t ch) {
    begin_edit(EditKind::typing);
    if (has_selection()) {
        const auto [s, e] = selection();
        delete_range(s, e);
    }
    anchor_.reset();
    insert_char_raw(ch);
}

// Rejects empty text, or text containing any control character, before begin_edit, so a rejected
// key records no undo step and handle_key reports it as unhandled. Accepted text goes in with one
// vector insertion.
bool WysiwygEditor::insert_text(std::string_view text) {
    const std::u32string chars = decode_utf8(text);
    if (chars.empty()) return false;
    for (char32_t c : chars)
        if (is_control(c)) return false;
    begin_edit(EditKind::typing);
    if (has_selection()) {
        const auto [s, e] = selection();
        delete_range(s, e);
    }
    anchor_.reset();
    auto& dst = blocks_[caret_.block].chars;
    std::vector<StyledChar> add;
    add.reserve(chars.size());
    for (char32_t c : chars) add.push_back(StyledChar{c, kNoLink, typing_.bold, typing_.italic, typing_.underline});
    dst.insert(dst.begin() + static_cast<std::ptrdiff_t>(caret_.offset), add.begin(), add.end());
    caret_.offset += add.size();
    touched(caret_.block);
    return true;
}

// Splits the caret's block at the caret without recording undo. List items continue as the same
// kind, any other kind becomes a paragraph, and the level carries over.
void WysiwygEditor::split_raw() {
    const std::size_t b = caret_.block;
    Block next;
    const BlockKind kind = blocks_[b].kind;
    next.kind = (kind == BlockKind::bullet || kind == BlockKind::numbered) ? kind : BlockKind::paragraph;
    next.level = blocks_[b].level;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(next));
    // Stamp 0 keeps stamps_ the same length as blocks_ while the block is new. move_chars restamps
    // it, and in the meantime 0 is never matched against a snapshot.
    stamps_.insert(stamps_.begin() + static_cast<std::ptrdiff_t>(b + 1), 0);
    // The tail is copied out before it is erased from the original block, because move_chars
    // leaves its source in place.
    move_chars(b, caret_.offset, blocks_[b].chars.size(), b + 1);
    auto& chars = blocks_[b].chars;
    chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(caret_.offset), chars.end());
    touched(b);
    caret_ = Position{b + 1, 0};
}

// Newlines start new blocks and other control characters, carriage returns included, are dropped.
// Text that decodes to nothing records no undo step.
void WysiwygEditor::paste_plain(std::string_view text) {
    const std::u32string chars = decode_utf8(text);
    if (chars.empty()) return;
    begin_edit(EditKind::other);
    if (has_selection()) {
        const auto [s, e] = selection();
        delete_range(s, e);
    }
    anchor_.reset();
    // The pasted lines are built apart and put in place with one insertion
    // into the caret's block and one into the block list, so pasting costs
    // time in proportion to the text and the block it lands in, however many
    // lines it has.
    std::vector<std::vector<StyledChar>> lines(1);
    for (char32_t c : chars) {
        if (c == '\n') lines.emplace_back();
        else if (!is_control(c)) lines.back().push_back(StyledChar{c, kNoLink, typing_.bold, typing_.italic, typing_.underline});
    }
    const std::size_t b = caret_.block;
    // A single line is inserted in place, with the caret after it.
    if (lines.size() == 1) {
        auto& here = blocks_[b].chars;
        here.insert(here.begin() + static_cast<std::ptrdiff_t>(caret_.offset), lines[0].begin(), lines[0].end());
        caret_.offset += lines[0].size();
        touched(b);
        last_edit_ = EditKind::other;
        return;
    }
    // New blocks continue a list as a split does, else they are paragraphs.
    const BlockKind kind = blocks_[b].kind;
    Block shape;
    shape.kind = (kind == BlockKind::bullet || kind == BlockKind::numbered) ? kind : BlockKind::paragraph;
    shape.level = blocks_[b].level;
    // Example: with the caret at offset 2 in "abXY", pasting "1\n2\n3" gives the lines "1", "2"
    // and "3". The caret block becomes "ab1", new blocks "2" and "3XY" follow it, and the caret
    // lands at (b+2, 1).
    std::vector<Block> added(lines.size() - 1, shape);
    for (std::size_t i = 1; i < lines.size(); ++i) added[i - 1].chars = std::move(lines[i]);
    // Read before move_chars appends the caret block's tail, so the caret ends after the pasted
    // text and not after that tail.
    const std::size_t last_length = added.back().chars.size();
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b + 1), std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
    // Placeholder stamps keep stamps_ aligned with blocks_ until the loop below restamps every
    // affected block.
    stamps_.insert(stamps_.begin() + static_cast<std::ptrdiff_t>(b + 1), added.size(), 0);
    const std::size_t last = b + added.size();
    // The rest of the caret's block follows the last pasted line.
    move_chars(b, caret_.offset, blocks_[b].chars.size(), last);
    auto& first = blocks_[b].chars;
    first.erase(first.begin() + static_cast<std::ptrdiff_t>(caret_.offset), first.end());
    first.insert(first.end(), lines[0].begin(), lines[0].end());
    for (std::size_t i = b; i <= last; ++i) touched(i);
    caret_ = Position{last, last_length};
    last_edit_ = EditKind::other;
}

// Enter on an empty list item leaves the list by turning the item into a paragraph instead of
// adding another empty item. Typing marks reset in either case, so the new line starts plain.
void WysiwygEditor::split_block() {
    begin_edit(EditKind::other);
    if (has_selection()) {
        const auto [s, e] = selection();
        delete_range(s, e);
    }
    anchor_.reset();
    Block& block = blocks_[caret_.block];
    if ((block.kind == BlockKind::bullet || block.kind == BlockKind::numbered) && block.chars.empty()) {
        block.kind = BlockKind::paragraph;
        touched(caret_.block);
    } else {
        split_raw();
    }
    typing_ = Marks{};
}

// With a selection, deletes it. Inside a block, deletes back to prev_boundary. At a block start,
// merges the block into the previous one, keeping its links through move_chars, and puts the caret
// at the join. At the document start nothing changes and no undo step is recorded.
void WysiwygEditor::backspace() {
    if (has_selection()) {
        delete_selection();
        return;
    }
    anchor_.reset();
    const std::size_t b = caret_.block;
    if (caret_.offset > 0) {
        begin_edit(EditKind::other);
        const std::size_t prev = prev_boundary(blocks_[b], caret_.offset);
        delete_range(Position{b, prev}, caret_);
    } else if (b > 0) {
        begin_edit(EditKind::other);
        const std::size_t old_end = blocks_[b - 1].chars.size();
        move_chars(b, 0, blocks_[b].chars.size(), b - 1);
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
        stamps_.erase(stamps_.begin() + static_cast<std::ptrdiff_t>(b));
        caret_ = Position{b - 1, old_end};
    }
}

// Deletes the next unit by extending the selection one step to the right, so it follows
// move_right's boundaries and joins the next block when the caret is at a block end. At the end of
// the document the caret does not move, so the anchor move_right just set is dropped and nothing
// is deleted.
void WysiwygEditor::delete_forward() {
    if (has_selection()) {
        delete_selection();
        return;
    }
    const Position before = caret_;
    move_right(true);
    if (caret_ == before) {
        anchor_.reset();
        return;
    }
    delete_selection();
}

// Without a selection only the typing marks flip, and no undo step is recorded. With a selection,
// the mark is removed if every selected character has it and added to all of them otherwise. A
// selection over empty blocks leaves all true, so no text changes, but the blocks are still
// restamped.
void WysiwygEditor::toggle_mark(Mark mark) {
    if (!has_selection()) {
        switch (mark) {
            case Mark::bold: typing_.bold = !typing_.bold; break;
            case Mark::italic: typing_.italic = !typing_.italic; break;
            case Mark::underline: typing_.underline = !typing_.underline; break;
        }
        last_edit_ = EditKind::other;
        changed_ = true;
        return;
    }
    const auto [s, e] = selection();
    bool all = true;
    // The && all condition ends the scan at the first block that has an unmarked character.
    for (std::size_t b = s.block; b <= e.block && all; ++b) {
        const auto& chars = blocks_[b].chars;
        const std::size_t from = b == s.block ? s.offset : 0;
        const std::size_t to = b == e.block ? e.offset : chars.size();
        for (std::size_t i = from; i < to; ++i)
            if (!has_mark(chars[i], mark)) {
                all = false;
                break;
            }
    }
    begin_edit(EditKind::other);
    for (std::size_t b = s.block; b <= e.block; ++b) {
        auto& chars = blocks_[b].chars;
        const std::size_t from = b == s.block ? s.offset : 0;
        const std::size_t to = b == e.block ? e.offset : chars.size();
        for (std::size_t i = from; i < to; ++i) set_mark(chars[i], mark, !all);
        touched(b);
    }
}

// Toggles at block level: if every block the selection touches, or the caret's block when there is
// no selection, already has this kind (and, for headings, this level), they all become paragraphs;
// otherwise they all take the kind and level. Reverting to paragraph leaves the old level value in
// place.
void WysiwygEditor::set_block_kind(BlockKind kind, int level) {
    const auto [s, e] = selection();
    bool all = true;
    for (std::size_t b = s.block; b <= e.block; ++b) {
        const Block& block = blocks_[b];
        if (block.kind != kind || (kind == BlockKind::heading && block.level != level)) all = false;
    }
    begin_edit(EditKind::other);
    for (std::size_t b = s.block; b <= e.block; ++b) {
        if (all) {
            blocks_[b].kind = BlockKind::paragraph;
        } else {
            blocks_[b].kind = kind;
            blocks_[b].level = level;
        }
        touched(b);
    }
}

// Trims ASCII whitespace from both ends, and a blank URL does nothing. Without a selection the URL
// text is typed at the caret and then selected, so it becomes its own link text.
void WysiwygEditor::apply_link(std::string_view url) {
    while (!url.empty() && is_space(static_cast<unsigned char>(url.front()))) url.remove_prefix(1);
    while (!url.empty() && is_space(static_cast<unsigned char>(url.back()))) url.remove_suffix(1);
    if (url.empty()) return;
    begin_edit(EditKind::other);
    if (!has_selection()) {
        anchor_.reset();
        const Position start = caret_;
        for (char32_t c : decode_utf8(url))
            if (!is_control(c)) insert_char_raw(c);
        anchor_ = start;
    }
    const auto [s, e] = selection();
    for (std::size_t b = s.block; b <= e.block; ++b) {
        Block& block = blocks_[b];
        // Each block in the range gets its own table entry for the URL, because link indices are
        // per block; existing entries are not searched.
        block.links.emplace_back(url);
        const auto index = static_cast<std::int32_t>(block.links.size() - 1);
        const std::size_t from = b == s.block ? s.offset : 0;
        const std::size_t to = b == e.block ? e.offset : block.chars.size();
        for (std::size_t i = from; i < to; ++i) {
            block.chars[i].link = index;
            // The stored underline flag is set on link characters; marks_of hides it so it does
            // not carry into typing.
            block.chars[i].underline = true;
        }
        touched(b);
    }
    last_edit_ = EditKind::other;
}

// Moves one boundary or one word left, or to the end of the previous block from a block start; at
// the document start the position stays. When extending, the anchor is set only if none exists, so
// repeated shifted moves grow one selection. Typing marks follow the new caret.
void WysiwygEditor::move_left(bool extend, bool by_word) {
    Position p = caret_;
    if (p.offset > 0) {
        p.offset = by_word ? prev_word(blocks_[p.block], p.offset) : prev_boundary(blocks_[p.block], p.offset);
    } else if (p.block > 0) {
        p.block -= 1;
        p.offset = blocks_[p.block].chars.size();
    }
    if (extend) {
        if (!anchor_) anchor_ = caret_;
    } else {
        anchor_.reset();
    }
    caret_ = p;
    typing_ = marks_at(caret_);
    last_edit_ = EditKind::other;
    changed_ = true;
}

// Mirrors move_left; at a block end it steps to the start of the next block. delete_forward relies
// on this step to choose what to delete.
void WysiwygEditor::move_right(bool extend, bool by_word) {
    Position p = caret_;
    const std::size_t len = blocks_[p.block].chars.size();
    if (p.offset < len) {
        p.offset = by_word ? next_word(blocks_[p.block], p.offset) : next_boundary(blocks_[p.block], p.offset);
    } else if (p.block + 1 < blocks_.size()) {
        p = Position{p.block + 1, 0};
    }
    if (extend) {
        if (!anchor_) anchor_ = caret_;
    } else {
        anchor_.reset();
    }
    caret_ = p;
    typing_ = marks_at(caret_);
    last_edit_ = EditKind::other;
    changed_ = true;
}

// Typing marks are left unchanged.
void WysiwygEditor::select_all() {
    anchor_ = Position{0, 0};
    caret_ = Position{blocks_.size() - 1, blocks_.back().chars.size()};
    last_edit_ = EditKind::other;
    changed_ = true;
}

void WysiwygEditor::set_caret(Position pos) {
    caret_ = clamp(pos);
    anchor_.reset();
    typing_ = marks_at(caret_);
    last_edit_ = EditKind::other;
    changed_ = true;
}

// from becomes the anchor and to becomes the caret, so the argument order sets which end later
// shifted moves extend.
void WysiwygEditor::set_selection(Position from, Position to) {
    anchor_ = clamp(from);
    caret_ = clamp(to);
    last_edit_ = EditKind::other;
    changed_ = true;
}

// Starts over with one empty paragraph and empty history, so a reset cannot be undone.
void WysiwygEditor::reset() {
    blocks_.assign(1, empty_paragraph());
    touched_all();
    caret_ = Position{};
    anchor_.reset();
    typing_ = Marks{};
    preedit_.clear();
    preedit_cursor_ = 0;
    undo_.clear();
    redo_.clear();
    last_edit_ = EditKind::other;
    ++revision_;
    changed_ = true;
}

// An empty document keeps the single empty paragraph from reset, so blocks_ stays non-empty.
// History stays cleared, so loading cannot be undone. The caret goes to the end of the document.
void WysiwygEditor::load(Document document) {
    reset();
    if (!document.empty()) blocks_ = std::move(document);
    touched_all();
    caret_ = Position{blocks_.size() - 1, blocks_.back().chars.size()};
    typing_ = marks_at(caret_);
}

// Replaces the document with one block per line as an undoable edit, with no marks or links. A
// line that starts with "> " becomes a quote without that prefix, and a trailing newline gives a
// final empty block. Example: "a\n> b" gives a default block "a" followed by a quote "b".
void WysiwygEditor::import_plain_text(std::string_view text) {
    begin_edit(EditKind::other);
    Document blocks;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        Block block;
        if (line.substr(0, 2) == "> ") {
            block.kind = BlockKind::quote;
            line.remove_prefix(2);
        }
        for (char32_t c : decode_utf8(line)) block.chars.push_back(StyledChar{c});
        blocks.push_back(std::move(block));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    blocks_ = std::move(blocks);
    touched_all();
    caret_ = Position{blocks_.size() - 1, blocks_.back().chars.size()};
    typing_ = marks_at(caret_);
    anchor_.reset();
    last_edit_ = EditKind::other;
}

void WysiwygEditor::append_block(BlockKind kind, int level, const std::vector<TextRun>& runs) {
    begin_edit(EditKind::other);
    // A document that is only one empty block is replaced instead of followed, so a document built
    // block by block does not start with a blank line.
    if (blocks_.size() == 1 && blocks_[0].chars.empty()) {
        blocks_.clear();
        stamps_.clear();
    }
    Block block;
    block.kind = kind;
    block.level = level;
    for (const TextRun& run : runs)
        for (char32_t c : decode_utf8(run.text))
            block.chars.push_back(StyledChar{c, kNoLink, run.bold, run.italic, run.underline});
    blocks_.push_back(std::move(block));
    stamps_.push_back(next_stamp_++);
    caret_ = Position{blocks_.size() - 1, blocks_.back().chars.size()};
    typing_ = marks_at(caret_);
    anchor_.reset();
    last_edit_ = EditKind::other;
}

namespace {

// Underline is not reported on a linked character, so a link's underline does not become a typing
// mark.
Marks marks_of(const StyledChar& c) { return Marks{c.bold, c.italic, c.underline && c.link == kNoLink}; }

}  // namespace

// Marks come from the character before the caret, so typing continues that character's style. At
// offset 0 they come from the character after, and an empty block gives no marks.
Marks WysiwygEditor::marks_at(Position p) const {
    const auto& chars = blocks_[p.block].chars;
    if (p.offset > 0 && p.offset <= chars.size()) return marks_of(chars[p.offset - 1]);
    if (p.offset < chars.size()) return marks_of(chars[p.offset]);
    return Marks{};
}

// With a selection, a mark is reported only if every selected character has it. If the range holds
// no characters, the typing marks are returned instead.
Marks WysiwygEditor::current_marks() const {
    if (!has_selection()) return typing_;
    const auto [s, e] = selection();
    Marks m{true, true, true};
    bool any = false;
    for (std::size_t b = s.block; b <= e.block; ++b) {
        const auto& chars = blocks_[b].chars;
        const std::size_t from = b == s.block ? s.offset : 0;
        const std::size_t to = b == e.block ? e.offset : chars.size();
        for (std::size_t i = from; i < to; ++i) {
            any = true;
            m.bold = m.bold && chars[i].bold;
            m.italic = m.italic && chars[i].italic;
            m.underline = m.underline && marks_of(chars[i]).underline;
        }
    }
    return any ? m : typing_;
}

bool WysiwygEditor::is_empty() const {
    return std::all_of(blocks_.begin(), blocks_.end(), [](const Block& b) { return b.chars.empty(); });
}

// Copies each block the selection touches, cut to its selected part. The whole links table is
// copied so the link indices of the kept characters stay valid.
Document WysiwygEditor::selected_document() const {
    Document out;
    if (!has_selection()) return out;
    const auto [s, e] = selection();
    for (std::size_t b = s.block; b <= e.block; ++b) {
        const Block& src = blocks_[b];
        Block block;
        block.kind = src.kind;
        block.level = src.level;
        block.links = src.links;
        const std::size_t from = b == s.block ? s.offset : 0;
        const std::size_t to = b == e.block ? e.offset : src.chars.size();
        block.chars.assign(src.chars.begin() + static_cast<std::ptrdiff_t>(from),
                           src.chars.begin() + static_cast<std::ptrdiff_t>(to));
        out.push_back(std::move(block));
    }
    return out;
}

// Returns nothing without a selection; otherwise returns the selected part as plain text and as
// HTML.
ClipboardContent WysiwygEditor::copy_selection() const {
    const Document doc = selected_document();
    if (doc.empty()) return {};
    return ClipboardContent{to_plain_text(doc), to_html(doc)};
}

// Returns true when the event is consumed, and an unfocused editor consumes nothing. Left and
// Right move by word with the command modifier and extend the selection with shift. Command
// shortcuts without alt cover marks, select-all, undo, redo (shift+z or y), copy, cut and paste;
// other command keys are left unhandled.
bool WysiwygEditor::handle_key(const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard) {
    if (!focused_) return false;
    const auto& mods = ev.mods;
    if (ev.is("Left") || ev.is("Right")) {
        const bool word = mods.command();
        if (ev.is("Left")) move_left(mods.shift, word);
        else move_right(mods.shift, word);
        return true;
    }
    if (mods.command() && !mods.alt) {
        if (ev.is("b")) toggle_mark(Mark::bold);
        else if (ev.is("i")) toggle_mark(Mark::italic);
        else if (ev.is("u")) toggle_mark(Mark::underline);
        else if (ev.is("a")) select_all();
        else if (ev.is("z")) mods.shift ? redo() : undo();
        else if (ev.is("y")) redo();
        else if (ev.is("c") || ev.is("x")) {
            // Copy and cut with nothing selected are consumed but do nothing. Only the plain text
            // goes to the clipboard.
            if (!has_selection()) return true;
            if (clipboard) clipboard->set_text(copy_selection().plain);
            if (ev.is("x")) delete_selection();
        } else if (ev.is("v")) {
            if (!clipboard) return true;
            // Paste arrives asynchronously, so the callback holds only a weak reference to self_.
            // If the editor is gone, or the destructor has nulled its pointer, the text is
            // discarded.
            std::weak_ptr<WysiwygEditor*> weak = self_;
            clipboard->request_text([weak](std::optional<std::string> text) {
                auto alive = weak.lock();
                if (!alive || !*alive || !text) return;
                (*alive)->paste_plain(*text);
            });
        } else {
            return false;
        }
        return true;
    }
    if (ev.is("Return") || ev.is("KP_Enter")) {
        split_block();
        return true;
    }
    // Space is handled by its key name and goes in as a single typed character.
    if (ev.is("space")) {
        insert_char(U' ');
        return true;
    }
    if (ev.is("BackSpace")) {
        backspace();
        return true;
    }
    if (ev.is("Delete")) {
        delete_forward();
        return true;
    }
    // Any other key inserts its text; insert_text refuses control characters, so such keys report
    // false.
    if (!ev.text.empty()) return insert_text(ev.text);
    return false;
}

// The cursor is clamped to the preedit's length in bytes. The preedit is not part of the document,
// so no undo step or revision change is recorded.
void WysiwygEditor::set_preedit(std::string_view text, std::size_t cursor) {
    preedit_.assign(text);
    preedit_cursor_ = std::min(cursor, preedit_.size());
    changed_ = true;
}

// The present document goes onto redo before the newest undo snapshot is restored, so redo can
// return to it. Returns false when there is nothing to undo. Resetting last_edit_ makes the next
// typing start a fresh undo step.
bool WysiwygEditor::undo() {
    if (undo_.empty()) return false;
    push_bounded(redo_, current_state());
    State s = std::move(undo_.back());
    undo_.pop_back();
    restore(std::move(s));
    last_edit_ = EditKind::other;
    ++revision_;
    changed_ = true;
    return true;
}

// Mirrors undo: the present document goes onto the undo stack, within the same bounds, before the
// redo snapshot is restored.
bool WysiwygEditor::redo() {
    if (redo_.empty()) return false;
    push_bounded(undo_, current_state());
    State s = std::move(redo_.back());
    redo_.pop_back();
    restore(std::move(s));
    last_edit_ = EditKind::other;
    ++revision_;
    changed_ = true;
    return true;
}

}  // namespace mail::wysiwyg
