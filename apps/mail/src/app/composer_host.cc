/*
 * Hosts the window's one composer: it opens it for a new message, a reply or forward, a reopened
 * Drafts message or a prepared draft record, routes pointer, wheel, key and text events to its
 * panel, and saves it as a draft. Each opening resets or sets the threading, invitation and
 * stored-draft id, and save_draft later writes them into the draft record. A key first meets the
 * send and save shortcuts, then the focus chain, which moves through stops sorted by tab_rank or
 * activates a button through invoke, and only then the composer itself. The draw and pointer hooks
 * go through the panel, which lays itself out in layout.
 */
#include "app/composer_host.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>

#include "compose/forward.h"
#include "compose/reopen_draft.h"
#include "compose/reply.h"
#include "draw/format.h"
#include "validate/account_config.h"
#include "wysiwyg/rich_body_editor.h"

namespace mail::app {

namespace ui = runtime::ui;
using compose::ComposerCommand;
using compose::ComposerOutcome;

// The composer owns a fresh rich-text editor as its body; `plain_text` only picks the format it
// starts in.
ComposerHost::ComposerHost(bool plain_text)
    : composer_(std::make_unique<wysiwyg::RichBodyEditor>(), plain_text) {}

// All three are cleared so that saving the new message stores a new draft rather than replacing
// the last one, and carries no earlier reply's threading or invitation.
void ComposerHost::open_new() {
    current_draft_.reset();
    threading_ = {};
    calendar_ics_.reset();
    composer_.open_empty();
}

std::vector<std::string> ComposerHost::open_from(state::UiIntent::Kind kind, const state::MailMessage& source,
                                                 std::string_view own_address,
                                                 const std::optional<runtime::blobstore::BlobStore>& store) {
    // Cleared before the switch, so current_draft_ stays empty and saving a reply or forward
    // always makes a new draft; any other kind still clears these three fields but leaves the
    // composer as it was.
    current_draft_.reset();
    threading_ = {};
    calendar_ics_.reset();
    state::DraftData draft;
    std::optional<compose::Composer::Carried> carried;
    std::vector<std::string> left_out;
    switch (kind) {
        case state::UiIntent::Kind::Reply:
        case state::UiIntent::Kind::ReplyAll: {
            const std::string date = draw::long_date_time(source.date);
            compose::Prefill p = kind == state::UiIntent::Kind::Reply
                                     ? compose::reply_prefill(source, date)
                                     : compose::reply_all_prefill(source, own_address, date);
            draft = std::move(p.draft);
            threading_ = std::move(p.threading);
            break;
        }
        case state::UiIntent::Kind::Forward: {
            const std::string date = draw::long_date_time(source.date);
            draft = compose::forward_draft(source, date);
            // The source's attachments are staged in `store`; the texts of those that could not be
            // carried end up in left_out, which the caller gets back.
            compose::ForwardAttachments attachments = compose::forward_attachments(source, store);
            draft.attachments = std::move(attachments.entries);
            left_out = std::move(attachments.left_out);
            // An HTML composition sends the original's own HTML below the
            // block instead of its text rebuilt as paragraphs.
            if (!composer_.plain_text && source.html_body) {
                draft.body = compose::forward_intro(source, date);
                carried = compose::Composer::Carried{compose::answered_text(source), *source.html_body};
            }
            break;
        }
        default: return {};
    }
    // A reply or forward shows its subject as the title and its Cc row when
    // it has a Cc (what loading a draft does); the caret goes to the empty
    // first line, above the quote or the forwarded message.
    composer_.load_draft(draft);
    // The carried text and HTML are applied after load_draft, and the caret is placed last, once
    // the body holds both.
    if (carried) composer_.carry(std::move(*carried));
    composer_.caret_to_body_start();
    return left_out;
}

void ComposerHost::open_draft_message(const state::MailMessage& draft) {
    // open_prepared then takes the threading and invitation from this data and keeps draft.id, so
    // a later save replaces this message.
    state::DraftData data = compose::reopened_draft(draft);
    // The body keeps its formatting when the message still holds the HTML
    // this program wrote for it (the composer checks that it is).
    data.html_body = draft.html_body;
    open_prepared(data, draft.id);
}

void ComposerHost::open_prepared(const state::DraftData& data, std::optional<state::MessageId> draft) {
    // Each is set from the record even when it is empty, so nothing from an earlier composition
    // survives; a nullopt `draft` means the next save makes a new draft.
    threading_ = compose::Threading{data.in_reply_to, data.references};
    calendar_ics_ = data.calendar_ics;
    composer_.load_draft(data);
    current_draft_ = std::move(draft);
}

void ComposerHost::sample_fill(std::string_view recipient) {
    // Same reset as open_new, so a sample composition never replaces a stored draft.
    current_draft_.reset();
    threading_ = {};
    calendar_ics_.reset();
    composer_.sample_fill(recipient);
}

void ComposerHost::layout(const ui::Rect& area) {
    if (composer_.open) panel_.layout(composer_, area);
}

void ComposerHost::draw(ui::Canvas& canvas, const ui::TextRenderer& text, const ui::Theme& theme) {
    if (!composer_.open) return;
    panel_.draw(canvas, composer_, text, theme);
    // The ring is only drawn after keyboard use, when no field holds the focus and the link editor
    // is closed; a node without bounds, or the dialog root itself, gets no ring.
    if (!focus_.ring_shown() || composer_.focus != compose::ComposeFocus::None || composer_.link_editor) return;
    const std::optional<ui::a11y::AccessNode> tree = access_tree();
    const ui::a11y::AccessNode* focused = tree ? ui::focused_node(*tree) : nullptr;
    if (focused != nullptr && focused->bounds && focused != &*tree) {
        const ui::a11y::Bounds& b = *focused->bounds;
        ui::draw_focus_ring(canvas, ui::Rect::from_xywh(b.x, b.y, b.width, b.height), theme.accent);
    }
}

ComposerOutcome ComposerHost::pointer_down(const ui::PointerEvent& ev, const ui::TextRenderer& text) {
    if (!composer_.open) return {};
    // A press is reported to the chain and its current stop is dropped before the panel handles
    // it, so a keyboard-focused button does not keep the focus through a click.
    focus_.pointer_pressed();
    focus_.clear();
    return panel_.pointer_down(composer_, ev, text);
}

bool ComposerHost::pointer_move(ui::Point pos, const ui::TextRenderer& text) {
    if (!composer_.open) return false;
    return panel_.pointer_move(composer_, pos, text);
}

void ComposerHost::pointer_up() { panel_.pointer_up(composer_); }

bool ComposerHost::scroll(const ui::ScrollEvent& ev, bool& moved) {
    // Set first so every early return reports that nothing moved; any wheel event over the frame
    // is claimed, but only the rich body under the pointer actually scrolls, and a plain-text body
    // never scrolls here.
    moved = false;
    if (!composer_.open || !composer_.frame.contains(ev.pos)) return false;
    const std::optional<ui::Rect> body = panel_.region(compose::ComposeHitKind::Body);
    if (!composer_.plain_text && body && body->contains(ev.pos)) moved = composer_.body_rich().scroll_by(ev.dy);
    return true;
}

namespace {

// The field a control of the panel names, if it is one.
std::optional<compose::ComposeFocus> field_of(std::string_view id) {
    using compose::ComposeFocus;
    // Example: the prefix followed by "cc" gives Cc; the prefix followed by "send", or any id
    // without the prefix, gives nullopt.
    if (id.substr(0, compose::kControlPrefix.size()) != compose::kControlPrefix) return std::nullopt;
    const std::string_view name = id.substr(compose::kControlPrefix.size());
    if (name == "to") return ComposeFocus::To;
    if (name == "cc") return ComposeFocus::Cc;
    if (name == "bcc") return ComposeFocus::Bcc;
    if (name == "subject") return ComposeFocus::Subject;
    if (name == "body") return ComposeFocus::Body;
    return std::nullopt;
}

// Where a stop comes in the panel's Tab order: the address fields and the
// subject, the toolbar, the body, the buttons, the attachments.
int tab_rank(const ui::FocusStop& stop) {
    using compose::ComposeFocus;
    const std::optional<ComposeFocus> field = field_of(stop.id);
    // Ranks: To, Cc, Bcc and Subject are 0, toolbar and other controls 1, the body 2, the four
    // buttons 3, each "remove-attachment:" button (18 characters compared) 4.
    if (field) return *field == ComposeFocus::Body ? 2 : 0;
    const std::string_view name = std::string_view(stop.id).substr(compose::kControlPrefix.size());
    if (name == "send" || name == "save" || name == "discard" || name == "attach") return 3;
    if (name.substr(0, 18) == "remove-attachment:") return 4;
    return 1;
}

}  // namespace

ComposerOutcome ComposerHost::key(const ui::KeyEvent& ev, ui::Clipboard* clipboard) {
    if (!composer_.open) return {};
    if (composer_.link_editor) return composer_.handle_key(ev, clipboard);
    // Only Ctrl or Command without Alt or Shift counts; these two shortcuts are handed back as
    // commands for the caller to run.
    const bool command = ev.mods.command() && !ev.mods.alt;
    if (command && !ev.mods.shift && (ev.is("Return") || ev.is("KP_Enter"))) return {true, ComposerCommand::send};
    if (command && !ev.mods.shift && ev.is("s")) return {true, ComposerCommand::save};
    // Never empty here: access_tree returns nullopt only while the composer is closed, and that
    // case returned above.
    const std::optional<ui::a11y::AccessNode> tree = access_tree();
    std::vector<ui::FocusStop> stops;
    if (ui::focus_move(ev) != ui::FocusMove::none) {
        stops = ui::focus_stops(*tree);
        // Stops are only gathered for a focus-moving key; stable_sort keeps the tree's order
        // within a rank, so Tab goes To, Cc, Bcc, Subject and the toolbar buttons keep their
        // order.
        std::stable_sort(stops.begin(), stops.end(),
                         [](const ui::FocusStop& a, const ui::FocusStop& b) { return tab_rank(a) < tab_rank(b); });
    }
    // A focused field keeps Enter and Space; the chain takes them on a button.
    const ui::FocusKeyResult r = focus_.key(*tree, stops, ev);
    if (r.moved) {
        if (r.stop) {
            // A field stop hands the composer that field's focus; a button stop sets None, so
            // typed text stops going into a field.
            composer_.set_focus(field_of(r.stop->id).value_or(compose::ComposeFocus::None));
            composer_.dirty = true;
        }
        return {true, ComposerCommand::none};
    }
    if (r.activate) {
        composer_.dirty = true;
        // A focused button is activated through invoke with its full id, the same path a control
        // invocation takes.
        return invoke(*r.activate, ui::ControlAction{ui::ControlVerb::activate});
    }
    return composer_.handle_key(ev, clipboard);
}

bool ComposerHost::text_input(std::string_view text) { return composer_.insert_text(text); }

bool ComposerHost::button_focused() const {
    // True only while open, with no link editor, no focused field and a current stop in the chain.
    return composer_.open && !composer_.link_editor && composer_.focus == compose::ComposeFocus::None &&
           focus_.current().has_value();
}

void ComposerHost::text_preedit(std::string_view text, std::size_t cursor) { composer_.set_preedit(text, cursor); }

ComposerOutcome ComposerHost::invoke(std::string_view id, const ui::ControlAction& action) {
    if (id.substr(0, compose::kControlPrefix.size()) != compose::kControlPrefix) return {};
    return composer_.invoke(id.substr(compose::kControlPrefix.size()), action);
}

std::optional<ui::a11y::AccessNode> ComposerHost::access_tree(std::string_view status) const {
    if (!composer_.open) return std::nullopt;
    ui::a11y::AccessNode tree = panel_.access_tree(composer_, status);
    // No field has the focus: the button the keyboard moved to has it.
    if (composer_.focus == compose::ComposeFocus::None && focus_.current() && ui::focused_node(tree) == nullptr) {
        const std::function<bool(ui::a11y::AccessNode&)> mark = [&](ui::a11y::AccessNode& n) {
            if (n.identifier == focus_.current()) {
                n.flags.focused = true;
                return true;
            }
            for (ui::a11y::AccessNode& c : n.children) {
                if (mark(c)) return true;
            }
            return false;
        };
        mark(tree);
    }
    return tree;
}

state::MailAction ComposerHost::save_draft(state::MailState& state, std::int64_t minute) {
    compose::SenderIdentity sender;
    if (const auto* a = state.active_account()) {
        sender = {a->config.display_name, a->config.email};
    }
    // The current id is reused when there is one; the threading and invitation are then added,
    // since the composer does not hold them.
    compose::DraftSave save = compose::prepare_draft_save(composer_, current_draft_, sender, minute);
    save.draft.calendar_ics = calendar_ics_;
    save.draft.in_reply_to = threading_.in_reply_to;
    save.draft.references = threading_.references;
    // Kept so that the next save replaces this same message instead of adding a second draft.
    current_draft_ = save.message.id;
    state.store.upsert(std::move(save.message));
    state.set_status(compose::finish_draft_save(composer_), state::StatusTone::success);
    state.changed = true;
    return state::SaveDraft{std::move(save.draft)};
}

void ComposerHost::run_hook(ComposerCommand command) {
    // Save and none do nothing here; Send and Attach do nothing while their hook is unset.
    switch (command) {
        case ComposerCommand::send:
            if (send_hook) send_hook(*this);
            break;
        case ComposerCommand::attach:
            if (attach_hook) attach_hook(*this);
            break;
        case ComposerCommand::save:
        case ComposerCommand::none: break;
    }
}

}  // namespace mail::app
