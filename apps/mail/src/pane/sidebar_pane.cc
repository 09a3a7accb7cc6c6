/*
 * Lays out, paints, hit-tests and describes the mail sidebar from the shared mail state. layout
 * rebuilds regions_ as an ordered list: the Compose button; then, for each account, its header,
 * chevron and settings rectangles, followed by its folder rows when it is expanded; then the Add
 * account row. draw and pointer_down call layout with the current pane rectangle first, so their
 * regions match it. access is const and reads the regions left by the last layout. Presses either
 * change the state directly or queue UI intents.
 */
#include "pane/sidebar_pane.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "draw/format.h"
#include "pane/paint.h"
#include "pane/pane_names.h"
#include "runtime/ui/core/icon.h"
#include "runtime/ui/core/widgets/basic.h"
#include "state/text_rules.h"

namespace mail::pane {

// ---------------------------------------------------------------------------
// Sidebar

void SidebarPane::layout(const Rect& r) {
    // regions_ is rebuilt from scratch on each call. The order pushed here is what access relies
    // on to nest each settings button and folder under the header before it.
    regions_.clear();
    auto s = state_->borrow();
    // Starting 56 down leaves room for the "Mail" title drawn at r.top + 19.
    regions_.push_back({RegionKind::Compose, {r.left + 12, r.top + 56, r.right - 12, r.top + 96}});
    double y = r.top + 110;
    for (std::size_t i = 0; i < s->accounts.size(); ++i) {
        const Rect header{r.left + 8, y, r.right - 8, y + 44};
        regions_.push_back({RegionKind::AccountHeader, header, i});
        // The chevron and settings rectangles lie inside the header's own. They are pushed after
        // it and carry the same account index.
        regions_.push_back({RegionKind::AccountChevron, {header.left, header.top, header.left + 28, header.bottom}, i});
        const double cy = header.center().y;
        regions_.push_back({RegionKind::AccountSettings, {r.right - 44, cy - 15, r.right - 14, cy + 15}, i});
        double bottom = header.bottom;
        // A collapsed account gets no folder regions, so the next header follows its header
        // directly.
        if (!s->accounts[i].collapsed) {
            double row_top = header.bottom + 6;
            for (FolderRole role : kSidebarFolders) {
                regions_.push_back({RegionKind::FolderRow, {r.left + 14, row_top, r.right - 10, row_top + 36}, i, role});
                row_top += 36;
            }
            bottom = row_top;
        }
        // Example with r.top at 0: the first header spans 110–154. When it is expanded, its
        // folders start at 160 and step down 36 each; when it is collapsed, the next header starts
        // at 170.
        y = bottom + 16;
    }
    // This row is placed after the last account, so it moves down as accounts are added or
    // expanded.
    regions_.push_back({RegionKind::AddAccount, {r.left + 8, y, r.right - 8, y + 38}});
}

void SidebarPane::draw(Canvas& c, const Rect& r) {
    // Laid out first so the hover tests and rectangles below use this frame's pane rectangle.
    layout(r);
    const PaneEnv& env = *env_;
    const Theme& t = env.theme;
    auto s = state_->borrow();
    c.fill_rect(r, t.sidebar);
    env.text.draw_text_weighted(c, "Mail", {r.left + 60, r.top + 19}, 16, weight::semibold, t.text);
    for (const PaneRegion& reg : regions_) {
        const Rect& b = reg.rect;
        switch (reg.kind) {
            case RegionKind::Compose: {
                c.fill_rounded_rect(b, 10, hovered(b) ? Colors::lift(t.accent, 0.08) : t.accent);
                const double w = env.text.measure_weighted("Compose", 14, weight::semibold).width;
                // Icon and label are centred as one group. The 18 wide icon plus an 8 gap puts the
                // text 26 after the icon's left, so the group starts half of w + 26 left of
                // centre.
                const double x = b.center().x - (w + 26) / 2;
                Icon::draw(c, IconId::compose, Rect::from_xywh(x, b.center().y - 9, 18, 18), t.on_accent);
                text_mid(env, c, "Compose", x + 26, b.center().y, 14, weight::semibold, t.on_accent);
                break;
            }
            case RegionKind::AccountHeader: {
                const state::AccountEntry& a = s->accounts[reg.account];
                const bool active = reg.account == s->active;
                if (hovered(b)) c.fill_rounded_rect(b, 8, Colors::lift(t.sidebar, 0.04));
                Icon::draw(c, a.collapsed ? IconId::chevron_right : IconId::chevron_down,
                           Rect::from_xywh(b.left + 6, b.center().y - 8, 16, 16), t.text_muted);
                const state::MailAddress who{a.config.display_name, a.config.email};
                draw_avatar(c, env, who, {b.left + 44, b.center().y}, 14, a.colour);
                // The label may run from 66 past the header's left to 40 short of its right, which
                // keeps it clear of the settings icon. The same weight is used to elide and to
                // draw, so the measured width holds.
                const std::string label = env.text.elide_to_width(validate::account_label(a.config),
                                                                  b.right - 40 - (b.left + 66), 13,
                                                                  active ? weight::semibold : weight::regular);
                text_mid(env, c, label, b.left + 66, b.center().y, 13, active ? weight::semibold : weight::regular,
                         t.text);
                break;
            }
            case RegionKind::AccountSettings:
                Icon::draw(c, IconId::settings, Rect::from_xywh(b.center().x - 8, b.center().y - 8, 16, 16),
                           t.text_muted);
                break;
            case RegionKind::FolderRow: {
                const bool active = reg.account == s->active;
                const bool current = active && reg.role == s->folder;
                // The current folder takes the raised fill, which wins over the hover fill.
                if (current) c.fill_rounded_rect(b, 8, t.raised);
                else if (hovered(b)) c.fill_rounded_rect(b, 8, Colors::lift(t.sidebar, 0.04));
                Icon::draw(c, Icon::for_folder_role(static_cast<int>(reg.role)),
                           Rect::from_xywh(b.left + 12, b.center().y - 9, 18, 18), current ? t.accent : t.text_muted);
                const std::string name = env.text.elide_to_width(state::folder_role_display_name(reg.role), 120, 13,
                                                                 current ? weight::semibold : weight::regular);
                text_mid(env, c, name, b.left + 40, b.center().y, 13, current ? weight::semibold : weight::regular,
                         t.text);
                // Unread counts show only under the active account; folders of other accounts get
                // no badge.
                const std::size_t unread = active ? s->unread_count(reg.role) : 0;
                if (unread != 0) {
                    const std::string n = std::to_string(unread);
                    // The badge is the number's width plus 7 on each side and never narrower than
                    // 20. A single digit therefore still gives a round pill of radius 10.
                    const double w = std::max(env.text.measure_weighted(n, 11, weight::semibold).width + 14, 20.0);
                    const Rect pill{b.right - 8 - w, b.center().y - 10, b.right - 8, b.center().y + 10};
                    c.fill_rounded_rect(pill, 10, current ? t.accent : Colors::lift(t.raised, 0.08));
                    const double tw = env.text.measure_weighted(n, 11, weight::semibold).width;
                    text_mid(env, c, n, pill.center().x - tw / 2, pill.center().y, 11, weight::semibold,
                             current ? t.on_accent : t.text);
                }
                break;
            }
            case RegionKind::AddAccount:
                if (hovered(b)) c.fill_rounded_rect(b, 8, Colors::lift(t.sidebar, 0.04));
                Icon::draw(c, IconId::plus, Rect::from_xywh(b.left + 10, b.center().y - 9, 18, 18), t.text_muted);
                text_mid(env, c, "Add account", b.left + 38, b.center().y, 13, weight::regular, t.text_muted);
                break;
            default:
                break;
        }
    }
}

bool SidebarPane::pointer_down(const PointerEvent& ev, const Rect& r) {
    // Only the primary button acts; any other button returns false to the caller.
    if (ev.button != PointerButton::primary) return false;
    // Laid out again because a press can arrive for a rectangle that no draw has used yet.
    layout(r);
    const PaneRegion* reg = region_at(ev.pos);
    if (reg == nullptr) return false;
    auto s = state_->borrow_mut();
    switch (reg->kind) {
        case RegionKind::Compose:
            s->queue_ui(state::UiIntent::of(state::UiIntent::Kind::ComposeNew));
            return true;
        case RegionKind::AccountHeader:
            // Choosing an account switches to it and shows its Inbox.
            s->active = reg->account;
            s->show_folder(FolderRole::Inbox);
            return true;
        case RegionKind::AccountChevron:
            // Only the flag flips and the state is marked changed. The next layout then drops or
            // restores that account's folder rows.
            s->accounts[reg->account].collapsed = !s->accounts[reg->account].collapsed;
            s->changed = true;
            return true;
        case RegionKind::AccountSettings: {
            state::UiIntent i = state::UiIntent::of(state::UiIntent::Kind::OpenAccountForm);
            // The intent's position tells the account form which account to edit.
            i.position = reg->account;
            s->queue_ui(i);
            return true;
        }
        case RegionKind::AddAccount:
            s->queue_ui(state::UiIntent::of(state::UiIntent::Kind::AddAccount));
            return true;
        case RegionKind::FolderRow:
            s->active = reg->account;
            s->show_folder(reg->role);
            // After showing the folder, a folder press also asks for the drawer to close.
            s->queue_ui(state::UiIntent::of(state::UiIntent::Kind::CloseDrawer));
            return true;
        default:
            return false;
    }
}

runtime::ui::a11y::AccessNode SidebarPane::access(const Rect& pane) const {
    using runtime::ui::a11y::AccessNode;
    using runtime::ui::a11y::Role;
    auto s = state_->borrow();
    AccessNode sidebar = AccessNode(Role::group, "Sidebar").with_bounds(bounds_of(pane));
    AccessNode tree(Role::tree, "Mail folders");
    std::optional<AccessNode> add;
    for (const PaneRegion& reg : regions_) {
        if (reg.kind == RegionKind::Compose) {
            sidebar.children.push_back(AccessNode(Role::button, "Compose")
                                           .with_identifier(std::string(kComposeControl))
                                           .with_bounds(bounds_of(reg.rect)));
        } else if (reg.kind == RegionKind::AccountHeader && reg.account < s->accounts.size()) {
            // This branch is reached only while the index is inside the account list, so headers
            // from a layout made before accounts were removed are skipped.
            const state::AccountEntry& a = s->accounts[reg.account];
            tree.children.push_back(AccessNode(Role::tree_item, validate::account_label(a.config))
                                        .with_identifier("mail.account:" + std::to_string(reg.account))
                                        .with_bounds(bounds_of(reg.rect))
                                        .with_selected(reg.account == s->active)
                                        .with_expanded(!a.collapsed));
        } else if (reg.kind == RegionKind::AccountSettings && !tree.children.empty()) {
            const state::AccountEntry& a = s->accounts[reg.account];
            // Settings buttons and folders attach to the account node pushed most recently. The
            // region order from layout makes that node their own account.
            tree.children.back().children.push_back(
                AccessNode(Role::button, "Account settings for " + validate::account_label(a.config))
                    .with_identifier(account_settings_control(reg.account))
                    .with_bounds(bounds_of(reg.rect)));
        } else if (reg.kind == RegionKind::FolderRow && !tree.children.empty()) {
            const bool current = reg.account == s->active && reg.role == s->folder;
            tree.children.back().children.push_back(
                AccessNode(Role::tree_item, std::string(state::folder_role_display_name(reg.role)))
                    .with_identifier("mail.folder:" + std::to_string(reg.account) + ":" +
                                     std::string(state::folder_role_key(reg.role)))
                    .with_bounds(bounds_of(reg.rect))
                    .with_selected(current));
        } else if (reg.kind == RegionKind::AddAccount) {
            // Add account is held back and appended after the tree, so it follows the folders in
            // the accessible order.
            add = AccessNode(Role::button, "Add account")
                      .with_identifier(std::string(kAddAccountControl))
                      .with_bounds(bounds_of(reg.rect));
        }
    }
    // An account covers its folders as well as its header.
    for (AccessNode& account : tree.children) {
        if (!account.bounds) continue;
        runtime::ui::a11y::Bounds& b = *account.bounds;
        for (const AccessNode& folder : account.children) {
            if (!folder.bounds) continue;
            const runtime::ui::a11y::Bounds& f = *folder.bounds;
            // Grows the header's box to its union with each folder. For example, a header at y 110
            // and 44 high, with n folders ending at 160 + 36n, becomes 50 + 36n high; its x range
            // is unchanged, since folder rows sit inside it.
            const double right = std::max(b.x + b.width, f.x + f.width);
            const double bottom = std::max(b.y + b.height, f.y + f.height);
            b.x = std::min(b.x, f.x);
            b.y = std::min(b.y, f.y);
            b.width = right - b.x;
            b.height = bottom - b.y;
        }
    }
    sidebar.children.push_back(std::move(tree));
    if (add) sidebar.children.push_back(std::move(*add));
    return sidebar;
}

std::string account_settings_control(std::size_t account) {
    // For example, account 2 gives "mail.account-settings:2", the identifier access puts on that
    // account's settings node.
    return "mail.account-settings:" + std::to_string(account);
}

}  // namespace mail::pane
