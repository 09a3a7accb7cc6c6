// A surface: one layer of the window that draws itself and answers input,
// such as the application's main view, a floating panel, a sheet or a menu.
// Surfaces live in a SurfaceStack (surface_stack.h), which decides the
// order: the stack draws them bottom-up and offers input top-down.
//
// Every input hook answers whether the surface took the event; an event that
// is not taken is offered to the surface below, unless the surface's
// modality stops it there (see Modality). A surface asks for drawing through
// the context (request_redraw) when it changed. While shown() is false the
// stack drops the surface; an owner that opens it again pushes it again.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "runtime/ui/core/app.h"
#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/geometry.h"
#include "runtime/ui/core/input.h"
#include "runtime/ui/util/a11y.h"

namespace runtime::ui {

// What a surface keeps from the surfaces below it.
enum class Modality {
    // Nothing: whatever it does not take goes on down.
    none,
    // The keyboard: keys, committed text and compositions stop at it whether
    // it used them or not, and it is the window's dialog. Presses, moves and
    // the wheel outside what it takes go on down (a floating panel).
    keyboard,
    // Everything but releases and the pointer leaving the window (a sheet or
    // a menu over the whole window); it is the window's dialog.
    window,
};

class Surface {
public:
    virtual ~Surface() = default;

    // Whether the surface is open; a closed one leaves the stack.
    virtual bool shown() const = 0;
    virtual Modality modality() const { return Modality::none; }

    // The part of the window it paints over, by default all of it. Native
    // children placed by the surfaces below (web views) keep out of it.
    virtual std::optional<Rect> covers(Size window) const { return Rect::from_size(window); }

    // Places the surface in a window of this size and text scale; drawing
    // and input read the last layout.
    virtual void layout(Size /*window*/, double /*text_scale*/) {}
    virtual void draw(Canvas& canvas, Context& ctx) = 0;
    // Where the input method shows its candidates while this surface holds
    // the keyboard.
    virtual std::optional<Rect> ime_cursor() const { return std::nullopt; }

    virtual bool pointer_down(Context& /*ctx*/, const PointerEvent& /*ev*/) { return false; }
    virtual bool pointer_move(Context& /*ctx*/, const PointerEvent& /*ev*/) { return false; }
    // Releases and the pointer leaving reach every surface: each ends what
    // its own press started.
    virtual void pointer_up(Context& /*ctx*/, const PointerEvent& /*ev*/) {}
    virtual void pointer_leave(Context& /*ctx*/) {}
    virtual bool scroll(Context& /*ctx*/, const ScrollEvent& /*ev*/) { return false; }
    virtual bool key(Context& /*ctx*/, const KeyEvent& /*ev*/) { return false; }
    virtual bool text_input(Context& /*ctx*/, std::string_view /*text*/) { return false; }
    virtual bool text_preedit(Context& /*ctx*/, std::string_view /*text*/, std::size_t /*cursor*/) { return false; }
    // A control invoked by identifier (accessibility, automation): true when
    // the identifier names one of this surface's controls and it acted.
    virtual bool invoke(Context& /*ctx*/, std::string_view /*id*/, const ControlAction& /*action*/) { return false; }

    // The surface's accessibility tree; a modal surface's is the window's
    // tree while it is the top modal one.
    virtual std::optional<a11y::AccessNode> access(Context& /*ctx*/) { return std::nullopt; }
};

}  // namespace runtime::ui
