// The permanent-deletion confirmation: a box centred in the window,
// min(width − 40, 420) × min(height − 40, 206), with Cancel and "Delete
// permanently". Its layout gives the box and both buttons; drawing, clicks
// and the accessible dialog all use it.
#pragma once

#include <cstddef>

#include "pane/pane_base.h"

namespace mail::pane {

struct PurgeConfirmationLayout {
    Rect box;
    Rect cancel;
    Rect confirm;
};

PurgeConfirmationLayout purge_confirmation_layout(runtime::ui::Size window);

// `count` is the number of messages the confirmation names.
void draw_purge_confirmation(runtime::ui::Canvas& c, const PaneEnv& env, runtime::ui::Size window,
                             const PurgeConfirmationLayout& layout, std::size_t count);

// The dialog "Delete permanently?" with its two buttons
// ("mail.bulk-purge:cancel", "mail.bulk-purge:confirm").
runtime::ui::a11y::AccessNode purge_confirmation_access(const PurgeConfirmationLayout& layout, std::size_t count);

}  // namespace mail::pane
