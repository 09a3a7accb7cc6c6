// MailApp: the one application object. It holds the shared mail state, the
// navigation shell with its three panes, the composer, the set-up sheet, the
// storage location and the link to the engine, wires them together at
// start-up and runs the update turn. The window's input, drawing and
// accessibility tree go through one stack of surfaces (window_surfaces.h):
// whatever is drawn on top takes the input and is the dialog.
#pragma once

#include <chrono>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/attachment_save.h"
#include "app/attachment_staging.h"
#include "app/composer_host.h"
#include "app/engine_link.h"
#include "app/hover_tooltip.h"
#include "app/new_mail_notices.h"
#include "app/preferences.h"
#include "app/setup_sheet.h"
#include "app/status_life.h"
#include "app/views.h"
#include "doc/reflect.h"
#include "draw/sender_pictures.h"
#include "lib/base/temp_dir.h"
#include "runtime/persist/document.h"
#include "runtime/ui/core/app.h"
#include "runtime/ui/core/surface_stack.h"
#include "runtime/ui/core/widgets/basic.h"
#include "runtime/ui/core/widgets/nav_shell.h"
#include "runtime/ui/images/image_store.h"
#include "runtime/ui/portal/network_watch.h"
#include "state/mail_state.h"

namespace mail::app {

inline constexpr std::string_view kAppId = "app.zelk.mail";
inline constexpr std::string_view kWindowTitle = "Mail";
inline constexpr std::string_view kSampleDirPrefix = "zelk-mail-sample-";

class ExternalSurface;  // app/external_surface.h
class ExternalOperations;  // app/external_operations.h
class WindowSurfaces;  // app/window_surfaces.h

class MailApp : public runtime::ui::App {
public:
    struct Parts {
        state::SharedMailState state;
        StorageLocation storage = StorageLocation::none();
        // Owned scratch directory of a scene start (removed with the app).
        std::unique_ptr<lib::TempDir> scratch;
        EngineLink engine;
        // Avatar pictures; none in scene starts, which never use the network.
        std::unique_ptr<runtime::ui::ImageStore> images;
    };
    explicit MailApp(Parts parts);
    ~MailApp() override;

    // The normal start: the user's accounts, the engine, the configuration
    // root as storage location.
    static std::unique_ptr<MailApp> normal_start();
    // A scene start: the sample mailbox (an empty state for "firstrun"), a
    // fresh temporary storage directory, no engine, the scene's set-up.
    static std::unique_ptr<MailApp> scene_start(std::string_view scene);


    // App hooks.
    void update(runtime::ui::Context& ctx) override;
    void resize(runtime::ui::Context& ctx, runtime::ui::Size size) override;
    void draw(runtime::ui::Canvas& canvas, runtime::ui::Context& ctx) override;
    bool key_pressed(runtime::ui::Context& ctx, const runtime::ui::KeyEvent& ev) override;
    void pointer_down(runtime::ui::Context& ctx, const runtime::ui::PointerEvent& ev) override;
    void pointer_up(runtime::ui::Context& ctx, const runtime::ui::PointerEvent& ev) override;
    void pointer_move(runtime::ui::Context& ctx, const runtime::ui::PointerEvent& ev) override;
    void pointer_leave(runtime::ui::Context& ctx) override;
    bool invoke_control(runtime::ui::Context& ctx, std::string_view id, const runtime::ui::ControlAction& a) override;
    std::optional<runtime::ui::a11y::AccessNode> access_tree(runtime::ui::Context& ctx) override;
    bool take_redraw_request() override { return std::exchange(redraw_, false); }
    bool wants_fast_ticks() const override;
    // The status line's time: a success or progress text leaves on its own.
    void settle_status(runtime::ui::Context& ctx);
    void text_input(runtime::ui::Context& ctx, std::string_view text) override;
    void text_preedit(runtime::ui::Context& ctx, std::string_view text, std::size_t cursor) override;
    void scroll(runtime::ui::Context& ctx, const runtime::ui::ScrollEvent& ev) override;
    // mailto: links open the composer with what they hold (compose/mailto.h),
    // one after another in the next update turn; what was left out of a link,
    // or a link refused whole, is said in the status line.
    void open_uris(runtime::ui::Context& ctx, const std::vector<std::string>& uris) override;
    // A new-mail notification clicked: its message opens (the Inbox for the
    // summary).
    void notice_activated(runtime::ui::Context& ctx, const std::string& id) override;
    // Files dropped on the window are attached to the open composition, as
    // picked ones are; refused while no composer is open.
    bool accepts_files() const override { return composer_.composer().open; }
    bool files_dropped(runtime::ui::Context& ctx, const std::vector<std::filesystem::path>& files,
                       runtime::ui::Point at) override;
    // A composition with unsaved changes is saved as the draft first.
    void closing(runtime::ui::Context& ctx) override;

    // The "mail.action" decoder: decodes the payload and applies it to the
    // mailbox document.
    lib::Status apply_action_payload(std::string_view payload);

    // For the shell and tests.
    const state::SharedMailState& state() const { return state_; }
    const StorageLocation& storage() const { return storage_; }
    const std::filesystem::path* scratch_dir() const { return scratch_ ? &scratch_->path() : nullptr; }
    bool compose_plain_text() const { return composer_.composer().plain_text; }
    bool engine_busy() const { return engine_.busy; }
    bool has_engine() const { return engine_.present(); }
    // The composer with its panel and draft slot.
    const ComposerHost& composer() const { return composer_; }
    ComposerHost& composer_host() { return composer_; }
    // Opens the composer with a draft prepared elsewhere (an invitation, a
    // draft reopened by another program); `draft` names the stored draft a
    // save replaces, if any.
    void open_prepared_draft(const state::DraftData& data, std::optional<state::MessageId> draft);
    // The set-up sheet while it is open.
    const SetupFlow* setup() const { return setup_.is_open() ? &setup_ : nullptr; }
    const runtime::ui::NavShell& shell() const { return *views_.shell; }
    // The mailbox document seen in the last update turn (nothing before it).
    runtime::persist::Doc* document() const { return doc_; }

    // The welcome state that fills the window without accounts.
    const runtime::ui::EmptyState& welcome() const { return welcome_; }

    // Opens the set-up sheet (add mode, or edit mode on an account).
    void open_setup(SetupMode mode, std::size_t account = 0);

    // For scene set-ups and tests.
    Views& views() { return views_; }
    SetupFlow* setup_mut() { return setup_.is_open() ? &setup_ : nullptr; }
    // The narrow start-up scenes: snap the shell to the detail or the drawer
    // on the next layout.
    void request_snap(bool detail, bool sidebar);
    void set_engine_busy(bool busy) { engine_.busy = busy; }

private:
    void layout(runtime::ui::Size size, double text_scale);
    void request_download(const AttachmentSaver::DownloadWanted& want);
    void send_forward_download(state::MailState& state, const state::StoredConfig& config,
                               const state::MailMessage& source, std::size_t index);
    // Sends on what the state recorded: document actions (once the document
    // has been seeded) and engine requests.
    void flush(runtime::ui::Context* ctx);
    // Performs the queued UI intents, then flushes; asks for a redraw when
    // anything changed. Returns `changed`.
    bool settle(runtime::ui::Context& ctx, bool changed);
    // After every input and update: the selection follows a shown message
    // that left the list, and Undo is offered for kUndoOffer after the
    // command that made the offer, then withdrawn.
    void follow_changes(runtime::ui::Context& ctx);
    void perform_intents();
    // Hands a message asked for with Ctrl+P to the desktop's print dialog.
    void print_requested(runtime::ui::Context& ctx);
    // The window's surfaces in their order, with every surface opened since
    // the last call on top.
    runtime::ui::SurfaceStack& stack();
    // Puts an opened surface on top.
    void raise(runtime::ui::Surface& surface);
    void open_composition_from(state::UiIntent::Kind kind, const state::MessageId& id);
    // Opens the composer for each link handed over (open_uris).
    void open_mail_links();
    // Carries out what a composer input handed back (save, send, attach),
    // then keeps the compose-format preference in step.
    void run_composer_command(runtime::ui::Context* ctx, compose::ComposerCommand command);
    // Records one mail action in the mailbox document, as flush() does.
    void record_action(runtime::ui::Context* ctx, const state::MailAction& action);
    // After any composer input: a closed composer ends the reply overlay.
    void composer_settled();
    // The set-up sheet's steps and results, applied to the mail state.
    void run_setup_step(SetupStep step);
    void apply_setup_result(const validate::VerificationResult& result);
    void finish_setup(const SetupOutcome& out);

    state::SharedMailState state_;
    Views views_;
    HoverTooltip tooltip_;
    StatusLife status_life_;
    runtime::ui::EmptyState welcome_;
    std::unique_ptr<runtime::ui::ImageStore> images_;
    // What the panes may ask of the store (the "Show sender pictures"
    // preference and the senders the reader allowed).
    std::unique_ptr<draw::SenderPictures> pictures_;
    // A message to print in this update turn (Ctrl+P), which has the window.
    std::optional<state::MessageId> print_request_;
    bool images_wake_set_ = false;
    // The desktop's word that the network is back: an offline account tries
    // again at once (only with an engine).
    std::unique_ptr<runtime::ui::portal::NetworkWatch> network_watch_;
    bool network_back_ = false;
    std::shared_ptr<std::atomic<bool>> pictures_arrived_ = std::make_shared<std::atomic<bool>>(false);

    StorageLocation storage_;
    std::unique_ptr<lib::TempDir> scratch_;
    ComposerHost composer_;
    SetupFlow setup_;
    bool open_setup_next_update_ = false;
    std::vector<std::string> pending_links_;
    NewMailNotices notices_;
    // The panes and the surfaces over them, in one stack.
    std::unique_ptr<WindowSurfaces> surfaces_;

    EngineLink engine_;
    // The search catalogue and the session-bus export for other programs.
    std::unique_ptr<ExternalSurface> surface_;
    // The operations other programs ask for (refresh, save, invitation, draft).
    std::unique_ptr<ExternalOperations> operations_;
    doc::Reflector reflector_;
    runtime::persist::Doc* doc_ = nullptr;
    std::optional<std::string> saved_active_id_;

    bool redraw_ = true;
    // The undo offer being timed and when it ends.
    std::uint64_t undo_serial_ = 0;
    std::chrono::steady_clock::time_point undo_until_{};
    // At most one attachment save at a time (its picker is polled each turn).
    AttachmentSaver attachment_saver_;
    // The composer's Attach picker (polled each turn while open).
    AttachmentStager attachment_stager_;
};

}  // namespace mail::app
