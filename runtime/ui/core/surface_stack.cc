/*
 * Keeps the window's surfaces bottom to top and routes drawing, input and the accessibility tree
 * through that one order. layout, draw, every event call and access_tree call prune first, so
 * closed surfaces drop out before any work. Presses, moves, scrolls, keys, text and invocations go
 * through route, which walks a copy top-down, skips surfaces removed meanwhile and stops at the
 * first taker or at a blocking modality; releases and leaves go to every surface. dialog and
 * keyboard_holder read the same order, so pushing a modal surface changes both at once.
 */
#include "runtime/ui/core/surface_stack.h"

#include <algorithm>

namespace runtime::ui {

namespace {

bool has_focus(const a11y::AccessNode& n) {
    if (n.flags.focused) return true;
    // Recursive: true when the node or any of its descendants is focused.
    return std::any_of(n.children.begin(), n.children.end(), [](const a11y::AccessNode& c) { return has_focus(c); });
}

// Keyboard modality stops keys but lets pointer events through; window modality stops both.
bool stops_keys(const Surface& s) { return s.modality() != Modality::none; }
bool stops_pointer(const Surface& s) { return s.modality() == Modality::window; }

}  // namespace

void SurfaceStack::push(Surface& surface) {
    // Removing first keeps each surface in the stack only once and moves one already present to
    // the top.
    remove(surface);
    surfaces_.push_back(&surface);
}

void SurfaceStack::adopt(Surface& surface) {
    // Unlike push, a surface already present keeps its place.
    if (surface.shown() && !contains(surface)) surfaces_.push_back(&surface);
}

void SurfaceStack::remove(const Surface& surface) {
    std::erase(surfaces_, &surface);
}

bool SurfaceStack::contains(const Surface& surface) const {
    return std::find(surfaces_.begin(), surfaces_.end(), &surface) != surfaces_.end();
}

void SurfaceStack::prune() {
    std::erase_if(surfaces_, [](const Surface* s) { return !s->shown(); });
}

Surface* SurfaceStack::dialog() const {
    for (auto it = surfaces_.rbegin(); it != surfaces_.rend(); ++it) {
        // Walks top-down, so the highest modal surface wins.
        if ((*it)->modality() != Modality::none) return *it;
    }
    return nullptr;
}

Surface* SurfaceStack::keyboard_holder() const {
    if (Surface* d = dialog()) return d;
    // front() is the bottom surface.
    return surfaces_.empty() ? nullptr : surfaces_.front();
}

void SurfaceStack::layout(Size window, double text_scale) {
    prune();
    for (Surface* s : surfaces_) s->layout(window, text_scale);
}

void SurfaceStack::draw(Canvas& canvas, Context& ctx) {
    prune();
    // A surface may close another while drawing: walk a copy.
    const std::vector<Surface*> order = surfaces_;
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Only surfaces later in the order lie above surface i; one whose covers returns nothing
        // adds no rectangle.
        std::vector<Rect> above;
        for (std::size_t j = i + 1; j < order.size(); ++j) {
            if (std::optional<Rect> r = order[j]->covers(ctx.window_size())) above.push_back(*r);
        }
        canvas.set_covered(std::move(above));
        order[i]->draw(canvas, ctx);
    }
    // Reset so the last surface's covered rectangles do not stay on the canvas after the loop.
    canvas.set_covered({});
    // Only the keyboard holder sets the IME cursor; when it has none, the context is left as it
    // was.
    if (Surface* holder = keyboard_holder()) {
        if (std::optional<Rect> caret = holder->ime_cursor()) ctx.set_ime_cursor(*caret);
    }
}

namespace {

// Offers an event top-down: the first surface that takes it ends the walk,
// and so does one that `stops` it (with its own answer).
template <class Offer, class Stops>
bool route(std::vector<Surface*> order, const SurfaceStack& stack, Offer offer, Stops stops) {
    // order was passed by value, so a surface closing another inside its hook does not disturb
    // this walk.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        Surface& s = **it;
        if (!stack.contains(s)) continue;  // closed by a surface above
        if (offer(s)) return true;
        // A stopping surface ends the walk, yet the event still counts as not taken.
        if (stops(s)) return false;
    }
    return false;
}

}  // namespace

bool SurfaceStack::pointer_down(Context& ctx, const PointerEvent& ev) {
    prune();
    return route(surfaces_, *this, [&](Surface& s) { return s.pointer_down(ctx, ev); }, stops_pointer);
}

bool SurfaceStack::pointer_move(Context& ctx, const PointerEvent& ev) {
    prune();
    return route(surfaces_, *this, [&](Surface& s) { return s.pointer_move(ctx, ev); }, stops_pointer);
}

void SurfaceStack::pointer_up(Context& ctx, const PointerEvent& ev) {
    prune();
    const std::vector<Surface*> order = surfaces_;
    // Nothing takes or stops a release: every surface sees it, walking a copy in case one closes
    // another.
    for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->pointer_up(ctx, ev);
}

void SurfaceStack::pointer_leave(Context& ctx) {
    prune();
    const std::vector<Surface*> order = surfaces_;
    for (auto it = order.rbegin(); it != order.rend(); ++it) (*it)->pointer_leave(ctx);
}

bool SurfaceStack::scroll(Context& ctx, const ScrollEvent& ev) {
    prune();
    return route(surfaces_, *this, [&](Surface& s) { return s.scroll(ctx, ev); }, stops_pointer);
}

bool SurfaceStack::key(Context& ctx, const KeyEvent& ev) {
    prune();
    return route(surfaces_, *this, [&](Surface& s) { return s.key(ctx, ev); }, stops_keys);
}

bool SurfaceStack::text_input(Context& ctx, std::string_view text) {
    prune();
    return route(surfaces_, *this, [&](Surface& s) { return s.text_input(ctx, text); }, stops_keys);
}

bool SurfaceStack::text_preedit(Context& ctx, std::string_view text, std::size_t cursor) {
    prune();
    return route(surfaces_, *this, [&](Surface& s) { return s.text_preedit(ctx, text, cursor); }, stops_keys);
}

bool SurfaceStack::invoke(Context& ctx, std::string_view id, const ControlAction& action) {
    prune();
    return route(surfaces_, *this, [&](Surface& s) { return s.invoke(ctx, id, action); },
                 [](const Surface&) { return false; });
}

std::optional<a11y::AccessNode> SurfaceStack::access_tree(Context& ctx) {
    prune();
    std::optional<a11y::AccessNode> tree;
    // A modal surface whose access returns nothing is passed over for the next modal one down.
    for (auto it = surfaces_.rbegin(); it != surfaces_.rend() && !tree; ++it) {
        if ((*it)->modality() != Modality::none) tree = (*it)->access(ctx);
    }
    // The bottom surface's tree when no modal surface gave one.
    if (!tree && !surfaces_.empty()) tree = surfaces_.front()->access(ctx);
    // Only the root is marked, and only when the surface marked no node itself.
    if (tree && !has_focus(*tree)) tree->flags.focused = true;
    return tree;
}

}  // namespace runtime::ui
