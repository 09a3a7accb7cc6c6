/*
 * Tests for SetupFlow and for the sheet functions built on it (setup_layout, setup_control,
 * setup_sheet_access, setup_pointer_down), run against discovery endpoints that all point at a
 * closed loopback port, so no case reaches the internet. Most tests build a fresh flow per table
 * case, open it, drive it the way a user or control would, and check focus, field text, messages
 * and returned steps. Threaded work is collected by calling poll() inside wait_until until the
 * pending job ends. Save and remove tests pass a temporary directory as the root and read the
 * written account list back with load_accounts_in.
 */
#include "app/setup_flow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "app/setup_sheet.h"
#include "lib/base/temp_dir.h"
#include "validate/account_list.h"

namespace {

using namespace mail::app;
namespace state = mail::state;
using state::AccountEntry;
using state::AuthMethod;
using mail::validate::FormField;
using mail::validate::VerificationResult;
using runtime::ui::KeyEvent;

// Discovery that never reaches the internet: every endpoint is a closed
// loopback port, so an unknown domain ends with the imap./smtp. guess.
SetupFlow::Options offline_options(std::optional<std::filesystem::path> root = std::nullopt) {
    SetupFlow::Options o;
    o.discovery.endpoints.autoconfig_scheme = "http";
    o.discovery.endpoints.autoconfig_host = "127.0.0.1:1";
    o.discovery.endpoints.ispdb_base = "http://127.0.0.1:1";
    o.discovery.endpoints.doh_google_base = "http://127.0.0.1:1";
    o.discovery.endpoints.doh_cloudflare_base = "http://127.0.0.1:1";
    o.discovery.request_limit = std::chrono::milliseconds(2000);
    // Left empty, the root means a save writes nowhere; only the tests that inspect files pass a
    // temporary directory.
    o.root = std::move(root);
    return o;
}

// Only the key name and Shift are set, so every other modifier keeps its default.
KeyEvent key(std::string name, bool shift = false) {
    KeyEvent ev;
    ev.key = std::move(name);
    ev.mods.shift = shift;
    return ev;
}

// Unlike set_field, this goes through focus_field first, so moving away from the Email field runs
// the networked fill from the address, just as a user's Tab or click would.
void type(SetupFlow& flow, FormField f, std::string_view text) {
    flow.focus_field(f);
    flow.text_input(text);
}

template <class F>
bool wait_until(F done) {
    // 400 tries at 25 ms is about ten seconds; returning false on timeout lets the caller's ASSERT
    // fail instead of hanging, and `done` usually calls poll() itself so the pending job gets
    // collected.
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// The id, address and user name are all the address and the password is "pw-" plus the address, so
// later checks can predict each of them from the address alone.
AccountEntry stored(std::string email) {
    AccountEntry e;
    e.id = email;
    e.config.email = email;
    e.config.imap_host = "imap.example.org";
    e.config.smtp_host = "smtp.example.org";
    e.config.username = email;
    e.config.password = "pw-" + email;
    return e;
}

TEST(SetupFlow, FocusOrderWrapsAndReturnSubmitsOnlyOnTheLastField) {
    struct Case {
        AuthMethod method;
        FormField start;
        KeyEvent ev;
        std::optional<FormField> focus;  // nothing: unchanged
        SetupStep step;
    };
    // Shift+Tab on Display name wraps to SMTP port and Tab on SMTP port wraps back; Password sits
    // in the order only with Password sign-in, so under OAuth Username and IMAP host are
    // neighbours; Return just advances until the last field, where it asks to save.
    const Case cases[] = {
        {AuthMethod::Password, FormField::DisplayName, key("Tab", true), FormField::SmtpPort, SetupStep::None},
        {AuthMethod::Password, FormField::SmtpPort, key("Tab"), FormField::DisplayName, SetupStep::None},
        {AuthMethod::Password, FormField::Username, key("Tab"), FormField::Password, SetupStep::None},
        {AuthMethod::OAuth, FormField::Username, key("Tab"), FormField::ImapHost, SetupStep::None},
        {AuthMethod::OAuth, FormField::ImapHost, key("Tab", true), FormField::Username, SetupStep::None},
        {AuthMethod::Password, FormField::ImapHost, key("Return"), FormField::ImapPort, SetupStep::None},
        {AuthMethod::Password, FormField::SmtpPort, key("Return"), std::nullopt, SetupStep::SaveAndVerify},
        {AuthMethod::OAuth, FormField::SmtpPort, key("Return"), std::nullopt, SetupStep::SaveAndVerify},
        {AuthMethod::Password, FormField::Email, key("Escape"), std::nullopt, SetupStep::Close},
    };
    for (const Case& c : cases) {
        // A fresh flow per case keeps one case's focus and method from leaking into the next.
        SetupFlow flow(offline_options());
        flow.open(SetupMode::Add, 0, {});
        flow.set_method(c.method);
        flow.focus_field(c.start);
        const SetupStep step = flow.handle_key(c.ev, nullptr);
        EXPECT_EQ(step, c.step) << c.ev.key;
        // A case with no expected focus expects it to stay on the start field, since Return on the
        // last field and Escape return a step without moving the focus.
        EXPECT_EQ(flow.focus(), c.focus.value_or(c.start)) << c.ev.key;
    }
}

TEST(SetupFlow, OpensOnEmailWithDefaultsOrTheEditedAccount) {
    SetupFlow flow(offline_options());
    // Add mode ignores the list it is given: the default form with both TLS switches on shows
    // ports 993 and 465.
    flow.open(SetupMode::Add, 0, {stored("a@example.org")});
    EXPECT_EQ(flow.focus(), FormField::Email);
    EXPECT_EQ(flow.input(FormField::Email).text(), "");
    EXPECT_EQ(flow.input(FormField::ImapPort).text(), "993");
    EXPECT_EQ(flow.input(FormField::SmtpPort).text(), "465");
    EXPECT_EQ(flow.primary_label(), "Save & verify");

    flow.open(SetupMode::Edit, 0, {stored("a@example.org")});
    EXPECT_EQ(flow.input(FormField::Email).text(), "a@example.org");
    // The name is fixed when the sheet opens, so typing a new address afterwards does not change
    // it.
    flow.set_field(FormField::Email, "typed@example.org");
    EXPECT_EQ(flow.edited_name(), "a@example.org");  // the stored address, not the typed one
    EXPECT_EQ(flow.input(FormField::Password).text(), "pw-a@example.org");
    // An index past the list gives the default form.
    flow.open(SetupMode::Edit, 5, {stored("a@example.org")});
    // Index 5 is past a one-entry list, so Edit mode falls back to the default form with an empty
    // address.
    EXPECT_EQ(flow.input(FormField::Email).text(), "");
}

TEST(SetupFlow, TlsSwitchesWriteTheDefaultPortOverWhatWasTyped) {
    SetupFlow flow(offline_options());
    flow.open(SetupMode::Add, 0, {});
    // set_text on the input bypasses set_field, standing in for any port the user wrote before
    // flipping the switch.
    flow.input(FormField::ImapPort).set_text("1234");
    flow.toggle_imap_tls();
    EXPECT_FALSE(flow.imap_tls());
    EXPECT_EQ(flow.input(FormField::ImapPort).text(), "143");
    flow.toggle_imap_tls();
    EXPECT_EQ(flow.input(FormField::ImapPort).text(), "993");
    flow.toggle_smtp_tls();
    EXPECT_EQ(flow.input(FormField::SmtpPort).text(), "587");
    flow.toggle_smtp_tls();
    EXPECT_EQ(flow.input(FormField::SmtpPort).text(), "465");
}

TEST(SetupFlow, TypingAKnownAddressFillsOnlyEmptyFields) {
    SetupFlow flow(offline_options());
    flow.open(SetupMode::Add, 0, {});
    // The IMAP host is typed before the address, so the preset that follows must leave it alone
    // while still filling the empty SMTP host and user name.
    type(flow, FormField::ImapHost, "mine.example.net");
    type(flow, FormField::Email, "ann@fastmail.com");
    EXPECT_EQ(flow.input(FormField::ImapHost).text(), "mine.example.net");
    EXPECT_FALSE(flow.input(FormField::SmtpHost).text().empty());
    EXPECT_EQ(flow.input(FormField::Username).text(), "ann@fastmail.com");
    // The domain matched a preset, so no lookup thread was started even though type() left the
    // Email field.
    EXPECT_FALSE(flow.discovering());  // a preset answered: no network

    // A Google address picks its OAuth provider.
    SetupFlow google(offline_options());
    google.open(SetupMode::Add, 0, {});
    // Typing the address sets the provider straight away, with no save or sign-in press needed.
    type(google, FormField::Email, "bo@gmail.com");
    ASSERT_TRUE(google.oauth_provider().has_value());
    EXPECT_EQ(*google.oauth_provider(), mail::oauth::Provider::Google);
}

TEST(SetupFlow, InvalidFormsFailAtOnceWithTheirFirstMessage) {
    struct Case {
        const char* email;
        const char* imap;
        const char* smtp;
        const char* imap_port;
        const char* message;
        const char* key;
    };
    // Each form breaks exactly one rule, a missing at sign or port 0, and expects that rule's
    // message and its problem key.
    const Case cases[] = {
        {"no-at-sign", "imap.x.org", "smtp.x.org", "993", "Enter a valid email address", "email"},
        {"a@x.org", "imap.x.org", "smtp.x.org", "0", "Port must be 1-65535", "imap_port"},
    };
    for (const Case& c : cases) {
        SetupFlow flow(offline_options());
        flow.open(SetupMode::Add, 0, {});
        // The hosts are filled before the address, so the offline fill from the address has
        // nothing left to guess and saving skips discovery and goes straight to validation.
        flow.set_field(FormField::ImapHost, c.imap);
        flow.set_field(FormField::SmtpHost, c.smtp);
        flow.set_field(FormField::Username, "someone");
        flow.set_field(FormField::Email, c.email);
        flow.set_field(FormField::ImapPort, c.imap_port);
        // A validation failure comes back at once from save_and_verify, with no thread started.
        const std::optional<VerificationResult> r = flow.save_and_verify();
        ASSERT_TRUE(r.has_value()) << c.email;
        EXPECT_EQ(r->message, c.message);
        EXPECT_FALSE(flow.verifying());
        // The failure is applied to an empty list: nothing is saved, and both the status and the
        // sheet message carry the same text.
        const SetupOutcome out = flow.apply_verification_result(*r, {});
        EXPECT_FALSE(out.done);
        EXPECT_EQ(flow.message(), c.message);
        EXPECT_EQ(out.status, c.message);
        // Saving was tried, so every problem is shown, including the one for the broken field.
        const auto keys = flow.problem_keys();
        EXPECT_NE(std::find(keys.begin(), keys.end(), c.key), keys.end()) << c.key;
    }
}

TEST(SetupFlow, UnknownDomainDiscoversFirstThenVerifiesOnTheSecondPress) {
    SetupFlow flow(offline_options());
    flow.open(SetupMode::Add, 0, {});
    type(flow, FormField::Email, "ann@unlisted.test");
    type(flow, FormField::Password, "secret");
    // With empty hosts and an unlisted domain, the first press has to discover the provider, so it
    // returns no result and starts no verification.
    EXPECT_FALSE(flow.save_and_verify().has_value());
    EXPECT_TRUE(flow.discovering());
    EXPECT_FALSE(flow.verifying());
    EXPECT_EQ(flow.primary_label(), "Finding provider\u2026");
    // The closed endpoints make discovery fail quickly, and poll() then writes the imap./smtp.
    // guesses into the empty host fields.
    ASSERT_TRUE(wait_until([&] {
        flow.poll();
        return !flow.discovering();
    }));
    EXPECT_EQ(flow.input(FormField::ImapHost).text(), "imap.unlisted.test");
    EXPECT_EQ(flow.input(FormField::SmtpHost).text(), "smtp.unlisted.test");

    // Point it at a closed loopback port: the verification fails quickly.
    flow.set_field(FormField::ImapHost, "127.0.0.1");
    flow.set_field(FormField::ImapPort, "1");
    // The hosts are now filled, so this press skips discovery and starts the verification thread.
    EXPECT_FALSE(flow.save_and_verify().has_value());
    EXPECT_TRUE(flow.verifying());
    EXPECT_EQ(flow.primary_label(), "Verifying\u2026");
    // While a verification is pending, save_and_verify does nothing, so repeated presses cannot
    // start a second check.
    EXPECT_FALSE(flow.save_and_verify().has_value());  // a second press starts nothing
    std::optional<VerificationResult> result;
    ASSERT_TRUE(wait_until([&] {
        result = flow.poll();
        return result.has_value();
    }));
    EXPECT_FALSE(result->ok());
    EXPECT_FALSE(result->message.empty());
    // A failed check only sets the message; the form keeps the values the user entered.
    const SetupOutcome out = flow.apply_verification_result(*result, {});
    EXPECT_FALSE(out.done);
    EXPECT_EQ(flow.message(), result->message);
    EXPECT_EQ(flow.input(FormField::ImapHost).text(), "127.0.0.1");  // form unchanged
}

TEST(SetupFlow, ClosingDiscardsPendingWork) {
    SetupFlow flow(offline_options());
    flow.open(SetupMode::Add, 0, {});
    type(flow, FormField::Email, "ann@unlisted.test");
    // The empty hosts make this press start discovery, which close() must then throw away.
    flow.save_and_verify();
    ASSERT_TRUE(flow.discovering());
    flow.close();
    EXPECT_FALSE(flow.is_open());
    EXPECT_FALSE(flow.discovering());
    // The discarded job is gone, so a later poll has nothing to collect even if its thread
    // finishes.
    EXPECT_FALSE(flow.poll().has_value());
    EXPECT_EQ(flow.focus(), std::nullopt);
}

// A field shows its problem once the user typed in it, every field once
// saving was tried; filling in from the address is not the user's typing.
TEST(SetupFlow, ProblemsShowOnlyInTypedFieldsOrAfterSaving) {
    struct Case {
        const char* name;
        std::vector<std::pair<FormField, std::string>> typed;
        bool save;
        std::vector<std::string> shown;
    };
    // A known address fills hosts and user name but counts as no typing, so nothing shows; a typed
    // field that is erased again keeps its mark; saving an empty form shows the four empty
    // required fields in the order listed.
    const Case cases[] = {
        {"just opened", {}, false, {}},
        {"typing half an address", {{FormField::Email, "ann"}}, false, {"email"}},
        // The preset fills hosts and user name; nothing else was typed.
        {"a known address", {{FormField::Email, "ann@fastmail.com"}}, false, {}},
        {"a typed host erased again", {{FormField::ImapHost, "x"}, {FormField::ImapHost, ""}}, false, {"imap_host"}},
        {"port typed as 0", {{FormField::ImapPort, "0"}}, false, {"imap_port"}},
        {"save tried on an empty form", {}, true, {"email", "imap_host", "smtp_host", "username"}},
    };
    for (const Case& c : cases) {
        SetupFlow flow(offline_options());
        flow.open(SetupMode::Add, 0, {});
        for (const auto& [field, text] : c.typed) {
            // Each field is cleared with BackSpace and then typed through text_input, so the edit
            // arrives as keystrokes and counts as the user's typing; clearing first also removes
            // default text such as port 993 before "0" goes in.
            flow.focus_field(field);
            while (!flow.input(field).text().empty()) flow.handle_key(key("BackSpace"), nullptr);
            flow.text_input(text);
        }
        if (c.save) (void)flow.save_and_verify();
        EXPECT_EQ(flow.problem_keys(), c.shown) << c.name;
        flow.close();
        // Opening again clears the typed marks and the tried save, so no problem from the previous
        // case can show.
        flow.open(SetupMode::Add, 0, {});
        EXPECT_EQ(flow.problem_keys(), std::vector<std::string>{}) << c.name << ": a new opening starts clean";
    }
}

// A result proves the settings it was started with: a field changed while
// it ran gets the guard text, and the result is neither shown nor saved.
TEST(SetupFlow, AResultForChangedSettingsIsNotApplied) {
    // The directory is the save root, so any write by poll() would leave a file there.
    auto dir = lib::TempDir::create("setup-flow-");
    ASSERT_TRUE(dir.ok()) << dir.error();
    struct Case {
        const char* name;
        std::function<void(SetupFlow&)> change;
        std::string message;
    };
    const std::string guard = "Account settings changed; verify them again before saving";
    // Only an untouched form gets its result back; changing the user name, the password or a TLS
    // switch while the check runs makes poll() drop the result and show the guard text.
    const Case cases[] = {
        {"nothing changed", [](SetupFlow&) {}, ""},
        {"user name typed", [](SetupFlow& f) { f.set_field(FormField::Username, "other"); }, guard},
        {"password typed", [](SetupFlow& f) { f.set_field(FormField::Password, "other"); }, guard},
        {"TLS switched", [](SetupFlow& f) { f.toggle_smtp_tls(); }, guard},
    };
    for (const Case& c : cases) {
        SetupFlow flow(offline_options(dir->path()));
        flow.open(SetupMode::Add, 0, {});
        // Both hosts are loopback and the IMAP port is 1, so the check is refused quickly; the
        // hosts are set before the address, so leaving the Email field starts no discovery.
        type(flow, FormField::ImapHost, "127.0.0.1");
        flow.set_field(FormField::ImapPort, "1");
        type(flow, FormField::SmtpHost, "127.0.0.1");
        type(flow, FormField::Email, "ann@example.org");
        type(flow, FormField::Username, "ann");
        type(flow, FormField::Password, "pw");
        EXPECT_FALSE(flow.save_and_verify().has_value()) << c.name;
        ASSERT_TRUE(flow.verifying()) << c.name;
        // The change is made right after the check starts and before any poll, so it always lands
        // while the check is still pending.
        c.change(flow);
        std::optional<VerificationResult> got;
        // Polling continues until the verification is no longer pending; `got` keeps whatever the
        // last poll returned.
        ASSERT_TRUE(wait_until([&] {
            got = flow.poll();
            return !flow.verifying();
        })) << c.name;
        if (c.message.empty()) {
            ASSERT_TRUE(got.has_value()) << c.name;
            EXPECT_NE(got->message.find("connection refused"), std::string::npos) << c.name << ": " << got->message;
        } else {
            EXPECT_FALSE(got.has_value()) << c.name;
            EXPECT_EQ(flow.message(), c.message) << c.name;
        }
        // Neither path calls apply_verification_result, so the directory must still be empty.
        EXPECT_TRUE(std::filesystem::is_empty(dir->path())) << c.name << ": nothing saved";
    }
}

// The sign-in button's checks, in their order, with what each shows.
TEST(SetupFlow, SignInChecksInOrder) {
    using Kind = SignInStart::Kind;
    // The sign-in checks read the Google client id from this environment variable; its earlier
    // value is kept and put back after the loop so other tests see it unchanged.
    const char* const kVar = "ZELK_MAIL_GOOGLE_CLIENT_ID";
    const char* kept = std::getenv(kVar);
    const std::string keep = kept ? kept : "";
    struct Case {
        const char* name;
        std::vector<std::string> typed;  // the e-mail field, typed in turn
        const char* client_id;           // nullptr: unset
        bool worker;
        Kind kind;
        std::string text;
        std::string message;  // the set-up message afterwards
    };
    // The cases follow the order of the checks: an address with no OAuth provider, then an address
    // of only spaces (the provider from the earlier Google address is kept, since the spaces have
    // no at sign), then an unset or empty client id, then no worker, and finally a request with
    // the trimmed address.
    const Case cases[] = {
        {"not a Google or Microsoft address", {"ann@example.org"}, "id", true, Kind::Status,
         "Enter a Gmail or Outlook address to sign in", ""},
        {"the address erased after a Gmail one", {"ann@gmail.com", "  "}, "id", true, Kind::Status,
         "Enter your email address first", ""},
        {"no client id", {"ann@gmail.com"}, nullptr, true, Kind::Message, "",
         "Google sign-in isn\u2019t available here yet. Choose Password to continue with an app password."},
        {"empty client id", {"ann@gmail.com"}, "", true, Kind::Message, "",
         "Google sign-in isn\u2019t available here yet. Choose Password to continue with an app password."},
        {"no mail worker", {"ann@gmail.com"}, "id", false, Kind::Status, "Sign-in isn't available in this mode", ""},
        {"sign-in sent", {"  ann@gmail.com "}, "id", true, Kind::Send,
         "Opening Google sign-in in your browser\u2026", ""},
    };
    for (const Case& c : cases) {
        // Each case sets or clears the variable before its flow is built and the button is
        // pressed.
        if (c.client_id) ::setenv(kVar, c.client_id, 1);
        else ::unsetenv(kVar);
        SetupFlow flow(offline_options());
        flow.open(SetupMode::Add, 0, {});
        // An earlier message shows what each kind does to it: Status leaves it in place, Message
        // replaces it, and Send clears it.
        flow.set_message("an earlier message");
        for (const std::string& t : c.typed) flow.set_field(FormField::Email, t);
        const SignInStart got = flow.start_sign_in(c.worker);
        EXPECT_EQ(got.kind, c.kind) << c.name;
        if (c.kind != Kind::Message) EXPECT_EQ(got.text, c.text) << c.name;
        if (c.kind == Kind::Send) {
            EXPECT_EQ(got.address, "ann@gmail.com") << c.name << ": the address is sent trimmed";
            EXPECT_EQ(got.provider, mail::oauth::Provider::Google) << c.name;
        }
        EXPECT_EQ(flow.message(), c.kind == Kind::Status ? "an earlier message" : c.message) << c.name;
    }
    if (kept) ::setenv(kVar, keep.c_str(), 1);
    else ::unsetenv(kVar);
}

// The address is emptied before the new one is written, and the hosts, user name and password are
// set after it, so these four values hold no matter what the fill from the address put in.
SetupFlow filled(const std::filesystem::path& root, SetupMode mode, std::size_t index,
                 const std::vector<AccountEntry>& list, const std::string& email) {
    SetupFlow flow(offline_options(root));
    flow.open(mode, index, list);
    flow.set_field(FormField::Email, "");
    flow.set_field(FormField::Email, email);
    flow.set_field(FormField::ImapHost, "imap.example.org");
    flow.set_field(FormField::SmtpHost, "smtp.example.org");
    flow.set_field(FormField::Username, email);
    flow.set_field(FormField::Password, "pw-" + email);
    return flow;
}

TEST(SetupFlow, VerifiedSaveStoresTheAccountAndItsPassword) {
    auto dir = lib::TempDir::create("setup-flow-");
    ASSERT_TRUE(dir);
    // The verified result is applied directly, so no thread or network is involved.
    SetupFlow flow = filled(dir->path(), SetupMode::Add, 0, {stored("old@example.org")}, "new@example.org");
    // The new entry goes after the one existing account: the list has two entries, the new one is
    // at index 1 and becomes active, and its config is returned to connect with.
    const SetupOutcome out = flow.apply_verification_result(VerificationResult::verified(), {stored("old@example.org")});
    ASSERT_TRUE(out.done) << flow.message();
    EXPECT_EQ(out.status, "Account saved");
    ASSERT_EQ(out.accounts.size(), 2u);
    EXPECT_EQ(out.accounts[1].id, "new@example.org");
    EXPECT_EQ(out.active, 1u);
    ASSERT_TRUE(out.connect.has_value());
    EXPECT_EQ(out.connect->email, "new@example.org");

    const mail::validate::LoadedAccounts loaded = mail::validate::load_accounts_in(dir->path());
    ASSERT_EQ(loaded.accounts.size(), 2u);
    EXPECT_EQ(loaded.active, 1u);
    // The password is read back from disk as well, and the vault file must end with mode 0600,
    // meaning only its owner can read or write it.
    EXPECT_EQ(loaded.accounts[1].config.password, "pw-new@example.org");
    struct stat st {};
    ASSERT_EQ(::stat((dir->path() / "secrets.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SetupFlow, EditingTheAddressMovesTheAccountToItsNewId) {
    auto dir = lib::TempDir::create("setup-flow-");
    ASSERT_TRUE(dir);
    const std::vector<AccountEntry> list{stored("a@example.org"), stored("b@example.org")};
    ASSERT_TRUE(mail::validate::save_accounts(dir->path(), list, 0));
    // Account 0 is edited and its address changed to a new one.
    SetupFlow flow = filled(dir->path(), SetupMode::Edit, 0, list, "renamed@example.org");
    const SetupOutcome out = flow.apply_verification_result(VerificationResult::verified(), list);
    ASSERT_TRUE(out.done) << flow.message();
    ASSERT_EQ(out.accounts.size(), 2u);
    // The renamed entry keeps position 0 and the active index, but its id follows the new address.
    EXPECT_EQ(out.accounts[0].id, "renamed@example.org");
    EXPECT_EQ(out.active, 0u);
    const mail::validate::LoadedAccounts loaded = mail::validate::load_accounts_in(dir->path());
    std::vector<std::string> ids;
    for (const AccountEntry& a : loaded.accounts) ids.push_back(a.id);
    std::sort(ids.begin(), ids.end());
    // The ids are sorted before comparing, so the test does not depend on the saved order; the old
    // id must be gone and the renamed one must stay active.
    EXPECT_EQ(ids, (std::vector<std::string>{"b@example.org", "renamed@example.org"}));
    EXPECT_EQ(loaded.accounts[loaded.active].id, "renamed@example.org");
}

TEST(SetupFlow, RemovingAccountsKeepsTheActiveOneInRange) {
    struct Case {
        std::size_t count;
        std::size_t edited;
        std::size_t active;
        std::size_t left;
        std::size_t new_active;
    };
    // The fields are count, edited, active, remaining and new active: removing the only account
    // leaves none with active 0; removing the active last of two leaves active 0; removing index 0
    // of three while 2 was active moves the active index down to 1.
    const Case cases[] = {{1, 0, 0, 0, 0}, {2, 1, 1, 1, 0}, {3, 0, 2, 2, 1}};
    for (const Case& c : cases) {
        auto dir = lib::TempDir::create("setup-flow-");
        ASSERT_TRUE(dir);
        std::vector<AccountEntry> list;
        for (std::size_t i = 0; i < c.count; ++i) list.push_back(stored("u" + std::to_string(i) + "@example.org"));
        ASSERT_TRUE(mail::validate::save_accounts(dir->path(), list, c.active));
        SetupFlow flow(offline_options(dir->path()));
        flow.open(SetupMode::Edit, c.edited, list);
        const SetupOutcome out = flow.remove_account(list, c.active);
        ASSERT_TRUE(out.done) << flow.message();
        EXPECT_EQ(out.status, "Account removed");
        EXPECT_EQ(out.accounts.size(), c.left);
        EXPECT_EQ(out.active, c.new_active);
        EXPECT_EQ(mail::validate::load_accounts_in(dir->path()).accounts.size(), c.left);
    }
}

TEST(SetupFlow, AFailedSaveChangesNothing) {
    auto dir = lib::TempDir::create("setup-flow-");
    ASSERT_TRUE(dir);
    // The save root is a plain file, so writing the account list under it fails.
    const std::filesystem::path not_a_dir = dir->path() / "file";
    std::ofstream(not_a_dir) << "x";
    SetupFlow flow = filled(not_a_dir, SetupMode::Add, 0, {}, "a@example.org");
    // The save fails: done is false, the status starts with the save prefix and also becomes the
    // sheet message, and the outcome's list stays empty.
    const SetupOutcome out = flow.apply_verification_result(VerificationResult::verified(), {});
    EXPECT_FALSE(out.done);
    EXPECT_EQ(out.status.rfind("Couldn\u2019t save account: ", 0), 0u) << out.status;
    EXPECT_EQ(flow.message(), out.status);
    EXPECT_TRUE(out.accounts.empty());

    SetupFlow edit(offline_options(not_a_dir));
    edit.open(SetupMode::Edit, 0, {stored("a@example.org")});
    // Removing fails the same way against that root, with its own prefix.
    const SetupOutcome removed = edit.remove_account({stored("a@example.org")}, 0);
    EXPECT_FALSE(removed.done);
    EXPECT_EQ(removed.status.rfind("Couldn\u2019t remove account: ", 0), 0u) << removed.status;
}

TEST(SetupSheet, LayoutFollowsTheModeAndMethod) {
    SetupFlow flow(offline_options());
    flow.open(SetupMode::Add, 0, {});
    SetupLayout l = setup_layout(flow, {1280, 800});
    // At 1280 by 800 the sheet is 660 by 500 and centred horizontally: (1280 − 660) / 2 = 310.
    EXPECT_EQ(l.sheet.width(), 660);
    EXPECT_EQ(l.sheet.height(), 500);
    EXPECT_EQ(l.sheet.left, 310);
    ASSERT_NE(l.field(FormField::Password), nullptr);
    EXPECT_EQ(l.find(SetupRegionKind::OAuthSignIn), nullptr);
    EXPECT_EQ(l.find(SetupRegionKind::Remove), nullptr);
    const SetupRegion* email = l.field(FormField::Email);
    ASSERT_NE(email, nullptr);
    // The Email row, second in the form, starts at 76 plus one 46-pixel row below the sheet top;
    // IMAP host starts after four rows plus a 54-pixel gap: 76 + 184 + 54 = 314.
    EXPECT_EQ(email->rect.top, l.sheet.top + 76 + 46);
    EXPECT_EQ(email->rect.left, l.sheet.left + 146);
    const SetupRegion* imap = l.field(FormField::ImapHost);
    ASSERT_NE(imap, nullptr);
    EXPECT_EQ(imap->rect.top, l.sheet.top + 76 + 4 * 46 + 54);
    EXPECT_EQ(imap->rect.right, l.sheet.right - 26 - 142);
    const SetupRegion* primary = l.find(SetupRegionKind::Primary);
    ASSERT_NE(primary, nullptr);
    EXPECT_EQ(primary->rect.top, l.sheet.bottom - 54);
    EXPECT_EQ(primary->rect.width(), 168);

    // A small window shrinks the sheet to 48 less than the window.
    EXPECT_EQ(setup_layout(flow, {500, 400}).sheet.width(), 452);

    flow.set_method(AuthMethod::OAuth);
    flow.open(SetupMode::Edit, 0, {stored("a@example.org")});
    // The method is set again after open, so the layout reads OAuth whatever open did to it.
    flow.set_method(AuthMethod::OAuth);
    l = setup_layout(flow, {1280, 800});
    // Under OAuth the Password field is gone and a 240-wide sign-in button appears; Edit mode adds
    // the Remove button.
    EXPECT_EQ(l.field(FormField::Password), nullptr);
    ASSERT_NE(l.find(SetupRegionKind::OAuthSignIn), nullptr);
    EXPECT_EQ(l.find(SetupRegionKind::OAuthSignIn)->rect.width(), 240);
    ASSERT_NE(l.find(SetupRegionKind::Remove), nullptr);
}

TEST(SetupSheet, ControlsReachTheSameSteps) {
    SetupFlow flow(offline_options());
    flow.open(SetupMode::Add, 0, {});
    using runtime::ui::ControlAction;
    using runtime::ui::ControlVerb;
    const ControlAction activate{};
    EXPECT_EQ(setup_control(flow, "save", activate), SetupStep::SaveAndVerify);
    EXPECT_EQ(setup_control(flow, "cancel", activate), SetupStep::Close);
    // Add mode has no Remove button, so the "remove" control is refused with nullopt instead of a
    // step.
    EXPECT_EQ(setup_control(flow, "remove", activate), std::nullopt);  // add mode
    // "field:3" is the Password field; setting its value works under Password sign-in.
    EXPECT_EQ(setup_control(flow, "field:3", {ControlVerb::set_value, "pw"}), SetupStep::None);
    EXPECT_EQ(flow.input(FormField::Password).text(), "pw");
    EXPECT_EQ(setup_control(flow, "auth-oauth", activate), SetupStep::None);
    EXPECT_EQ(flow.method(), AuthMethod::OAuth);
    // Once OAuth is chosen the same control is refused, and "field:9" is refused because it names
    // no field.
    EXPECT_EQ(setup_control(flow, "field:3", {ControlVerb::set_value, "x"}), std::nullopt);
    EXPECT_EQ(setup_control(flow, "field:9", activate), std::nullopt);
    // Toggling the IMAP TLS control switches TLS off, as the press does, and writes port 143.
    EXPECT_EQ(setup_control(flow, "imap-tls", {ControlVerb::toggle, ""}), SetupStep::None);
    EXPECT_EQ(flow.input(FormField::ImapPort).text(), "143");

    // The access tree follows the OAuth layout: it holds no Password field node and has a sign-in
    // node.
    const runtime::ui::a11y::AccessNode tree = setup_sheet_access(flow, setup_layout(flow, {1280, 800}));
    EXPECT_EQ(tree.label, "Mail account setup");
    bool has_password = false, has_sign_in = false;
    for (const auto& n : tree.children) {
        if (n.identifier == "mail.setup:field:3") has_password = true;
        if (n.identifier == "mail.setup:oauth-sign-in") has_sign_in = true;
    }
    EXPECT_FALSE(has_password);
    EXPECT_TRUE(has_sign_in);
}

TEST(SetupSheet, PressesHitTheRegionsTheyDraw) {
    SetupFlow flow(offline_options());
    flow.open(SetupMode::Add, 0, {});
    const SetupLayout l = setup_layout(flow, {1280, 800});
    mail::pane::PaneEnv env;
    auto press_at = [&](const runtime::ui::Rect& r) {
        runtime::ui::PointerEvent ev;
        // Each press lands five pixels inside the region's top-left corner.
        ev.pos = {r.left + 5, r.top + 5};
        ev.button = runtime::ui::PointerButton::primary;
        return setup_pointer_down(flow, l, env, ev);
    };
    EXPECT_EQ(press_at(l.field(FormField::ImapHost)->rect), SetupStep::None);
    EXPECT_EQ(flow.focus(), FormField::ImapHost);
    EXPECT_EQ(press_at(l.find(SetupRegionKind::SmtpTls)->rect), SetupStep::None);
    EXPECT_FALSE(flow.smtp_tls());
    EXPECT_EQ(press_at(l.find(SetupRegionKind::Primary)->rect), SetupStep::SaveAndVerify);
    EXPECT_EQ(press_at(l.find(SetupRegionKind::Cancel)->rect), SetupStep::Close);
    // A press outside the sheet closes it, the same step as Cancel.
    EXPECT_EQ(press_at(runtime::ui::Rect::from_xywh(2, 2, 4, 4)), SetupStep::Close);  // outside the sheet

    // A click on another field looks an unknown address up, whichever field had the focus.
    flow.focus_field(FormField::DisplayName);
    // set_field runs the fill without network, so the unlisted domain starts no lookup yet.
    flow.set_field(FormField::Email, "ann@unlisted.test");
    EXPECT_FALSE(flow.discovering());
    // The press moves focus to Username and starts the lookup even though Display name, not Email,
    // had the focus.
    EXPECT_EQ(press_at(l.field(FormField::Username)->rect), SetupStep::None);
    EXPECT_TRUE(flow.discovering());
}

}  // namespace
