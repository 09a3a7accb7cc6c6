// Sending from the composer through a scripted engine: what the send
// request carries, every refusal before the engine, and what a delivery or a
// failure does to the store, the document, the composer and the status line.
#include "app/send_flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "app/composer_host.h"
#include "app/engine_link.h"
#include "engine/live_backend.h"
#include "doc/mailbox.h"
#include "doc/reflect.h"
#include "engine/testing/script_backend.h"
#include "runtime/blobstore/blobstore.h"
#include "state/raw_message.h"
#include "wysiwyg/rich_body_editor.h"

namespace mail::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine::Event;
using engine::Request;
using engine::test_support::ScriptBackend;
using state::FolderRole;

// Builds an account whose id is its address, with fixed SMTP settings. The tests compare request
// configs against these entries for equality.
state::AccountEntry account(const std::string& email, const std::string& name) {
    state::AccountEntry a;
    a.id = email;
    a.config.display_name = name;
    a.config.email = email;
    a.config.smtp_host = "smtp.example.test";
    a.config.smtp_port = 587;
    a.config.password = "pw";
    return a;
}

// Gives each test a fresh temporary directory and a scripted engine whose answers `script`
// decides. It also provides a mail state with two accounts, an in-memory mailbox document, and a
// composer already filled in as a reply.
class Sending : public ::testing::Test {
public:
    void SetUp() override {
        // The process id and the test name keep runs and tests from sharing a directory.
        root = fs::temp_directory_path() / ("zelk-send-flow-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything a previous run left under the same name.
        fs::remove_all(root);
        fs::create_directories(root);
        // The backend holds this same script, so answer_with changes how later requests are
        // answered.
        script = std::make_shared<ScriptBackend::Script>();
        auto backend = std::make_unique<ScriptBackend>(script);
        // The backend's record of the requests it received, read by requests().
        log = backend->log();
        auto made = make_engine_link(std::move(backend), std::nullopt);
        ASSERT_TRUE(made.ok()) << made.error();
        link = std::move(*made);
        // The second account is the active one.
        st = state::MailState::with_accounts(
            {account("first@example.test", "First"), account("ann@example.test", "Ann Example")}, 1, 29'000'000);
        inputs.doc = &doc;
        // Stands in for the window: it counts deliveries, closes the composer and empties the
        // draft slot, so tests can check that each happens once.
        inputs.delivered = [this] {
            ++deliveries;
            composer.close();
            current_draft.reset();
        };
        composer.open_empty();
        composer.to.set_text("Bob <bob@example.test>, carol@example.test");
        composer.subject.set_text("Re: Plans");
        // The body quotes the message being answered, as a reply's would.
        composer.body_plain.set_text("Sounds good.\n\nOn Jun 30, 2026, 08:30, bob@example.test wrote:\n> Plans?");
    }
    void TearDown() override {
        // The link is dropped before its directory is removed.
        link = EngineLink();
        fs::remove_all(root);
    }

    // Applies events until nothing is pending.
    void settle() {
        // Polls every 2 ms for up to 5 seconds, so a lost answer fails the test instead of hanging
        // it.
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        do {
            // Runs the continuations of answered requests, apply_delivery among them.
            apply_engine_events(link, st, &doc);
            if (link.pending_count() == 0) return;
            std::this_thread::sleep_for(2ms);
        } while (std::chrono::steady_clock::now() < deadline);
        ADD_FAILURE() << "requests still pending";
    }
    std::vector<Request> requests() {
        // The worker appends to the log, so the copy is taken under the log's mutex.
        std::lock_guard lock(log->mutex);
        return log->requests;
    }
    // Every later request is answered with this payload under its own id, which is how the link
    // matches it to its continuation.
    void answer_with(engine::EventPayload payload) {
        *script = [payload](const Request& r, const engine::EventSink& emit) { emit(Event{r.id, payload}); };
    }
    // A stored draft in the document and its draft message in Drafts.
    state::MessageId store_draft(const state::DraftData& d) {
        const state::MessageId id = state::MessageId::random();
        // The stored draft goes into the document, and its message goes into the store's Drafts.
        EXPECT_TRUE(doc.change([&](doc::Tx& tx) { doc::save_draft(tx, d); }).ok());
        st.store.upsert(doc::draft_message(d, id, {"Ann Example", "ann@example.test"}, 28'999'000));
        return id;
    }
    std::vector<state::MailMessage> in_folder(FolderRole role) {
        std::vector<state::MailMessage> out;
        for (const state::MailMessage* m : st.store.all())
            if (m->folder == role) out.push_back(*m);
        return out;
    }

    fs::path root;
    std::shared_ptr<ScriptBackend::Script> script;
    std::shared_ptr<ScriptBackend::Log> log;
    EngineLink link;
    state::MailState st;
    runtime::persist::Doc doc = runtime::persist::Doc::open_in_memory();
    compose::Composer composer{std::make_unique<wysiwyg::RichBodyEditor>(), true};
    // The window's draft slot, which a delivery empties.
    std::optional<state::MessageId> current_draft;
    int deliveries = 0;
    SendInputs inputs;
};

TEST_F(Sending, RequestCarriesTheActiveAccountTheSnapshotAndTheThreading) {
    inputs.threading.in_reply_to = "plans-2@example.test";
    inputs.threading.references = {"plans-1@example.test", "plans-2@example.test"};
    // Taken before sending, to compare with the draft the request carries.
    const state::DraftData snapshot = composer.snapshot();
    ASSERT_TRUE(start_send(link, st, composer, inputs));
    EXPECT_EQ(st.status, "Sending\u2026");
    EXPECT_EQ(st.status_tone, state::StatusTone::info);
    // The request is pending straight after start_send, before any events are applied.
    EXPECT_TRUE(link.has_pending(engine::RequestKind::Send));
    settle();
    const std::vector<Request> seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    const auto* send = std::get_if<engine::SendRequest>(&seen[0].payload);
    ASSERT_NE(send, nullptr);
    // Index 1 is the active account set up in SetUp.
    EXPECT_EQ(send->config, st.accounts[1].config);
    EXPECT_EQ(send->draft, snapshot);
    EXPECT_EQ(send->threading, inputs.threading);
    // No answer came: nothing was delivered and the composer stays.
    EXPECT_EQ(deliveries, 0);
    EXPECT_TRUE(composer.open);
    EXPECT_TRUE(in_folder(FolderRole::Sent).empty());
}

// The sent copy the delivery records: from the active account, to the
// parsed recipients, read, in Sent.
TEST_F(Sending, DeliveryRecordsTheSentCopyOfTheActiveAccount) {
    // A Sent with only a size has an empty Message-ID, so the copy keeps the id the planner gave
    // it.
    answer_with(engine::Sent{512});
    ASSERT_TRUE(start_send(link, st, composer, inputs));
    settle();
    const std::vector<state::MailMessage> sent = in_folder(FolderRole::Sent);
    ASSERT_EQ(sent.size(), 1u);
    const state::MailMessage& copy = sent[0];
    EXPECT_TRUE(copy.read);
    EXPECT_EQ(copy.from.address, "ann@example.test");
    EXPECT_EQ(copy.from.name, "Ann Example");
    ASSERT_EQ(copy.to.size(), 2u);
    EXPECT_EQ(copy.to[0].address, "bob@example.test");
    EXPECT_EQ(copy.subject, "Re: Plans");
    EXPECT_EQ(st.status_tone, state::StatusTone::success);
    EXPECT_EQ(deliveries, 1);
}

// The Sent copy takes the Message-ID of the submitted bytes, so the server's
// copy, once fetched, is the same message; a copy the server did not store
// is named in the status while the delivery stands.
TEST_F(Sending, SentCopyIsTheServersCopyAndAFailedCopyIsReported) {
    struct Case {
        engine::Sent sent;
        std::string status;
        state::StatusTone tone;
    };
    // The first case stores its Sent copy and succeeds. The second carries a copy error, which is
    // appended to the delivered text and turns the tone into a warning.
    const Case cases[] = {
        {{512, "a.1@host.example", ""}, "Delivered (512 bytes)", state::StatusTone::success},
        {{7, "b.2@host.example", "[TRYCREATE] Mailbox doesn't exist: Sent"},
         "Delivered (7 bytes); couldn\u2019t save a copy to Sent: [TRYCREATE] Mailbox doesn't exist: Sent",
         state::StatusTone::warning},
    };
    for (const Case& c : cases) {
        // Each case reopens and refills the composer, because the previous delivery closed it.
        composer.open_empty();
        composer.to.set_text("bob@example.test");
        composer.subject.set_text("Plans " + c.sent.message_id);
        answer_with(c.sent);
        ASSERT_TRUE(start_send(link, st, composer, inputs));
        settle();
        EXPECT_EQ(st.status, c.status);
        EXPECT_EQ(st.status_tone, c.tone);
        auto count = [&] {
            int n = 0;
            // Counts the Sent messages whose Message-ID is the one this case's delivery reported.
            for (const state::MailMessage& m : in_folder(FolderRole::Sent)) n += m.message_id == c.sent.message_id;
            return n;
        };
        ASSERT_EQ(count(), 1);
        // The server's copy as a fetch reads it replaces the local one.
        const std::string raw = "From: ann@example.test\r\nTo: bob@example.test\r\nSubject: Plans\r\nMessage-ID: <" +
                                c.sent.message_id + ">\r\n\r\nSounds good.\r\n";
        // A fetch of the server's copy with the same Message-ID gets the same id as the local
        // copy.
        auto fetched = state::message_from_fetch(raw, state::FetchedFacts{});
        ASSERT_TRUE(fetched.ok()) << fetched.error();
        fetched->folder = FolderRole::Sent;
        // Since the ids match, this upsert replaces the local copy, and the count stays at 1.
        st.store.upsert(*fetched);
        EXPECT_EQ(count(), 1) << c.sent.message_id;
    }
    // One delivery per case.
    EXPECT_EQ(deliveries, 2);
}

TEST_F(Sending, RefusalsLeaveTheComposerAndSendNothing) {
    struct Case {
        const char* name;
        std::function<void(Sending&)> arrange;
        std::string status;
    };
    // Each case breaks one precondition of plan_send; none of them should reach the engine.
    const Case cases[] = {
        {"no account", [](Sending& t) { t.st.accounts.clear(); },
         "Add a sending account before sending this message"},
        {"blank address", [](Sending& t) { t.st.accounts[1].config.email = "  "; },
         "Add a sending account before sending this message"},
        {"no engine", [](Sending& t) { t.link = EngineLink(); },
         "Sending is unavailable in this offline preview; save a draft instead"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rebuilds the fixture, since each arrange step changes it for the rest of the run.
        TearDown();
        SetUp();
        c.arrange(*this);
        const state::DraftData before = composer.snapshot();
        EXPECT_FALSE(start_send(link, st, composer, inputs));
        EXPECT_EQ(st.status, c.status);
        EXPECT_EQ(st.status_tone, state::StatusTone::warning);
        EXPECT_FALSE(link.has_pending(engine::RequestKind::Send));
        EXPECT_TRUE(composer.open);
        EXPECT_EQ(composer.snapshot(), before);
        // With no link there is nothing to drain; with one, settling shows that nothing was
        // queued.
        if (link.present()) settle();
        EXPECT_TRUE(requests().empty());
    }
}

// The message is assembled once, on the engine's worker: a draft whose
// attachment is missing from the blob store goes out as a request and comes
// back as a failed send, worded as the composer words it, and the composer
// keeps its content.
TEST_F(Sending, AssemblyFailureComesBackFromTheWorker) {
    // The current value is saved so it can be restored after the test. The variable is then
    // pointed into this test's fresh root, so the live backend's data starts empty there.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    // The live backend replaces the scripted one, because assembly happens on its worker.
    auto live = engine::make_live_backend(engine::LiveOptions{});
    ASSERT_TRUE(live.ok()) << live.error();
    auto made = make_engine_link(std::move(*live), std::nullopt);
    ASSERT_TRUE(made.ok()) << made.error();
    link = std::move(*made);
    // The attachment names a blob that was never stored under the fresh data directory.
    composer.attachments = {
        {"mail-attachment:blake3:" + std::string(64, 'a'), "plan.pdf", "application/pdf", 3}};
    const state::DraftData before = composer.snapshot();
    ASSERT_TRUE(start_send(link, st, composer, inputs));
    settle();
    // The link is dropped before the environment is restored, so its worker no longer runs against
    // the test's data.
    link = EngineLink();
    if (previous) ::setenv("XDG_DATA_HOME", previous->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    EXPECT_EQ(st.status, "Send failed: attachment plan.pdf is not available on this device yet");
    // A failed request is reported with the error tone, and nothing is delivered.
    EXPECT_EQ(st.status_tone, state::StatusTone::error);
    EXPECT_EQ(deliveries, 0);
    EXPECT_TRUE(composer.open);
    EXPECT_EQ(composer.snapshot(), before);
    EXPECT_TRUE(in_folder(FolderRole::Sent).empty());
}

TEST_F(Sending, SecondSendWhilePendingIsRefused) {
    ASSERT_TRUE(start_send(link, st, composer, inputs));
    // The first request is still pending, so plan_send refuses this one.
    EXPECT_FALSE(start_send(link, st, composer, inputs));
    EXPECT_EQ(st.status, "Message is still sending\u2026");
    settle();
    // Only the first request ever reached the backend.
    EXPECT_EQ(requests().size(), 1u);
}

TEST_F(Sending, DeliveryRecordsTheSentCopyAndRemovesTheSentDraft) {
    state::DraftData stored;
    stored.to = "bob@example.test";
    stored.subject = "Plans";
    stored.body = "first version";
    const state::MessageId draft = store_draft(stored);
    inputs.current_draft = draft;
    // The window's slot is set too, so the test can see the delivery clear it.
    current_draft = draft;

    answer_with(engine::Sent{777});
    ASSERT_TRUE(start_send(link, st, composer, inputs));
    // The composer stays open until the delivery is applied in settle.
    EXPECT_TRUE(composer.open);
    settle();
    EXPECT_EQ(st.status, "Delivered (777 bytes)");
    EXPECT_FALSE(link.has_pending(engine::RequestKind::Send));

    const std::vector<state::MailMessage> sent = in_folder(FolderRole::Sent);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].subject, "Re: Plans");
    EXPECT_TRUE(sent[0].read);
    // The sent copy is in the document as well as the store, filed under Sent.
    EXPECT_TRUE(doc::present(doc, sent[0].id.text()));
    EXPECT_EQ(doc::get_folder(doc, sent[0].id.text()), FolderRole::Sent);
    // The draft that was sent is gone from Drafts and from the document, so
    // the next reflection does not bring it back.
    EXPECT_FALSE(st.store.contains(draft));
    // The discarded draft reads back as an empty DraftData.
    EXPECT_EQ(doc::load_draft(doc), state::DraftData{});
    doc::Reflector reflector;
    // Reflecting the document back into the store proves no draft is left to come back.
    ASSERT_TRUE(reflector.reflect(doc, st.store, {{"Ann Example", "ann@example.test"}, std::nullopt, 29'000'000}).ok());
    EXPECT_TRUE(in_folder(FolderRole::Drafts).empty());

    // The delivery itself closed the composer and forgot its draft, once.
    EXPECT_EQ(deliveries, 1);
    EXPECT_FALSE(composer.open);
    EXPECT_FALSE(current_draft);
}

TEST_F(Sending, DraftSavedWhileSendingIsKept) {
    state::DraftData stored;
    stored.to = "bob@example.test";
    stored.body = "the version being sent";
    inputs.current_draft = store_draft(stored);
    answer_with(engine::Sent{10});
    ASSERT_TRUE(start_send(link, st, composer, inputs));
    // Another draft is written and saved before the answer is applied.
    state::DraftData newer;
    newer.to = "dan@example.test";
    newer.body = "a new message";
    // This is saved after start_send captured the stored draft, so at delivery the document no
    // longer matches it and the draft is kept.
    ASSERT_TRUE(doc.change([&](doc::Tx& tx) { doc::save_draft(tx, newer); }).ok());
    settle();
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(doc::load_draft(doc).body, "a new message");
    EXPECT_EQ(st.status, "Delivered (10 bytes)");
}

TEST_F(Sending, FailureKeepsTheComposerAndAllowsAnotherSend) {
    // A Failed answer's label and message make up the status as "{label}: {message}".
    answer_with(engine::Failed{engine::RequestKind::Send, "smtp",
                               "authentication failed \u2014 check the username and password"});
    const state::DraftData before = composer.snapshot();
    ASSERT_TRUE(start_send(link, st, composer, inputs));
    settle();
    EXPECT_EQ(st.status, "smtp: authentication failed \u2014 check the username and password");
    EXPECT_EQ(st.status_tone, state::StatusTone::error);
    EXPECT_FALSE(link.has_pending(engine::RequestKind::Send));
    EXPECT_EQ(deliveries, 0);
    EXPECT_TRUE(composer.open);
    EXPECT_EQ(composer.snapshot(), before);
    EXPECT_TRUE(in_folder(FolderRole::Sent).empty());

    // The failure cleared the pending send, so a second send is accepted.
    answer_with(engine::Sent{99});
    ASSERT_TRUE(start_send(link, st, composer, inputs));
    settle();
    EXPECT_EQ(st.status, "Delivered (99 bytes)");
    EXPECT_EQ(in_folder(FolderRole::Sent).size(), 1u);
}

TEST_F(Sending, PreparedInvitationIsSavedAndSentWithItsCalendar) {
    const std::string ics =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:1@example.test\r\n"
        "SUMMARY:Review\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
    // The calendar text must be an invitation request for the composer host to keep it.
    ASSERT_TRUE(state::is_invitation_request(ics));
    state::DraftData invitation;
    invitation.to = "bob@example.test";
    invitation.subject = "Review";
    invitation.body = "Please join.";
    invitation.calendar_ics = ics;
    ComposerHost host(true);
    host.open_prepared(invitation, std::nullopt);

    // The composer itself holds no calendar text, so the host supplies it through inputs.
    inputs.calendar_ics = host.calendar_ics();
    ASSERT_TRUE(start_send(link, st, host.composer(), inputs));
    settle();
    const std::vector<Request> seen = requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(std::get<engine::SendRequest>(seen[0].payload).draft.calendar_ics, ics);

    // A saved draft keeps the invitation as well.
    const state::MailAction saved = host.save_draft(st, 29'000'000);
    ASSERT_TRUE(std::holds_alternative<state::SaveDraft>(saved));
    EXPECT_EQ(std::get<state::SaveDraft>(saved).draft.calendar_ics, ics);
    // Any other composition carries none.
    host.open_new();
    EXPECT_FALSE(host.calendar_ics());
}

}  // namespace
}  // namespace mail::app
