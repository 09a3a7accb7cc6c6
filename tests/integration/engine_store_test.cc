// The live backend with mail kept on this computer, against a real Dovecot
// seen through a relay: what a sync sends when little or nothing changed,
// what it takes in, reading the kept mail without the server, a recreated
// mailbox, and mutations by the kept UID.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/live_backend.h"
#include "lib/base/temp_dir.h"
#include "store/local_store.h"
#include "tests/integration/support/dovecot.h"
#include "tests/integration/support/tcp_proxy.h"

namespace {

namespace fs = std::filesystem;
using integration::Dovecot;
using integration::TcpProxy;
using mail::engine::Event;
using mail::engine::EventTag;
using mail::engine::Failed;
using mail::engine::Fetched;
using mail::engine::RequestPayload;
using mail::state::FolderRole;
using mail::state::MailMessage;

std::vector<integration::SeedMessage> messages_of(const std::string& user, int from, int to, std::size_t body_bytes) {
    std::vector<integration::SeedMessage> out;
    std::string body;
    while (body.size() < body_bytes) body += "Kept on this computer, line after line of it.\r\n";
    for (int i = from; i <= to; ++i)
        out.push_back({integration::make_message("Kept " + std::to_string(i),
                                                 user + "-" + std::to_string(i) + "@example.test", body),
                       "", 1'700'000'000 + i * 60});
    return out;
}

class KeptMail : public ::testing::Test {
protected:
    void SetUp() override {
        ZELK_SKIP_WITHOUT_DOVECOT();
        auto server = Dovecot::start({.users = {{"lee", "pw-lee"}}});
        ASSERT_TRUE(server.ok()) << server.error();
        server_ = std::move(*server);
        auto proxy = TcpProxy::start(server_->port());
        ASSERT_TRUE(proxy.ok()) << proxy.error();
        proxy_ = std::move(*proxy);
        auto dir = lib::TempDir::create("kept-mail-");
        ASSERT_TRUE(dir.ok());
        dir_.emplace(std::move(*dir));
        backend_ = backend(true);
    }

    std::unique_ptr<mail::engine::Backend> backend(bool keeping) {
        mail::engine::LiveOptions options;
        options.on_commands = [this](const std::vector<std::string>& lines) { commands_ = lines; };
        if (keeping) options.store_file = dir_->path() / "messages.sqlite";
        auto made = mail::engine::make_live_backend(std::move(options));
        EXPECT_TRUE(made.ok()) << made.error();
        return made ? std::move(*made) : nullptr;
    }

    mail::state::StoredConfig config() const {
        mail::state::StoredConfig c;
        c.email = "lee@example.test";
        c.username = "lee";
        c.password = "pw-lee";
        c.imap_host = "localhost";
        c.imap_port = proxy_->port();
        return c;
    }

    std::vector<Event> run(mail::engine::Backend& b, RequestPayload payload) {
        std::vector<Event> events;
        b.handle(mail::engine::Request{*mail::engine::RequestId::random(), std::move(payload)},
                 [&](Event e) { events.push_back(std::move(e)); });
        return events;
    }

    Fetched fetched(FolderRole role, bool stored_only = false, std::string search = {}) {
        auto events = run(*backend_, mail::engine::FetchRequest{config(), role, stored_only, false, std::move(search)});
        EXPECT_EQ(events.size(), 1u);
        if (events.size() != 1) return {};
        if (events[0].tag() == EventTag::Failed) {
            ADD_FAILURE() << std::get<Failed>(events[0].payload).message;
            return {};
        }
        const auto& f = std::get<Fetched>(events[0].payload);
        EXPECT_EQ(f.stored, stored_only);
        return f;
    }
    std::vector<MailMessage> fetch(FolderRole role, bool stored_only = false) {
        return fetched(role, stored_only).messages;
    }

    int sent(const std::string& text) const {
        return static_cast<int>(std::count_if(commands_.begin(), commands_.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        }));
    }

    std::string commands() const {
        std::string all;
        for (const auto& l : commands_) all += l + "\n";
        return all;
    }

    static std::vector<std::string> subjects(const std::vector<MailMessage>& ms) {
        std::vector<std::string> out;
        for (const auto& m : ms) out.push_back(m.subject);
        return out;
    }

    std::unique_ptr<Dovecot> server_;
    std::unique_ptr<TcpProxy> proxy_;
    std::optional<lib::TempDir> dir_;
    std::unique_ptr<mail::engine::Backend> backend_;
    std::vector<std::string> commands_;
};

TEST_F(KeptMail, ARefreshWithNothingNewIsOneShortExchange) {
    ASSERT_TRUE(server_->seed("lee", "INBOX", messages_of("lee", 1, 60, 20'000)).ok());
    const auto first = fetch(FolderRole::Inbox);
    ASSERT_EQ(first.size(), 50u);
    EXPECT_EQ(first[0].subject, "Kept 60");
    const std::uint64_t bytes_before = proxy_->server_bytes();
    const auto started = std::chrono::steady_clock::now();
    const auto again = fetch(FolderRole::Inbox);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    const std::uint64_t bytes = proxy_->server_bytes() - bytes_before;
    EXPECT_EQ(again, first);
    // SELECT alone, and a few hundred bytes of answer, not a body.
    EXPECT_EQ(commands_.size(), 1u) << commands();
    EXPECT_EQ(sent("SELECT \"INBOX\""), 1) << commands();
    EXPECT_EQ(sent("FETCH"), 0) << commands();
    EXPECT_LT(bytes, 2'000u);
    std::printf("a refresh with nothing new: %zu command, %llu bytes from the server, %.1f ms\n", commands_.size(),
                static_cast<unsigned long long>(bytes), ms);
}

TEST_F(KeptMail, NewMailFlagChangesAndRemovalsAreTakenIn) {
    ASSERT_TRUE(server_->seed("lee", "INBOX", messages_of("lee", 1, 5, 100)).ok());
    const auto first = fetch(FolderRole::Inbox);
    ASSERT_EQ(first.size(), 5u);
    // Another client: a new message, a star on message 2, message 1 removed.
    ASSERT_TRUE(server_->seed("lee", "INBOX", messages_of("lee", 6, 6, 100)).ok());
    auto other = backend(false);
    MailMessage starred = first[3];
    ASSERT_EQ(starred.subject, "Kept 2");
    starred.starred = true;
    ASSERT_TRUE(run(*other, mail::engine::FlagRequest{config(), starred}).empty());
    const auto files = server_->message_files("lee", "INBOX");
    ASSERT_EQ(files.size(), 6u);
    ASSERT_TRUE(fs::remove(files[0]));

    const Fetched synced = fetched(FolderRole::Inbox);
    const auto& now = synced.messages;
    EXPECT_EQ(subjects(now), (std::vector<std::string>{"Kept 6", "Kept 5", "Kept 4", "Kept 3", "Kept 2"}));
    EXPECT_EQ(synced.removed, std::vector<mail::state::MessageId>{first[4].id}) << "Kept 1 leaves the list";
    for (const auto& m : now) EXPECT_EQ(m.starred, m.subject == "Kept 2") << m.subject;
    // Only the new message is fetched whole; flags since the stored
    // mod-sequence.
    EXPECT_EQ(sent("UID SEARCH UID 6:*"), 1) << commands();
    EXPECT_EQ(sent("UID FETCH 6 (UID FLAGS INTERNALDATE BODY.PEEK[])"), 1) << commands();
    EXPECT_EQ(sent("BODY.PEEK[]"), 1) << commands();
    EXPECT_EQ(sent("UID FETCH 1:5 (UID FLAGS) (CHANGEDSINCE "), 1) << commands();
}

// A removal alone (no new mail, no flag change) is found by the next sync,
// and a message kept under two UIDs stays while one of them is left.
TEST_F(KeptMail, ARemovalAloneIsFoundAtTheNextSync) {
    auto seeds = messages_of("lee", 1, 4, 100);
    seeds.push_back(seeds[1]);  // "Kept 2" delivered twice
    ASSERT_TRUE(server_->seed("lee", "INBOX", seeds).ok());
    const auto first = fetch(FolderRole::Inbox);
    ASSERT_EQ(first.size(), 5u);
    auto files = server_->message_files("lee", "INBOX");
    ASSERT_EQ(files.size(), 5u);
    ASSERT_TRUE(fs::remove(files[2]));  // "Kept 3"
    ASSERT_TRUE(fs::remove(files[4]));  // the second "Kept 2"
    const Fetched synced = fetched(FolderRole::Inbox);
    EXPECT_EQ(subjects(synced.messages), (std::vector<std::string>{"Kept 4", "Kept 2", "Kept 1"}));
    ASSERT_EQ(synced.removed.size(), 1u) << commands();
    ASSERT_EQ(first[2].subject, "Kept 3");
    EXPECT_EQ(synced.removed[0], first[2].id);
    EXPECT_EQ(sent("BODY.PEEK[]"), 0) << commands();
    // Nothing left to find: the sync after names nothing.
    EXPECT_TRUE(fetched(FolderRole::Inbox).removed.empty());
}

// The kept mail is searched without the server; the server search finds
// older mail that was never kept, fetches it and keeps it.
TEST_F(KeptMail, SearchesFindKeptMailAndTheServersMatches) {
    auto seeds = messages_of("lee", 1, 80, 100);
    seeds[2].content = integration::make_message("Quokka sighting", "lee-quokka@example.test",
                                               "Seen near the Kaleidoscope tree.\r\n");
    ASSERT_TRUE(server_->seed("lee", "INBOX", seeds).ok());
    ASSERT_EQ(fetch(FolderRole::Inbox).size(), 50u);
    // Kept: the newest 50 (Kept 31 to 80); the quokka is not among them.
    const Fetched kept = fetched(FolderRole::Inbox, true, "\"kept 7\"");
    std::vector<std::string> found_kept = subjects(kept.messages);
    std::sort(found_kept.begin(), found_kept.end());  // in the order they were kept
    EXPECT_EQ(found_kept, (std::vector<std::string>{"Kept 70", "Kept 71", "Kept 72", "Kept 73", "Kept 74", "Kept 75",
                                                    "Kept 76", "Kept 77", "Kept 78", "Kept 79"}));
    EXPECT_TRUE(fetched(FolderRole::Inbox, true, "kaleidoscope").messages.empty());

    const Fetched found = fetched(FolderRole::Inbox, false, "kaleidoscope");
    EXPECT_EQ(subjects(found.messages), std::vector<std::string>{"Quokka sighting"});
    EXPECT_EQ(sent("UID SEARCH CHARSET UTF-8 TEXT \"kaleidoscope\""), 1) << commands();
    EXPECT_EQ(sent("BODY.PEEK[]"), 1) << commands();
    // Now kept: found without the server, and a second server search
    // fetches nothing again.
    EXPECT_EQ(subjects(fetched(FolderRole::Inbox, true, "Kaleidoscope").messages),
              std::vector<std::string>{"Quokka sighting"});
    EXPECT_EQ(subjects(fetched(FolderRole::Inbox, false, "kaleidoscope").messages),
              std::vector<std::string>{"Quokka sighting"});
    EXPECT_EQ(sent("BODY.PEEK[]"), 0) << commands();
}

TEST_F(KeptMail, FlagChangesBelowTheNewestPageAreAnsweredToo) {
    ASSERT_TRUE(server_->seed("lee", "INBOX", messages_of("lee", 1, 60, 100)).ok());
    const auto first = fetch(FolderRole::Inbox);
    ASSERT_EQ(first.size(), 50u);
    // An older page brings Kept 3; another client then stars it.
    mail::engine::FetchRequest older{config(), FolderRole::Inbox};
    older.older = true;
    ASSERT_EQ(run(*backend_, older).size(), 1u);
    auto other = backend(false);
    MailMessage kept3;
    kept3.message_id = "lee-3@example.test";
    kept3.id = mail::state::MessageId::from_message_id(*kept3.message_id);
    kept3.folder = FolderRole::Inbox;
    kept3.starred = true;
    ASSERT_TRUE(run(*other, mail::engine::FlagRequest{config(), kept3}).empty());

    const auto now = fetch(FolderRole::Inbox);
    ASSERT_EQ(now.size(), 51u);
    EXPECT_EQ(std::vector<MailMessage>(now.begin(), now.begin() + 50), first);
    EXPECT_EQ(now[50].subject, "Kept 3");
    EXPECT_TRUE(now[50].starred);
    // Nothing changed since: the newest page alone.
    EXPECT_EQ(fetch(FolderRole::Inbox).size(), 50u);
}

TEST_F(KeptMail, StarredAnswersEveryKeptStarredMessageInItsOwnFolder) {
    auto inbox = messages_of("lee", 1, 3, 100);
    inbox[1].flags = "F";
    auto archive = messages_of("lee", 4, 5, 100);
    archive[0].flags = "FS";
    ASSERT_TRUE(server_->seed("lee", "INBOX", inbox).ok());
    ASSERT_TRUE(server_->seed("lee", "Archive", archive).ok());
    ASSERT_EQ(fetch(FolderRole::Inbox).size(), 3u);
    ASSERT_EQ(fetch(FolderRole::Archive).size(), 2u);
    // Starred elsewhere since the Inbox was kept: the Starred fetch syncs it.
    MailMessage kept3;
    kept3.message_id = "lee-3@example.test";
    kept3.id = mail::state::MessageId::from_message_id(*kept3.message_id);
    kept3.starred = true;
    ASSERT_TRUE(run(*backend(false), mail::engine::FlagRequest{config(), kept3}).empty());

    for (const bool stored_only : {false, true}) {
        SCOPED_TRACE(stored_only ? "kept only" : "from the server");
        const auto starred = fetch(FolderRole::Starred, stored_only);
        EXPECT_EQ(subjects(starred), (std::vector<std::string>{"Kept 4", "Kept 3", "Kept 2"}));
        for (const MailMessage& m : starred) {
            EXPECT_TRUE(m.starred) << m.subject;
            EXPECT_EQ(m.folder, m.subject == "Kept 4" ? FolderRole::Archive : FolderRole::Inbox) << m.subject;
        }
    }
}

TEST_F(KeptMail, KeptMailIsReadWithoutTheServer) {
    ASSERT_TRUE(server_->seed("lee", "INBOX", messages_of("lee", 1, 3, 30'000)).ok());
    const auto first = fetch(FolderRole::Inbox);
    ASSERT_EQ(first.size(), 3u);
    ASSERT_TRUE(server_->stop().ok());
    // A new backend, as at the next start.
    backend_ = backend(true);
    EXPECT_EQ(fetch(FolderRole::Inbox, true), first);
    auto failed = run(*backend_, mail::engine::FetchRequest{config(), FolderRole::Inbox});
    ASSERT_EQ(failed.size(), 1u);
    ASSERT_EQ(failed[0].tag(), EventTag::Failed);
    // Nothing stored for a folder never synced: no answer at all.
    EXPECT_TRUE(run(*backend_, mail::engine::FetchRequest{config(), FolderRole::Archive, true}).empty());
}

TEST_F(KeptMail, ARecreatedMailboxReplacesItsKeptMessages) {
    ASSERT_TRUE(server_->seed("lee", "Archive", messages_of("lee", 1, 3, 100)).ok());
    ASSERT_EQ(fetch(FolderRole::Archive).size(), 3u);
    // Removing the mailbox's folder with its UID list gives it a new
    // UIDVALIDITY; its new messages start again at UID 1.
    const auto files = server_->message_files("lee", "Archive");
    ASSERT_FALSE(files.empty());
    fs::remove_all(fs::path(files[0]).parent_path().parent_path());
    ASSERT_TRUE(server_->seed("lee", "Archive", messages_of("lee", 7, 8, 100)).ok());
    EXPECT_EQ(subjects(fetch(FolderRole::Archive)), (std::vector<std::string>{"Kept 8", "Kept 7"}));
    EXPECT_EQ(sent("UID SEARCH ALL"), 1) << commands();
}

TEST_F(KeptMail, AStarSendsExactlyOneUidStore) {
    ASSERT_TRUE(server_->seed("lee", "INBOX", messages_of("lee", 1, 3, 100)).ok());
    const auto first = fetch(FolderRole::Inbox);
    ASSERT_EQ(first.size(), 3u);
    // Changes have a connection of their own beside the fetches': the first
    // star opens it (sign-in, SELECT); each star is one UID STORE, and on
    // the open connection nothing else.
    MailMessage opener = first[2];
    opener.starred = true;
    ASSERT_TRUE(run(*backend_, mail::engine::FlagRequest{config(), opener}).empty());
    EXPECT_EQ(sent("UID STORE 1 +FLAGS (\\Flagged)"), 1) << commands();
    EXPECT_EQ(sent("UID"), 1) << commands();
    MailMessage star = first[1];
    star.starred = true;
    ASSERT_TRUE(run(*backend_, mail::engine::FlagRequest{config(), star}).empty());
    EXPECT_EQ(commands_.size(), 1u) << commands();
    EXPECT_EQ(sent("UID STORE 2 +FLAGS (\\Flagged)"), 1) << commands();
    const auto files = server_->message_files("lee", "INBOX");
    ASSERT_EQ(files.size(), 3u);
    EXPECT_NE(files[1].find('F', files[1].rfind(":2,")), std::string::npos) << files[1];
    // The kept record has the star: the next sync finds nothing to take in.
    const auto now = fetch(FolderRole::Inbox);
    ASSERT_EQ(now.size(), 3u);
    EXPECT_TRUE(now[1].starred);
    EXPECT_TRUE(now[2].starred);
}

TEST_F(KeptMail, OlderPagesCompleteAFolderOfFiveHundred) {
    ASSERT_TRUE(server_->seed("lee", "INBOX", messages_of("lee", 1, 500, 200)).ok());
    ASSERT_EQ(fetch(FolderRole::Inbox).size(), 50u);
    std::vector<std::string> seen;
    int pages = 0;
    bool complete = false;
    while (!complete && pages < 20) {
        mail::engine::FetchRequest older{config(), FolderRole::Inbox};
        older.older = true;
        auto events = run(*backend_, older);
        ASSERT_EQ(events.size(), 1u);
        ASSERT_EQ(events[0].tag(), EventTag::Fetched) << std::get<Failed>(events[0].payload).message;
        const auto& page = std::get<Fetched>(events[0].payload);
        ++pages;
        complete = page.complete;
        if (!complete) {
            EXPECT_EQ(page.messages.size(), 50u) << "page " << pages;
        }
        for (const auto& m : page.messages) seen.push_back(m.subject);
        // Each page is one range search and one fetch of whole messages.
        EXPECT_EQ(sent("BODY.PEEK[]"), page.messages.empty() ? 0 : 1) << commands();
    }
    EXPECT_TRUE(complete);
    EXPECT_EQ(pages, 9);
    ASSERT_EQ(seen.size(), 450u);
    EXPECT_EQ(seen.front(), "Kept 450");
    EXPECT_EQ(seen.back(), "Kept 1");
    // Everything is kept: a new start reads the newest page from the store
    // and the oldest message is there.
    backend_.reset();
    auto kept = mail::store::LocalStore::open(dir_->path() / "messages.sqlite",
                                              runtime::blobstore::BlobStore(dir_->path() / "blobs"));
    ASSERT_TRUE(kept.ok()) << kept.error();
    auto n = (*kept)->count("lee@example.test", "INBOX");
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, 500u);
    // A search of the kept mail finds the oldest message.
    auto oldest = (*kept)->search("lee@example.test", "", "Kept 1", 500);
    ASSERT_TRUE(oldest.ok()) << oldest.error();
    EXPECT_TRUE(std::any_of(oldest->begin(), oldest->end(),
                            [](const mail::store::StoredMessage& m) { return m.record.subject == "Kept 1"; }));
}

}  // namespace
