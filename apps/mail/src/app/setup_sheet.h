// The account set-up sheet as the window shows it: a modal sheet, at most
// 660 × 500 and 48 smaller than the window, centred. Its layout yields named
// regions (the eight text fields, the method segments, the OAuth sign-in
// button, the TLS toggles and the three buttons); drawing, pointer presses
// and the accessibility tree all come from those same regions.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "app/setup_flow.h"
#include "pane/pane_base.h"
#include "runtime/ui/core/app.h"
#include "runtime/ui/util/a11y.h"

namespace mail::app {

enum class SetupRegionKind {
    TextField,
    ImapTls,
    SmtpTls,
    Primary,
    Cancel,
    Remove,
    PasswordMethod,
    OAuthMethod,
    OAuthSignIn,
};

struct SetupRegion {
    SetupRegionKind kind = SetupRegionKind::TextField;
    validate::FormField field = validate::FormField::DisplayName;  // text fields only
    runtime::ui::Rect rect;
};

struct SetupLayout {
    runtime::ui::Rect sheet;
    double left = 0;        // content left edge
    double field_left = 0;  // where fields start
    double right = 0;       // content right edge
    double password_row = 0;  // top of the Password / sign-in button row
    std::vector<SetupRegion> regions;  // in drawing and tab order

    const SetupRegion* find(SetupRegionKind kind) const;
    const SetupRegion* field(validate::FormField f) const;
    const SetupRegion* at(runtime::ui::Point p) const;
};

SetupLayout setup_layout(const SetupFlow& flow, runtime::ui::Size window);

// The accessible text of a form field ("Email", "IMAP port", ...).
const char* setup_field_name(validate::FormField f);

void draw_setup_sheet(runtime::ui::Canvas& c, const pane::PaneEnv& env, SetupFlow& flow, const SetupLayout& layout,
                      runtime::ui::Size window);

// A primary press: focuses a clicked field (and places its caret), flips a
// switch, picks a method, or names the step a button asks for. A press
// outside the sheet closes it.
SetupStep setup_pointer_down(SetupFlow& flow, const SetupLayout& layout, const pane::PaneEnv& env,
                             const runtime::ui::PointerEvent& ev);

// A semantic control "mail.setup:<rest>": focus or set a field, choose the
// method, flip a switch, or a button's step. Nothing when not accepted.
std::optional<SetupStep> setup_control(SetupFlow& flow, std::string_view rest,
                                       const runtime::ui::ControlAction& action);

// The dialog "Mail account setup" with the form's fields and controls.
runtime::ui::a11y::AccessNode setup_sheet_access(const SetupFlow& flow, const SetupLayout& layout);

}  // namespace mail::app
