// The folder sidebar: the Compose button, each account with its settings
// button and folders (the roles', then the active account's subscribed
// server mailboxes beyond them, nested by their names), and the Add account
// row. Below the Compose button the accounts scroll when they do not fit:
// wheel, the thin scrollbar, and the keyboard through page/to_start/to_end.
#pragma once

#include <string>
#include <string_view>

#include "pane/pane_base.h"
#include "runtime/ui/core/widgets/scroll_area.h"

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
    bool pointer_move(const runtime::ui::PointerEvent& ev, const Rect& r) override;
    bool pointer_up(const runtime::ui::PointerEvent& ev, const Rect& r) override;
    bool scroll(const runtime::ui::ScrollEvent& ev, const Rect& r) override;
    // A page down (+1) or up (-1), or to either end; true when it moved.
    bool page(int direction) { return folders_.page(direction); }
    bool to_start() { return folders_.to_start(); }
    bool to_end() { return folders_.to_end(); }
    // The folders' scroll position as of the last layout.
    const runtime::ui::ScrollArea& folders() const { return folders_; }
    // The group "Sidebar" from the regions of the last layout: Compose, the
    // tree "Mail folders" (each account holding its settings button and its
    // folders), Add account.
    runtime::ui::a11y::AccessNode access(const Rect& pane) const;

private:
    runtime::ui::ScrollArea folders_;
};

}  // namespace mail::pane
