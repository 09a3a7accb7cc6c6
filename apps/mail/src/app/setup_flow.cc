/*
 * Runs the account setup form, with one text input per FormField plus the TLS flags and the
 * sign-in method. Keys and typed text go to the focused input. Editing the address fills the
 * server settings from a known preset. Leaving the address field, or saving, may also start a
 * network discovery when no preset matches. save_and_verify starts a verification job, and the
 * caller must keep calling poll to collect discovery and verification results;
 * apply_verification_result then writes the account list to disk. open, close and the destructor
 * discard any running job, so a result never reaches a form it was not started for.
 */
#include "app/setup_flow.h"

#include <algorithm>

#include "autoconfig/discovery_job.h"
#include "autoconfig/form_fill.h"
#include "state/text_rules.h"
#include "validate/account_list.h"
#include "validate/verify_job.h"

namespace mail::app {

using validate::AccountForm;
using state::AuthMethod;
using validate::FormField;
using validate::VerificationResult;
using Poll = validate::OneShotPoll<VerificationResult>;

namespace {

// Sets the placeholder and input kind for each field. Both port fields take five characters,
// enough for 65535. The final return covers a value outside the enum.
runtime::ui::TextInput make_input(FormField f) {
    using runtime::ui::InputKind;
    using runtime::ui::TextInput;
    switch (f) {
        case FormField::DisplayName: return TextInput::local().with_placeholder("Your name");
        case FormField::Email:
            return TextInput::local().with_placeholder("you@example.com").with_kind(InputKind::email);
        case FormField::Username: return TextInput::local().with_placeholder("Usually your email");
        case FormField::Password:
            return TextInput::local().with_placeholder("Account password").with_kind(InputKind::password);
        case FormField::ImapHost:
            return TextInput::local().with_placeholder("imap.example.com").with_kind(InputKind::url);
        case FormField::SmtpHost:
            return TextInput::local().with_placeholder("smtp.example.com").with_kind(InputKind::url);
        case FormField::ImapPort:
        case FormField::SmtpPort: return TextInput::local().with_kind(InputKind::number).with_max_chars(5);
    }
    return TextInput::local();
}

}  // namespace

SetupFlow::SetupFlow() : SetupFlow(Options{}) {}

SetupFlow::SetupFlow(Options options) : options_(std::move(options)) {
    // inputs_ is indexed by the FormField's numeric value, here and in form and set_form.
    for (std::size_t i = 0; i < inputs_.size(); ++i) inputs_[i] = make_input(static_cast<FormField>(i));
}

SetupFlow::~SetupFlow() { discard_pending(); }
SetupFlow::SetupFlow(SetupFlow&&) noexcept = default;
SetupFlow& SetupFlow::operator=(SetupFlow&&) noexcept = default;

// Each running job is told to discard its result before being dropped.
void SetupFlow::discard_pending() {
    if (discovery_) discovery_->discard();
    if (verification_) verification_->discard();
    discovery_.reset();
    verification_.reset();
}

void SetupFlow::open(SetupMode mode, std::size_t index, const std::vector<state::AccountEntry>& accounts) {
    discard_pending();
    state::StoredConfig config;
    // An Edit whose index is out of range falls back to a blank form, like an Add.
    if (mode == SetupMode::Edit && index < accounts.size()) config = accounts[index].config;
    mode_ = mode;
    index_ = index;
    // With no address, the name shown for the account is its label instead.
    edited_name_ = config.email.empty() ? validate::account_label(config) : config.email;
    set_form(validate::config_to_form(config));
    provider_ = oauth::provider_for_address(config.email);
    message_.clear();
    // No field counts as typed and no save was tried, so problem_keys shows nothing yet.
    typed_ = {};
    save_tried_ = false;
    open_ = true;
    focus_field(FormField::Email);
}

void SetupFlow::close() {
    discard_pending();
    open_ = false;
    message_.clear();
    if (focus_) input(*focus_).set_focused(false);
    focus_.reset();
}

AccountForm SetupFlow::form() const {
    AccountForm f;
    for (std::size_t i = 0; i < inputs_.size(); ++i) f.fields[i] = inputs_[i].text();
    f.imap_tls = imap_tls_;
    f.smtp_tls = smtp_tls_;
    f.auth = auth_;
    return f;
}

void SetupFlow::set_form(const AccountForm& form) {
    for (std::size_t i = 0; i < inputs_.size(); ++i) {
        // Only fields whose text differs are rewritten, so a fill from a preset leaves untouched
        // inputs alone.
        if (inputs_[i].text() != form.fields[i]) inputs_[i].set_text(form.fields[i]);
    }
    imap_tls_ = form.imap_tls;
    smtp_tls_ = form.smtp_tls;
    // Goes through set_method so that choosing OAuth moves focus off the Password field.
    set_method(form.auth);
}

bool SetupFlow::set_field(FormField f, std::string_view text) {
    // Under OAuth the password cannot be set, and the caller gets false.
    if (f == FormField::Password && auth_ == AuthMethod::OAuth) return false;
    input(f).set_text(text);
    mark_typed(f);
    // An address edit fills from presets only; the network is left out while typing.
    if (f == FormField::Email) after_email_edit();
    return true;
}

// Has eight fields under Password and seven under OAuth, which drops Password; Tab and Return walk
// this list.
std::vector<FormField> SetupFlow::focus_order() const {
    std::vector<FormField> order{FormField::DisplayName, FormField::Email, FormField::Username};
    if (auth_ == AuthMethod::Password) order.push_back(FormField::Password);
    for (FormField f : {FormField::ImapHost, FormField::ImapPort, FormField::SmtpHost, FormField::SmtpPort}) {
        order.push_back(f);
    }
    return order;
}

void SetupFlow::focus_field(FormField f) {
    // Worked out before focus_ changes, since it compares the old focus with the new one.
    const bool leaving_email = focus_ == FormField::Email && f != FormField::Email;
    if (focus_) input(*focus_).set_focused(false);
    focus_ = f;
    input(f).set_focused(true);
    // Leaving the address field is when a network discovery may start.
    if (leaving_email) fill_from_address(true);
}

SetupStep SetupFlow::handle_key(const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard) {
    if (ev.is("Escape")) return SetupStep::Close;
    const std::vector<FormField> order = focus_order();
    auto position = [&]() -> std::size_t {
        if (!focus_) return order.size();
        auto it = std::find(order.begin(), order.end(), *focus_);
        return static_cast<std::size_t>(it - order.begin());
    };
    // Tab moves forward and Shift+Tab backward, both wrapping around. For example, with eight
    // fields at position 0, Shift+Tab picks (0 + 7) % 8 = 7, the last field. With nothing focused,
    // Tab picks the first field and Shift+Tab the last.
    if (ev.is("Tab") && !ev.mods.command() && !ev.mods.alt) {
        const std::size_t at = position();
        std::size_t next = 0;
        if (at == order.size()) next = ev.mods.shift ? order.size() - 1 : 0;
        else next = ev.mods.shift ? (at + order.size() - 1) % order.size() : (at + 1) % order.size();
        focus_field(order[next]);
        return SetupStep::None;
    }
    // Return on the last field, or with nothing focused (position equals the size), asks to save
    // and verify.
    if (ev.is("Return") && ev.mods.none()) {
        const std::size_t at = position();
        if (at + 1 >= order.size()) return SetupStep::SaveAndVerify;
        focus_field(order[at + 1]);
        return SetupStep::None;
    }
    if (!focus_) return SetupStep::None;
    // The field counts as typed only if its text really changed, not on cursor moves.
    const std::string before = input(*focus_).text();
    const runtime::ui::KeyResult r = input(*focus_).handle_key(ev, clipboard);
    if (input(*focus_).text() != before) mark_typed(*focus_);
    if (*focus_ == FormField::Email && r.handled) after_email_edit();
    return SetupStep::None;
}

bool SetupFlow::text_input(std::string_view text) {
    if (!focus_) return false;
    const bool changed = input(*focus_).insert_text(text);
    if (changed) mark_typed(*focus_);
    // This runs even when the text did not change, unlike the typed mark.
    if (*focus_ == FormField::Email) after_email_edit();
    return changed;
}

// Preedit text is not committed, so it neither marks the field typed nor triggers a fill.
void SetupFlow::text_preedit(std::string_view text, std::size_t cursor) {
    if (focus_) input(*focus_).set_preedit(text, cursor);
}

void SetupFlow::after_email_edit() { fill_from_address(false); }

void SetupFlow::set_method(AuthMethod method) {
    auth_ = method;
    if (method == AuthMethod::OAuth && focus_ == FormField::Password) focus_field(FormField::Username);
}

// Toggling TLS resets the port to the standard one for that mode, overwriting a typed port. For
// example, turning IMAP TLS on sets 993.
void SetupFlow::toggle_imap_tls() {
    imap_tls_ = !imap_tls_;
    input(FormField::ImapPort).set_text(imap_tls_ ? "993" : "143");
}

void SetupFlow::toggle_smtp_tls() {
    smtp_tls_ = !smtp_tls_;
    input(FormField::SmtpPort).set_text(smtp_tls_ ? "465" : "587");
}

// Available only when the address maps to a provider that has a client id.
bool SetupFlow::oauth_available() const { return provider_ && oauth::client_id_for(*provider_).has_value(); }

SignInStart SetupFlow::start_sign_in(bool worker_running) {
    SignInStart out;
    const std::string address = state::trim_white_space(input(FormField::Email).text());
    // The checks run in order: provider, then address, then client id, then worker. Only the
    // client-id case records message_ and returns Kind::Message, and only a successful start
    // returns Kind::Send.
    if (!provider_) {
        out.text = "Enter a Gmail or Outlook address to sign in";
        return out;
    }
    const std::string name(oauth::display_name(*provider_));
    if (address.empty()) {
        out.text = "Enter your email address first";
        return out;
    }
    if (!oauth::client_id_for(*provider_)) {
        out.kind = SignInStart::Kind::Message;
        out.text = name + " sign-in isn\u2019t available here yet. Choose Password to continue with an app password.";
        message_ = out.text;
        return out;
    }
    if (!worker_running) {
        out.text = "Sign-in isn't available in this mode";
        out.tone = state::StatusTone::warning;
        return out;
    }
    out.kind = SignInStart::Kind::Send;
    out.text = "Opening " + name + " sign-in in your browser\u2026";
    out.address = address;
    out.provider = *provider_;
    message_.clear();
    return out;
}

// Stops when the form has no address. Otherwise it updates the provider and applies the preset. It
// starts a discovery only when no preset matched, the network is allowed, and no discovery is
// already running.
void SetupFlow::fill_from_address(bool network) {
    AccountForm f = form();
    const autoconfig::AddressFillResult r = autoconfig::fill_from_preset(f);
    if (r.outcome == autoconfig::AddressFill::NoAddress) return;
    provider_ = oauth::provider_for_address(r.address);
    set_form(f);
    if (r.outcome != autoconfig::AddressFill::NotFound || !network || discovery_) return;
    lib::Result<std::unique_ptr<autoconfig::DiscoveryJob>> job =
        autoconfig::DiscoveryJob::start(r.address, options_.discovery);
    // A discovery that cannot start leaves its error as the form message.
    if (!job) {
        message_ = job.error();
        return;
    }
    discovery_ = std::move(job).value();
    // The form as discovery began, which apply_discovery_result takes with the result when it
    // fills the form.
    discovery_start_ = f;
}

std::optional<VerificationResult> SetupFlow::save_and_verify() {
    // While a verification runs, a second request does nothing.
    if (verification_) return std::nullopt;
    save_tried_ = true;
    fill_from_address(true);
    // If discovery is running, nothing is verified yet; a later call, after poll has collected the
    // discovery, goes on to verify.
    if (discovery_) return std::nullopt;
    const state::StoredConfig config = validate::form_to_config(form());
    const std::vector<validate::FieldProblem> problems = validate::validate_config(config);
    // Only the first problem is reported.
    if (!problems.empty()) return VerificationResult::invalid(problems.front().message);
    lib::Result<std::unique_ptr<validate::VerificationJob>> job =
        validate::VerificationJob::start(config, options_.verify);
    if (!job) return VerificationResult::failed(job.error());
    verification_ = std::move(job).value();
    // The settings, mode and index being verified, so poll can reject a result for a form that has
    // changed since.
    verifying_config_ = config;
    verifying_mode_ = mode_;
    verifying_index_ = index_;
    return std::nullopt;
}

std::optional<VerificationResult> SetupFlow::poll() {
    if (discovery_) {
        auto got = discovery_->try_receive();
        if (got.state != validate::OneShotPoll<std::optional<autoconfig::ProviderPreset>>::State::Empty) {
            if (got.state == validate::OneShotPoll<std::optional<autoconfig::ProviderPreset>>::State::Value) {
                AccountForm f = form();
                // A discovered preset is applied only if apply_discovery_result accepts it; any
                // other non-empty state ends with a message.
                if (autoconfig::apply_discovery_result(f, discovery_start_, discovery_->address(), *got.value)) {
                    set_form(f);
                }
            } else {
                message_ = autoconfig::kDiscoveryEndedWithoutResult;
            }
            discovery_.reset();
        }
    }
    if (verification_) {
        Poll got = verification_->try_receive();
        if (got.state == Poll::State::Value) {
            verification_.reset();
            // A result for settings that have since changed is dropped, with a message instead.
            if (validate::form_to_config(form()) != verifying_config_ || mode_ != verifying_mode_ ||
                index_ != verifying_index_) {
                message_ = "Account settings changed; verify them again before saving";
                return std::nullopt;
            }
            return std::move(*got.value);
        }
        // A job that closed without a value counts as a failed verification.
        if (got.state == Poll::State::Closed) {
            verification_.reset();
            return VerificationResult::failed(validate::kVerificationEndedWithoutResult);
        }
    }
    return std::nullopt;
}

SetupOutcome SetupFlow::apply_verification_result(const VerificationResult& result,
                                                  const std::vector<state::AccountEntry>& accounts) {
    SetupOutcome out;
    if (!result.ok()) {
        message_ = result.message;
        out.status = result.message;
        out.tone = state::StatusTone::error;
        return out;
    }
    // The saved settings come from the current form; poll has already made sure they match what
    // was verified.
    const state::StoredConfig config = validate::form_to_config(form());
    const bool editing = mode_ == SetupMode::Edit && index_ < accounts.size();
    state::AccountEntry entry;
    if (editing) {
        entry = accounts[index_];
        entry.config = config;
        // The old id is passed in, so an edit keeps or replaces its id as account_id_for decides.
        lib::Result<std::string> id = validate::account_id_for(config, entry.id);
        if (!id) {
            message_ = out.status = "Couldn\u2019t save account: " + id.error();
            out.tone = state::StatusTone::error;
            return out;
        }
        entry.id = *id;
    } else {
        lib::Result<state::AccountEntry> made = validate::make_account_entry(config);
        if (!made) {
            message_ = out.status = "Couldn\u2019t save account: " + made.error();
            out.tone = state::StatusTone::error;
            return out;
        }
        entry = std::move(made).value();
    }
    std::vector<state::AccountEntry> list = accounts;
    // The edited account keeps its place (under its new id when the address
    // changed); any other entry with that id is the same account and goes.
    std::optional<std::size_t> at;
    if (editing) at = index_;
    // Finds where the entry goes and removes at most one other entry with the same id. For
    // example, if index 2 is edited and list[0] has the new id, list[0] is erased and the place
    // becomes 1. A new account whose id matches list[1] replaces that entry.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].id != entry.id || (at && i == *at)) continue;
        if (!at) {
            at = i;
        } else {
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < *at) --*at;
            break;
        }
    }
    if (at) {
        list[*at] = entry;
    } else {
        // An account with a new id is appended and becomes the active one.
        list.push_back(entry);
        at = list.size() - 1;
    }
    // On a write failure the outcome is not done and carries the list unchanged, so the caller
    // keeps its accounts.
    if (lib::Status st = validate::save_accounts(options_.root, list, *at); !st) {
        message_ = out.status = "Couldn\u2019t save account: " + st.error();
        out.tone = state::StatusTone::error;
        return out;
    }
    out.done = true;
    out.status = "Account saved";
    out.accounts = std::move(list);
    out.active = *at;
    // The saved settings are returned so the caller can connect with them.
    out.connect = entry.config;
    message_.clear();
    return out;
}

SetupOutcome SetupFlow::remove_account(const std::vector<state::AccountEntry>& accounts, std::size_t active) {
    SetupOutcome out;
    // Outside Edit mode, or with an out-of-range index, the outcome is empty and not done.
    if (mode_ != SetupMode::Edit || index_ >= accounts.size()) return out;
    std::vector<state::AccountEntry> list = accounts;
    const std::string id = list[index_].id;
    // Every entry with the edited account's id goes, not just the one at index_.
    std::erase_if(list, [&](const state::AccountEntry& a) { return a.id == id; });
    std::size_t new_active = active;
    // The active index is clamped into the shorter list. For example, with active 2 of 3, removing
    // one leaves 2 entries and active 1. An empty list stores no active account.
    if (list.empty()) new_active = 0;
    else if (new_active >= list.size()) new_active = list.size() - 1;
    std::optional<std::size_t> stored_active;
    if (!list.empty()) stored_active = new_active;
    if (lib::Status st = validate::save_accounts(options_.root, list, stored_active); !st) {
        message_ = out.status = "Couldn\u2019t remove account: " + st.error();
        out.tone = state::StatusTone::error;
        return out;
    }
    out.done = true;
    out.status = "Account removed";
    out.accounts = std::move(list);
    out.active = new_active;
    return out;
}

std::string SetupFlow::primary_label() const {
    // A running verification takes precedence over a running discovery in the button label.
    if (verification_) return "Verifying\u2026";
    if (discovery_) return "Finding provider\u2026";
    return "Save & verify";
}

std::vector<std::string> SetupFlow::problem_keys() const {
    std::vector<std::string> keys;
    for (const validate::FieldProblem& p : validate::validate_config(validate::form_to_config(form()))) {
        const std::optional<FormField> field = validate::field_for_problem(p.field);
        // A problem is shown once a save was tried, or once its own field was typed in. A problem
        // with no matching field waits for a save attempt.
        if (save_tried_ || (field && typed_[static_cast<std::size_t>(*field)])) keys.push_back(p.field);
    }
    return keys;
}

}  // namespace mail::app
