// The mail kept on this computer, measured side by side with mbsync (isync)
// on the same machine, and the store at 100,000 messages. Run by hand
// (as root, for Dovecot), or through bench/kept_mail.sh:
//
//   ninja -C build mail_kept_mail_bench
//   build/bin/mail_kept_mail_bench [MESSAGES]           (default 10000)
//   build/bin/mail_kept_mail_bench --store        (only the store at scale)
//   build/bin/mail_kept_mail_bench --home DIR COUNT ADDRESS   (writes a data
//        root under DIR/data holding COUNT kept Inbox messages of the account
//        ADDRESS, for the start-up and memory measurements of the script)
//
// Against a local Dovecot (TLS) with MESSAGES small messages in INBOX:
//   - the first complete sync: the live backend with a store, the newest page
//     and then older pages until the folder is complete; mbsync of the same
//     INBOX into a fresh Maildir, with FSync no and with FSync yes (our store
//     commits without waiting for the disk, as FSync no does);
//   - a refresh with nothing new: median of 20 fetches, against mbsync's
//     second run;
// and, without the server, a store of 100,000 messages: the read of the
// newest 50 (what a start shows) and searches of the text index.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "engine/imap_rules.h"
#include "engine/live_backend.h"
#include "lib/base/temp_dir.h"
#include "store/local_store.h"
#include "tests/integration/support/dovecot.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs a program, its output dropped; the seconds it took, negative on failure.
double time_program(const std::vector<std::string>& argv) {
    std::fflush(stdout);  // the child would print what is buffered again
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::freopen("/dev/null", "w", stdout);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int raw = 0;
    ::waitpid(pid, &raw, 0);
    const double s = since(start);
    return WIFEXITED(raw) && WEXITSTATUS(raw) == 0 ? s : -1;
}

mail::store::StoredMessage record(std::uint32_t uid, const std::string& account) {
    mail::store::StoredMessage m;
    m.uid = uid;
    const std::string n = std::to_string(uid);
    m.record.message_id = "kept-" + n + "@example.test";
    m.record.id = mail::state::MessageId::from_message_id(*m.record.message_id);
    m.record.subject = "Message " + n;
    m.record.from = {"Sender", "sender@example.test"};
    m.record.to = {{"", account}};
    m.record.date = 28'000'000 + uid;
    m.record.body = "Body of message " + n + ", a few words about the weather and the week ahead.";
    return m;
}

// A store of `count` Inbox messages for the account.
bool fill_store(const fs::path& file, std::uint32_t count, const std::string& account = "lee@example.test") {
    auto store = mail::store::LocalStore::open(file, runtime::blobstore::BlobStore(file.parent_path() / "blobs"));
    if (!store) {
        std::fprintf(stderr, "store: %s\n", store.error().c_str());
        return false;
    }
    for (std::uint32_t first = 1; first <= count; first += 1000) {
        mail::store::MailboxUpdate u{account, "INBOX", {1, count + 1, 0}, {}, {}, {}};
        for (std::uint32_t uid = first; uid < first + 1000 && uid <= count; ++uid)
            u.added.push_back(record(uid, account));
        if (auto st = (*store)->apply(u); !st) {
            std::fprintf(stderr, "store: %s\n", st.error().c_str());
            return false;
        }
    }
    return true;
}

int make_home(const fs::path& dir, std::uint32_t count, const std::string& account) {
    fs::create_directories(dir / "data" / "zelk-mail");
    return fill_store(dir / "data" / "zelk-mail" / "messages.sqlite", count, account) ? 0 : 1;
}

void store_at_scale() {
    auto dir = lib::TempDir::create("kept-scale-");
    if (!dir) return;
    const fs::path file = dir->path() / "messages.sqlite";
    const auto start = Clock::now();
    if (!fill_store(file, 100'000)) return;
    std::printf("store of 100,000 messages written in %.2f s (batches of 1,000)\n", since(start));
    auto store = mail::store::LocalStore::open(file, runtime::blobstore::BlobStore(dir->path() / "blobs"));
    if (!store) return;
    std::vector<double> newest, rare, common, short_text;
    std::size_t common_hits = 0;
    for (int i = 0; i < 9; ++i) {
        auto t = Clock::now();
        auto page = (*store)->newest("lee@example.test", "INBOX", 50);
        newest.push_back(since(t) * 1000);
        t = Clock::now();
        auto one = (*store)->search("lee@example.test", "", "message 31337,", 200);
        rare.push_back(since(t) * 1000);
        t = Clock::now();
        auto many = (*store)->search("lee@example.test", "", "weather", 200);
        common.push_back(since(t) * 1000);
        if (many) common_hits = many->size();
        t = Clock::now();
        auto brief = (*store)->search("lee@example.test", "", "zq", 200);
        short_text.push_back(since(t) * 1000);
        if (!page || page->size() != 50 || !one || one->size() != 1 || !many || !brief || !brief->empty())
            std::printf("  unexpected answer\n");
    }
    std::printf("at 100,000 kept: newest 50 read in %.2f ms; search of a rare text %.2f ms, of a text in every "
                "message %.2f ms (%zu answered), of two letters (a full scan) %.1f ms\n",
                median(newest), median(rare), median(common), common_hits, median(short_text));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--home")
        return make_home(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])), argv[4]);
    if (argc == 2 && std::string(argv[1]) == "--store") {
        store_at_scale();
        return 0;
    }
    const int count = argc > 1 ? std::atoi(argv[1]) : 10'000;
    if (auto why = integration::Dovecot::unavailable_reason()) {
        std::fprintf(stderr, "no Dovecot: %s\n", why->c_str());
        return 1;
    }
    auto server = integration::Dovecot::start({.users = {{"lee", "pw-lee"}}});
    if (!server) {
        std::fprintf(stderr, "dovecot: %s\n", server.error().c_str());
        return 1;
    }
    if (auto seeded = (*server)->seed("lee", "INBOX", integration::numbered_messages(count, "bench")); !seeded) {
        std::fprintf(stderr, "seed: %s\n", seeded.error().c_str());
        return 1;
    }
    auto dir = lib::TempDir::create("kept-bench-");
    if (!dir) return 1;

    mail::state::StoredConfig config;
    config.email = "lee@example.test";
    config.username = "lee";
    config.password = "pw-lee";
    config.imap_host = "localhost";
    config.imap_port = (*server)->port();

    // mbsync's configuration, once per FSync setting.
    auto mbsync_config = [&](bool fsync) {
        const fs::path cfg = dir->path() / (fsync ? "mbsyncrc-fsync" : "mbsyncrc");
        const fs::path maildir = dir->path() / (fsync ? "maildir-fsync" : "maildir");
        fs::remove_all(maildir);
        fs::create_directories(maildir);
        std::ofstream(cfg) << "FSync " << (fsync ? "yes" : "no") << "\n\n"
                           << "IMAPAccount bench\nHost localhost\nPort " << (*server)->port()
                           << "\nUser lee\nPass pw-lee\nSSLType IMAPS\nCertificateFile " << (*server)->ca_file()
                           << "\n\nIMAPStore remote\nAccount bench\n\nMaildirStore local\nPath " << maildir.string()
                           << "/\nInbox " << (maildir / "INBOX").string()
                           << "\n\nChannel bench\nFar :remote:\nNear :local:\nPatterns INBOX\nCreate Near\n"
                              "SyncState *\n";
        return cfg.string();
    };

    // Ours: the newest page, then older pages until complete.
    double ours_first = 0;
    std::vector<double> refresh;
    {
        mail::engine::LiveOptions options;
        options.store_file = dir->path() / "messages.sqlite";
        auto backend = mail::engine::make_live_backend(std::move(options));
        if (!backend) {
            std::fprintf(stderr, "backend: %s\n", backend.error().c_str());
            return 1;
        }
        auto run = [&](mail::engine::FetchRequest request) {
            mail::engine::Fetched out;
            bool ok = false;
            (*backend)->handle(mail::engine::Request{*mail::engine::RequestId::random(), std::move(request)},
                               [&](mail::engine::Event e) {
                                   if (e.tag() == mail::engine::EventTag::Fetched) {
                                       out = std::get<mail::engine::Fetched>(std::move(e.payload));
                                       ok = true;
                                   }
                               });
            if (!ok) std::fprintf(stderr, "a fetch failed\n");
            return out;
        };
        const auto start = Clock::now();
        run(mail::engine::FetchRequest{config, mail::state::FolderRole::Inbox});
        int pages = 1;
        for (;;) {
            mail::engine::FetchRequest older{config, mail::state::FolderRole::Inbox};
            older.older = true;
            // Page sizes as the window asks for them while scrolling.
            older.page = mail::engine::older_page_size(static_cast<std::size_t>(pages - 1));
            ++pages;
            if (run(older).complete) break;
            if (pages > count) return 1;
        }
        ours_first = since(start);
        std::printf("ours: first complete sync of %d messages in %d requests: %.2f s\n", count, pages, ours_first);
        for (int i = 0; i < 20; ++i) {
            const auto t = Clock::now();
            run(mail::engine::FetchRequest{config, mail::state::FolderRole::Inbox});
            refresh.push_back(since(t) * 1000);
        }
    }

    const double mb_first = time_program({"mbsync", "-q", "-c", mbsync_config(false), "bench"});
    std::vector<double> mb_again;
    for (int i = 0; i < 5; ++i)
        mb_again.push_back(time_program({"mbsync", "-q", "-c", dir->path().string() + "/mbsyncrc", "bench"}) * 1000);
    const double mb_first_fsync = time_program({"mbsync", "-q", "-c", mbsync_config(true), "bench"});
    std::printf("mbsync: first sync %.2f s with FSync no, %.2f s with FSync yes\n", mb_first, mb_first_fsync);
    std::printf("first complete sync: ours / mbsync (FSync no) = %.2f\n", mb_first > 0 ? ours_first / mb_first : 0);
    std::printf("refresh with nothing new: ours median %.1f ms of 20, mbsync's second run median %.1f ms of 5 "
                "(ours / mbsync = %.2f)\n",
                median(refresh), median(mb_again), median(refresh) / median(mb_again));
    store_at_scale();
    return 0;
}
