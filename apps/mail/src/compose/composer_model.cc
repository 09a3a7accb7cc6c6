/*
 * Keeps the composer's editing state and turns controls, keys, text and input-method events into
 * edits or into commands for the caller. Each open path (open_empty, load_draft, sample_fill)
 * resets the fields and then calls mark_saved, so saved_ holds the baseline snapshot.
 * has_unsaved_changes compares a fresh snapshot against that baseline, and discard and close use
 * it to decide whether to ask, save or close. Input is routed in a fixed order: the link editor
 * first, then the rich body in HTML mode, then the focused text input. Any change that affects
 * what is shown sets `dirty`, and nothing in this file clears it.
 */
#include "compose/composer_model.h"

#include <utility>

namespace mail::compose {

namespace ui = runtime::ui;

namespace {

std::string_view trim(std::string_view s) {
    // The same six ASCII white-space characters as isspace in the C locale; other Unicode spaces
    // are kept.
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_activate_or_toggle(ui::ControlVerb v) {
    return v == ui::ControlVerb::activate || v == ui::ControlVerb::toggle;
}

}  // namespace

// saved_plain_text_ starts at the given format, so sync_format_preference writes nothing until the
// format actually changes.
Composer::Composer(std::unique_ptr<RichBody> body_rich, bool plain)
    : plain_text(plain),
      to(ui::TextInput::local()),
      cc(ui::TextInput::local()),
      bcc(ui::TextInput::local()),
      subject(ui::TextInput::local()),
      body_plain(ui::TextInput::multi_line().with_placeholder(std::string(kBodyPlaceholder))),
      body_rich_(std::move(body_rich)),
      saved_plain_text_(plain) {}

void Composer::open_empty() {
    open = true;
    // Clearing `placed` makes the panel's next layout compute a fresh frame from the window area.
    placed = false;
    to.set_text("");
    cc.set_text("");
    bcc.set_text("");
    subject.set_text("");
    body_plain.set_text("");
    show_cc_bcc = false;
    attachments.clear();
    link_editor.reset();
    body_rich_->reset();
    title.clear();
    carried.reset();
    discard_question.reset();
    set_focus(ComposeFocus::To);
    // The baseline is taken after everything is emptied, so a freshly opened composer has no
    // unsaved changes.
    mark_saved();
    dirty = true;
}

void Composer::load_draft(const state::DraftData& draft) {
    // Starting from open_empty drops any carried message, link editor or title left from the
    // previous message.
    open_empty();
    to.set_text(draft.to);
    cc.set_text(draft.cc);
    bcc.set_text(draft.bcc);
    subject.set_text(draft.subject);
    show_cc_bcc = !draft.cc.empty() || !draft.bcc.empty();
    attachments = state::normalize_attachments(draft.attachments);
    // In HTML mode the draft's plain text is the fallback whenever there is no HTML or import_html
    // returns false.
    if (plain_text) body_plain.set_text(draft.body);
    else if (!draft.html_body || !body_rich_->import_html(*draft.html_body, draft.body))
        body_rich_->import_plain_text(draft.body);
    // A blank subject leaves the title empty, so shown_title gives "New message".
    if (!draft.subject.empty()) title = draft.subject;
    set_focus(ComposeFocus::Body);
    // The baseline is taken after loading, so a reopened draft reads as unsaved only once it is
    // edited.
    mark_saved();
    dirty = true;
}

void Composer::carry(Carried message) {
    if (plain_text) {
        // For example, body "Hi" and carried text "Fwd" give "Hi\n\nFwd".
        body_plain.set_text(body_plain.text() + "\n\n" + message.text);
    } else {
        carried = std::move(message);
    }
    // The baseline is retaken so the carried content itself does not count as an unsaved change.
    mark_saved();
    dirty = true;
}

void Composer::caret_to_body_start() {
    set_focus(ComposeFocus::Body);
    // Both bodies' carets are moved; set_focus focuses only the one matching the current mode.
    body_plain.set_caret(0);
    body_rich_->caret_to_start();
    dirty = true;
}

void Composer::sample_fill(std::string_view recipient) {
    open_empty();
    // The mode is set directly rather than through switch_format, so body_plain is left as
    // open_empty left it. When the remembered format was Text, sync_format_preference will now see
    // a difference.
    plain_text = false;
    to.set_text(recipient);
    subject.set_text("Re: Launch plan for the spatial shell");
    title = std::string(kNewMessageTitle);
    RichBody& body = *body_rich_;
    body.reset();
    body.append_block(BodyBlockKind::heading, 2, {{"Launch sequencing"}});
    body.append_block(BodyBlockKind::paragraph, 1,
                      {{"Thanks both — the new order is "}, {"tiling → sandbox → streaming", true}, {"."}});
    body.append_block(BodyBlockKind::bullet, 1, {{"Tiling engine skeleton by Wednesday"}});
    body.append_block(BodyBlockKind::bullet, 1, {{"Bubblewrap sandbox policy review"}});
    body.append_block(BodyBlockKind::bullet, 1, {{"Collaboration buffer streaming last"}});
    body.append_block(BodyBlockKind::quote, 1, {{"Don't ship streaming before the policy is solid.", false, true}});
    show_cc_bcc = false;
    set_focus(ComposeFocus::Body);
    // The example counts as saved, so closing it right away asks nothing.
    mark_saved();
    dirty = true;
}

state::DraftData Composer::snapshot() const {
    state::DraftData d;
    d.to = to.text();
    d.cc = cc.text();
    d.bcc = bcc.text();
    d.subject = subject.text();
    if (plain_text) {
        // In Text mode html_body stays unset.
        d.body = body_plain.text();
    } else {
        d.body = body_rich_->plain_text();
        d.html_body = body_rich_->html();
        if (carried) {
            // The plain texts are joined by an empty line, while the HTML is appended with no
            // separator.
            d.body += "\n\n" + carried->text;
            *d.html_body += carried->html;
        }
    }
    d.attachments = attachments;
    return d;
}

void Composer::close() {
    open = false;
    discard_question.reset();
    set_focus(ComposeFocus::None);
    dirty = true;
}

// Any difference in the whole record counts, including html_body appearing or disappearing after a
// format switch.
bool Composer::has_unsaved_changes() const { return !(snapshot() == saved_); }

void Composer::mark_saved() { saved_ = snapshot(); }

void Composer::answer_discard(DiscardAnswer answer) {
    // With no question open, or the answer none, nothing changes and the question stays up.
    if (!discard_question || answer == DiscardAnswer::none) return;
    discard_question.reset();
    if (answer == DiscardAnswer::discard) close();
    dirty = true;
}

ComposerOutcome Composer::close_keeping_text() {
    // The caller is handed the save command and the composer stays open; finish_draft_save closes
    // it after the draft is recorded.
    if (has_unsaved_changes()) return {true, ComposerCommand::save};
    close();
    return {true, ComposerCommand::none};
}

void Composer::set_focus(ComposeFocus f) {
    focus = f;
    to.set_focused(f == ComposeFocus::To);
    cc.set_focused(f == ComposeFocus::Cc);
    bcc.set_focused(f == ComposeFocus::Bcc);
    subject.set_focused(f == ComposeFocus::Subject);
    // Exactly one of the two bodies gets focus, chosen by the current mode.
    body_plain.set_focused(f == ComposeFocus::Body && plain_text);
    body_rich_->set_focused(f == ComposeFocus::Body && !plain_text);
    dirty = true;
}

void Composer::switch_format() {
    if (plain_text) {
        body_rich_->import_plain_text(body_plain.text());
    } else {
        // Marks and links are lost here. The carried text is folded into the body, for example
        // "Hi" plus "Fwd" gives "Hi\n\nFwd".
        std::string text = body_rich_->plain_text();
        if (carried) text += "\n\n" + carried->text;
        // Cleared so the carried text is not added a second time by snapshot or a later switch.
        carried.reset();
        body_plain.set_text(text);
    }
    plain_text = !plain_text;
    // Reapplied so that focus moves from the old mode's body to the new one's.
    if (focus == ComposeFocus::Body) set_focus(ComposeFocus::Body);
    dirty = true;
}

void Composer::toggle_cc_bcc() {
    show_cc_bcc = !show_cc_bcc;
    dirty = true;
}

void Composer::toggle_docked() {
    docked = !docked;
    // Forces layout to place the frame again, docked at the right or centred.
    placed = false;
    dirty = true;
}

void Composer::open_link_editor() {
    // Removes focus from the fields, so only the link input shows as focused.
    set_focus(ComposeFocus::None);
    LinkEditor editor{ui::TextInput::local().with_kind(ui::InputKind::url)};
    editor.input.set_text(kLinkPrefill);
    editor.input.set_focused(true);
    link_editor = std::move(editor);
    dirty = true;
}

void Composer::add_link() {
    if (!link_editor) return;
    // A URL of only white space just closes the editor.
    const std::string url(trim(link_editor->input.text()));
    if (!url.empty()) {
        set_focus(ComposeFocus::Body);
        // In Text mode only the focus changes and the URL itself is not used.
        if (!plain_text) body_rich_->apply_link(url);
    }
    close_link_editor();
}

void Composer::close_link_editor() {
    link_editor.reset();
    dirty = true;
}

bool Composer::add_attachment(const state::DraftAttachment& entry) {
    std::vector<state::DraftAttachment> next = attachments;
    next.push_back(entry);
    // The list rule may drop or reorder entries. The new one counts as kept only when the
    // normalised list ends up longer than before. Either way the normalised list replaces the old
    // one.
    next = state::normalize_attachments(next);
    const bool kept = next.size() > attachments.size();
    attachments = std::move(next);
    // Only ever raised here, never cleared.
    dirty = dirty || kept;
    return kept;
}

void Composer::remove_attachment(std::size_t index) {
    // An out-of-range index is ignored.
    if (index >= attachments.size()) return;
    attachments.erase(attachments.begin() + static_cast<std::ptrdiff_t>(index));
    dirty = true;
}

ComposerOutcome Composer::invoke(std::string_view name, const ui::ControlAction& action) {
    if (!open) return {};
    const ui::ControlVerb verb = action.verb;
    // For the input fields, activate also just focuses.
    const bool focus_verb = verb == ui::ControlVerb::activate || verb == ui::ControlVerb::focus;
    const bool set_verb = verb == ui::ControlVerb::set_value;
    const ComposerOutcome done{true, ComposerCommand::none};

    struct Field {
        std::string_view name;
        ComposeFocus focus;
        ui::TextInput* input;
    };
    // Each text field accepts a focus verb or set_value; any other verb leaves the control
    // unhandled.
    for (const Field& f : {Field{"to", ComposeFocus::To, &to}, Field{"cc", ComposeFocus::Cc, &cc},
                           Field{"bcc", ComposeFocus::Bcc, &bcc}, Field{"subject", ComposeFocus::Subject, &subject}}) {
        if (name != f.name) continue;
        if (focus_verb) set_focus(f.focus);
        else if (set_verb) f.input->set_text(action.value);
        else return {};
        dirty = true;
        return done;
    }
    if (name == "body") {
        if (focus_verb) {
            set_focus(ComposeFocus::Body);
        } else if (set_verb) {
            if (plain_text) body_plain.set_text(action.value);
            else body_rich_->import_plain_text(action.value);
            dirty = true;
        } else {
            return {};
        }
        return done;
    }
    struct Command {
        std::string_view name;
        ComposerCommand command;
    };
    for (const Command& c : {Command{"send", ComposerCommand::send}, Command{"save", ComposerCommand::save},
                             Command{"attach", ComposerCommand::attach}}) {
        if (name != c.name) continue;
        // These three are only reported back; the caller carries them out.
        if (verb != ui::ControlVerb::activate) return {};
        return {true, c.command};
    }
    if (name == "discard") {
        if (verb != ui::ControlVerb::activate) return {};
        // With nothing unsaved the composer closes at once; otherwise the question is shown and
        // the composer stays open.
        if (has_unsaved_changes()) discard_question = DiscardQuestion{};
        else close();
        dirty = true;
        return done;
    }
    if (name == "close") {
        if (verb != ui::ControlVerb::activate) return {};
        return close_keeping_text();
    }
    // Names look like "remove-attachment:2". An empty index, more than four digits or any
    // non-digit is not handled.
    if (constexpr std::string_view kRemove = "remove-attachment:"; name.substr(0, kRemove.size()) == kRemove) {
        if (verb != ui::ControlVerb::activate) return {};
        const std::string_view digits = name.substr(kRemove.size());
        std::size_t index = 0;
        if (digits.empty() || digits.size() > 4) return {};
        for (char ch : digits) {
            if (ch < '0' || ch > '9') return {};
            // At most four digits, so the index stays below 10000 and cannot overflow.
            index = index * 10 + static_cast<std::size_t>(ch - '0');
        }
        if (index >= attachments.size()) return {};
        remove_attachment(index);
        return done;
    }
    if (name == "link") {
        if (verb != ui::ControlVerb::activate) return {};
        open_link_editor();
        return done;
    }
    // Only while the link editor is open; a focus verb is accepted but changes nothing.
    if (link_editor && name == "link-url") {
        if (set_verb) link_editor->input.set_text(action.value);
        else if (!focus_verb) return {};
        return done;
    }
    if (link_editor && (name == "link-add" || name == "link-cancel")) {
        if (verb != ui::ControlVerb::activate) return {};
        if (name == "link-add") add_link();
        else close_link_editor();
        return done;
    }
    // All remaining controls take activate or toggle only.
    if (!is_activate_or_toggle(verb)) return {};
    if (name == "cc-bcc") toggle_cc_bcc();
    else if (name == "format") switch_format();
    else if (name == "bold") body_rich_->toggle_mark(BodyMark::bold);
    else if (name == "italic") body_rich_->toggle_mark(BodyMark::italic);
    else if (name == "underline") body_rich_->toggle_mark(BodyMark::underline);
    else if (name == "heading-1") body_rich_->set_block_kind(BodyBlockKind::heading, 1);
    else if (name == "heading-2") body_rich_->set_block_kind(BodyBlockKind::heading, 2);
    else if (name == "bullet") body_rich_->set_block_kind(BodyBlockKind::bullet, 1);
    else if (name == "numbered") body_rich_->set_block_kind(BodyBlockKind::numbered, 1);
    else if (name == "quote") body_rich_->set_block_kind(BodyBlockKind::quote, 1);
    else return {};
    dirty = true;
    return done;
}

ui::TextInput* Composer::focused_input() {
    switch (focus) {
        case ComposeFocus::To: return &to;
        case ComposeFocus::Cc: return &cc;
        case ComposeFocus::Bcc: return &bcc;
        case ComposeFocus::Subject: return &subject;
        // The rich body has no TextInput, so callers must handle the HTML body before relying on
        // this.
        case ComposeFocus::Body: return plain_text ? &body_plain : nullptr;
        case ComposeFocus::None: return nullptr;
    }
    return nullptr;
}

// Reuses the non-const lookup; that lookup only reads members and modifies nothing.
const ui::TextInput* Composer::focused_input() const { return const_cast<Composer*>(this)->focused_input(); }

void Composer::set_preedit(std::string_view text, std::size_t cursor) {
    if (!open) return;
    // Same routing order as insert_text. With nothing focused the function returns without marking
    // dirty.
    if (link_editor) link_editor->input.set_preedit(text, cursor);
    else if (focus == ComposeFocus::Body && !plain_text) body_rich_->set_preedit(text, cursor);
    else if (ui::TextInput* input = focused_input()) input->set_preedit(text, cursor);
    else return;
    dirty = true;
}

std::optional<ui::Rect> Composer::ime_cursor() const {
    if (!open) return std::nullopt;
    if (link_editor) return link_editor->input.caret_rect();
    if (focus == ComposeFocus::Body && !plain_text) return body_rich_->caret_rect();
    if (const ui::TextInput* input = focused_input()) return input->caret_rect();
    return std::nullopt;
}

ComposerOutcome Composer::handle_key(const ui::KeyEvent& ev, ui::Clipboard* clipboard) {
    if (!open) return {};
    if (link_editor) {
        // Enter applies the link and Escape closes only the editor; other keys edit the URL.
        if (ev.is("Return") || ev.is("KP_Enter")) {
            add_link();
            return {true, ComposerCommand::none};
        }
        if (ev.is("Escape")) {
            close_link_editor();
            return {true, ComposerCommand::none};
        }
        const ui::KeyResult r = link_editor->input.handle_key(ev, clipboard);
        if (r.handled) dirty = true;
        return {r.handled, ComposerCommand::none};
    }
    // Escape with modifiers is passed on to the focused input instead.
    if (ev.is("Escape") && ev.mods.none()) return close_keeping_text();
    if (focus == ComposeFocus::Body && !plain_text) {
        const bool used = body_rich_->handle_key(ev, clipboard);
        if (used) dirty = true;
        return {used, ComposerCommand::none};
    }
    if (ui::TextInput* input = focused_input()) {
        const ui::KeyResult r = input->handle_key(ev, clipboard);
        if (r.handled) dirty = true;
        return {r.handled, ComposerCommand::none};
    }
    return {};
}

bool Composer::insert_text(std::string_view text) {
    if (!open) return false;
    bool used = false;
    if (link_editor) used = link_editor->input.insert_text(text);
    else if (focus == ComposeFocus::Body && !plain_text) used = body_rich_->insert_text(text);
    else if (ui::TextInput* input = focused_input()) used = input->insert_text(text);
    if (used) dirty = true;
    return used;
}

std::optional<std::string> Composer::sync_format_preference(
    const std::function<lib::Status(bool plain_text)>& write) {
    // No write when the format matches the last written value. On failure saved_plain_text_ is
    // left unchanged, so the next call tries the write again.
    if (plain_text == saved_plain_text_) return std::nullopt;
    const lib::Status written = write(plain_text);
    if (!written.ok())
        return "Compose format changed, but could not save that preference: " + written.error();
    saved_plain_text_ = plain_text;
    return std::nullopt;
}

}  // namespace mail::compose
