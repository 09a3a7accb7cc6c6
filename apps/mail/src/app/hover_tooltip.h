// The hover text of the main window's controls (each pane region's tooltip),
// shown once the pointer has rested on one control for the toolkit's usual
// moment and hidden when it moves off, clicks or types. Waiting costs
// nothing: one update turn is asked for at the moment the text falls due.
#pragma once

#include <string>

#include "app/views.h"
#include "runtime/ui/core/app.h"
#include "runtime/ui/core/canvas.h"
#include "runtime/ui/core/widgets/hover_delay.h"

namespace mail::app {

class HoverTooltip {
public:
    // After the panes took a pointer move: the control under the pointer.
    void pointer_moved(const Views& v, runtime::ui::Context& ctx);
    void pointer_left() { delay_.leave(); }
    // A click or a key hides the text until another control is entered.
    void dismiss() { delay_.dismiss(); }
    // In the update turn: true when the text has just fallen due (redraw).
    bool update(runtime::ui::Context& ctx);
    // Draws the text of the control under the pointer, when it is due.
    void paint(runtime::ui::Canvas& c, const Views& v, const state::MailState& s) const;

private:
    runtime::ui::tooltip::HoverDelay delay_;
};

}  // namespace mail::app
