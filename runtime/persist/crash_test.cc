// Kills a process in the middle of applying changes, many times, and checks
// after each kill that the reopened document holds exactly the changes up to
// some point: every change the child had seen committed, possibly the one it
// was working on, and nothing half-applied.
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "runtime/persist/crash_model.h"
#include "runtime/persist/document.h"
#include "tests/support/kill_rounds.h"

namespace {

namespace fs = std::filesystem;
using runtime::persist::Doc;
using runtime::persist::Tx;
namespace crash = runtime::persist::crash;

TEST(PersistCrash, EveryKillLeavesAPrefixOfTheCommittedChanges) {
    const unsigned seed = 20240611;
    std::mt19937 rng(seed);
    // Most kills land while changes are being written; every eighth round
    // kills at a random moment from the start, often while the file is being
    // created, opened or recovered.
    std::uniform_int_distribution<int> delay_us(0, 60000);

    fs::path dir = fs::temp_directory_path() / ("persist-crash-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::path file = dir / "doc.sqlite";

    Doc model = Doc::open_in_memory();  // the expected state, advanced in step
    std::int64_t prev = 0;
    std::string prev_heads;
    int rounds_with_progress = 0;
    const int rounds = 80;
    auto started = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds; ++r) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " round " + std::to_string(r));
        const bool after_open = r % 8 != 0;
        test_support::KillRound round = test_support::run_and_kill(
            PERSIST_CRASH_CHILD, {file.string()}, std::chrono::microseconds(delay_us(rng)), after_open);
        EXPECT_TRUE(round.opened) << "the child did not open the document in time";
        ASSERT_TRUE(test_support::killed_by_the_round(round))
            << "the child ended by itself with status " << round.status;
        std::int64_t max_acked = round.acked.empty() ? prev : round.acked.rbegin()->first;

        auto doc = Doc::open(file);
        ASSERT_TRUE(doc.ok()) << doc.error();
        std::int64_t last = crash::last_step(*doc);
        ASSERT_GE(last, 0);
        // Every change reported as committed is there; at most the one in
        // flight beyond it.
        ASSERT_GE(last, max_acked);
        ASSERT_LE(last, max_acked + 1);
        ASSERT_GE(last, prev);
        EXPECT_EQ(doc->change_count(), static_cast<std::uint64_t>(last));

        while (model.change_count() < static_cast<std::uint64_t>(last)) {
            std::int64_t i = static_cast<std::int64_t>(model.change_count()) + 1;
            ASSERT_TRUE(model.change([i](Tx& tx) { crash::apply_step(tx, i); }).ok());
        }
        ASSERT_EQ(crash::dump(*doc), crash::dump(model)) << "after change " << last;

        if (auto it = round.acked.find(last); it != round.acked.end()) {
            EXPECT_EQ(doc->heads(), it->second);
        } else if (last == prev) {
            EXPECT_EQ(doc->heads(), prev_heads);
        }
        if (last > prev) ++rounds_with_progress;
        prev = last;
        prev_heads = doc->heads();
    }
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("crash rounds: %d, changes survived: %lld, rounds with progress: %d, %.1f s\n", rounds,
                static_cast<long long>(prev), rounds_with_progress, seconds);
    // The kills must have landed while changes were being written, not only
    // before the child got going.
    EXPECT_GE(rounds_with_progress, rounds / 2);
    fs::remove_all(dir);
}

}  // namespace
