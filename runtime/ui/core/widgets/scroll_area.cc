/*
 * Keeps a vertical scroll offset between zero and the content height less the viewport height, and
 * derives an overlay scrollbar from it. set_extent must run first, since max_offset, the track and
 * the thumb all read the viewport and content height it stores. Every move goes through
 * set_offset, which clamps and reports whether anything moved. The thumb's height follows the
 * visible fraction and its top follows offset over max_offset; press and drag map pointer
 * positions back through that proportion, with drag_ holding the grip between press and release.
 */
#include "runtime/ui/core/widgets/scroll_area.h"

#include <algorithm>
#include <cmath>

namespace runtime::ui {

namespace {
// The part of a page kept on screen after paging.
constexpr double kPageOverlap = 40;
}  // namespace

void ScrollArea::set_extent(const Rect& viewport, double content_height) {
    viewport_ = viewport;
    // Re-clamping here pulls the offset back when content shrinks: with a 100-high viewport, 1000
    // shrinking to 250 turns an offset of 900 into 150.
    content_ = std::max(content_height, 0.0);
    offset_ = std::clamp(offset_, 0.0, max_offset());
}

// A negative viewport height counts as zero; 1000 of content in a 100-high viewport gives 900.
double ScrollArea::max_offset() const { return std::max(0.0, content_ - std::max(viewport_.height(), 0.0)); }

bool ScrollArea::set_offset(double offset) {
    // A NaN would pass through std::clamp unchanged, so non-finite values are refused first.
    if (!std::isfinite(offset)) return false;
    const double next = std::clamp(offset, 0.0, max_offset());
    if (next == offset_) return false;
    offset_ = next;
    return true;
}

bool ScrollArea::page(int direction) {
    // One viewport less the overlap, but never less than half a viewport: 100 high steps 60, 60
    // high steps 30.
    const double step = std::max(viewport_.height() - kPageOverlap, viewport_.height() / 2);
    return scroll_by(direction >= 0 ? step : -step);
}

bool ScrollArea::keep_visible(double top, double bottom) {
    const double h = viewport_.height();
    // A span taller than the view, or starting above it, is aligned to the top edge.
    if (bottom - top >= h || top < offset_) return set_offset(top);
    // A span ending below the view is aligned to the bottom edge: 400..480 in a 100-high view
    // gives 380.
    if (bottom > offset_ + h) return set_offset(bottom - h);
    return false;
}

std::optional<Rect> ScrollArea::track() const {
    if (!scrollable() || viewport_.height() <= 0) return std::nullopt;
    // The track sits kBarWidth wide at the right edge, inset 2 on the top, right and bottom.
    return Rect{viewport_.right - kBarWidth - 2, viewport_.top + 2, viewport_.right - 2, viewport_.bottom - 2};
}

std::optional<Rect> ScrollArea::thumb() const {
    const std::optional<Rect> tr = track();
    if (!tr) return std::nullopt;
    // content_ is positive here because track() exists only while scrolling is possible. Track 96,
    // viewport 100, content 1000 gives 9.6, raised to kMinThumb.
    const double h = std::min(tr->height(), std::max(kMinThumb, tr->height() * viewport_.height() / content_));
    const double travel = tr->height() - h;
    const double top = tr->top + (max_offset() > 0 ? travel * offset_ / max_offset() : 0);
    return Rect{tr->left, top, tr->right, top + h};
}

bool ScrollArea::press(Point p) {
    const std::optional<Rect> tr = track();
    if (!tr || !tr->contains(p)) return false;
    // thumb() is empty only when track() is, so it is set here.
    const Rect th = *thumb();
    if (th.contains(p)) {
        drag_ = p.y - th.top;
    } else {
        page(p.y < th.top ? -1 : +1);
    }
    return true;
}

bool ScrollArea::drag(Point p) {
    if (!drag_) return false;
    const std::optional<Rect> tr = track();
    if (!tr) return false;
    const Rect th = *thumb();
    const double travel = tr->height() - th.height();
    if (travel <= 0) return false;
    // The pointer less the grip is kept within the track, then mapped back: travel 72 and a thumb
    // top 36 below the track top give 450 of 900.
    const double top = std::clamp(p.y - *drag_, tr->top, tr->top + travel);
    return set_offset((top - tr->top) / travel * max_offset());
}

void ScrollArea::draw(Canvas& c, const Theme& t) const {
    const std::optional<Rect> th = thumb();
    if (!th) return;
    // Inset narrows the thumb while idle; a radius of half the width rounds its ends fully.
    const Rect bar = dragging() ? *th : th->inset(1.5, 0);
    c.fill_rounded_rect(bar, bar.width() / 2, t.text_muted.faded(dragging() ? 0.75 : 0.45));
}

}  // namespace runtime::ui
