// Times starring ten messages in a row through the live backend on a local
// Dovecot (TLS): the account's kept connection against a connection of its
// own for every request (a fresh backend per request, as each request used
// to connect, sign in and log out). Rounds alternate the two; prints both
// medians and their ratio. Run by hand:
//
//   ninja -C build mail_star_bench
//   build/bin/mail_star_bench [ROUNDS]        (default 15, as root)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/live_backend.h"
#include "tests/integration/support/dovecot.h"

namespace {

using Clock = std::chrono::steady_clock;

mail::state::StoredConfig config_for(const integration::Dovecot& server) {
    mail::state::StoredConfig c;
    c.email = "bench@example.test";
    c.username = "bench";
    c.password = "pw-bench";
    c.imap_host = server.host();
    c.imap_port = server.port();
    return c;
}

// Stars (or unstars) messages 1..10; false when a request failed.
bool star_ten(const mail::state::StoredConfig& config, bool starred, mail::engine::Backend* shared) {
    for (int k = 1; k <= 10; ++k) {
        std::unique_ptr<mail::engine::Backend> own;
        mail::engine::Backend* b = shared;
        if (!b) {
            auto made = mail::engine::make_live_backend({});
            if (!made) return false;
            own = std::move(*made);
            b = own.get();
        }
        mail::state::MailMessage m;
        m.message_id = "bench-" + std::to_string(k) + "@example.test";
        m.folder = mail::state::FolderRole::Inbox;
        m.starred = starred;
        bool failed = false;
        b->handle(mail::engine::Request{*mail::engine::RequestId::random(), mail::engine::FlagRequest{config, m}},
                  [&](mail::engine::Event e) {
                      if (e.tag() == mail::engine::EventTag::Failed) {
                          std::fprintf(stderr, "failed: %s\n", std::get<mail::engine::Failed>(e.payload).message.c_str());
                          failed = true;
                      }
                  });
        if (failed) return false;
    }
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    if (auto why = integration::Dovecot::unavailable_reason()) {
        std::fprintf(stderr, "%s\n", why->c_str());
        return 1;
    }
    auto server = integration::Dovecot::start({.users = {{"bench", "pw-bench"}}});
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    if (auto seeded = (*server)->seed("bench", "INBOX", integration::numbered_messages(1000, "bench")); !seeded) {
        std::fprintf(stderr, "%s\n", seeded.error().c_str());
        return 1;
    }
    const auto config = config_for(**server);
    auto kept = mail::engine::make_live_backend({});
    if (!kept) return 1;
    // One warm-up each: the kept connection is then open, as in a session.
    if (!star_ten(config, false, kept->get()) || !star_ten(config, false, nullptr)) return 1;

    std::vector<double> with_kept, per_request;
    for (int r = 0; r < rounds; ++r) {
        const bool starred = r % 2 == 0;
        auto t0 = Clock::now();
        if (!star_ten(config, starred, kept->get())) return 1;
        with_kept.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        t0 = Clock::now();
        if (!star_ten(config, !starred, nullptr)) return 1;
        per_request.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double a = median(with_kept), b = median(per_request);
    std::printf("starring ten messages, median of %d rounds (1,000-message INBOX):\n", rounds);
    std::printf("  kept connection:        %.1f ms\n", a);
    std::printf("  connection per request: %.1f ms\n", b);
    std::printf("  ratio: %.2fx faster\n", b / a);
    return 0;
}
