// Operations asked for by other programs: which ones the window performs and
// with which refusals, and how the started ones finish (the engine's answer to
// a refresh, the picker's answer to a save).
#include "app/external_operations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/testing/script_backend.h"
#include "lib/base/temp_dir.h"
#include "runtime/ui/portal/pick.h"

namespace mail::app {
namespace {

using namespace std::chrono_literals;
using engine::test_support::ScriptBackend;
using runtime::actions::ActionError;
using runtime::actions::EncodedAction;
using runtime::actions::OperationType;

// A CRLF calendar with METHOD:REQUEST that the invitation check accepts; the draft keeps it
// unchanged.
const std::string kIcs =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:1\r\n"
    "SUMMARY:Planning\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
// A message id that parses, so plan_operation admits a save of it, but no stored message has it.
const std::string kId = "0b6f4c1e-2d3a-4f5b-8c7d-9e0f1a2b3c4d";

// A table row can expect an empty string for every step that is not a refusal, and "code: message"
// otherwise.
std::string error_of(const OperationStep& step) {
    const auto* e = std::get_if<ActionError>(&step);
    return e ? e->code + ": " + e->message : "";
}

// Facts are listed in field order: engine present, refresh pending, engine busy.
TEST(PlanOperation, TableOfOperationsAndFacts) {
    const OperationFacts idle{true, false, false};
    const OperationFacts offline{false, false, false};
    // A pending refresh together with outstanding engine requests, the state right after a refresh
    // was queued.
    const OperationFacts refreshing{true, true, true};
    // Engine requests are outstanding with no refresh pending; a refresh is refused here as well.
    const OperationFacts syncing{true, false, true};
    // The padded recipient and subject check that the draft is trimmed.
    const actions::PrepareCalendarInvitation invitation{" bob@example.test ", " Planning ", "See you", kIcs};
    struct Case {
        const char* name;
        OperationType type;
        actions::MailOperation op;
        OperationFacts facts;
        std::string error;    // "" when the step is no refusal
        // Expected indexes follow OperationStep's order: 0 NotHandled, 2 RefreshStep, 3 SaveStep,
        // 4 InvitationStep, 5 ReopenDraftStep; 1 is the ActionError covered by the error column.
        std::size_t step = 0;  // the variant index expected otherwise
    };
    // The rows pin the admission rules. Saves pass offline and during a refresh, invitations pass
    // while busy but not offline, RevealDraft passes offline but only as a view, and every
    // operation under the wrong type, like ComposeNew or Reply, comes back as index 0.
    const std::vector<Case> cases = {
        {"refresh", OperationType::effect, actions::RefreshCurrentFolder{}, idle, "", 2},
        {"refresh offline", OperationType::effect, actions::RefreshCurrentFolder{}, offline,
         "zelk.refused: no connected mail account is available"},
        {"refresh while one is pending", OperationType::effect, actions::RefreshCurrentFolder{}, refreshing,
         "zelk.refused: a mail operation is already running"},
        {"refresh while the initial sync runs", OperationType::effect, actions::RefreshCurrentFolder{}, syncing,
         "zelk.refused: a mail operation is already running"},
        {"refresh offered as a mutation", OperationType::mutation, actions::RefreshCurrentFolder{}, idle, "", 0},
        {"refresh offered as a view", OperationType::view, actions::RefreshCurrentFolder{}, idle, "", 0},
        {"save while a refresh is pending", OperationType::effect, actions::SaveAttachment{kId, 2}, refreshing, "", 3},
        {"save offline", OperationType::effect, actions::SaveAttachment{kId, 0}, offline, "", 3},
        {"save of an unreadable id", OperationType::effect, actions::SaveAttachment{"nope", 0}, idle,
         "zelk.refused: invalid message id"},
        {"save offered as a view", OperationType::view, actions::SaveAttachment{kId, 0}, idle, "", 0},
        {"invitation", OperationType::effect, invitation, idle, "", 4},
        {"invitation while syncing", OperationType::effect, invitation, refreshing, "", 4},
        {"invitation offline", OperationType::effect, invitation, offline,
         "zelk.refused: no connected mail account is available"},
        {"invitation without @", OperationType::effect,
         actions::PrepareCalendarInvitation{"bob", "Planning", "", kIcs}, idle,
         "zelk.refused: invitation recipient is invalid"},
        {"invitation with a blank subject", OperationType::effect,
         actions::PrepareCalendarInvitation{"bob@example.test", "  ", "", kIcs}, idle,
         "zelk.refused: invitation subject is invalid"},
        {"invitation with LF line ends", OperationType::effect,
         actions::PrepareCalendarInvitation{"bob@example.test", "Planning", "",
                                            "BEGIN:VCALENDAR\nMETHOD:REQUEST\nBEGIN:VEVENT\nEND:VEVENT\nEND:VCALENDAR\n"},
         idle, "zelk.refused: calendar invitation is not a bounded METHOD:REQUEST VCALENDAR"},
        {"reopen the draft", OperationType::view, actions::RevealDraft{}, offline, "", 5},
        {"reopen the draft as an effect", OperationType::effect, actions::RevealDraft{}, idle, "", 0},
        {"compose is the window's own", OperationType::view, actions::ComposeNew{}, idle, "", 0},
        {"reply is the window's own", OperationType::view, actions::Reply{kId}, idle, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OperationStep step = plan_operation(c.type, c.op, c.facts);
        EXPECT_EQ(error_of(step), c.error);
        // For a refusal the index would be the ActionError alternative, so only non-refusals check
        // it.
        if (c.error.empty()) {
            EXPECT_EQ(step.index(), c.step);
        }
    }
    // The invitation's draft: recipient and subject trimmed, the rest as given.
    const OperationStep step = plan_operation(OperationType::effect, invitation, idle);
    // This pins the exact draft, so trimming of recipient and subject and the untouched body and
    // calendar show up as a failed equality.
    ASSERT_TRUE(std::holds_alternative<InvitationStep>(step));
    state::DraftData want;
    want.to = "bob@example.test";
    want.subject = "Planning";
    want.body = "See you";
    want.calendar_ics = kIcs;
    EXPECT_EQ(std::get<InvitationStep>(step).draft, want);
}

state::MailMessage with_attachment(const std::string& key, const std::string& bytes) {
    state::MailMessage m;
    m.message_id = key + "@example.test";
    m.id = state::MessageId::from_message_id(*m.message_id);
    m.subject = "Notes";
    m.folder = state::FolderRole::Inbox;
    state::MessageAttachment a;
    a.filename = "notes.txt";
    a.content.assign(bytes.begin(), bytes.end());
    a.size = a.content.size();
    a.downloaded = true;
    m.attachments.push_back(a);
    return m;
}

// Going through encode makes perform exercise the real decoder, as an action from another program
// would.
EncodedAction encoded(const actions::MailOperation& op) {
    const actions::EncodedMail e = actions::encode_mail_operation(op);
    return EncodedAction{e.kind, e.payload};
}

class Operations : public ::testing::Test {
protected:
    void SetUp() override {
        // Every request is answered with the one event the test sets.
        answer = std::make_shared<std::function<engine::Event(const engine::Request&)>>();
        auto script = std::make_shared<ScriptBackend::Script>(
            [answer = answer](const engine::Request& r, const engine::EventSink& emit) { emit((*answer)(r)); });
        auto made = make_engine_link(std::make_unique<ScriptBackend>(script), std::nullopt);
        ASSERT_TRUE(made.ok()) << made.error();
        link = std::move(*made);
        state::AccountEntry a;
        a.id = "alice@example.test";
        a.config.email = "alice@example.test";
        a.config.imap_host = "imap.example.test";
        // One connected account, so engine_present holds and plans are not refused as offline.
        state = state::make_shared_state(state::MailState::with_accounts({a}, 0, 29'000'000));
        OperationWindow w;
        w.state = state;
        w.engine = &link;
        w.saver = &saver;
        // Reads the fixture's draft field at call time, so a test can set the draft after
        // construction.
        w.draft_message = [this] { return draft; };
        // Each recorded action is kept, and record_status is returned so that a test can make
        // recording fail.
        w.record = [this](const state::MailAction& a) {
            recorded.push_back(a);
            return record_status;
        };
        w.open_draft = [this](const state::DraftData& d) { opened.push_back(d); };
        ops = std::make_unique<ExternalOperations>(std::move(w));
    }
    // ops holds a pointer to link, so it is destroyed first. The portal responder is cleared so
    // that one test's picker answer cannot leak into the next.
    void TearDown() override {
        ops.reset();
        link = EngineLink();
        runtime::ui::portal::set_test_responder({});
    }

    // Update turns until something finished (or 5 s).
    std::vector<std::pair<std::uint64_t, OperationResult>> finish() {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                auto s = state->borrow_mut();
                // This applies engine events under a mutable borrow, as the window's update turn
                // does. Then the saver's answer is forwarded and finished results are collected,
                // in that order, as in the code under test.
                apply_engine_events(link, *s, nullptr);
            }
            if (auto done = saver.poll()) ops->save_finished(*done);
            auto finished = ops->take_finished();
            if (!finished.empty()) return finished;
            std::this_thread::sleep_for(2ms);
        }
        // On timeout the empty result makes the size assertion fail instead of hanging.
        return {};
    }

    std::shared_ptr<std::function<engine::Event(const engine::Request&)>> answer;
    EngineLink link;
    state::SharedMailState state;
    AttachmentSaver saver;
    std::optional<state::MessageId> draft;
    std::vector<state::MailAction> recorded;
    lib::Status record_status = lib::ok_status();
    std::vector<state::DraftData> opened;
    std::unique_ptr<ExternalOperations> ops;
};

TEST_F(Operations, RefreshFinishesWithTheEnginesAnswerAndAdmitsOneAtATime) {
    struct Case {
        const char* name;
        std::function<engine::Event(const engine::Request&)> answer;
        std::string finished;  // "ok: status" or "code: message"
    };
    const std::vector<Case> cases = {
        {"fetched", [](const engine::Request& r) {
             return engine::Event{r.id, engine::Fetched{state::FolderRole::Inbox, "alice@example.test",
                                                        {with_attachment("f", "x")}}};
         },
         "ok: Synced 1 message"},
        {"failed", [](const engine::Request& r) {
             return engine::Event{r.id, engine::Failed{engine::RequestKind::Fetch, "fetch", "Connection refused"}};
         },
         "mail.refresh_failed: fetch: Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        *answer = c.answer;
        {
            auto s = state->borrow_mut();
            // The query is set before refreshing so that the test can show the refresh leaves it
            // alone.
            s->set_search_query("spatial");
        }
        auto first = ops->perform(OperationType::effect, encoded(actions::RefreshCurrentFolder{}));
        ASSERT_TRUE(first.has_value());
        ASSERT_TRUE(std::holds_alternative<PerformOutcome>(*first));
        const PerformOutcome started = std::get<PerformOutcome>(*first);
        ASSERT_TRUE(started.started.has_value());
        // Starting the refresh already sets the syncing status in the window.
        EXPECT_EQ(state->borrow()->status, "Syncing\u2026");
        // A second one is refused until the first has finished.
        auto second = ops->perform(OperationType::effect, encoded(actions::RefreshCurrentFolder{}));
        ASSERT_TRUE(second && std::holds_alternative<ActionError>(*second));
        // The second request is refused because the first left a refresh pending and engine
        // requests outstanding.
        EXPECT_EQ(std::get<ActionError>(*second).message, "a mail operation is already running");

        auto finished = finish();
        ASSERT_EQ(finished.size(), 1u);
        // The finished result is keyed by the id handed out when the refresh started.
        EXPECT_EQ(finished[0].first, *started.started);
        const OperationResult& r = finished[0].second;
        const std::string got = std::holds_alternative<ActionError>(r)
                                    ? std::get<ActionError>(r).code + ": " + std::get<ActionError>(r).message
                                    : "ok: " + std::get<OperationReport>(r).status;
        EXPECT_EQ(got, c.finished);
        EXPECT_EQ(state->borrow()->search_query, "spatial") << "the query stays";
        // Collecting the result cleared the pending refresh, so the next case can start a new one.
        EXPECT_FALSE(ops->refresh_pending());
        // Drain the Completed so the next case starts idle.
        for (int i = 0; i < 500 && link.pending_count() > 0; ++i) {
            auto s = state->borrow_mut();
            apply_engine_events(link, *s, nullptr);
            std::this_thread::sleep_for(2ms);
        }
    }
}

TEST_F(Operations, SaveFinishesWithThePickersAnswer) {
    lib::ScratchDir dir;
    const state::MailMessage m = with_attachment("s", "the notes");
    // The message must be in the store, because the saver looks up the attachment there.
    state->borrow_mut()->store.upsert(m);
    const std::filesystem::path chosen = dir.path() / "chosen.txt";
    using runtime::ui::portal::PickAnswer;
    struct Case {
        const char* name;
        PickAnswer answer;
        std::string finished;
    };
    // A chosen file finishes with the attachment's address. A cancel finishes with the fixed
    // cancelled code, and a folder chosen as destination fails with the saver's reason.
    const std::vector<Case> cases = {
        {"chosen", PickAnswer::chosen_file(chosen), "ok: mail.attachment:" + m.id.text() + ":0"},
        {"cancelled", PickAnswer::cancelled(), "zelk.cancelled: attachment save cancelled"},
        {"a folder chosen", PickAnswer::chosen_file(dir.path()),
         "mail.attachment_save_failed: selected destination is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The responder captures the case by reference; it is replaced before the next case and
        // cleared in TearDown.
        runtime::ui::portal::set_test_responder([&](const runtime::ui::portal::PickRequest&) { return c.answer; });
        auto a = ops->perform(OperationType::effect, encoded(actions::SaveAttachment{m.id.text(), 0}));
        ASSERT_TRUE(a && std::holds_alternative<PerformOutcome>(*a));
        ASSERT_TRUE(std::get<PerformOutcome>(*a).started.has_value());
        auto finished = finish();
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].first, *std::get<PerformOutcome>(*a).started);
        const OperationResult& r = finished[0].second;
        const std::string got = std::holds_alternative<ActionError>(r)
                                    ? std::get<ActionError>(r).code + ": " + std::get<ActionError>(r).message
                                    : "ok: " + std::get<OperationReport>(r).address;
        EXPECT_EQ(got, c.finished);
    }
    // Only the chosen case wrote to this path; the cancel and the folder case left it untouched.
    std::ifstream in(chosen, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "the notes");

    // Refusals of the saver come back at once and start nothing.
    struct Refusal {
        const char* name;
        actions::SaveAttachment op;
        std::string message;
    };
    // An index past the last attachment and an unknown message are both refused by the saver with
    // the same text, while an unreadable id is refused by plan_operation before the saver is
    // reached.
    const std::vector<Refusal> refusals = {
        {"past the last attachment", {m.id.text(), 1}, "attachment is no longer loaded"},
        {"unknown message", {kId, 0}, "attachment is no longer loaded"},
        {"unreadable id", {"x", 0}, "invalid message id"},
    };
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        auto a = ops->perform(OperationType::effect, encoded(c.op));
        ASSERT_TRUE(a && std::holds_alternative<ActionError>(*a));
        EXPECT_EQ(std::get<ActionError>(*a).message, c.message);
        // Neither this object nor the saver holds a pending save after a refusal.
        EXPECT_FALSE(ops->save_pending());
        EXPECT_FALSE(saver.busy());
    }
}

TEST_F(Operations, InvitationIsStoredAndOpenedOrChangesNothing) {
    const actions::PrepareCalendarInvitation good{"bob@example.test", "Planning", "See you", kIcs};
    // Refused: nothing recorded, nothing opened, no status.
    auto bad = ops->perform(OperationType::effect,
                            encoded(actions::PrepareCalendarInvitation{"bob@example.test", std::string(999, 's'), "", kIcs}));
    // The overlong subject is refused by the invitation check before anything is recorded.
    ASSERT_TRUE(bad && std::holds_alternative<ActionError>(*bad));
    EXPECT_EQ(std::get<ActionError>(*bad).message, "invitation subject is invalid");
    // Recording fails, and its error text becomes the refusal message unchanged.
    record_status = lib::err("disk full");
    auto unrecorded = ops->perform(OperationType::effect, encoded(good));
    ASSERT_TRUE(unrecorded && std::holds_alternative<ActionError>(*unrecorded));
    EXPECT_EQ(std::get<ActionError>(*unrecorded).message, "disk full");
    // Because recording comes first, its failure leaves the composer closed and the status empty.
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(state->borrow()->status, "");

    record_status = lib::ok_status();
    // The failed attempt did reach record, so the list is cleared before counting the successful
    // one.
    recorded.clear();
    auto done = ops->perform(OperationType::effect, encoded(good));
    ASSERT_TRUE(done && std::holds_alternative<PerformOutcome>(*done));
    const PerformOutcome& o = std::get<PerformOutcome>(*done);
    // An invitation completes at once, so it starts no request.
    EXPECT_FALSE(o.started.has_value());
    EXPECT_EQ(o.report.status, "Invitation prepared \u2014 review it before sending");
    EXPECT_EQ(o.report.changed_kind, "mail.draft");
    ASSERT_EQ(recorded.size(), 1u);
    ASSERT_TRUE(std::holds_alternative<state::SaveDraft>(recorded[0]));
    EXPECT_EQ(std::get<state::SaveDraft>(recorded[0]).draft.calendar_ics, kIcs);
    ASSERT_EQ(opened.size(), 1u);
    // The composer opens on the very draft that was recorded.
    EXPECT_EQ(opened[0], std::get<state::SaveDraft>(recorded[0]).draft);
    EXPECT_EQ(state->borrow()->status, "Invitation prepared \u2014 review it before sending");
}

TEST_F(Operations, ReopeningTheDraftQueuesTheWindowsEditDraft) {
    auto none = ops->perform(OperationType::view, encoded(actions::RevealDraft{}));
    ASSERT_TRUE(none && std::holds_alternative<ActionError>(*none));
    // With no stored draft the view is refused.
    EXPECT_EQ(std::get<ActionError>(*none).message, "draft no longer exists");
    // A draft id whose message has left the store is no draft either.
    state::MailMessage d = with_attachment("d", "x");
    d.folder = state::FolderRole::Drafts;
    // The id is set, but the message was never put in the store.
    draft = d.id;
    none = ops->perform(OperationType::view, encoded(actions::RevealDraft{}));
    ASSERT_TRUE(none && std::holds_alternative<ActionError>(*none));
    // The stale id is refused without queuing any UI intent.
    EXPECT_TRUE(state->borrow()->pending_ui_intents().empty());

    state->borrow_mut()->store.upsert(d);
    auto done = ops->perform(OperationType::view, encoded(actions::RevealDraft{}));
    ASSERT_TRUE(done && std::holds_alternative<PerformOutcome>(*done));
    // The intent is queued for the window to perform; the composer is not opened directly.
    EXPECT_EQ(state->borrow()->pending_ui_intents(),
              (std::vector<state::UiIntent>{state::UiIntent::about(state::UiIntent::Kind::EditDraft, d.id)}));
    // Everything else is left to the built-in performers.
    EXPECT_FALSE(ops->perform(OperationType::view, encoded(actions::ComposeNew{})).has_value());
    // RefreshCurrentFolder under the mutation type is not handled here either.
    EXPECT_FALSE(ops->perform(OperationType::mutation, encoded(actions::RefreshCurrentFolder{})).has_value());
}

}  // namespace
}  // namespace mail::app
