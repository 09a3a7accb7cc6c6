// The main window's surfaces and the one stack that orders them. At the
// bottom the panes (the navigation shell, or the welcome state without
// accounts); over them, in the order they were opened, the composer panel,
// the composer's discard question, the account set-up sheet, the context menu, the permanent-deletion
// confirmation and the shortcut reference. Each surface wraps the object
// that owns its state (ComposerHost, SetupFlow, the mail state's overlay,
// the views' reference) and keeps that object's layout, drawing and texts;
// the surface is shown exactly while its owner has it open.
//
// The composer holds the keyboard but lets presses, moves and the wheel
// outside its panel reach what is below, and keeps a drag that started on
// the panel; every other surface over the panes holds the whole window. The
// hover text of the panes paints only while nothing is over them.
//
// What a surface cannot do alone (the composer's commands, the set-up
// sheet's steps, opening the set-up sheet from the welcome state) goes back
// to the window through SurfaceHooks.
#pragma once

#include <functional>
#include <memory>

#include "app/setup_flow.h"
#include "compose/composer_model.h"
#include "runtime/ui/core/surface_stack.h"

namespace runtime::ui {
class EmptyState;
}

namespace mail::app {

struct Views;
class ComposerHost;
class HoverTooltip;

struct SurfaceHooks {
    // A composer input handed back a command (save, send, attach).
    std::function<void(runtime::ui::Context&, compose::ComposerCommand)> composer_command;
    // After any other composer input that changed it.
    std::function<void()> composer_settled;
    // A step the set-up sheet asked for.
    std::function<void(SetupStep)> setup_step;
    // "Add account" on the welcome state.
    std::function<void()> add_account;
    // The engine has requests outstanding (the panes' busy indicator).
    std::function<bool()> busy;
};

class WindowSurfaces {
public:
    WindowSurfaces(Views& views, ComposerHost& composer, SetupFlow& setup, HoverTooltip& tooltip,
                   const runtime::ui::EmptyState& welcome, SurfaceHooks hooks);
    ~WindowSurfaces();
    WindowSurfaces(const WindowSurfaces&) = delete;
    WindowSurfaces& operator=(const WindowSurfaces&) = delete;

    runtime::ui::SurfaceStack& stack() { return stack_; }
    const runtime::ui::SurfaceStack& stack() const { return stack_; }

    // Each surface, to push it when its owner opens it.
    runtime::ui::Surface& panes();
    runtime::ui::Surface& composer();
    runtime::ui::Surface& discard_question();
    runtime::ui::Surface& setup();
    runtime::ui::Surface& context_menu();
    runtime::ui::Surface& purge_confirmation();
    runtime::ui::Surface& reference();

    // Drops the closed surfaces and puts every surface that its owner opened
    // on its own (a key, a scene, another program) on top, in the order of
    // the list above.
    void sync();

    // The narrow start-up scenes: the panes snap to the detail or the drawer
    // on their next layout.
    void request_snap(bool detail, bool sidebar);

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    runtime::ui::SurfaceStack stack_;
};

}  // namespace mail::app
