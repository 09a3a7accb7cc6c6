// The folder sidebar: the Compose button, each account with its settings
// button and folders, and the Add account row.
#pragma once

#include <string>
#include <string_view>

#include "pane/pane_base.h"

namespace mail::pane {

// The identifiers of the sidebar's buttons.
inline constexpr std::string_view kComposeControl = "mail.sidebar:compose";
inline constexpr std::string_view kAddAccountControl = "mail.sidebar:add-account";
std::string account_settings_control(std::size_t account);

class SidebarPane : public MailPane {
public:
    using MailPane::MailPane;
    runtime::ui::PaneWidths widths() const override { return {220, 256}; }
    void layout(const Rect& r);
    void draw(runtime::ui::Canvas& canvas, const Rect& r) override;
    bool pointer_down(const runtime::ui::PointerEvent& ev, const Rect& r) override;
    // The group "Sidebar" from the regions of the last layout: Compose, the
    // tree "Mail folders" (each account holding its settings button and its
    // folders), Add account.
    runtime::ui::a11y::AccessNode access(const Rect& pane) const;
};

}  // namespace mail::pane
