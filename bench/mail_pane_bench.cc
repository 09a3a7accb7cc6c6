// The main window at 10,000 and 100,000 messages in the Inbox, with its
// mailbox document on disk: one update turn plus drawing the whole window
// off-screen (1280 × 800), with the mailbox unchanged, after the open
// message's star is toggled (key S), and after the open message is archived
// (key E: it leaves the Inbox, so the conversations and the folder counts
// change). The goal is one 60 Hz frame (16.7 ms); only visible rows are laid
// out and drawn.
//
//   mail_pane_bench [--benchmark_filter=…]

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>

#include "app/mail_app.h"
#include "doc/mailbox.h"
#include "engine/sample_mailbox.h"
#include "lib/base/temp_dir.h"
#include "runtime/ui/host/headless.h"

namespace {

using mail::app::MailApp;

const char* const kWords[] = {"quarterly", "budget", "meeting", "spatial", "audio",  "design", "review", "invoice",
                              "travel",    "plans",  "garden",  "recipe",  "launch", "photos", "update", "report"};

mail::state::MailState big_state(std::size_t n) {
    mail::state::MailState s =
        mail::state::MailState::with_accounts(mail::engine::sample_accounts(), 0, mail::engine::kSampleReferenceMinute);
    std::mt19937 rng(7);
    for (std::size_t i = 0; i < n; ++i) {
        mail::state::MailMessage m;
        m.id = mail::state::MessageId::random();
        m.from = {"Sender " + std::to_string(i % 500), "sender" + std::to_string(i % 500) + "@example.net"};
        m.subject = std::string(kWords[rng() % 16]) + " " + kWords[rng() % 16] + " " + std::to_string(i);
        m.body = "Hello,\n\n" + std::string(kWords[rng() % 16]) + " notes for the week.\n";
        m.message_id = "m" + std::to_string(i) + "@example.net";
        if (i % 3 == 1) m.parent = "m" + std::to_string(i - 1) + "@example.net";
        m.date = mail::engine::kSampleReferenceMinute - static_cast<std::int64_t>(i);
        m.read = i % 4 != 0;
        m.folder = i % 10 == 9 ? mail::state::FolderRole::Archive : mail::state::FolderRole::Inbox;
        s.store.upsert(std::move(m));
    }
    s.select_first_visible();
    return s;
}

struct Window {
    lib::ScratchDir dir{"zelk-pane-bench-"};
    std::unique_ptr<MailApp> app;
    std::unique_ptr<runtime::ui::HeadlessSession> session;
    explicit Window(std::size_t n) {
        MailApp::Parts parts;
        parts.state = mail::state::make_shared_state(big_state(n));
        app = std::make_unique<MailApp>(std::move(parts));
        auto doc = mail::doc::open_mailbox(dir.path());
        if (!doc) std::abort();
        runtime::ui::HeadlessOptions options;
        options.state = runtime::ui::AppState::hold(std::make_shared<mail::doc::Doc>(std::move(doc).value()));
        session = std::make_unique<runtime::ui::HeadlessSession>(*app, runtime::ui::Size{1280, 800}, std::move(options));
        session->turn();
        session->render();
    }
};

void BM_UpdateAndDraw(benchmark::State& state) {
    Window w(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        w.session->turn();
        benchmark::DoNotOptimize(w.session->render());
    }
}

void BM_ChangeUpdateAndDraw(benchmark::State& state) {
    Window w(static_cast<std::size_t>(state.range(0)));
    runtime::ui::KeyEvent star;
    star.key = "s";
    for (auto _ : state) {
        w.session->key(star);  // the key hook, then an update turn
        benchmark::DoNotOptimize(w.session->render());
    }
}

void BM_ArchiveUpdateAndDraw(benchmark::State& state) {
    Window w(static_cast<std::size_t>(state.range(0)));
    runtime::ui::KeyEvent archive;
    archive.key = "e";
    for (auto _ : state) {
        w.session->key(archive);  // the open message leaves the Inbox; the next one opens
        benchmark::DoNotOptimize(w.session->render());
    }
}

BENCHMARK(BM_UpdateAndDraw)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangeUpdateAndDraw)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArchiveUpdateAndDraw)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
