// The toolkit and mail-state names the pane drawing files use unqualified,
// declared once for them in namespace mail::pane. Included by the panes' .cc
// files only, never by a header.
#pragma once

#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/icon.h"
#include "runtime/ui/core/input.h"
#include "runtime/ui/core/text.h"
#include "runtime/ui/core/theme.h"
#include "runtime/ui/core/widgets/basic.h"
#include "runtime/ui/core/widgets/nav_shell.h"
#include "state/mail_state.h"

namespace mail::pane {

namespace weight = runtime::ui::weight;

using runtime::ui::Avatar;
using runtime::ui::Canvas;
using runtime::ui::Color;
using runtime::ui::Colors;
using runtime::ui::Icon;
using runtime::ui::IconId;
using runtime::ui::NavRequest;
using runtime::ui::PointerButton;
using runtime::ui::PointerEvent;
using runtime::ui::TextRenderer;
using runtime::ui::TextStyle;
using runtime::ui::Theme;

using state::FolderRole;
using state::MailMessage;
using state::MailState;

}  // namespace mail::pane
