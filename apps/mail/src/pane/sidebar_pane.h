// The folder sidebar: the Compose button, each account with its folders,
// and the Add account row.
#pragma once

#include "pane/pane_base.h"

namespace mail::pane {

class SidebarPane : public MailPane {
public:
    using MailPane::MailPane;
    runtime::ui::PaneWidths widths() const override { return {220, 256}; }
    void layout(const Rect& r);
    void draw(runtime::ui::Canvas& canvas, const Rect& r) override;
    bool pointer_down(const runtime::ui::PointerEvent& ev, const Rect& r) override;
    // The tree "Mail folders" from the regions of the last layout.
    runtime::ui::a11y::AccessNode access() const;
};

}  // namespace mail::pane
