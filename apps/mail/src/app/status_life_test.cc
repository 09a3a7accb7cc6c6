/*
 * Drives StatusLife with explicit time points taken from one Clock::now(), so each check rests on
 * the constants and not on real waiting. The tests cover each tone, a text replaced part way
 * through its time, and the preview notice.
 */
#include "app/status_life.h"

#include <gtest/gtest.h>

#include <vector>

namespace mail::app {
namespace {

using std::chrono::milliseconds;
using Clock = StatusLife::Clock;

// Each tone runs the same script. Warnings and errors must still show after a minute, while
// success and info must ask for a turn at the fade, fade to half, and then be cleared.
TEST(StatusLife, SuccessAndProgressLeaveOnTheirOwnWarningsAndErrorsStay) {
    struct Case {
        state::StatusTone tone;
        bool leaves;
    };
    const std::vector<Case> cases = {
        {state::StatusTone::success, true},
        {state::StatusTone::info, true},
        {state::StatusTone::warning, false},
        {state::StatusTone::error, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(status_tone_name(c.tone));
        state::MailState s;
        StatusLife life;
        const Clock::time_point t0 = Clock::now();
        bool changed = false;
        s.set_status("Synced 26 messages", c.tone);
        const std::optional<milliseconds> due = life.settle(s, t0, changed);
        EXPECT_FALSE(changed);
        EXPECT_EQ(life.opacity(s, t0), 1.0);
        if (!c.leaves) {
            EXPECT_FALSE(due.has_value());
            // 60000 ms is far past kStatusShown, so a text still showing here was never going to
            // leave on its own.
            life.settle(s, t0 + milliseconds(60000), changed);
            EXPECT_EQ(s.status, "Synced 26 messages") << "stays until replaced";
            continue;
        }
        ASSERT_TRUE(due.has_value());
        EXPECT_EQ(*due, kStatusShown - kStatusFade) << "a turn when the fade starts";
        // This is t0 + 4700 ms, the middle of the fade, so settle() returns the 300 ms left and
        // opacity() returns about 0.5.
        const Clock::time_point fading = t0 + kStatusShown - kStatusFade / 2;
        EXPECT_EQ(life.settle(s, fading, changed), kStatusFade / 2) << "and one when it ends";
        EXPECT_NEAR(life.opacity(s, fading), 0.5, 0.01);
        life.settle(s, t0 + kStatusShown, changed);
        EXPECT_TRUE(changed);
        EXPECT_EQ(s.status, "");
        EXPECT_LT(kStatusShown, milliseconds(10000));
    }
}

TEST(StatusLife, ANewTextStartsItsOwnTime) {
    state::MailState s;
    StatusLife life;
    const Clock::time_point t0 = Clock::now();
    bool changed = false;
    s.set_status("Syncing\u2026", state::StatusTone::info);
    life.settle(s, t0, changed);
    s.set_status("Synced 3 messages", state::StatusTone::success);
    // The clock of the success text starts here at 4000 ms, not at t0. At 8000 ms it has shown
    // 4000 ms and stays, and at 9000 ms it has shown the full 5000 ms and is cleared.
    life.settle(s, t0 + milliseconds(4000), changed);
    life.settle(s, t0 + milliseconds(8000), changed);
    EXPECT_EQ(s.status, "Synced 3 messages") << "4 s after it appeared";
    life.settle(s, t0 + milliseconds(9000), changed);
    EXPECT_EQ(s.status, "");
    // An error replacing a fading text stays.
    s.set_status("Synced 3 messages", state::StatusTone::success);
    // The success text set at 10000 ms would leave at 15000 ms, but the error replaces it before
    // the settle at 14900 ms. That settle sees a new tone that does not fade, so it asks for no
    // turn.
    life.settle(s, t0 + milliseconds(10000), changed);
    s.set_status("fetch: connection refused \u2014 check the host and port", state::StatusTone::error);
    EXPECT_FALSE(life.settle(s, t0 + milliseconds(14900), changed).has_value());
    EXPECT_EQ(life.opacity(s, t0 + milliseconds(20000)), 1.0);
}

TEST(StatusLife, ThePreviewNoticeLeavesWithThePreview) {
    state::MailState s;
    StatusLife life;
    const Clock::time_point t0 = Clock::now();
    bool changed = false;
    state::MessageId id;
    id.bytes[0] = 7;
    // The notice is paired with a preview in progress, so the first settle() leaves it alone.
    s.previewing = id;
    s.set_status(std::string(state::kPreviewingStatus), state::StatusTone::info);
    life.settle(s, t0, changed);
    EXPECT_FALSE(changed);
    // Ending the preview clears the notice at only 100 ms, long before kStatusShown.
    s.previewing.reset();
    life.settle(s, t0 + milliseconds(100), changed);
    EXPECT_TRUE(changed);
    EXPECT_EQ(s.status, "");
}

}  // namespace
}  // namespace mail::app
