/*
 * Tests for keeping a mailbox document and an in-memory message store in step. They check how
 * server results merge with the user's unsent read and starred decisions, how record_known fills
 * only missing values, and how a purge keeps a message out of both. They check how Reflector
 * copies document decisions into the store with one revision per changed record and keeps one
 * stable draft id. A final randomized test checks that the Reflector, which visits only changed
 * records, leaves the store exactly as a reference pass over every record would.
 */
#include "doc/reflect.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "doc/apply.h"
#include "doc/doc_test_support.h"

namespace mail::doc {
namespace {

using state::FolderRole;
using state::MailMessage;
using state::MessageId;
using testing::change_ok;

// The MessageId is derived from the Message-ID, so two calls with the same Message-ID describe the
// same message; tests rely on this to refetch a message with other flags.
MailMessage fetched(std::string_view message_id, bool read = false, bool starred = false,
                    FolderRole folder = FolderRole::Inbox) {
    MailMessage m;
    m.message_id = std::string(message_id);
    m.id = MessageId::from_message_id(message_id);
    m.from = {"Ann", "ann@example.com"};
    m.subject = "Hello";
    m.read = read;
    m.starred = starred;
    m.folder = folder;
    // A fixed date makes two records built with the same arguments compare equal, which the
    // unchanged-record check in the Reflector seeding test depends on.
    m.date = 29'000'000;
    return m;
}

// How many store revisions were taken while fn ran (no other store is
// changed meanwhile in this test process).
std::uint64_t revisions_taken(const std::function<void()>& fn) {
    const std::uint64_t before = state::next_revision();
    fn();
    // The probe taken before fn counts in the difference, and the subtraction removes it: when fn
    // takes no revision the difference is 1 and the result 0.
    return state::next_revision() - before - 1;
}

// Each case starts with the message present, applies its local step, then merges the server's
// unread, starred, Inbox record. It expects the resulting values and which decisions are still
// unsent.
TEST(UpsertFetched, UnsentDecisionsWinAndTheServerHasTheRest) {
    // The server reports the message unread and starred.
    const MailMessage unread = fetched("<a@example.com>", false, true, FolderRole::Inbox);
    const std::string id = unread.id.text();
    // The record as it would be sent after the user read it; passing it to flags_reached_server
    // simulates the server taking that change.
    MailMessage read_sent = unread;
    read_sent.read = true;
    struct Case {
        const char* name;
        std::function<void(Doc&)> local;
        std::optional<bool> read;
        std::optional<bool> starred;
        std::optional<FolderRole> folder;
        bool read_unsent;
        bool starred_unsent;
    };
    // In the case where the user stars a message the server already shows starred, the upsert
    // finds the server's value equal to the unsent decision and confirms it, so neither flag is
    // left unsent.
    const std::vector<Case> cases = {
        {"nothing local: the server's values", [](Doc&) {}, false, true, FolderRole::Inbox, false, false},
        {"read by the user, not yet on the server, stays read",
         [&](Doc& d) { ASSERT_TRUE(apply_action(d, state::SetRead{{id}, true}).ok()); }, true, true,
         FolderRole::Inbox, true, false},
        {"unstarred by the user, not yet on the server, stays unstarred",
         [&](Doc& d) { ASSERT_TRUE(apply_action(d, state::SetStarred{{id}, false}).ok()); }, false, false,
         FolderRole::Inbox, false, true},
        {"read by the user and taken by the server: the server's later unread shows",
         [&](Doc& d) {
             // The read decision is confirmed first, so the server's later unread is no longer
             // held back and replaces it.
             ASSERT_TRUE(apply_action(d, state::SetRead{{id}, true}).ok());
             change_ok(d, [&](Tx& tx) { flags_reached_server(tx, read_sent); });
         },
         false, true, FolderRole::Inbox, false, false},
        {"a confirmation of an earlier value leaves a later decision unsent",
         [&](Doc& d) {
             // Trace: the unsent read value ends as false and the unsent starred value as false.
             // The confirmation carries read true and starred true, matching neither, so both stay
             // unsent. The upsert's read false then equals the unsent read and confirms it, while
             // its starred true still differs, so starred stays false and unsent.
             ASSERT_TRUE(apply_action(d, state::SetRead{{id}, true}).ok());
             ASSERT_TRUE(apply_action(d, state::SetStarred{{id}, false}).ok());
             ASSERT_TRUE(apply_action(d, state::SetRead{{id}, false}).ok());
             change_ok(d, [&](Tx& tx) { flags_reached_server(tx, read_sent); });
             EXPECT_TRUE(is_unsent(d, id, ServerFlag::read));
             EXPECT_TRUE(is_unsent(d, id, ServerFlag::starred));
         },
         // The server's unread then confirms the later decision.
         false, false, FolderRole::Inbox, false, true},
        {"a value kept without the mark (an older document) is the server's to change",
         [&](Doc& d) { change_ok(d, [&](Tx& tx) { set_read(tx, id, true); set_starred(tx, id, false); }); }, false,
         true, FolderRole::Inbox, false, false},
        {"an unsent decision the server already shows is confirmed",
         [&](Doc& d) { ASSERT_TRUE(apply_action(d, state::SetStarred{{id}, true}).ok()); }, false, true,
         FolderRole::Inbox, false, false},
        {"moved by the user stays moved",
         [&](Doc& d) { change_ok(d, [&](Tx& tx) { set_folder(tx, id, FolderRole::Archive); }); }, false, true,
         FolderRole::Archive, false, false},
        {"a folder text that is no role key is replaced",
         [&](Doc& d) {
             // Writes a raw folder text directly, not through set_folder; the expected Inbox shows
             // the upsert treats that text as no folder and writes the server's.
             change_ok(d, [&](Tx& tx) { tx.put_text(runtime::persist::Path{"flags", id}, "folder", "Archive"); });
         },
         false, true, FolderRole::Inbox, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d = Doc::open_in_memory();
        // Every case starts from a document that already knows the message, so each local step
        // acts on a present record.
        change_ok(d, [&](Tx& tx) { ensure_present(tx, id); });
        c.local(d);
        // Uses the batch overload, which wraps the per-message upsert in one document change.
        ASSERT_TRUE(upsert_fetched(d, {unread}).ok());
        EXPECT_TRUE(present(d, id));
        EXPECT_EQ(get_read(d, id), c.read);
        EXPECT_EQ(get_starred(d, id), c.starred);
        EXPECT_EQ(get_folder(d, id), c.folder);
        EXPECT_EQ(is_unsent(d, id, ServerFlag::read), c.read_unsent);
        EXPECT_EQ(is_unsent(d, id, ServerFlag::starred), c.starred_unsent);
        // Any flag still unsent after the upsert must differ from the server's value, because an
        // equal one would have been confirmed. So differs_from_unsent is expected to match whether
        // either flag stayed unsent.
        EXPECT_EQ(differs_from_unsent(d, unread), c.read_unsent || c.starred_unsent);
    }
}

TEST(UpsertFetched, TheServersLaterStateReachesTheStore) {
    // Read and starred elsewhere after the client first saw the message
    // unread: the reflected record follows, unless the user decided since.
    Doc d = Doc::open_in_memory();
    state::MessageStore store;
    Reflector reflector;
    const MailMessage first = fetched("<b@example.com>", false, false);
    store.upsert(first);
    // The first reflection seeds the document from the store, so the message starts with read and
    // starred both false and no unsent decisions.
    ASSERT_TRUE(reflector.reflect(d, store, {}).ok());
    ASSERT_TRUE(upsert_fetched(d, {first}).ok());
    const MailMessage elsewhere = fetched("<b@example.com>", true, true);
    // With nothing unsent, the server's read and starred true replace the document's values, and
    // the next reflection carries them into the store.
    ASSERT_TRUE(upsert_fetched(d, {elsewhere}).ok());
    ASSERT_TRUE(reflector.reflect(d, store, {}).ok());
    EXPECT_TRUE(store.get(first.id)->read);
    EXPECT_TRUE(store.get(first.id)->starred);
    // The user unstars, leaving an unsent false that the refetch's starred true may not override,
    // while read still follows the server.
    ASSERT_TRUE(apply_action(d, state::SetStarred{{first.id.text()}, false}).ok());
    ASSERT_TRUE(upsert_fetched(d, {elsewhere}).ok());
    ASSERT_TRUE(reflector.reflect(d, store, {}).ok());
    EXPECT_TRUE(store.get(first.id)->read);
    EXPECT_FALSE(store.get(first.id)->starred);
}

TEST(RecordKnown, FillsOnlyWhatTheDocumentLacks) {
    Doc d = Doc::open_in_memory();
    const MailMessage m = fetched("<c@example.com>", true, true, FolderRole::Archive);
    const std::string id = m.id.text();
    // The document already holds read false. record_known must keep it despite the record's true,
    // and fill only starred and folder.
    change_ok(d, [&](Tx& tx) { set_read(tx, id, false); });
    change_ok(d, [&](Tx& tx) { record_known(tx, m); });
    EXPECT_EQ(get_read(d, id), false);
    EXPECT_EQ(get_starred(d, id), true);
    EXPECT_EQ(get_folder(d, id), FolderRole::Archive);
}

TEST(UpsertFetched, PurgedMessageNeverReturns) {
    Doc d = Doc::open_in_memory();
    state::MessageStore store;
    Reflector reflector;
    const MailMessage m = fetched("<gone@example.com>", false, false, FolderRole::Trash);
    store.upsert(m);
    ASSERT_TRUE(reflector.reflect(d, store, {}).ok());
    ASSERT_TRUE(apply_action(d, state::Purge{{m.id.text()}}).ok());
    // The reflection after the purge removes the record from the store.
    ASSERT_TRUE(reflector.reflect(d, store, {}).ok());
    EXPECT_FALSE(store.contains(m.id));

    // The server still lists it (the deletion has not reached it yet).
    const std::string before = dump_json(d);
    ASSERT_TRUE(upsert_fetched(d, {m}).ok());
    EXPECT_EQ(dump_json(d), before);
    // The store gets the record back, as a fetch would put it there; the next reflection must
    // remove it again.
    store.upsert(m);
    ASSERT_TRUE(reflector.reflect(d, store, {}).ok());
    EXPECT_FALSE(store.contains(m.id));
    EXPECT_FALSE(present(d, m.id.text()));
}

TEST(Reflector, FirstUpdateSeedsThenDocumentDecisionsReachTheStore) {
    Doc d = Doc::open_in_memory();
    state::MessageStore store;
    const MailMessage a = fetched("<a@example.com>", true, false);
    const MailMessage b = fetched("<b@example.com>", false, true);
    const MailMessage c = fetched("<c@example.com>");
    store.upsert(a);
    store.upsert(b);
    store.upsert(c);

    Reflector reflector;
    EXPECT_FALSE(reflector.initialised());
    // Seeding takes no store revision, because the document's values come from the store and so no
    // record differs.
    EXPECT_EQ(revisions_taken([&] { ASSERT_TRUE(reflector.reflect(d, store, {}).ok()); }), 0u);
    EXPECT_TRUE(reflector.initialised());
    EXPECT_EQ(get_read(d, a.id.text()), true);
    EXPECT_EQ(get_starred(d, b.id.text()), true);
    EXPECT_EQ(get_folder(d, c.id.text()), FolderRole::Inbox);

    // Several decisions about a, one about b, none about c.
    ASSERT_TRUE(apply_action(d, state::SetRead{{a.id.text()}, false}).ok());
    ASSERT_TRUE(apply_action(d, state::Move{{a.id.text()}, "archive"}).ok());
    ASSERT_TRUE(apply_action(d, state::AddLabel{{a.id.text()}, "work"}).ok());
    ASSERT_TRUE(apply_action(d, state::SetStarred{{b.id.text()}, false}).ok());

    // Four decisions over two records give two revisions: one per record that changed, not one per
    // decision.
    EXPECT_EQ(revisions_taken([&] { ASSERT_TRUE(reflector.reflect(d, store, {}).ok()); }), 2u);
    EXPECT_FALSE(store.get(a.id)->read);
    EXPECT_EQ(store.get(a.id)->folder, FolderRole::Archive);
    EXPECT_EQ(store.get(a.id)->labels, std::vector<std::string>{"work"});
    EXPECT_FALSE(store.get(b.id)->starred);
    // The record with no decisions is left identical to what was stored.
    EXPECT_EQ(*store.get(c.id), c);
    // Store order is kept.
    EXPECT_EQ(store.ids(), (std::vector<MessageId>{a.id, b.id, c.id}));

    // Nothing new: no new revision, and the seeding is not repeated.
    const std::string before = dump_json(d);
    // This upsert takes its revision outside the counted call. The new record has no document
    // decisions and seeding is not repeated, so reflection takes none.
    store.upsert(fetched("<d@example.com>"));
    EXPECT_EQ(revisions_taken([&] { ASSERT_TRUE(reflector.reflect(d, store, {}).ok()); }), 0u);
    EXPECT_EQ(dump_json(d), before);
}

TEST(Reflector, DraftMessageKeepsOneIdAndFollowsTheStoredDraft) {
    Doc d = Doc::open_in_memory();
    state::MessageStore store;
    Reflector reflector;
    // A sender, no composer draft, and a fixed minute, so the draft message's sender and date can
    // be checked exactly.
    Reflector::Context context{{"Me", "me@example.com"}, std::nullopt, 29'000'000};

    ASSERT_TRUE(reflector.reflect(d, store, context).ok());
    EXPECT_TRUE(store.empty()) << "no stored draft, no draft message";

    state::DraftData draft;
    // Mixed separators, a quoted display name and empty entries; the expected recipients are the
    // two addresses only.
    draft.to = "\"Bob B\" <bob@example.com>; carol@example.com,,";
    // A subject of only spaces counts as blank and becomes kNoSubject.
    draft.subject = "   ";
    draft.body = "Hi";
    draft.attachments = {{state::content_address(std::string(64, 'a')), "a.pdf", "application/pdf", 5}};
    ASSERT_TRUE(apply_action(d, state::SaveDraft{draft}).ok());

    ASSERT_TRUE(reflector.reflect(d, store, context).ok());
    ASSERT_EQ(store.size(), 1u);
    ASSERT_TRUE(reflector.draft_id().has_value());
    const MessageId first = *reflector.draft_id();
    const MailMessage* m = store.get(first);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->folder, FolderRole::Drafts);
    EXPECT_TRUE(m->read);
    EXPECT_EQ(m->from, (state::MailAddress{"Me", "me@example.com"}));
    EXPECT_EQ(m->to, (std::vector<state::MailAddress>{{"Bob B", "bob@example.com"}, {"", "carol@example.com"}}));
    EXPECT_EQ(m->subject, state::kNoSubject);
    EXPECT_EQ(m->date, 29'000'000);
    EXPECT_EQ(m->message_id, std::nullopt);
    ASSERT_EQ(m->attachments.size(), 1u);
    EXPECT_EQ(m->attachments[0].content_id, draft.attachments[0].content_id);
    // The draft message is recorded as present in the document, so decisions about it can be kept
    // there like any message's.
    EXPECT_TRUE(present(d, first.text()));

    // Later updates: same id, and an unchanged draft is no change of the store.
    context.now_minute += 5;
    // A later minute alone does not rewrite an unchanged draft message, so no revision is taken.
    EXPECT_EQ(revisions_taken([&] { ASSERT_TRUE(reflector.reflect(d, store, context).ok()); }), 0u);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(*reflector.draft_id(), first);

    // The user's decisions about the draft message stick.
    ASSERT_TRUE(apply_action(d, state::SetStarred{{first.text()}, true}).ok());
    ASSERT_TRUE(reflector.reflect(d, store, context).ok());
    EXPECT_TRUE(store.get(first)->starred);
    // Once the starred decision is in the store, a further call finds nothing to change.
    EXPECT_EQ(revisions_taken([&] { ASSERT_TRUE(reflector.reflect(d, store, context).ok()); }), 0u);

    // The composer's current draft id replaces the remembered one.
    const MessageId editing = MessageId::random();
    context.current_draft = editing;
    // Switching to the composer's id replaces the old draft message, so the store holds only the
    // new id.
    ASSERT_TRUE(reflector.reflect(d, store, context).ok());
    EXPECT_EQ(store.ids(), std::vector<MessageId>{editing});
    EXPECT_EQ(store.get(editing)->body, "Hi");
    context.current_draft.reset();
    // With no composer id the reflector keeps the last id it used rather than making a new one.
    ASSERT_TRUE(reflector.reflect(d, store, context).ok());
    EXPECT_EQ(store.ids(), std::vector<MessageId>{editing});

    // Discarded: the draft message goes.
    ASSERT_TRUE(apply_action(d, state::DiscardDraft{}).ok());
    // Discarding the stored draft removes the draft message and clears the remembered id.
    ASSERT_TRUE(reflector.reflect(d, store, context).ok());
    EXPECT_TRUE(store.empty());
    EXPECT_FALSE(reflector.draft_id().has_value());
}

TEST(Reflector, PurgedDraftMessageStaysOut) {
    Doc d = Doc::open_in_memory();
    state::MessageStore store;
    Reflector reflector;
    state::DraftData draft;
    draft.subject = "Draft";
    ASSERT_TRUE(apply_action(d, state::SaveDraft{draft}).ok());
    ASSERT_TRUE(reflector.reflect(d, store, {}).ok());
    const MessageId id = *reflector.draft_id();
    // The message is moved to Trash before the purge, as in the other purge steps.
    ASSERT_TRUE(apply_action(d, state::Move{{id.text()}, "trash"}).ok());
    ASSERT_TRUE(apply_action(d, state::Purge{{id.text()}}).ok());
    // Two calls, because the stored draft still exists: the draft reflection must not bring a
    // purged id back on any later call.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(reflector.reflect(d, store, {}).ok());
        EXPECT_TRUE(store.empty());
    }
}

TEST(ParseRecipients, Forms) {
    using A = state::MailAddress;
    struct Case {
        const char* field;
        std::vector<A> parsed;
    };
    const std::vector<Case> cases = {
        {"\"Ann Lee\" <ann@example.com>; bob@example.com,,", {{"Ann Lee", "ann@example.com"}, {"", "bob@example.com"}}},
        {"   ", {}},
        {"<only@example.com>", {{"", "only@example.com"}}},
        {"Name < spaced@example.com >", {{"Name", "spaced@example.com"}}},
        {"broken <no-close", {{"", "broken <no-close"}}},
        {"a > b <c>", {{"", "a > b <c>"}}},
    };
    // The cases show these rules. An address in angle brackets takes the text before it as the
    // name and is trimmed inside the brackets. An unclosed bracket, or a '>' before the '<', keeps
    // the whole entry as a bare address. Blank fields and empty entries give nothing.
    for (const auto& c : cases) EXPECT_EQ(state::parse_recipients(c.field), c.parsed) << c.field;
}

// Once a call has left store and document in step, the next call may skip
// its per-record pass; every way of getting out of step must still be seen.
TEST(Reflector, ChangesAfterBeingInStepStillReachTheStore) {
    const MailMessage a = fetched("<a@example.com>", false, false);
    const std::string id = a.id.text();
    struct Case {
        const char* name;
        std::function<void(Doc&, state::MessageStore&)> change;
        bool read;
        bool starred;
        bool present;
    };
    // The refetch case puts the server's unread into the store without touching the document. The
    // expected read true shows the document's decision is copied back even after an in-step call.
    const std::vector<Case> cases = {
        {"nothing changed", [](Doc&, state::MessageStore&) {}, true, false, true},
        {"a decision in the document",
         [&](Doc& d, state::MessageStore&) { ASSERT_TRUE(apply_action(d, state::SetStarred{{id}, true}).ok()); },
         true, true, true},
        {"the record fetched again with the server's old flags",
         [&](Doc&, state::MessageStore& store) { store.upsert(a); }, true, false, true},
        {"a permanent deletion",
         [&](Doc& d, state::MessageStore&) {
             ASSERT_TRUE(apply_action(d, state::Move{{id}, "trash"}).ok());
             ASSERT_TRUE(apply_action(d, state::Purge{{id}}).ok());
         },
         false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Doc d = Doc::open_in_memory();
        state::MessageStore store;
        Reflector reflector;
        store.upsert(a);
        ASSERT_TRUE(reflector.reflect(d, store, {}).ok());
        // Seed, decide, reflect, then reflect once more, so both sides are unchanged since the
        // last call. That is the state in which a per-record pass may be skipped.
        ASSERT_TRUE(apply_action(d, state::SetRead{{id}, true}).ok());
        ASSERT_TRUE(reflector.reflect(d, store, {}).ok());
        ASSERT_TRUE(reflector.reflect(d, store, {}).ok());  // in step now
        c.change(d, store);
        ASSERT_TRUE(reflector.reflect(d, store, {}).ok());
        ASSERT_EQ(store.contains(a.id), c.present);
        // A removed record has no flags to check.
        if (!c.present) continue;
        EXPECT_EQ(store.get(a.id)->read, c.read);
        EXPECT_EQ(store.get(a.id)->starred, c.starred);
    }
}

}  // namespace
}  // namespace mail::doc

namespace mail::doc {
namespace {

// The reference: every record visited, as a reflector without any memory of
// earlier calls does it.
void reflect_every_record(const Doc& d, state::MessageStore& store) {
    // The ids are copied first because removing a record during the loop changes the store's id
    // list.
    for (const MessageId& id : std::vector<MessageId>(store.ids())) {
        const MailMessage* m = store.get(id);
        const std::string key = id.text();
        if (is_purged(d, key)) {
            store.remove(id);
            continue;
        }
        // A record with no flags entry in the document keeps its stored values.
        if (!has_flags(d, key)) continue;
        MailMessage copy = *m;
        if (auto read = get_read(d, key)) copy.read = *read;
        if (auto starred = get_starred(d, key)) copy.starred = *starred;
        if (auto folder = get_folder(d, key)) copy.folder = *folder;
        // Labels are replaced wholesale, even when the document has none, while read, starred and
        // folder are copied only where the document holds them.
        copy.labels = get_labels(d, key);
        // Upserting only a changed record matches the Reflector's one revision per changed record.
        if (!(copy == *m)) store.upsert(std::move(copy));
    }
}

// Copies the records by value, in store order, so the two stores can be compared element by
// element.
std::vector<MailMessage> records(const state::MessageStore& store) {
    std::vector<MailMessage> out;
    for (const MailMessage* m : store.all()) out.push_back(*m);
    return out;
}

// Random actions on the document, fetched records, and direct changes of the
// store (as the window makes them before its actions reach the document),
// with a reflection after each round: the reflector that visits only what
// changed leaves the store exactly as visiting every record would. Some
// rounds change more than the store's journal remembers, and some write the
// whole "flags" map, so the full pass is taken too.
TEST(Reflector, VisitingOnlyChangesMatchesVisitingEverything) {
    // A fixed seed makes every round reproducible.
    std::mt19937 rng(5);
    Doc d = Doc::open_in_memory();
    state::MessageStore store;
    Reflector reflector;
    std::vector<MailMessage> pool;
    // Half the pool starts in the store; the rest reaches it only through a refetch.
    for (int i = 0; i < 300; ++i) {
        MailMessage m = fetched("<m" + std::to_string(i) + "@example.com>", i % 2 == 0, i % 7 == 0,
                                i % 5 == 0 ? FolderRole::Trash : FolderRole::Inbox);
        m.date += i;
        pool.push_back(m);
        if (i < 150) store.upsert(m);
    }
    Reflector::Context context;
    context.sender = {"Ann", "ann@example.org"};
    context.now_minute = 29'000'000;
    // The first call seeds the document from the 150 stored records.
    ASSERT_TRUE(reflector.reflect(d, store, context).ok());

    const std::vector<std::string> labels = {"work", "home", "later"};
    for (int round = 0; round < 400; ++round) {
        // Rounds 0, 97, 194, 291 and 388 make 30000 changes, more than the store's journal
        // remembers, forcing the full pass.
        const int changes = round % 97 == 0 ? 30000 : 1 + static_cast<int>(rng() % 6);
        for (int c = 0; c < changes; ++c) {
            const MailMessage& m = pool[rng() % pool.size()];
            const std::string id = m.id.text();
            switch (rng() % 10) {
                case 0: ASSERT_TRUE(apply_action(d, state::SetRead{{id}, rng() % 2 == 0}).ok()); break;
                case 1: ASSERT_TRUE(apply_action(d, state::SetStarred{{id}, rng() % 2 == 0}).ok()); break;
                case 2:
                    ASSERT_TRUE(apply_action(d, state::Move{{id}, rng() % 2 == 0 ? "trash" : "archive"}).ok());
                    break;
                case 3: ASSERT_TRUE(apply_action(d, state::AddLabel{{id}, labels[rng() % 3]}).ok()); break;
                case 4: ASSERT_TRUE(apply_action(d, state::RemoveLabel{{id}, labels[rng() % 3]}).ok()); break;
                // A purge may fail for a message not in Trash, so its status is ignored here.
                case 5: (void)apply_action(d, state::Purge{{id}}); break;
                case 6: {
                    // Fetched again: the document first, then the store.
                    ASSERT_TRUE(upsert_fetched(d, {m}).ok());
                    // A purged message is not put back into the store, as the window would not add
                    // it.
                    if (!is_purged(d, id)) store.upsert(m);
                    break;
                }
                // Direct store edits the document has not seen; reflection must overwrite them
                // wherever the document holds a value.
                case 7: store.set_read(m.id, rng() % 2 == 0); break;
                case 8: store.set_folder(m.id, rng() % 2 == 0 ? FolderRole::Junk : FolderRole::Inbox); break;
                case 9:
                    // On rounds 49, 99, 149 and so on, the first change rewrites the whole flags
                    // map, which the document cannot report as per-record changes.
                    if (round % 50 == 49 && c == 0) {
                        // A write of the whole map: every record may differ.
                        change_ok(d, [&](Tx& t) {
                            t.delete_key({}, "flags");
                            for (const MailMessage& p : pool) set_read(t, p.id.text(), true);
                        });
                    } else {
                        store.set_labels(m.id, {"stray"});
                    }
                    break;
            }
        }
        // The reference pass runs on a copy taken before the real reflection, so both start from
        // the same store.
        state::MessageStore expected = store;
        reflect_every_record(d, expected);
        ASSERT_TRUE(reflector.reflect(d, store, context).ok());
        ASSERT_EQ(records(store), records(expected)) << "round " << round;
    }
}

}  // namespace
}  // namespace mail::doc
