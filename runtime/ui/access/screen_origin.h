// Where a widget's top-left corner lies on the screen, for the screen
// coordinates assistive technology asks for. Known on X11 only (the window's
// position on the root window, plus the surface's frame and the widget's
// place in it); nullopt elsewhere or before the widget is shown.
#pragma once

#include <optional>

#include "runtime/ui/core/geometry.h"

typedef struct _GtkWidget GtkWidget;

namespace runtime::ui::access {

std::optional<Point> screen_origin(GtkWidget* widget);

}  // namespace runtime::ui::access
