// What the window shows of the account form until the set-up sheet takes
// over: a modal box with the form's fields, the sign-in choice, the server
// rows and the set-up message line.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "pane/pane_base.h"
#include "validate/account_config.h"

namespace mail::app {

// The account form shown over the panes, with what its fields hold.
struct SetupView {
    enum class Mode { Add, Edit };
    Mode mode = Mode::Add;
    std::size_t account = 0;  // Edit: the account's position
    validate::AccountForm form;
    std::optional<std::size_t> focus;  // field index
    std::string message;                // the set-up message line; empty: none
};

// The box, 580 × 520 at most, centred.
runtime::ui::Rect setup_box(runtime::ui::Size window);
runtime::ui::Rect setup_close_rect(const runtime::ui::Rect& box);
runtime::ui::Rect setup_cancel_rect(const runtime::ui::Rect& box);
// The dialog "Mail account setup" with the form's fields and controls.
runtime::ui::a11y::AccessNode setup_access(const SetupView& v, runtime::ui::Size window);
void draw_setup(runtime::ui::Canvas& c, const pane::PaneEnv& env, const SetupView& v, runtime::ui::Size window);

}  // namespace mail::app
