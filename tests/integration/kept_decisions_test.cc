// The user's decisions outlive a recreated mailbox, end to end: the window's
// link over the live backend with kept mail, against a real Dovecot. A star
// and an archive made in the window are recorded by Message-ID; the server's
// Inbox is then made anew (a new UIDVALIDITY, the same messages without
// their flags), and the next sync replaces the kept messages while the star
// and the archive still hold.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/engine_link.h"
#include "doc/apply.h"
#include "engine/live_backend.h"
#include "lib/base/temp_dir.h"
#include "store/local_store.h"
#include "tests/integration/support/dovecot.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using integration::Dovecot;
using mail::state::FolderRole;

std::vector<integration::SeedMessage> seeds() {
    std::vector<integration::SeedMessage> out;
    for (int i = 1; i <= 3; ++i)
        out.push_back({integration::make_message("Decision " + std::to_string(i),
                                                 "decision-" + std::to_string(i) + "@example.test", "Body.\r\n"),
                       "", 1'700'000'000 + i * 60});
    return out;
}

TEST(KeptDecisions, StarAndArchiveSurviveARecreatedInbox) {
    ZELK_SKIP_WITHOUT_DOVECOT();
    auto server = Dovecot::start({.users = {{"lee", "pw-lee"}}});
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE((*server)->seed("lee", "INBOX", seeds()).ok());
    auto dir = lib::TempDir::create("kept-decisions-");
    ASSERT_TRUE(dir.ok());

    mail::engine::LiveOptions options;
    options.store_file = dir->path() / "messages.sqlite";
    auto backend = mail::engine::make_live_backend(std::move(options));
    ASSERT_TRUE(backend.ok()) << backend.error();
    auto made = mail::app::make_engine_link(std::move(*backend), dir->path() / "sync");
    ASSERT_TRUE(made.ok()) << made.error();
    mail::app::EngineLink link = std::move(*made);
    mail::state::AccountEntry account;
    account.id = "lee@example.test";
    account.config.email = "lee@example.test";
    account.config.username = "lee";
    account.config.password = "pw-lee";
    account.config.imap_host = "localhost";
    account.config.imap_port = (*server)->port();
    auto st = mail::state::MailState::with_accounts({account}, 0, 29'000'000);
    auto doc = runtime::persist::Doc::open_in_memory();

    // Sends the state's intents, applies events until nothing is pending and
    // records the state's actions in the document, as the window does.
    auto settle = [&] {
        mail::app::send_intents(link, st);
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        do {
            mail::app::apply_engine_events(link, st, &doc);
            if (link.pending_count() == 0) break;
            std::this_thread::sleep_for(5ms);
        } while (std::chrono::steady_clock::now() < deadline);
        ASSERT_EQ(link.pending_count(), 0u) << "requests still pending";
        for (const mail::state::MailAction& a : st.take_actions())
            ASSERT_TRUE(mail::doc::apply_action(doc, a).ok());
    };
    auto in = [&](FolderRole role) {
        std::vector<std::string> out;
        for (const auto* m : st.store.messages_in(role)) out.push_back(m->subject + (m->starred ? " *" : ""));
        return out;
    };

    mail::app::refresh(link, st);
    settle();
    ASSERT_EQ(in(FolderRole::Inbox), (std::vector<std::string>{"Decision 3", "Decision 2", "Decision 1"}));
    const auto inbox = st.store.messages_in(FolderRole::Inbox);
    const mail::state::MessageId second = inbox[1]->id, third = inbox[0]->id;
    st.set_starred(second, true);
    st.move_to(third, FolderRole::Archive);
    settle();
    ASSERT_EQ(in(FolderRole::Inbox), (std::vector<std::string>{"Decision 2 *", "Decision 1"})) << st.status;

    // The Inbox made anew: the same three messages, none flagged, under a
    // new UIDVALIDITY.
    const auto files = (*server)->message_files("lee", "INBOX");
    ASSERT_FALSE(files.empty());
    fs::remove_all(fs::path(files[0]).parent_path().parent_path());
    ASSERT_TRUE((*server)->seed("lee", "INBOX", seeds()).ok());

    // A new start: the window's state begins empty, the kept mail and the
    // server bring the messages back, the document's decisions hold.
    st = mail::state::MailState::with_accounts({account}, 0, 29'000'000);
    mail::app::refresh(link, st);
    settle();
    EXPECT_EQ(in(FolderRole::Inbox), (std::vector<std::string>{"Decision 2 *", "Decision 1"})) << st.status;
    EXPECT_EQ(in(FolderRole::Archive), std::vector<std::string>{"Decision 3"});
    // The kept copy is the new mailbox's: three messages under the new UIDs.
    link = mail::app::EngineLink();
    auto kept = mail::store::LocalStore::open(dir->path() / "messages.sqlite",
                                              runtime::blobstore::BlobStore(dir->path() / "blobs"));
    ASSERT_TRUE(kept.ok()) << kept.error();
    auto n = (*kept)->count("lee@example.test", "INBOX");
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 3u);
}

}  // namespace
