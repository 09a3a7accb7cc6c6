// ScrollArea: the vertical position of content taller than the viewport
// that shows it, and the thin overlay scrollbar drawn over the viewport's
// right edge. The owner tells it the viewport and the content height on
// every layout; the offset is kept within 0..max_offset() whatever happens
// (content shrinking, a smaller window). Wheel and touchpad deltas, pages,
// the two ends, a span to keep in view and dragging the scrollbar's thumb
// all move the same offset. No drawing state beyond the offset and a drag.
#pragma once

#include <optional>

#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/geometry.h"
#include "runtime/ui/core/theme.h"

namespace runtime::ui {

class ScrollArea {
public:
    // The scrollbar's width; the thumb is never shorter than kMinThumb.
    static constexpr double kBarWidth = 8;
    static constexpr double kMinThumb = 24;

    // The visible rectangle and the full height of what scrolls in it;
    // clamps the offset.
    void set_extent(const Rect& viewport, double content_height);
    const Rect& viewport() const { return viewport_; }
    double content_height() const { return content_; }

    double offset() const { return offset_; }
    double max_offset() const;
    bool scrollable() const { return max_offset() > 0; }
    // Sets the offset (clamped); true when it moved.
    bool set_offset(double offset);
    // Positive dy shows content further down (the wheel towards the user).
    bool scroll_by(double dy) { return set_offset(offset_ + dy); }
    // One viewport less a little overlap, down (+1) or up (-1).
    bool page(int direction);
    bool to_start() { return set_offset(0); }
    bool to_end() { return set_offset(max_offset()); }
    // Scrolls the least distance that shows content from `top` to `bottom`
    // (content coordinates, 0 at the content's top); a span taller than the
    // viewport shows its top.
    bool keep_visible(double top, double bottom);

    // The scrollbar's track and thumb in window coordinates (none while
    // nothing scrolls).
    std::optional<Rect> track() const;
    std::optional<Rect> thumb() const;
    // A press on the track: on the thumb it starts a drag, elsewhere it
    // pages towards the press. False when the press is not on the track.
    bool press(Point p);
    // Moves a drag under way (true when the offset moved).
    bool drag(Point p);
    bool dragging() const { return drag_.has_value(); }
    void release() { drag_.reset(); }

    // The thumb, over whatever the viewport shows; brighter while dragged.
    void draw(Canvas& c, const Theme& t) const;

private:
    Rect viewport_;
    double content_ = 0;
    double offset_ = 0;
    // The pointer's distance below the thumb's top where the drag started.
    std::optional<double> drag_;
};

}  // namespace runtime::ui
