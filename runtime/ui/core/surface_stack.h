// The window as one stack of surfaces (surface.h), the one order in which
// they are drawn, take input and are read by assistive technology.
//
// - Drawing goes bottom-up; each surface draws knowing what the surfaces
//   above it cover (Canvas::covered), so that its native children stay
//   out of there; afterwards the input method's cursor is the one of the
//   surface that holds the keyboard.
// - Presses, moves and the wheel go top-down until a surface takes them or
//   a window-modal one stops them. Keys, committed text and compositions go
//   top-down until a surface takes them or any modal one stops them: the
//   keyboard belongs to the top modal surface, else to the bottom one.
//   Releases and the pointer leaving reach every surface, top-down.
// - Invoked controls go top-down to the first surface that knows the
//   identifier (identifiers name their control, so modality does not apply).
// - The accessibility tree is the top modal surface's (the dialog; a modal
//   surface with no tree to offer is passed over), else the bottom surface's; exactly one node in it is focused: the surface's own
//   choice, or its root when it chose none.
//
// Every call first drops the surfaces that are no longer shown. The stack
// holds references: each surface must outlive its place in the stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "runtime/ui/core/surface.h"

namespace runtime::ui {

class SurfaceStack {
public:
    // Puts the surface on top; one already in the stack moves there.
    void push(Surface& surface);
    // Adds the surface on top when it is shown and not yet in the stack.
    void adopt(Surface& surface);
    void remove(const Surface& surface);
    bool contains(const Surface& surface) const;
    // Drops the surfaces that are no longer shown.
    void prune();

    // Bottom to top.
    const std::vector<Surface*>& surfaces() const { return surfaces_; }
    Surface* top() const { return surfaces_.empty() ? nullptr : surfaces_.back(); }
    // The top modal surface, if any.
    Surface* dialog() const;
    // The surface keys go to: the dialog, else the bottom surface.
    Surface* keyboard_holder() const;

    void layout(Size window, double text_scale);
    void draw(Canvas& canvas, Context& ctx);

    bool pointer_down(Context& ctx, const PointerEvent& ev);
    bool pointer_move(Context& ctx, const PointerEvent& ev);
    void pointer_up(Context& ctx, const PointerEvent& ev);
    void pointer_leave(Context& ctx);
    bool scroll(Context& ctx, const ScrollEvent& ev);
    bool key(Context& ctx, const KeyEvent& ev);
    bool text_input(Context& ctx, std::string_view text);
    bool text_preedit(Context& ctx, std::string_view text, std::size_t cursor);
    bool invoke(Context& ctx, std::string_view id, const ControlAction& action);
    std::optional<a11y::AccessNode> access_tree(Context& ctx);

private:
    std::vector<Surface*> surfaces_;
};

}  // namespace runtime::ui
