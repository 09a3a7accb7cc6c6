// The account set-up sheet's state and steps, free of drawing: the eight
// text inputs of the account form, the TLS switches, the sign-in method,
// keyboard focus in its fixed order, the set-up message, the pending
// provider discovery and the pending verification, and what saving or
// removing an account does to the account list.
//
// Everything runs on the window thread. Discovery and verification run on
// their own threads (DiscoveryJob, VerificationJob) and are collected by
// poll(); closing the sheet or opening it again discards both, so a result
// that arrives later is never read. Saving and removing return an outcome
// (the new list, the status text, the account to connect) that the caller
// applies to the mail state; a failed save changes nothing and leaves the
// sheet open with the message shown.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "autoconfig/discover.h"
#include "oauth/pkce.h"
#include "runtime/ui/core/input.h"
#include "runtime/ui/core/widgets/text_input.h"
#include "state/status_tone.h"
#include "validate/account_config.h"
#include "validate/verify.h"

namespace mail::autoconfig {
class DiscoveryJob;
}
namespace mail::validate {
class VerificationJob;
}

namespace mail::app {

enum class SetupMode { Add, Edit };

// What a key, a press or a control asked of the caller.
enum class SetupStep {
    None,        // nothing beyond redrawing
    SaveAndVerify,
    Close,
    Remove,
    SignIn,      // start the OAuth sign-in for oauth_provider()
};

// The result of saving (after a verified check) or removing.
struct SetupOutcome {
    bool done = false;  // false: the list stays as it was, the sheet stays open
    std::string status; // for the window's status line
    state::StatusTone tone = state::StatusTone::success;
    std::vector<state::AccountEntry> accounts;  // the new list when done
    std::size_t active = 0;                        // the active account when done
    // A saved account: Connect with this config and fetch its Inbox.
    std::optional<state::StoredConfig> connect;
};

// What pressing the sign-in button does, decided in this order: no OAuth
// provider for the address, no address, no client id, no mail worker (a
// scene start), else the sign-in request for the trimmed address.
struct SignInStart {
    enum class Kind {
        Status,   // `text` on the status line only
        Message,  // `text` as the set-up message
        Send,     // ask the worker to sign in; `text` on the status line
    };
    Kind kind = Kind::Status;
    std::string text;
    // Instructions and progress read neutral; the refusal of a scene start
    // is a warning.
    state::StatusTone tone = state::StatusTone::info;
    std::string address;  // trimmed, for Send
    oauth::Provider provider = oauth::Provider::Google;
};

class SetupFlow {
public:
    struct Options {
        autoconfig::DiscoveryOptions discovery;
        validate::VerifyOptions verify;
        // Where the account list and vault are written; none: nowhere.
        std::optional<std::filesystem::path> root;
    };

    SetupFlow();
    explicit SetupFlow(Options options);
    ~SetupFlow();
    SetupFlow(SetupFlow&&) noexcept;
    SetupFlow& operator=(SetupFlow&&) noexcept;

    // Add mode with the default config, or edit mode on the account at
    // `index` (the default config when the index is not valid). Discards
    // pending work, clears the message, focuses the Email field.
    void open(SetupMode mode, std::size_t index, const std::vector<state::AccountEntry>& accounts);
    // Discards pending work; clears the message and the focus.
    void close();
    bool is_open() const { return open_; }

    SetupMode mode() const { return mode_; }
    // Edit mode: the edited account's stored address, else its label.
    const std::string& edited_name() const { return edited_name_; }
    std::size_t index() const { return index_; }

    // The form as the inputs hold it now.
    validate::AccountForm form() const;
    // Writes fields, switches and method into the inputs (a field that
    // already holds the text keeps its caret).
    void set_form(const validate::AccountForm& form);
    runtime::ui::TextInput& input(validate::FormField f) { return inputs_[static_cast<std::size_t>(f)]; }
    const runtime::ui::TextInput& input(validate::FormField f) const {
        return inputs_[static_cast<std::size_t>(f)];
    }
    // Sets a field's text as a control would (the Password field is refused
    // while OAuth is chosen). Email changes run fill_from_address without
    // network. False when refused.
    bool set_field(validate::FormField f, std::string_view text);

    // Display name, Email, Username, Password (only with Password sign-in),
    // IMAP host, IMAP port, SMTP host, SMTP port.
    std::vector<validate::FormField> focus_order() const;
    std::optional<validate::FormField> focus() const { return focus_; }
    // Moves the focus; leaving the Email field for another runs
    // fill_from_address with network.
    void focus_field(validate::FormField f);

    // Tab / Shift+Tab, Return (next field, or SaveAndVerify on the last),
    // Escape (Close) and the focused input's own keys.
    SetupStep handle_key(const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard);
    // Committed text and the composition for the focused input.
    bool text_input(std::string_view text);
    void text_preedit(std::string_view text, std::size_t cursor);

    void set_method(state::AuthMethod method);
    state::AuthMethod method() const { return auth_; }
    // Flips the switch and writes the default port: IMAP 993 / 143, SMTP
    // 465 / 587.
    void toggle_imap_tls();
    void toggle_smtp_tls();
    bool imap_tls() const { return imap_tls_; }
    bool smtp_tls() const { return smtp_tls_; }

    // The address's OAuth provider (kept when the address has no at sign).
    std::optional<oauth::Provider> oauth_provider() const { return provider_; }
    // The provider is known and its client id configured.
    bool oauth_available() const;

    // The checks of the sign-in button; Send clears the set-up message.
    SignInStart start_sign_in(bool worker_running);

    // Presets (and, with `network`, a discovery for an unknown domain with
    // empty hosts) fill the empty fields.
    void fill_from_address(bool network);

    // Runs the save steps: nothing while verifying; discovery first when
    // needed; validation failures become the message at once; otherwise
    // the verification starts. A returned result (a validation failure)
    // is to be applied with apply_verification_result.
    std::optional<validate::VerificationResult> save_and_verify();

    // Collects finished discovery (fills the form) and verification (the
    // result is returned for apply_verification_result). A result for
    // settings that were changed while it ran is not returned: the message
    // reads "Account settings changed; verify them again before saving".
    std::optional<validate::VerificationResult> poll();

    // A failure: the message is set, nothing else changes. Verified: the
    // entry is built, put into a copy of `accounts`, saved; on success the
    // outcome is done (the caller closes the sheet), else the message reads
    // "Couldn’t save account: " and the error.
    SetupOutcome apply_verification_result(const validate::VerificationResult& result,
                                           const std::vector<state::AccountEntry>& accounts);
    // Edit mode only: removes the edited account from a copy and saves it.
    SetupOutcome remove_account(const std::vector<state::AccountEntry>& accounts, std::size_t active);

    bool verifying() const { return verification_ != nullptr; }
    bool discovering() const { return discovery_ != nullptr; }
    // "Verifying…", "Finding provider…" or "Save & verify".
    std::string primary_label() const;
    const std::string& message() const { return message_; }
    void set_message(std::string m) { message_ = std::move(m); }
    // The keys of the current form's validation problems ("email", ...)
    // that the user should see now: a field's problem shows once the user
    // has typed in that field, every problem once saving was tried. A form
    // just opened, or filled in from the address, shows none.
    std::vector<std::string> problem_keys() const;

private:
    void discard_pending();
    void after_email_edit();
    void mark_typed(validate::FormField f) { typed_[static_cast<std::size_t>(f)] = true; }

    Options options_;
    bool open_ = false;
    SetupMode mode_ = SetupMode::Add;
    std::size_t index_ = 0;
    std::string edited_name_;
    std::array<runtime::ui::TextInput, validate::kFormFieldCount> inputs_;
    bool imap_tls_ = true;
    bool smtp_tls_ = true;
    state::AuthMethod auth_ = state::AuthMethod::Password;
    std::optional<oauth::Provider> provider_;
    std::optional<validate::FormField> focus_;
    std::string message_;
    std::array<bool, validate::kFormFieldCount> typed_{};
    bool save_tried_ = false;
    std::unique_ptr<autoconfig::DiscoveryJob> discovery_;
    validate::AccountForm discovery_start_;
    std::unique_ptr<validate::VerificationJob> verification_;
    // What the pending verification proves: the settings read from the form
    // and the edited account when it started. A result is applied only to
    // that same form.
    state::StoredConfig verifying_config_;
    SetupMode verifying_mode_ = SetupMode::Add;
    std::size_t verifying_index_ = 0;
};

}  // namespace mail::app
