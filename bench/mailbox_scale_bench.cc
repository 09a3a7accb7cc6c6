// The mailbox document and the message store at 100,000 messages.
//
//   - Opening a mailbox document file that holds decisions about 100,000
//     messages (seeded by fetches in batches of 1,000, then 1,000 single
//     decisions): goal within 1 s.
//   - Applying one change (a star) to that document, stored durably: goal
//     within 10 ms.
//   - Keeping a 100,000-message store in step with the document (one
//     Reflector call per update turn), with nothing changed and after one
//     changed decision.
//   - The store's folder list after a star, and the window's visible list
//     (conversations of the Inbox) after a move.
//
//   mail_mailbox_scale_bench [--benchmark_filter=…]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "actions/action_json.h"
#include "doc/apply.h"
#include "doc/mailbox.h"
#include "doc/reflect.h"
#include "lib/base/temp_dir.h"
#include "state/mail_state.h"
#include "state/message_store.h"

namespace {

constexpr std::size_t kMessages = 100'000;
constexpr std::int64_t kNow = 29'000'000;  // minutes since the epoch, late 2025

std::vector<mail::state::MailMessage> make_messages(std::size_t n) {
    std::vector<mail::state::MailMessage> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        mail::state::MailMessage m;
        m.id = mail::state::MessageId::random();
        m.from = {"Sender " + std::to_string(i % 500), "sender" + std::to_string(i % 500) + "@example.net"};
        m.subject = "Weekly notes " + std::to_string(i);
        m.body = "Hello,\n\nnotes for the week.\n";
        m.message_id = "m" + std::to_string(i) + "@example.net";
        if (i % 3 == 1) m.parent = "m" + std::to_string(i - 1) + "@example.net";
        m.date = kNow - static_cast<std::int64_t>(i);
        m.read = i % 4 != 0;
        m.starred = i % 50 == 0;
        m.folder = i % 10 == 9 ? mail::state::FolderRole::Archive : mail::state::FolderRole::Inbox;
        if (i % 20 == 0) m.labels = {"work"};
        out.push_back(std::move(m));
    }
    return out;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "mailbox_scale_bench: %s\n", what.c_str());
    std::exit(1);
}

// A data folder whose mailbox document holds decisions about kMessages
// messages; made once for every benchmark of the run.
struct Fixture {
    lib::TempDir dir;
    std::vector<mail::state::MailMessage> messages;

    Fixture() {
        auto made = lib::TempDir::create("zelk-bench-");
        if (!made) fail(made.error());
        dir = std::move(made).value();
        messages = make_messages(kMessages);
        auto doc = mail::doc::open_mailbox(dir.path());
        if (!doc) fail(doc.error());
        for (std::size_t at = 0; at < messages.size(); at += 1000) {
            std::vector<mail::state::MailMessage> batch(messages.begin() + static_cast<std::ptrdiff_t>(at),
                                                        messages.begin() + static_cast<std::ptrdiff_t>(at + 1000));
            const lib::Status st = mail::doc::upsert_fetched(*doc, batch);
            if (!st) fail(st.error());
        }
        for (std::size_t i = 0; i < 1000; ++i) {
            const std::string id = messages[i * 97 % messages.size()].id.text();
            mail::state::MailAction action =
                i % 2 == 0 ? mail::state::MailAction{mail::state::SetRead{{id}, true}}
                           : mail::state::MailAction{mail::state::AddLabel{{id}, "later"}};
            const lib::Status st = mail::doc::apply_action(*doc, action);
            if (!st) fail(st.error());
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_OpenMailboxDocument(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto doc = mail::doc::open_mailbox(f.dir.path());
        if (!doc) fail(doc.error());
        benchmark::DoNotOptimize(doc->change_count());
        // Closing is not part of opening: the tree is freed outside the timing.
        state.PauseTiming();
        { auto closing = std::move(doc); }
        state.ResumeTiming();
    }
    state.counters["decisions"] = static_cast<double>(kMessages);
}
BENCHMARK(BM_OpenMailboxDocument)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ApplyOneChange(benchmark::State& state) {
    Fixture& f = fixture();
    auto doc = mail::doc::open_mailbox(f.dir.path());
    if (!doc) fail(doc.error());
    const std::string id = f.messages[kMessages / 2].id.text();
    bool starred = false;
    for (auto _ : state) {
        starred = !starred;
        const lib::Status st = mail::doc::apply_action(*doc, mail::state::SetStarred{{id}, starred});
        if (!st) fail(st.error());
    }
}
BENCHMARK(BM_ApplyOneChange)->Unit(benchmark::kMillisecond);

// A store holding every message, and a reflector that has already made its
// first call (which seeds the document).
struct Reflected {
    mail::doc::Doc doc;
    mail::state::MessageStore store;
    mail::doc::Reflector reflector;
    mail::doc::Reflector::Context context;

    explicit Reflected(mail::doc::Doc d) : doc(std::move(d)) {
        for (const auto& m : fixture().messages) store.upsert(m);
        context.sender = {"Ann", "ann@example.org"};
        context.now_minute = kNow;
        const lib::Status st = reflector.reflect(doc, store, context);
        if (!st) fail(st.error());
    }
};

void BM_ReflectUnchanged(benchmark::State& state) {
    Reflected r(mail::doc::Doc::open_in_memory());
    for (auto _ : state) {
        const lib::Status st = r.reflector.reflect(r.doc, r.store, r.context);
        if (!st) fail(st.error());
    }
}
BENCHMARK(BM_ReflectUnchanged)->Unit(benchmark::kMillisecond);

void BM_ReflectAfterOneChange(benchmark::State& state) {
    Reflected r(mail::doc::Doc::open_in_memory());
    const std::string id = fixture().messages[7].id.text();
    bool starred = false;
    for (auto _ : state) {
        state.PauseTiming();
        starred = !starred;
        const lib::Status changed = mail::doc::apply_action(r.doc, mail::state::SetStarred{{id}, starred});
        if (!changed) fail(changed.error());
        state.ResumeTiming();
        const lib::Status st = r.reflector.reflect(r.doc, r.store, r.context);
        if (!st) fail(st.error());
    }
}
BENCHMARK(BM_ReflectAfterOneChange)->Unit(benchmark::kMillisecond);

void BM_FolderListAfterChange(benchmark::State& state) {
    mail::state::MessageStore store;
    for (const auto& m : fixture().messages) store.upsert(m);
    const mail::state::MessageId id = fixture().messages[7].id;
    bool starred = false;
    for (auto _ : state) {
        starred = !starred;
        store.set_starred(id, starred);
        benchmark::DoNotOptimize(store.messages_in(mail::state::FolderRole::Inbox).size());
    }
}
BENCHMARK(BM_FolderListAfterChange)->Unit(benchmark::kMillisecond);

// The visible list made the first time, as when a folder is first shown.
void BM_VisibleListFirstTime(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto s = std::make_unique<mail::state::MailState>(mail::state::MailState::with_accounts({}, 0, kNow));
        for (const auto& m : fixture().messages) s->store.upsert(m);
        state.ResumeTiming();
        benchmark::DoNotOptimize(s->visible_list().size());
        state.PauseTiming();
        s.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_VisibleListFirstTime)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_VisibleListAfterChange(benchmark::State& state) {
    mail::state::MailState s = mail::state::MailState::with_accounts({}, 0, kNow);
    for (const auto& m : fixture().messages) s.store.upsert(m);
    const mail::state::MessageId id = fixture().messages[7].id;
    benchmark::DoNotOptimize(s.visible_list().size());  // shown once before the change
    bool archived = false;
    for (auto _ : state) {
        // A move changes which messages the Inbox holds, so the list is made
        // again (a star alone does not make it).
        archived = !archived;
        s.store.set_folder(id, archived ? mail::state::FolderRole::Archive : mail::state::FolderRole::Inbox);
        benchmark::DoNotOptimize(s.visible_list().size());
    }
}
BENCHMARK(BM_VisibleListAfterChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
