/*
 * Runs the mail window: one MailApp owns the shared mail state, the panes, the composer, the
 * account set-up sheet, the engine link, the attachment saver and stager, the desktop notices and
 * the mirror of the mailbox document. Each update turn runs in a fixed order: background polls,
 * engine events, seeding or reflecting the document, automatic refresh, saving the active account,
 * mail links and calls from other programs, and last the panes' intents. Input reaches the surface
 * stack first, then settle follows up with selection, UI intents, printing and flushing queued
 * mail actions into the document. Borrows of the state are kept in short scopes, because recording
 * an action, printing and the composer's hooks borrow the state again themselves.
 */
#include "app/mail_app.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <system_error>

#include "actions/action_json.h"
#include "app/external_operations.h"
#include "app/print_message.h"
#include "app/external_surface.h"
#include "app/scene_setup.h"
#include "app/send_flow.h"
#include "app/window_surfaces.h"
#include "compose/mailto.h"
#include "compose/staging.h"
#include "doc/apply.h"
#include "doc/mailbox.h"
#include "draw/format.h"
#include "engine/sample_mailbox.h"
#include "lib/base/log.h"
#include "pane/undo_button.h"
#include "validate/account_list.h"

namespace mail::app {

using runtime::ui::Canvas;
using runtime::ui::Context;
using runtime::ui::PaneKind;
using runtime::ui::PointerButton;
using runtime::ui::PointerEvent;
using runtime::ui::Rect;
using runtime::ui::Size;
using state::FolderRole;
using state::MailMessage;
using state::UiIntent;

// ---------------------------------------------------------------------------
// Construction

namespace {

// The final return covers a value outside the listed enumerators, which is shown as info.
runtime::ui::toast::Tone toast_tone(state::StatusTone tone) {
    switch (tone) {
        case state::StatusTone::success: return runtime::ui::toast::Tone::success;
        case state::StatusTone::info: return runtime::ui::toast::Tone::info;
        case state::StatusTone::warning: return runtime::ui::toast::Tone::warning;
        case state::StatusTone::error: return runtime::ui::toast::Tone::error;
    }
    return runtime::ui::toast::Tone::info;
}

// A saved file reads as success and a cancelled picker as a warning; any value outside the listed
// kinds is treated as a failure.
state::StatusTone save_tone(SaveFinished::Kind kind) {
    switch (kind) {
        case SaveFinished::Kind::saved: return state::StatusTone::success;
        case SaveFinished::Kind::cancelled: return state::StatusTone::warning;
        case SaveFinished::Kind::failed: return state::StatusTone::error;
    }
    return state::StatusTone::error;
}

}  // namespace

// views_ is built from state_ and composer_ from storage_, so those two members must be declared
// ahead of them, since members initialise in declaration order.
MailApp::MailApp(Parts parts)
    : state_(std::move(parts.state)),
      views_(state_),
      storage_(std::move(parts.storage)),
      scratch_(std::move(parts.scratch)),
      composer_(read_compose_format(storage_)),
      engine_(std::move(parts.engine)) {
    images_ = std::move(parts.images);
    pictures_ = std::make_unique<draw::SenderPictures>(images_.get());
    pictures_->set_show_all(read_show_sender_pictures(storage_));
    views_.env->pictures = pictures_.get();
    welcome_.icon = runtime::ui::IconId::mail;
    welcome_.title = "Welcome to Mail";
    welcome_.body = "Add your email account to start reading and sending mail.";
    welcome_.action_label = "Add account";
    welcome_.action_id = "mail.add-account";
    // The send hook collects the draft, its threading, any calendar invitation and the document;
    // its delivered callback closes the composer and empties the draft slot, and it holds the host
    // by reference.
    composer_.send_hook = [this](ComposerHost& host) {
        SendInputs in;
        in.current_draft = host.current_draft();
        in.threading = host.threading();
        in.calendar_ics = host.calendar_ics();
        in.doc = doc_;
        in.delivered = [&host] {
            host.composer().close();
            host.current_draft_slot().reset();
        };
        auto s = state_->borrow_mut();
        start_send(engine_, *s, host.composer(), in);
    };
    // The text the picker returns is shown as an info status; staging the picked files happens
    // later, in update.
    composer_.attach_hook = [this](ComposerHost&) {
        state_->borrow_mut()->set_status(attachment_stager_.open_picker(), state::StatusTone::info);
    };
    // The hooks let the window surfaces call back into the app for composer commands, set-up steps
    // and the engine's busy flag.
    SurfaceHooks hooks;
    hooks.composer_command = [this](Context& ctx, compose::ComposerCommand c) { run_composer_command(&ctx, c); };
    hooks.composer_settled = [this] { composer_settled(); };
    hooks.setup_step = [this](SetupStep step) { run_setup_step(step); };
    hooks.add_account = [this] { open_setup(SetupMode::Add); };
    hooks.busy = [this] { return engine_.busy; };
    surfaces_ = std::make_unique<WindowSurfaces>(views_, composer_, setup_, tooltip_, welcome_, std::move(hooks));
    // The active account at start is remembered, so step 6 of update does not write the same
    // preference again on the first turn.
    auto s = state_->borrow();
    if (const state::AccountEntry* a = s->active_account()) saved_active_id_ = a->id;
}

MailApp::~MailApp() = default;

void MailApp::print_requested(Context& ctx) {
    // The request is taken with exchange, so each request prints at most once; a message that has
    // left the store is dropped without a status.
    if (!print_request_) return;
    const state::MessageId id = *std::exchange(print_request_, std::nullopt);
    runtime::ui::PrintDocument doc;
    {
        auto s = state_->borrow();
        const state::MailMessage* m = s->store.get(id);
        if (m == nullptr) return;
        doc = print_document(*m);
    }
    // Printing may run the window's loop (an export finishes inside the
    // call), so no borrow of the state is held across it.
    if (lib::Status started = ctx.print(doc); !started) {
        state_->borrow_mut()->set_status(started.error(), state::StatusTone::error);
    }
}

bool MailApp::files_dropped(runtime::ui::Context&, const std::vector<std::filesystem::path>& files,
                            runtime::ui::Point) {
    // No status line means the stager did not use the files, and false lets the drop go elsewhere.
    std::optional<state::StatusLine> line =
        attachment_stager_.stage_dropped(composer_.composer(), attachment_store(scratch_dir()), files);
    if (!line) return false;
    state_->borrow_mut()->set_status(std::move(line->text), line->tone);
    composer_settled();
    redraw_ = true;
    return true;
}

std::unique_ptr<MailApp> MailApp::normal_start() {
    // A normal start reads the saved accounts, stamps the current minute and starts the engine
    // link and the image store.
    validate::LoadedAccounts loaded = validate::load_accounts();
    Parts parts;
    parts.state = state::make_shared_state(
        state::MailState::with_accounts(std::move(loaded.accounts), loaded.active, draw::now_minutes()));
    parts.storage = StorageLocation::config_root();
    parts.engine = start_engine_link();
    parts.images = std::make_unique<runtime::ui::ImageStore>();
    return std::make_unique<MailApp>(std::move(parts));
}

std::unique_ptr<MailApp> MailApp::scene_start(std::string_view scene) {
    Parts parts;
    // The "firstrun" scene starts with no accounts at the sample reference minute; every other
    // scene gets the sample mailbox.
    state::MailState s = scene == "firstrun"
                             ? state::MailState::with_accounts({}, 0, engine::kSampleReferenceMinute)
                             : engine::sample_mail_state();
    parts.state = state::make_shared_state(std::move(s));
    lib::Result<lib::TempDir> dir = lib::TempDir::create(kSampleDirPrefix);
    if (dir) {
        parts.storage = StorageLocation::directory(dir->path());
        // scratch_ owns the temporary folder, so it lasts as long as the app; when it cannot be
        // made, storage is none and nothing is written.
        parts.scratch = std::make_unique<lib::TempDir>(std::move(dir).value());
    } else {
        lib::log::warn("scene storage unavailable, nothing will be written", {{"error", dir.error()}});
        parts.storage = StorageLocation::none();
    }
    auto app = std::make_unique<MailApp>(std::move(parts));
    apply_scene(*app, scene);
    return app;
}

void MailApp::open_setup(SetupMode mode, std::size_t account) {
    // A fresh SetupFlow for each opening, rooted in the storage folder, so nothing typed into an
    // earlier sheet carries over.
    SetupFlow::Options options;
    options.root = storage_.dir();
    options.verify.vault_dir = storage_.dir();
    setup_ = SetupFlow(std::move(options));
    setup_.open(mode, account, state_->borrow()->accounts);
    surfaces_->stack().push(surfaces_->setup());
    redraw_ = true;
}

void MailApp::run_setup_step(SetupStep step) {
    switch (step) {
        case SetupStep::None: break;
        case SetupStep::Close: setup_.close(); break;
        case SetupStep::SaveAndVerify:
            if (std::optional<validate::VerificationResult> r = setup_.save_and_verify()) apply_setup_result(*r);
            break;
        // The read borrow ends before finish_setup, which borrows the state mutably.
        case SetupStep::Remove: {
            SetupOutcome out;
            {
                auto s = state_->borrow();
                out = setup_.remove_account(s->accounts, s->active);
            }
            finish_setup(out);
            break;
        }
        case SetupStep::SignIn: {
            const SignInStart start = setup_.start_sign_in(engine_.present());
            auto s = state_->borrow_mut();
            // A Message start leaves the status untouched; a Send start also asks the engine to
            // begin the sign-in.
            if (start.kind == SignInStart::Kind::Message) break;
            s->set_status(start.text, start.tone);
            if (start.kind == SignInStart::Kind::Send) send_sign_in(engine_, *s, start.address, start.provider);
            s->changed = true;
            break;
        }
    }
    redraw_ = true;
}

void MailApp::apply_setup_result(const validate::VerificationResult& result) {
    SetupOutcome out;
    {
        auto s = state_->borrow();
        out = setup_.apply_verification_result(result, s->accounts);
    }
    finish_setup(out);
}

void MailApp::finish_setup(const SetupOutcome& out) {
    auto s = state_->borrow_mut();
    // Status and the changed flag are set even for an outcome that is not done; only a done
    // outcome replaces the accounts and the active index, connects an account when asked and
    // closes the sheet.
    if (!out.status.empty()) s->set_status(out.status, out.tone);
    s->changed = true;
    redraw_ = true;
    if (!out.done) return;
    s->accounts = out.accounts;
    s->active = out.active;
    if (const state::AccountEntry* a = s->active_account()) saved_active_id_ = a->id;
    if (out.connect) sync_saved_account(engine_, *s, *out.connect);
    setup_.close();
}

void MailApp::open_prepared_draft(const state::DraftData& data, std::optional<state::MessageId> draft) {
    composer_.open_prepared(data, std::move(draft));
    surfaces_->stack().push(surfaces_->composer());
    auto s = state_->borrow_mut();
    // The composer now covers the message, so a context menu or reply marker over it is closed.
    if (s->overlay.kind == state::Overlay::Kind::ContextMenu || s->overlay.kind == state::Overlay::Kind::Reply) {
        s->overlay = state::Overlay{};
    }
    s->changed = true;
    redraw_ = true;
}

void MailApp::record_action(Context* ctx, const state::MailAction& a) {
    lib::Status st = lib::ok_status();
    // With a context whose registry knows the action kind, the action goes out as JSON and comes
    // back through apply_action_payload; otherwise it is applied to doc_ directly. A failure is
    // only logged, since the state already shows the change.
    if (ctx != nullptr && ctx->actions().has(actions::kActionKind)) {
        st = ctx->actions().dispatch(actions::kActionKind, actions::action_json(a));
    } else if (doc_ != nullptr) {
        st = doc::apply_action(*doc_, a);
    } else {
        st = lib::err("the mailbox document is not open");
    }
    if (!st) {
        lib::log::warn("could not record a mailbox change",
                       {{"action", actions::variant_name(a)}, {"error", st.error()}});
    }
}

void MailApp::run_composer_command(Context* ctx, compose::ComposerCommand command) {
    if (command == compose::ComposerCommand::save) {
        std::optional<state::MailAction> action;
        {
            // The borrow ends before record_action, because dispatching can reach
            // apply_action_payload, which borrows the state mutably.
            auto s = state_->borrow_mut();
            action = composer_.save_draft(*s, s->now_minute);
        }
        record_action(ctx, *action);
    } else {
        composer_.run_hook(command);
    }
    if (std::optional<std::string> failed =
            composer_.sync_format([this](bool plain) { return write_compose_format(storage_, plain); })) {
        state_->borrow_mut()->set_status(*failed, state::StatusTone::error);
    }
    composer_settled();
}

void MailApp::composer_settled() {
    // When the composer is closed, a Reply overlay that marked the message being answered is
    // cleared.
    if (composer_.take_dirty()) redraw_ = true;
    if (composer_.is_open()) return;
    auto s = state_->borrow_mut();
    if (s->overlay.kind == state::Overlay::Kind::Reply) {
        s->overlay = state::Overlay{};
        s->changed = true;
    }
}

void MailApp::request_snap(bool detail, bool sidebar) {
    surfaces_->request_snap(detail, sidebar);
    redraw_ = true;
}

runtime::ui::SurfaceStack& MailApp::stack() {
    // The surfaces are synced with the state before the stack is handed out, so callers see the
    // current set of shown surfaces.
    surfaces_->sync();
    return surfaces_->stack();
}

void MailApp::raise(runtime::ui::Surface& surface) {
    // Only a surface that is shown is pushed; a hidden one is left off the stack.
    if (surface.shown()) surfaces_->stack().push(surface);
}

// ---------------------------------------------------------------------------
// UI intents

void MailApp::open_composition_from(UiIntent::Kind kind, const state::MessageId& id) {
    // A message gone from the store ends here with a warning, before any composer is opened.
    auto s = state_->borrow_mut();
    const MailMessage* m = s->store.get(id);
    if (m == nullptr) {
        s->set_status("That message is no longer available.", state::StatusTone::warning);
        return;
    }
    if (kind == UiIntent::Kind::EditDraft) {
        // The stored draft reopens from its record, which keeps what its
        // message cannot show (Bcc, threading, an invitation).
        if (doc_ != nullptr && reflector_.draft_id() == id) composer_.open_prepared(doc::load_draft(*doc_), id);
        else composer_.open_draft_message(*m);
    } else {
        const auto* a = s->active_account();
        const std::vector<std::string> left_out =
            composer_.open_from(kind, *m, a != nullptr ? std::string_view(a->config.email) : std::string_view(),
                                attachment_store(scratch_dir()));
        // Only the first part the composer had to leave out is shown.
        if (!left_out.empty()) s->set_status(left_out.front(), state::StatusTone::warning);
        for (std::size_t index : composer_.take_downloads()) {
            // Without an account or an engine, each wanted attachment gets its own warning and no
            // request.
            if (a == nullptr || !engine_.present()) {
                s->set_status(m->attachments[index].filename + ": attachment content is not downloaded yet",
                              state::StatusTone::warning);
                continue;
            }
            send_forward_download(*s, a->config, *m, index);
        }
    }
    raise(surfaces_->composer());
    s->overlay = state::Overlay{};
    // Replies and forwards mark their source message with a Reply overlay; editing a draft leaves
    // the overlay empty.
    if (kind != UiIntent::Kind::EditDraft) {
        s->overlay.kind = state::Overlay::Kind::Reply;
        s->overlay.message = id;
    }
    s->changed = true;
    redraw_ = true;
}

void MailApp::open_uris(Context& ctx, const std::vector<std::string>& uris) {
    // Links are only queued here; open_mail_links opens them on the next update turn, which the
    // redraw request brings about.
    pending_links_.insert(pending_links_.end(), uris.begin(), uris.end());
    redraw_ = true;
    ctx.request_redraw();
}

void MailApp::notice_activated(Context& ctx, const std::string& id) {
    auto s = state_->borrow_mut();
    const std::optional<state::MessageId> message = notices_.message_of(id);
    // A known message switches folder when it lives elsewhere or a search is active, leaves
    // selection mode and opens; otherwise the Inbox is shown unless it already is, without search.
    if (message && s->store.contains(*message)) {
        const state::FolderRole folder = s->store.get(*message)->folder;
        if (s->folder != folder || !s->search_query.empty()) s->show_folder(folder);
        s->set_bulk_mode(false);
        s->open_message(*message);
    } else if (s->folder != state::FolderRole::Inbox || !s->search_query.empty()) {
        s->show_folder(state::FolderRole::Inbox);
    }
    s->changed = true;
    redraw_ = true;
    ctx.request_redraw();
}

void MailApp::open_mail_links() {
    // The queue is emptied before the loop, so links queued while these open wait for the next
    // turn.
    for (const std::string& link : std::exchange(pending_links_, {})) {
        lib::Result<compose::MailtoDraft> read = compose::parse_mailto(link);
        if (!read) {
            state_->borrow_mut()->set_status(read.error(), state::StatusTone::error);
            redraw_ = true;
            continue;
        }
        open_prepared_draft(read->draft, std::nullopt);
        if (!read->notes.empty()) {
            state_->borrow_mut()->set_status(compose::mailto_notes_text(read->notes), state::StatusTone::warning);
        }
    }
}

void MailApp::perform_intents() {
    // Handling an intent can queue more, so intents are taken again up to four rounds; anything
    // queued after the fourth waits for the next call.
    for (int round = 0; round < 4; ++round) {
        std::vector<UiIntent> intents = state_->borrow_mut()->take_ui_intents();
        if (intents.empty()) return;
        for (const UiIntent& i : intents) {
            switch (i.kind) {
                case UiIntent::Kind::ShowReader:
                    // In a collapsed layout the reader is brought forward only when the list is in
                    // front; a wide layout ignores these three intents.
                    if (views_.shell->collapsed() && !views_.shell->reader_first()) views_.shell->show_detail();
                    break;
                case UiIntent::Kind::ShowList:
                    if (views_.shell->collapsed() && views_.shell->reader_first()) views_.shell->show_list();
                    break;
                case UiIntent::Kind::CloseDrawer:
                    if (views_.shell->collapsed() && views_.shell->sidebar_visible()) views_.shell->close_sidebar();
                    break;
                case UiIntent::Kind::ComposeNew: {
                    {
                        auto s = state_->borrow_mut();
                        if (s->overlay.kind == state::Overlay::Kind::ContextMenu) s->overlay = state::Overlay{};
                    }
                    composer_.open_new();
                    raise(surfaces_->composer());
                    redraw_ = true;
                    break;
                }
                case UiIntent::Kind::Reply:
                case UiIntent::Kind::ReplyAll:
                case UiIntent::Kind::Forward:
                case UiIntent::Kind::EditDraft:
                    if (i.message) open_composition_from(i.kind, *i.message);
                    break;
                case UiIntent::Kind::OpenContextMenu: {
                    {
                        auto s = state_->borrow_mut();
                        // This break leaves the switch, so no menu is raised for a missing
                        // message.
                        if (!i.message || !s->store.contains(*i.message)) break;
                        s->overlay = state::Overlay{};
                        s->overlay.kind = state::Overlay::Kind::ContextMenu;
                        s->overlay.message = i.message;
                        s->overlay.x = i.x;
                        s->overlay.y = i.y;
                        s->changed = true;
                    }
                    raise(surfaces_->context_menu());
                    break;
                }
                case UiIntent::Kind::OpenAccountForm:
                    open_setup(SetupMode::Edit, i.position);
                    break;
                case UiIntent::Kind::AddAccount:
                    open_setup(SetupMode::Add);
                    break;
                case UiIntent::Kind::SaveAttachment: {
                    auto s = state_->borrow_mut();
                    const state::MailMessage* m = i.message ? s->store.get(*i.message) : nullptr;
                    lib::Result<std::string> started =
                        attachment_saver_.request(m, i.message.value_or(state::MessageId{}), i.position, false);
                    if (started) s->set_status(*started, state::StatusTone::info);
                    else s->set_status(started.error(), state::StatusTone::error);
                    break;
                }
                case UiIntent::Kind::Status:
                    state_->borrow_mut()->set_status(i.text, state::StatusTone::info);
                    break;
                case UiIntent::Kind::RequestPurge:
                    state_->borrow_mut()->request_purge();
                    raise(surfaces_->purge_confirmation());
                    break;
                case UiIntent::Kind::Print:
                    if (i.message) print_request_ = *i.message;
                    break;
            }
        }
    }
}

namespace {

// How long Undo is offered after a command.
constexpr std::chrono::seconds kUndoOffer{8};

}  // namespace

// A new undo serial restarts the offer for kUndoOffer; once that time passes the offer ends.
// Otherwise a turn is asked for one millisecond after the deadline, or sooner for a due retry: 3 s
// into the offer the wait is 5001 ms, and a retry due in 2000 ms makes it 2000 ms.
void MailApp::follow_changes(Context& ctx) {
    auto s = state_->borrow_mut();
    s->follow_selection();
    if (!s->undo) return;
    const auto now = std::chrono::steady_clock::now();
    if (s->undo->serial != undo_serial_) {
        undo_serial_ = s->undo->serial;
        undo_until_ = now + kUndoOffer;
    }
    if (now >= undo_until_) {
        s->end_undo_offer(undo_serial_);
        return;
    }
    // One delayed turn serves both: the end of the offer or the next try of
    // an offline account, whichever comes first.
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(undo_until_ - now) + std::chrono::milliseconds(1);
    if (engine_.present()) {
        if (std::optional<std::chrono::milliseconds> due = retry_due_in(engine_)) wait = std::min(wait, *due);
    }
    ctx.update_after(wait);
}

bool MailApp::settle(Context& ctx, bool changed) {
    // After an input event the same follow-up steps run as at the end of an update turn; the
    // caller's changed flag is returned unchanged.
    follow_changes(ctx);
    perform_intents();
    print_requested(ctx);
    flush(&ctx);
    surfaces_->sync();
    if (changed || state_->borrow()->changed) {
        redraw_ = true;
        ctx.request_redraw();
    }
    return changed;
}

// ---------------------------------------------------------------------------
// The update turn

lib::Status MailApp::apply_action_payload(std::string_view payload) {
    // A payload that fails to decode is rejected before the document is touched.
    lib::Result<state::MailAction> action = actions::decode_mail_action(payload);
    if (!action) return action.take_error();
    if (doc_ == nullptr) return lib::err("the mailbox document is not open");
    lib::Status applied = doc::apply_action(*doc_, *action);
    // The next update turn brings the state in step with the document.
    state_->borrow_mut()->changed = true;
    return applied;
}

void MailApp::flush(Context* ctx) {
    std::vector<state::MailAction> pending;
    {
        auto s = state_->borrow_mut();
        // Queued actions are taken only after the first turn has seeded the store; intents go to
        // the engine on every call.
        if (s->initialised) pending = s->take_actions();
        send_intents(engine_, *s);
    }
    // Recording runs outside the borrow, since it can reach apply_action_payload.
    for (const state::MailAction& a : pending) record_action(ctx, a);
}

// The attachment a save waits for, asked of the engine on the account's
// connection; its answer opens the picker or ends the save.
void MailApp::request_download(const AttachmentSaver::DownloadWanted& want) {
    auto s = state_->borrow_mut();
    const state::MailMessage* m = s->store.get(want.message);
    const state::AccountEntry* account = s->active_account();
    // The reasons are checked in order: a missing message first, then a missing account, then a
    // missing engine.
    const char* why = m == nullptr          ? "the message is no longer loaded"
                      : account == nullptr  ? "no account is set up"
                      : !engine_.present()  ? "the mail server is not connected"
                                            : nullptr;
    if (why != nullptr) {
        // When the saver reports a finished save, both the status and any waiting call from
        // another program are told.
        if (std::optional<SaveFinished> done = attachment_saver_.download_failed(want.message, want.index, why)) {
            s->set_status(done->status, save_tone(done->kind));
            if (operations_) operations_->save_finished(*done);
        }
        return;
    }
    Continuation then;
    then.downloaded = [this](state::MailState& state, const engine::Downloaded& d) {
        if (std::optional<std::string> text = attachment_saver_.downloaded(d.message, d.attachment, d.file))
            state.set_status(*text, state::StatusTone::info);
    };
    then.failed = [this, want](state::MailState& state, const engine::Failed& f) {
        if (std::optional<SaveFinished> done = attachment_saver_.download_failed(want.message, want.index, f.message)) {
            state.set_status(done->status, save_tone(done->kind));
            if (operations_) operations_->save_finished(*done);
        }
    };
    auto sent = send_request(engine_, *s, engine::DownloadRequest{account->config, *m, want.index}, std::move(then));
    if (!sent) {
        if (std::optional<SaveFinished> done =
                attachment_saver_.download_failed(want.message, want.index, "the mail worker is unavailable")) {
            s->set_status(done->status, save_tone(done->kind));
            if (operations_) operations_->save_finished(*done);
        }
    }
}

// An attachment of the message a forward carries, asked of the engine; it
// joins the composition's list when it arrives while the same composition
// is open.
void MailApp::send_forward_download(state::MailState& state, const state::StoredConfig& config,
                                    const state::MailMessage& source, std::size_t index) {
    const std::string name = source.attachments[index].filename;
    // The opening number marks this composition; both callbacks drop their result once the
    // composer is closed or has been reopened for another one.
    const std::uint64_t opening = composer_.opening();
    Continuation then;
    then.downloaded = [this, name, opening](state::MailState& st, const engine::Downloaded& d) {
        if (!composer_.is_open() || composer_.opening() != opening) return;
        auto store = attachment_store(scratch_dir());
        if (!store) {
            st.set_status(name + ": could not retain attachment content for this draft", state::StatusTone::warning);
            return;
        }
        lib::Result<state::DraftAttachment> staged = compose::read_picked_file(d.file, name, *store);
        if (!staged) {
            st.set_status(name + ": " + staged.error(), state::StatusTone::warning);
        } else if (!composer_.composer().add_attachment(*staged)) {
            st.set_status(name + ": Attachment is invalid, duplicated, or exceeds Mail's draft limits",
                          state::StatusTone::warning);
        }
        redraw_ = true;
    };
    then.failed = [this, name, opening](state::MailState& st, const engine::Failed& f) {
        if (!composer_.is_open() || composer_.opening() != opening) return;
        st.set_status("Couldn’t download " + name + ": " + f.message + "; try again once the server can be reached",
                      state::StatusTone::warning);
    };
    if (send_request(engine_, state, engine::DownloadRequest{config, source, index}, std::move(then)))
        state.set_status("Downloading " + name + "…", state::StatusTone::info);
}

void MailApp::update(Context& ctx) {
    // Background work is polled first, so its statuses are in place before the numbered steps run.
    if (tooltip_.update(ctx)) redraw_ = true;
    settle_status(ctx);
    // The reading pane's web view, and the attachment save picker.
    if (views_.reader) {
        if (views_.reader->body_view().poll()) redraw_ = true;
        if (std::optional<std::string> text = views_.reader->body_view().take_status()) {
            state_->borrow_mut()->set_status(*text, state::StatusTone::warning);
            redraw_ = true;
        }
    }
    if (std::optional<SaveFinished> done = attachment_saver_.poll()) {
        state_->borrow_mut()->set_status(done->status, save_tone(done->kind));
        if (operations_) operations_->save_finished(*done);
        redraw_ = true;
    }
    if (std::optional<AttachmentSaver::DownloadWanted> want = attachment_saver_.download_wanted()) {
        request_download(*want);
        redraw_ = true;
    }

    // doc_ is read again each turn from the context's state.
    doc_ = ctx.state().get<runtime::persist::Doc>();
    if (images_ && !images_wake_set_) {
        // A loaded picture asks for a turn, which draws it.
        images_->set_on_loaded([waker = ctx.waker(), arrived = pictures_arrived_]() {
            arrived->store(true);
            waker.wake();
        });
        images_wake_set_ = true;
    }
    if (pictures_arrived_->exchange(false)) redraw_ = true;
    if (engine_.present() && !network_watch_) {
        // The network watch is made once, and only with an engine; a reconnect is handled on the
        // next turn through network_back_.
        network_watch_ = std::make_unique<runtime::ui::portal::NetworkWatch>([this, waker = ctx.waker()]() mutable {
            network_back_ = true;
            waker.wake();
        });
    }
    if (network_back_) {
        network_back_ = false;
        network_back(engine_);
    }

    // 1. A requested set-up sheet.
    if (open_setup_next_update_) {
        open_setup_next_update_ = false;
        open_setup(SetupMode::Add);
    }

    // 2. Engine events; a delivered send closes the composer.
    const bool composing = composer_.is_open();
    {
        auto s = state_->borrow_mut();
        apply_engine_events(engine_, *s, doc_);
    }
    if (composing && !composer_.is_open()) composer_settled();
    // New mail told to the desktop; notifications of what was read withdrawn.
    {
        const NewMailNotices::Sink sink{
            [&ctx](const std::string& id, const runtime::ui::DesktopNotice& n) { ctx.send_notice(id, n); },
            [&ctx](const std::string& id) { ctx.withdraw_notice(id); }};
        auto s = state_->borrow();
        if (!engine_.arrivals.empty()) {
            // The user counts as looking only when the window is active and shows the Inbox
            // without a search.
            const bool looking = ctx.window_active() && s->folder == state::FolderRole::Inbox && s->search_query.empty();
            notices_.arrived(std::exchange(engine_.arrivals, {}), *s, looking, sink);
        }
        notices_.settle(*s, sink);
    }
    // The composer's attachment picker.
    if (attachment_stager_.busy()) {
        if (std::optional<state::StatusLine> line =
                attachment_stager_.poll(composer_.composer(), attachment_store(scratch_dir()))) {
            state_->borrow_mut()->set_status(std::move(line->text), line->tone);
            composer_settled();
            redraw_ = true;
        }
    }

    // 3. The set-up sheet's discovery and verification.
    if (setup_.is_open() && (setup_.discovering() || setup_.verifying())) {
        if (std::optional<validate::VerificationResult> r = setup_.poll()) apply_setup_result(*r);
        redraw_ = true;
    }

    // 4. The document: seeded on the first turn, reflected afterwards.
    const bool first = !state_->borrow()->initialised;
    auto reflect = [&]() {
        if (doc_ == nullptr) return;
        auto s = state_->borrow_mut();
        doc::Reflector::Context rc;
        if (const state::AccountEntry* a = s->active_account()) {
            rc.sender = {a->config.display_name, a->config.email};
        }
        rc.now_minute = s->now_minute;
        rc.current_draft = composer_.current_draft();
        const std::uint64_t before = s->store.revision();
        lib::Status st = reflector_.reflect(*doc_, s->store, rc);
        if (!st) lib::log::warn("could not update the mailbox document", {{"error", st.error()}});
        // A changed store revision marks the state changed, which makes this turn redraw.
        if (s->store.revision() != before) s->changed = true;
    };
    if (first) {
        reflect();
        {
            auto s = state_->borrow_mut();
            s->initialised = true;
            // Actions queued before there is a document are discarded on the first turn.
            if (doc_ == nullptr) (void)s->take_actions();  // nowhere to record them
        }
        flush(&ctx);
        connect_waker(engine_, ctx.waker());
        auto s = state_->borrow_mut();
        start_initial_sync(engine_, *s);
    } else {
        flush(&ctx);
        reflect();
    }

    // 5. The automatic refresh and, while offline, the next try, only with
    // an engine.
    if (engine_.present()) {
        auto s = state_->borrow_mut();
        // The current minute is updated only with an engine, before the refresh and retry checks
        // read it.
        s->now_minute = draw::now_minutes();
        auto_refresh(engine_, *s);
        retry_when_due(engine_, *s);
        if (std::optional<std::chrono::milliseconds> due = retry_due_in(engine_)) ctx.update_after(*due);
    }

    // 6. A changed active account is remembered.
    {
        auto s = state_->borrow_mut();
        const state::AccountEntry* a = s->active_account();
        if (a != nullptr && (!saved_active_id_ || *saved_active_id_ != a->id)) {
            // Directory storage saves the whole account list, and other storage only the active
            // id; after a failure saved_active_id_ stays unchanged, so the save is tried again on
            // the next turn.
            lib::Status st = storage_.kind() == StorageLocation::Kind::Directory
                                 ? validate::save_accounts(storage_.dir(), s->accounts, s->active)
                                 : validate::save_active_account(storage_.dir(), a->id);
            if (st) {
                saved_active_id_ = a->id;
            } else {
                s->set_status("Selected account, but could not save that preference: " + st.error(),
                              state::StatusTone::error);
            }
        }
    }

    // 7. Mail links handed to the program, then the search catalogue and
    // calls from other programs on the session bus.
    open_mail_links();
    // The external surface and its operations are made once, on the first turn; their recorded
    // actions go through apply_action_payload as JSON.
    if (!surface_) {
        surface_ = std::make_unique<ExternalSurface>(state_);
        OperationWindow w;
        w.state = state_;
        w.engine = &engine_;
        w.saver = &attachment_saver_;
        w.draft_message = [this] { return reflector_.draft_id(); };
        w.record = [this](const state::MailAction& a) { return apply_action_payload(actions::action_json(a)); };
        w.open_draft = [this](const state::DraftData& d) { open_prepared_draft(d, std::nullopt); };
        operations_ = std::make_unique<ExternalOperations>(std::move(w));
        surface_->set_operation_hook([ops = operations_.get()](runtime::actions::OperationType type,
                                                               const runtime::actions::EncodedAction& action) {
            return ops->perform(type, action);
        });
    }
    // Operations that finished since the last turn are answered before the surface takes its turn.
    for (auto& [request, result] : operations_->take_finished()) surface_->finish_operation(request, result);
    surface_->turn(ctx, doc_, has_engine());

    // 8. The panes; a list scrolled to its end asks for the next older page.
    follow_changes(ctx);
    perform_intents();
    print_requested(ctx);
    flush(&ctx);
    if (engine_.present() && views_.list) {
        const runtime::ui::ScrollArea& rows = views_.list->rows();
        // Content height above zero keeps an empty list from fetching; the one-pixel margin allows
        // a fractional end, so offset 499.5 with max offset 500 fetches the next older page.
        if (rows.content_height() > 0 && rows.offset() >= rows.max_offset() - 1) {
            auto s = state_->borrow_mut();
            fetch_older(engine_, *s);
        }
    }
    surfaces_->sync();
    if (views_.shell->sync()) redraw_ = true;
    if (state_->borrow_mut()->take_changed()) redraw_ = true;
    if (redraw_) ctx.request_redraw();
}


// StatusLife may clear an expired status and returns when it next needs a turn.
void MailApp::settle_status(Context& ctx) {
    bool cleared = false;
    std::optional<std::chrono::milliseconds> due;
    {
        auto s = state_->borrow_mut();
        due = status_life_.settle(*s, StatusLife::Clock::now(), cleared);
    }
    if (cleared) redraw_ = true;
    if (due) ctx.update_after(*due);
}

bool MailApp::wants_fast_ticks() const {
    // Fast ticks are wanted while a save or staging picker runs, the reader's body is loading, or
    // the set-up sheet is discovering or verifying.
    if (attachment_saver_.busy() || attachment_stager_.busy()) return true;
    if (views_.reader && views_.reader->body_view().loading()) return true;
    return setup_.is_open() && (setup_.discovering() || setup_.verifying());
}

// ---------------------------------------------------------------------------
// Layout and drawing

void MailApp::layout(Size size, double text_scale) { stack().layout(size, text_scale); }

void MailApp::resize(Context& ctx, Size size) {
    layout(size, ctx.text_scale());
    redraw_ = true;
    ctx.request_redraw();
}

void MailApp::draw(Canvas& c, Context& ctx) {
    // Layout runs before every draw, so the stack always draws at the current window size and text
    // scale.
    layout(ctx.window_size(), ctx.text_scale());
    stack().draw(c, ctx);
    // The status toast, or what the last command did while Undo is offered.
    const pane::PaneEnv& env = *views_.env;
    std::string status;
    state::StatusTone tone = state::StatusTone::success;
    std::optional<Rect> undo;
    {
        auto s = state_->borrow();
        status = std::string(pane::toast_text(*s));
        tone = pane::toast_tone(*s);
        undo = pane::undo_button_rect(env, ctx.window_size(), *s);
    }
    if (status.empty()) return;
    // While Undo is offered the toast stays fully opaque; otherwise it fades, and each frame below
    // full opacity asks for the next one.
    const double opacity = undo ? 1.0 : status_life_.opacity(*state_->borrow(), StatusLife::Clock::now());
    if (opacity < 1) c.request_next_frame();
    runtime::ui::toast::paint_transient(c, env.text, env.theme, ctx.window_size(), status, toast_tone(tone), opacity);
    if (undo) pane::draw_undo_button(c, env, *undo);
}

std::optional<runtime::ui::a11y::AccessNode> MailApp::access_tree(Context& ctx) {
    // Layout runs first, so the accessibility tree matches what would be drawn.
    layout(ctx.window_size(), ctx.text_scale());
    return stack().access_tree(ctx);
}

// ---------------------------------------------------------------------------
// Input: the surface stack decides which surface takes it.

bool MailApp::key_pressed(Context& ctx, const runtime::ui::KeyEvent& ev) {
    // Any key press or pointer press dismisses the tooltip before the stack gets the event.
    tooltip_.dismiss();
    return settle(ctx, stack().key(ctx, ev));
}

void MailApp::text_input(Context& ctx, std::string_view text) { settle(ctx, stack().text_input(ctx, text)); }

void MailApp::text_preedit(Context& ctx, std::string_view text, std::size_t cursor) {
    stack().text_preedit(ctx, text, cursor);
}

void MailApp::scroll(Context& ctx, const runtime::ui::ScrollEvent& ev) { stack().scroll(ctx, ev); }

void MailApp::pointer_down(Context& ctx, const PointerEvent& ev) {
    tooltip_.dismiss();
    settle(ctx, stack().pointer_down(ctx, ev));
}

void MailApp::pointer_up(Context& ctx, const PointerEvent& ev) { stack().pointer_up(ctx, ev); }

void MailApp::pointer_move(Context& ctx, const PointerEvent& ev) { stack().pointer_move(ctx, ev); }

void MailApp::pointer_leave(Context& ctx) { stack().pointer_leave(ctx); }

bool MailApp::invoke_control(Context& ctx, std::string_view id, const runtime::ui::ControlAction& action) {
    return settle(ctx, stack().invoke(ctx, id, action));
}

void MailApp::closing(Context& ctx) {
    // Closing the window with unsaved changes in an open composition saves it as a draft.
    if (composer_.is_open() && composer_.composer().has_unsaved_changes())
        run_composer_command(&ctx, compose::ComposerCommand::save);
}

}  // namespace mail::app
