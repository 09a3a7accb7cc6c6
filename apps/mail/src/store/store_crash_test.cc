// Kills the message store's writer at random points, a thousand times and
// more, and checks after each kill that the store opens and holds exactly
// the syncs up to some point: every sync the child had seen committed,
// possibly the one it was writing, nothing half-written.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>

#include "store/crash_steps.h"
#include "tests/support/kill_rounds.h"

namespace {

namespace fs = std::filesystem;
using mail::store::LocalStore;
namespace crash = mail::store::crash;

TEST(StoreCrash, EveryKillLeavesTheStoreWithTheSyncsUpToSomePoint) {
    const unsigned seed = 20261213;
    std::mt19937 rng(seed);
    // Most kills land while syncs are being written; every eighth round
    // kills at a random moment from the start, often while the file is being
    // made, opened or recovered.
    std::uniform_int_distribution<int> delay_us(0, 30000);

    fs::path dir = fs::temp_directory_path() / ("store-crash-" + std::to_string(getpid()));
    fs::remove_all(dir);

    crash::Expected expected;
    std::int64_t prev = 0;
    int rounds_with_progress = 0;
    const int rounds = 1000;
    auto started = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(r));
        const bool after_open = r % 8 != 0;
        test_support::KillRound round = test_support::run_and_kill(
            STORE_CRASH_CHILD, {dir.string()}, std::chrono::microseconds(delay_us(rng)), after_open);
        EXPECT_TRUE(round.opened) << "the child did not open the store in time";
        ASSERT_TRUE(test_support::killed_by_the_round(round))
            << "the child ended by itself with status " << round.status;
        const std::int64_t max_acked = round.acked.empty() ? prev : round.acked.rbegin()->first;

        auto store = LocalStore::open(dir / "messages.sqlite", runtime::blobstore::BlobStore(dir / "blobs"));
        ASSERT_TRUE(store.ok()) << store.error();
        auto last = crash::last_step(**store);
        ASSERT_TRUE(last.ok()) << last.error();
        ASSERT_GE(*last, max_acked);
        ASSERT_LE(*last, max_acked + 1);
        ASSERT_GE(*last, prev);
        expected.advance_to(*last);
        auto held = crash::dump(**store);
        ASSERT_TRUE(held.ok()) << held.error();
        ASSERT_EQ(*held, expected.dump()) << "after sync " << *last;
        if (*last > prev) ++rounds_with_progress;
        prev = *last;
    }
    // Nothing was set aside: every kill left a store that opens as it is.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string().find(".damaged-"), std::string::npos) << entry.path();
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("store crash rounds: %d, syncs survived: %lld, rounds with progress: %d, %.1f s\n", rounds,
                static_cast<long long>(prev), rounds_with_progress, seconds);
    // Kills must have landed while syncs were being written, not only before
    // the child got going (a sync waits for the disk, so not every round
    // gets one in).
    EXPECT_GE(rounds_with_progress, rounds / 4);
    // The syncs went past UIDVALIDITY changes, so dropping a mailbox was
    // among the interrupted writes.
    EXPECT_GT(prev, 300);
    fs::remove_all(dir);
}

}  // namespace
