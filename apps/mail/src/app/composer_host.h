// ComposerHost: the composer as the window hosts it. It owns the one
// Composer (with the rich-text editor as its body), the floating panel that
// lays it out, draws it and resolves presses on it, the id of the stored
// draft being edited (`current_draft`) and a reply's threading.
//
// Opening: a new message empties the composer; a reply, reply to all or
// forward pre-fills it from the source message (and remembers a reply's
// threading for the send); the Drafts message reopens the stored draft and
// keeps its id, so that saving replaces it; a draft record (the stored
// draft, an invitation, a draft reopened by another program) is loaded as
// given, with its Bcc, threading and invitation. Every opening but the last
// two clears `current_draft`. Saving writes the threading and the invitation
// into the draft record with what the composer shows.
//
// The keyboard: Tab and Shift+Tab move the focus through To, Cc, Bcc,
// Subject, the formatting toolbar, the body, the buttons and the attachments'
// remove buttons (F6 as Tab); Enter and Space activate a focused button;
// Ctrl+Enter sends and Ctrl+S saves the draft from anywhere in the panel. A
// focused button (not a field) has the focus ring after keyboard use.
//
// Input reaches the host only while the composer is open. What needs the
// rest of the window comes back as a ComposerCommand for on_command: Save
// draft builds the draft message, puts it into the store's Drafts, keeps its
// id and closes the composer, handing the SaveDraft action back for the
// window to record in the mailbox document; Send and Attach call the hooks
// the window sets (nothing happens without one).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/action_json.h"
#include "compose/assemble.h"
#include "compose/composer_flows.h"
#include "compose/composer_model.h"
#include "compose/composer_panel.h"
#include "runtime/blobstore/blobstore.h"
#include "runtime/ui/core/app.h"
#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/focus_chain.h"
#include "runtime/ui/core/input.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"
#include "runtime/ui/util/a11y.h"
#include "state/mail.h"
#include "state/mail_state.h"
#include "state/message_id.h"
#include "state/ui_intent.h"

namespace mail::app {

class ComposerHost {
public:
    // `plain_text`: the remembered compose format (true: Text mode).
    explicit ComposerHost(bool plain_text);

    compose::Composer& composer() { return composer_; }
    const compose::Composer& composer() const { return composer_; }
    const compose::ComposerPanel& panel() const { return panel_; }
    bool is_open() const { return composer_.open; }

    // The stored draft being edited, if any.
    const std::optional<state::MessageId>& current_draft() const { return current_draft_; }
    // The same slot for the send's completion, which forgets a sent draft.
    std::optional<state::MessageId>& current_draft_slot() { return current_draft_; }
    // The threading of the message a reply answers (empty otherwise).
    const compose::Threading& threading() const { return threading_; }
    // The invitation of a draft prepared elsewhere (the composer shows no
    // calendar text, but saving and sending keep it); none otherwise.
    const std::optional<std::string>& calendar_ics() const { return calendar_ics_; }

    // --- Opening ------------------------------------------------------------
    void open_new();
    // Reply, ReplyAll or Forward of `source`; `own_address` is the active
    // account's address (left out of a reply to all). A forward stages the
    // original's attachments in `store` (see compose/forward.h) and, in HTML
    // mode, carries the original's HTML; the texts of the attachments it
    // could not carry are returned.
    std::vector<std::string> open_from(state::UiIntent::Kind kind, const state::MailMessage& source,
                                       std::string_view own_address,
                                       const std::optional<runtime::blobstore::BlobStore>& store = std::nullopt);
    // A Drafts message that is not the stored draft record (see
    // open_prepared for that): its recipients, subject, body and
    // attachments; saving replaces it.
    void open_draft_message(const state::MailMessage& draft);
    // A draft record (the stored one, or one prepared elsewhere) with its
    // threading and invitation; `draft` names the stored draft it replaces
    // when saved, if any.
    void open_prepared(const state::DraftData& data, std::optional<state::MessageId> draft);
    // The start-up scenes' example composition.
    void sample_fill(std::string_view recipient);

    // --- Window hooks (only while open) --------------------------------------
    // Lays the panel out in the window area; every other hook reads this
    // layout.
    void layout(const runtime::ui::Rect& area);
    void draw(runtime::ui::Canvas& canvas, const runtime::ui::TextRenderer& text, const runtime::ui::Theme& theme);
    // A press: not handled when it falls outside the panel.
    compose::ComposerOutcome pointer_down(const runtime::ui::PointerEvent& ev, const runtime::ui::TextRenderer& text);
    bool pointer_move(runtime::ui::Point pos, const runtime::ui::TextRenderer& text);
    void pointer_up();
    // The mouse wheel: over the rich body it scrolls the body; anywhere over
    // the panel it is the composer's (the panes behind do not scroll).
    // Returns whether the event was over the open panel; `moved` tells
    // whether anything needs drawing again.
    bool scroll(const runtime::ui::ScrollEvent& ev, bool& moved);
    compose::ComposerOutcome key(const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard);
    bool text_input(std::string_view text);
    // A button, not a field, has the keyboard focus (typed text is keys then).
    bool button_focused() const;
    void text_preedit(std::string_view text, std::size_t cursor);
    std::optional<runtime::ui::Rect> ime_cursor() const { return composer_.ime_cursor(); }
    // A "mail.compose:" control (the whole id); other ids are not handled.
    compose::ComposerOutcome invoke(std::string_view id, const runtime::ui::ControlAction& action);
    // The dialog "Compose email" while open, with the window's status text
    // (when not empty) as its status node.
    std::optional<runtime::ui::a11y::AccessNode> access_tree(std::string_view status = {}) const;
    // Whether anything changed since the last call (asks for a redraw).
    bool take_dirty() { return std::exchange(composer_.dirty, false); }

    // --- Commands -------------------------------------------------------------
    // Save draft: the snapshot becomes the draft message in Drafts (id
    // `current_draft`, or a new one that becomes it), sender the active
    // account; the status "Draft saved to Drafts"; the composer closes.
    // Returns the SaveDraft action for the caller to record.
    state::MailAction save_draft(state::MailState& state, std::int64_t minute);

    // What Send and Attach do; set by the window.
    std::function<void(ComposerHost&)> send_hook;
    std::function<void(ComposerHost&)> attach_hook;
    // Runs a command the composer handed back. Save needs the caller's
    // recording, so it is not run here: see save_draft.
    void run_hook(compose::ComposerCommand command);

    // Writes the compose format when it changed since the last write; the
    // status text to show when that failed.
    std::optional<std::string> sync_format(const std::function<lib::Status(bool plain_text)>& write) {
        return composer_.sync_format_preference(write);
    }

private:
    compose::Composer composer_;
    compose::ComposerPanel panel_;
    runtime::ui::FocusChain focus_;
    std::optional<state::MessageId> current_draft_;
    compose::Threading threading_;
    std::optional<std::string> calendar_ics_;
};

}  // namespace mail::app
