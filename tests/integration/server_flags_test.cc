// Flags as the server has them, seen from the window's side (the engine
// link, the mail state and the mailbox document over the live backend with
// kept mail) against a real Dovecot: a message flagged by another IMAP
// client shows so after a refresh and after a push without one, and a star
// set while the server cannot be reached wins until it has reached it.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "app/engine_link.h"
#include "doc/apply.h"
#include "doc/mailbox.h"
#include "doc/reflect.h"
#include "engine/live_backend.h"
#include "lib/base/temp_dir.h"
#include "lib/imap/client.h"
#include "tests/integration/support/dovecot.h"
#include "tests/integration/support/tcp_proxy.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using integration::Dovecot;
using integration::TcpProxy;
using mail::state::FolderRole;
using mail::state::MailMessage;

class ServerFlags : public ::testing::Test {
protected:
    void SetUp() override {
        ZELK_SKIP_WITHOUT_DOVECOT();
        auto server = Dovecot::start({.users = {{"flo", "pw-flo"}}});
        ASSERT_TRUE(server.ok()) << server.error();
        server_ = std::move(*server);
        auto proxy = TcpProxy::start(server_->port());
        ASSERT_TRUE(proxy.ok()) << proxy.error();
        proxy_ = std::move(*proxy);
        auto dir = lib::TempDir::create("server-flags-");
        ASSERT_TRUE(dir.ok());
        dir_.emplace(std::move(*dir));
        ASSERT_TRUE(server_->seed("flo", "INBOX", integration::numbered_messages(3, "flo", 1'700'000'000)).ok());
    }

    void TearDown() override { link_ = mail::app::EngineLink(); }

    // The window's side over the live backend, reaching the server directly
    // or through the relay (which counts connections).
    void open_window(bool through_relay) {
        mail::engine::LiveOptions options;
        options.store_file = dir_->path() / "messages.sqlite";
        auto backend = mail::engine::make_live_backend(std::move(options));
        ASSERT_TRUE(backend.ok()) << backend.error();
        auto link = mail::app::make_engine_link(std::move(*backend), dir_->path() / "config");
        ASSERT_TRUE(link.ok()) << link.error();
        link_ = std::move(*link);
        mail::state::AccountEntry a;
        a.id = "flo@example.test";
        a.config.email = "flo@example.test";
        a.config.username = "flo";
        a.config.password = "pw-flo";
        a.config.imap_host = "localhost";
        a.config.imap_port = through_relay ? proxy_->port() : server_->port();
        state_ = mail::state::MailState::with_accounts({a}, 0, 29'000'000);
    }

    // One update turn as the window takes it: engine events, the user's
    // actions into the document and out as requests, the document into the
    // store.
    void turn() {
        mail::app::apply_engine_events(link_, state_, &doc_);
        for (const mail::state::MailAction& a : state_.take_actions())
            ASSERT_TRUE(mail::doc::apply_action(doc_, a).ok());
        mail::app::send_intents(link_, state_);
        ASSERT_TRUE(reflector_.reflect(doc_, state_.store, {}).ok());
    }

    // Turns until `done` holds or `limit` passes.
    bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            turn();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    bool settle() {
        return turn_until([&] { return link_.pending_count() == 0; });
    }

    void refresh() {
        ASSERT_TRUE(mail::app::refresh(link_, state_));
        ASSERT_TRUE(settle());
    }

    const MailMessage* shown(const std::string& subject) const {
        for (const MailMessage* m : state_.store.all())
            if (m->subject == subject) return m;
        return nullptr;
    }

    // Another mail program changes the flags of the message with this UID.
    void elsewhere(std::uint32_t uid, lib::imap::StoreAction action, const std::string& flags) {
        lib::imap::ClientOptions o;
        o.host = server_->host();
        o.port = server_->port();
        o.timeout = std::chrono::seconds(30);
        auto c = lib::imap::Client::connect(o);
        ASSERT_TRUE(c.ok()) << c.error();
        ASSERT_TRUE((*c)->login("flo", "pw-flo").ok());
        ASSERT_TRUE((*c)->select("INBOX").ok());
        auto stored = (*c)->uid_store(uid, action, flags);
        ASSERT_TRUE(stored.ok()) << stored.error();
        ASSERT_TRUE((*c)->logout().ok());
    }

    // The Maildir flag letters of the message with this UID.
    std::string server_flags(std::size_t uid) const {
        const auto files = server_->message_files("flo", "INBOX");
        if (uid == 0 || uid > files.size()) return "?";
        const std::string& f = files[uid - 1];
        return f.substr(f.rfind(":2,") + 3);
    }

    std::unique_ptr<Dovecot> server_;
    std::unique_ptr<TcpProxy> proxy_;
    std::optional<lib::TempDir> dir_;
    mail::app::EngineLink link_;
    mail::state::MailState state_;
    runtime::persist::Doc doc_ = runtime::persist::Doc::open_in_memory();
    mail::doc::Reflector reflector_;
};

TEST_F(ServerFlags, FlaggedElsewhereShowsAfterARefresh) {
    open_window(false);
    refresh();
    const MailMessage* m = shown("Message 2");
    ASSERT_NE(m, nullptr);
    ASSERT_FALSE(m->read);
    ASSERT_FALSE(m->starred);
    elsewhere(2, lib::imap::StoreAction::add, "(\\Seen \\Flagged)");
    refresh();
    m = shown("Message 2");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->read);
    EXPECT_TRUE(m->starred);
    // And back, as another program leaves it.
    elsewhere(2, lib::imap::StoreAction::remove, "(\\Seen)");
    refresh();
    EXPECT_FALSE(shown("Message 2")->read);
    EXPECT_TRUE(shown("Message 2")->starred);
}

TEST_F(ServerFlags, FlaggedElsewhereArrivesByPushWithoutARefresh) {
    open_window(true);
    refresh();
    ASSERT_NE(shown("Message 3"), nullptr);
    ASSERT_FALSE(shown("Message 3")->starred);
    // The Inbox watch's own connection, then a moment for it to idle.
    for (int i = 0; i < 600 && proxy_->connections() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(proxy_->connections(), 2);
    std::this_thread::sleep_for(500ms);
    elsewhere(3, lib::imap::StoreAction::add, "(\\Seen \\Flagged)");
    EXPECT_TRUE(turn_until([&] { return shown("Message 3")->read && shown("Message 3")->starred; }, 10s))
        << "no flag change pushed within 10 s";
    // No request of the window's brought it.
    EXPECT_EQ(link_.pending_count(), 0u);
}

TEST_F(ServerFlags, AStarSetOfflineWinsUntilItReachesTheServer) {
    open_window(true);
    refresh();
    const MailMessage* m = shown("Message 1");
    ASSERT_NE(m, nullptr);
    const mail::state::MessageId id = m->id;
    // Out of reach: the relay ends every connection and reaches nothing.
    proxy_->set_upstream(1);
    proxy_->cut_all();

    ASSERT_TRUE(state_.set_starred(id, true));
    ASSERT_TRUE(settle());
    EXPECT_TRUE(state_.store.get(id)->starred);
    EXPECT_TRUE(mail::doc::is_unsent(doc_, id.text(), mail::doc::ServerFlag::starred));
    EXPECT_EQ(server_flags(1), "");

    // The server is back without the star: the first fetch still shows it
    // and sends it; once taken, the server has it and the mark is gone.
    proxy_->set_upstream(server_->port());
    ASSERT_TRUE(mail::app::refresh(link_, state_));
    ASSERT_TRUE(turn_until([&] { return link_.pending_count() == 0 || link_.has_pending(mail::engine::RequestKind::Flag); }));
    EXPECT_TRUE(state_.store.get(id)->starred);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(state_.store.get(id)->starred);
    EXPECT_FALSE(mail::doc::is_unsent(doc_, id.text(), mail::doc::ServerFlag::starred));
    EXPECT_EQ(server_flags(1), "F");

    // From then on the server decides: unstarred elsewhere, unstarred here.
    elsewhere(1, lib::imap::StoreAction::remove, "(\\Flagged)");
    refresh();
    EXPECT_FALSE(state_.store.get(id)->starred);
}

}  // namespace
