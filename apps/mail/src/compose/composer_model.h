// Composer: the one message-writing surface's state and its controls. It
// holds the recipient and subject inputs, the body in one of two formats (a
// rich body in HTML mode, a multi-line plain input in Text mode), the staged
// attachments, the link editor, the focus, the title, the panel's frame and
// the remembered compose-format preference. Opening, loading a draft, the
// sample fill, the format switch, the link editor, key routing and the
// "mail.compose:" controls are handled here; what needs the rest of the
// program (saving a draft, sending, opening the attachment picker) is handed
// back to the caller as a command (see composer_flows.h for those flows).
//
// The rich body is the editor of the higher wysiwyg layer behind the
// RichBody interface, so this layer never includes it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "compose/discard_question.h"
#include "compose/rich_body.h"
#include "lib/base/result.h"
#include "runtime/ui/core/app.h"
#include "runtime/ui/core/geometry.h"
#include "runtime/ui/core/input.h"
#include "runtime/ui/core/widgets/text_input.h"
#include "state/draft.h"

namespace mail::compose {

inline constexpr std::string_view kBodyPlaceholder = "Write your message…";
inline constexpr std::string_view kNewMessageTitle = "New message";
inline constexpr std::string_view kLinkPrefill = "https://";
inline constexpr std::string_view kControlPrefix = "mail.compose:";
inline constexpr double kMinFrameWidth = 380;
inline constexpr double kMinFrameHeight = 340;

// Numbered 0 to 5 in this order where a number is needed.
enum class ComposeFocus { None = 0, To = 1, Cc = 2, Bcc = 3, Subject = 4, Body = 5 };

// What the caller must carry out after a control, key or pointer action.
enum class ComposerCommand { none, send, save, attach };

struct ComposerOutcome {
    // The input was for the composer (a control it knows, a key it used).
    bool handled = false;
    ComposerCommand command = ComposerCommand::none;
};

struct LinkEditor {
    runtime::ui::TextInput input;
};

class Composer {
public:
    // `plain_text` is the remembered compose format (true: Text mode); it is
    // also taken as the value last written to the preferences.
    Composer(std::unique_ptr<RichBody> body_rich, bool plain_text);

    bool open = false;
    bool docked = false;
    bool placed = false;
    bool show_cc_bcc = false;
    bool plain_text = false;
    ComposeFocus focus = ComposeFocus::None;
    runtime::ui::TextInput to;
    runtime::ui::TextInput cc;
    runtime::ui::TextInput bcc;
    runtime::ui::TextInput subject;
    runtime::ui::TextInput body_plain;
    std::vector<state::DraftAttachment> attachments;
    std::optional<LinkEditor> link_editor;
    // A forwarded message carried below what is written in HTML mode: its
    // text follows the body's plain text and its HTML the body's HTML in the
    // draft record. Never set in Text mode.
    struct Carried {
        std::string text;
        std::string html;
        bool operator==(const Carried&) const = default;
    };
    std::optional<Carried> carried;
    // Shown over the window while set: Discard was pressed with unsaved
    // text (see discard_question.h).
    std::optional<DiscardQuestion> discard_question;
    // Empty shows "New message".
    std::string title;
    runtime::ui::Rect frame;
    bool dirty = false;

    RichBody& body_rich() { return *body_rich_; }
    const RichBody& body_rich() const { return *body_rich_; }
    // The title bar text.
    std::string shown_title() const { return title.empty() ? std::string(kNewMessageTitle) : title; }

    // Opens empty: fields, attachments and body emptied, Cc/Bcc hidden, link
    // editor closed, title empty, focus To. The format is kept.
    void open_empty();
    // Opens empty, then takes the draft's fields and attachments (normalised);
    // the body from its plain text, in HTML mode rebuilt as a rich document
    // from the draft's HTML when that is this program's own rendering of the
    // same text (so formatting survives reopening), else from the plain text;
    // Cc/Bcc shown when either is set; a subject becomes the title; focus Body.
    void load_draft(const state::DraftData& draft);
    // Focus Body with the caret at the start of its text (a reply is
    // written above the quote).
    void caret_to_body_start();
    // In HTML mode: `carried` becomes the message below the body (what is
    // written now counts as saved). In Text mode its text is appended to the
    // body after an empty line instead.
    void carry(Carried message);
    // The start-up scenes' example: HTML mode, To `recipient`, a subject, a
    // heading, a paragraph with a bold run, three bullets and an italic quote.
    void sample_fill(std::string_view recipient);
    // The draft record of what is written: fields verbatim, the body in
    // plain text (and HTML in HTML mode), each followed by the carried
    // message's when there is one, the attachments, no invitation.
    state::DraftData snapshot() const;
    // Hides the panel (and the discard question); the content stays until
    // the next open.
    void close();

    // Whether the draft record differs from the one the composer was opened
    // with (or last saved as): a typed word, a changed field, an attachment.
    bool has_unsaved_changes() const;
    // What is written now counts as saved.
    void mark_saved();
    // The discard question's answer: Discard closes the composer, Keep
    // editing leaves it as it was; either way the question goes.
    void answer_discard(DiscardAnswer answer);

    void set_focus(ComposeFocus focus);
    // Text → HTML rebuilds the rich body from the plain text; HTML → Text
    // keeps only the plain rendering (marks and links are lost) and takes
    // the carried message's text into the body.
    void switch_format();
    void toggle_cc_bcc();
    void toggle_docked();
    void open_link_editor();
    // Applies the trimmed URL (when not empty: focus Body, and in HTML mode
    // link the selection) and closes the editor.
    void add_link();
    void close_link_editor();
    // Adds a staged attachment when the list rule keeps it; returns whether
    // it was kept.
    bool add_attachment(const state::DraftAttachment& entry);
    void remove_attachment(std::size_t index);

    // A "mail.compose:" control by its name (without the prefix). Only
    // honoured while open; an unknown name or a verb the control does not
    // take is not handled. "discard" closes at once when nothing is unsaved,
    // else opens the discard question; "close" (the panel's ✕) is Escape.
    ComposerOutcome invoke(std::string_view name, const runtime::ui::ControlAction& action);
    // Keys while open: Enter and Escape in the link editor; Escape closes
    // the composer, after saving the draft when it holds unsaved changes
    // (it hands back the save command, which closes it); everything else
    // goes to the focused input.
    ComposerOutcome handle_key(const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard);
    // Committed text for the focused input (the link editor's while open).
    bool insert_text(std::string_view text);
    // The input method's composition, shown at the focused input's caret.
    void set_preedit(std::string_view text, std::size_t cursor);
    // Where the focused input's caret was last drawn (for the input
    // method's candidate window); nothing without a focused input.
    std::optional<runtime::ui::Rect> ime_cursor() const;

    // Writes the format through `write` when it differs from the last value
    // written. Returns the status to show when the write failed ("Compose
    // format changed, but could not save that preference: {error}"); the old
    // value stays remembered so the write is tried again next time.
    std::optional<std::string> sync_format_preference(const std::function<lib::Status(bool plain_text)>& write);
    bool saved_format() const { return saved_plain_text_; }

private:
    runtime::ui::TextInput* focused_input();
    const runtime::ui::TextInput* focused_input() const;
    // Escape and ✕: save first when anything is unsaved.
    ComposerOutcome close_keeping_text();
    std::unique_ptr<RichBody> body_rich_;
    bool saved_plain_text_ = false;
    state::DraftData saved_;
};

}  // namespace mail::compose
