/*
 * Exercises ScrollArea on a 100-high viewport over 1,000 units of content. A table of moves checks
 * both the reported movement and the resulting offset, another test shrinks the content under a
 * scrolled area, and the last checks the thumb's size and position, dragging it and paging by
 * pressing the track beside it.
 */
#include "runtime/ui/core/widgets/scroll_area.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace runtime::ui {
namespace {

// A 100-high viewport over 1,000 of content: offsets run from 0 to 900.
ScrollArea tall() {
    ScrollArea a;
    a.set_extent(Rect{0, 0, 200, 100}, 1000);
    return a;
}

TEST(ScrollArea, EveryMoveStaysWithinTheContent) {
    // Each case names itself, sets a starting offset, applies one move and gives the expected
    // offset and whether the move reported movement.
    struct Case {
        const char* name;
        double start;
        std::function<bool(ScrollArea&)> move;
        double offset;
        bool moved;
    };
    const std::vector<Case> cases = {
        {"wheel down", 0, [](ScrollArea& a) { return a.scroll_by(30); }, 30, true},
        {"smooth delta", 10, [](ScrollArea& a) { return a.scroll_by(0.5); }, 10.5, true},
        {"wheel past the end", 880, [](ScrollArea& a) { return a.scroll_by(50); }, 900, true},
        {"wheel up at the top", 0, [](ScrollArea& a) { return a.scroll_by(-30); }, 0, false},
        {"page down keeps an overlap", 0, [](ScrollArea& a) { return a.page(+1); }, 60, true},
        {"page up", 300, [](ScrollArea& a) { return a.page(-1); }, 240, true},
        {"end", 0, [](ScrollArea& a) { return a.to_end(); }, 900, true},
        {"home", 500, [](ScrollArea& a) { return a.to_start(); }, 0, true},
        {"span below comes up to the bottom edge", 0, [](ScrollArea& a) { return a.keep_visible(400, 480); }, 380,
         true},
        {"span above goes to the top edge", 500, [](ScrollArea& a) { return a.keep_visible(300, 380); }, 300, true},
        {"span in view stays", 300, [](ScrollArea& a) { return a.keep_visible(320, 390); }, 300, false},
        {"span taller than the view shows its top", 0, [](ScrollArea& a) { return a.keep_visible(500, 700); }, 500,
         true},
        {"not a number is ignored", 40, [](ScrollArea& a) { return a.set_offset(0.0 / 0.0); }, 40, false},
    };
    // Each case gets a fresh area, so no case depends on where another left the offset.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScrollArea a = tall();
        // The start goes through set_offset too, so every start must lie within 0..900 to be taken
        // as written.
        a.set_offset(c.start);
        EXPECT_EQ(c.move(a), c.moved);
        EXPECT_DOUBLE_EQ(a.offset(), c.offset);
    }
}

TEST(ScrollArea, ShrinkingContentPullsTheOffsetBack) {
    ScrollArea a = tall();
    a.to_end();
    // With 250 of content the largest offset is 150, so the offset of 900 comes back to it.
    a.set_extent(Rect{0, 0, 200, 100}, 250);
    EXPECT_DOUBLE_EQ(a.offset(), 150);
    // Content shorter than the viewport leaves nothing to scroll: the offset is 0, there is no
    // thumb, and a press over where the track would be is refused.
    a.set_extent(Rect{0, 0, 200, 100}, 80);
    EXPECT_DOUBLE_EQ(a.offset(), 0);
    EXPECT_FALSE(a.scrollable());
    EXPECT_FALSE(a.thumb().has_value());
    EXPECT_FALSE(a.press({195, 50}));
}

TEST(ScrollArea, ThumbFollowsTheOffsetAndDragsIt) {
    ScrollArea a = tall();
    const Rect track = *a.track();
    // The track's right edge is the viewport's right edge, 200, less 2.
    EXPECT_DOUBLE_EQ(track.right, 198);
    Rect th = *a.thumb();
    EXPECT_DOUBLE_EQ(th.top, track.top);
    // The track is 96 high, the viewport's 100 less 2 above and 2 below.
    EXPECT_DOUBLE_EQ(th.height(), ScrollArea::kMinThumb);  // 10% of 96 is below the least height
    a.to_end();
    th = *a.thumb();
    // At the end the thumb's top is the track top plus the travel of 96 less 24, so its bottom
    // meets the track's.
    EXPECT_DOUBLE_EQ(th.bottom, track.bottom);

    // Dragging the thumb from the top to the bottom of the track runs the
    // whole content; the grip point stays under the pointer.
    a.to_start();
    th = *a.thumb();
    // Pressing 5 below the thumb's top records a grip of 5.
    ASSERT_TRUE(a.press({th.center().x, th.top + 5}));
    EXPECT_TRUE(a.dragging());
    const double travel = track.height() - th.height();
    // Moving the grip point half the travel maps to half of the 900 offset.
    EXPECT_TRUE(a.drag({th.center().x, th.top + 5 + travel / 2}));
    EXPECT_NEAR(a.offset(), 450, 1e-9);
    // A pointer far below the track is clamped to the track's bottom, giving the last offset.
    EXPECT_TRUE(a.drag({th.center().x, 10'000}));
    EXPECT_DOUBLE_EQ(a.offset(), 900);
    a.release();
    // After release a drag is ignored and the offset stays.
    EXPECT_FALSE(a.drag({th.center().x, 0}));
    EXPECT_DOUBLE_EQ(a.offset(), 900);

    // A press on the track beside the thumb pages towards it.
    EXPECT_TRUE(a.press({track.center().x, track.top + 1}));
    EXPECT_FALSE(a.dragging());
    EXPECT_DOUBLE_EQ(a.offset(), 840);
}

}  // namespace
}  // namespace runtime::ui
