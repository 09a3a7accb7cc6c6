/*
 * Draws and describes a fixed account form held in a SetupView. setup_box centres the modal, and
 * draw_setup, setup_access and the two rect helpers all measure from it, so the painted box, the
 * accessibility bounds and the hit areas stay in step. draw_setup paints rows top to bottom by
 * advancing a running y. setup_access builds a dialog tree whose field identifiers carry each
 * FormField's numeric value. Both show the Password row only when the form's auth is Password.
 */
#include "app/setup_preview.h"

#include <algorithm>

#include "runtime/ui/core/widgets/basic.h"

namespace mail::app {

using runtime::ui::Canvas;
using runtime::ui::Icon;
using runtime::ui::IconId;
using runtime::ui::ModalFrame;
using runtime::ui::Rect;
using runtime::ui::Size;
using runtime::ui::TextStyle;
namespace weight = runtime::ui::weight;

// Inset 26 from the right edge and 18 square, the same place draw_setup paints the close icon:
// with box.right = 800 it spans x 756 to 774.
Rect setup_close_rect(const Rect& box) { return Rect::from_xywh(box.right - 26 - 18, box.top + 20, 18, 18); }
// Matches the Cancel button in draw_setup: 96 wide, 36 tall, its bottom 20 above the box's bottom.
Rect setup_cancel_rect(const Rect& box) { return {box.right - 26 - 96, box.bottom - 56, box.right - 26, box.bottom - 20}; }

runtime::ui::a11y::AccessNode setup_access(const SetupView& v, Size window) {
    using runtime::ui::a11y::AccessNode;
    using runtime::ui::a11y::Role;
    using F = validate::FormField;
    // Any auth other than Password is treated as OAuth: it hides the Password field, checks the
    // OAuth radio and adds the provider button.
    const bool password = v.form.auth == validate::AuthMethod::Password;
    AccessNode dialog = AccessNode(Role::dialog, "Mail account setup").with_bounds(pane::bounds_of(setup_box(window)));
    // The table's order fixes the child order in the tree, while each identifier's number comes
    // from the enum value, not from the table position.
    const struct {
        F field;
        const char* label;
    } fields[] = {{F::DisplayName, "Display name"}, {F::Email, "Email"}, {F::Username, "Username"},
                  {F::Password, "Password"},        {F::ImapHost, "IMAP host"}, {F::ImapPort, "IMAP port"},
                  {F::SmtpHost, "SMTP host"},       {F::SmtpPort, "SMTP port"}};
    for (const auto& f : fields) {
        // Under OAuth the Password node is left out entirely, just as draw_setup skips that row.
        if (f.field == F::Password && !password) continue;
        // The number in "mail.setup:field:N" is the one setup_control parses back as a single
        // digit.
        const std::size_t index = static_cast<std::size_t>(f.field);
        AccessNode node = AccessNode(Role::text_field, f.label)
                              .with_identifier("mail.setup:field:" + std::to_string(index))
                              .with_focused(v.focus == index);
        // The Password node gets no value, so the tree never carries the secret.
        if (f.field != F::Password) node = std::move(node).with_value(v.form[f.field]);
        dialog.children.push_back(std::move(node));
    }
    dialog.children.push_back(
        AccessNode(Role::radio_button, "Password sign-in").with_identifier("mail.setup:auth-password").with_checked(password));
    dialog.children.push_back(
        AccessNode(Role::radio_button, "OAuth sign-in").with_identifier("mail.setup:auth-oauth").with_checked(!password));
    // The provider button is listed only under OAuth.
    if (!password) {
        dialog.children.push_back(AccessNode(Role::button, "Sign in with provider").with_identifier("mail.setup:oauth-sign-in"));
    }
    dialog.children.push_back(
        AccessNode(Role::switch_button, "IMAP TLS").with_identifier("mail.setup:imap-tls").with_checked(v.form.imap_tls));
    dialog.children.push_back(
        AccessNode(Role::switch_button, "SMTP TLS").with_identifier("mail.setup:smtp-tls").with_checked(v.form.smtp_tls));
    dialog.children.push_back(AccessNode(Role::button, "Save and verify").with_identifier("mail.setup:save"));
    dialog.children.push_back(AccessNode(Role::button, "Cancel").with_identifier("mail.setup:cancel"));
    // Remove is listed only when editing an existing account.
    if (v.mode == SetupView::Mode::Edit) {
        dialog.children.push_back(AccessNode(Role::button, "Remove account").with_identifier("mail.setup:remove"));
    }
    // The message becomes the last child as plain text, and only when there is one.
    if (!v.message.empty()) dialog.children.emplace_back(Role::text, v.message);
    return dialog;
}

// The preferred size passed to ModalFrame::layout sets the box for every element here, so changing
// it moves all of them together.
Rect setup_box(Size window) { return ModalFrame::layout(window, {580, 520}).frame; }

void draw_setup(Canvas& c, const pane::PaneEnv& env, const SetupView& v, Size window) {
    const runtime::ui::Theme& t = env.theme;
    const auto& text = env.text;
    using F = validate::FormField;
    ModalFrame::paint_backdrop(c, t, window, 0.6);
    const Rect box = setup_box(window);
    ModalFrame::paint_frame(c, t, box);
    // Contents that overflow a small window are clipped to the box; pop_clip at the end must stay
    // paired with this call.
    c.push_clip(box);
    // Labels start 26 in from the left, and fields start 120 further right.
    const double left = box.left + 26;
    const double field_left = left + 120;
    const double right = box.right - 26;
    const bool add = v.mode == SetupView::Mode::Add;
    text.draw_text_weighted(c, add ? "Add account" : "Account settings", {left, box.top + 20}, 17, weight::semibold,
                            t.text);
    std::string subtitle = "Enter your email \u2014 server details fill in automatically.";
    // When editing, the subtitle is the email address. If that is empty, it falls back to a label
    // built from the form's config.
    if (!add) {
        subtitle = v.form[F::Email].empty() ? validate::account_label(validate::form_to_config(v.form))
                                            : v.form[F::Email];
    }
    text.draw_text(c, text.elide_to_width(subtitle, right - left, 11.5), {left, box.top + 46}, 11.5, t.text_muted);
    Icon::draw(c, IconId::close, Rect::from_xywh(right - 18, box.top + 20, 18, 18), t.text_muted);

    // Paints a field's rounded background, adds a 2 px accent outline when it has focus, then
    // draws its value, elided to fit the width minus 20 px of padding.
    auto field = [&](F f, const Rect& r, bool secret = false) {
        const std::size_t index = static_cast<std::size_t>(f);
        c.fill_rounded_rect(r, 8, t.raised);
        if (v.focus == index) c.stroke_rounded_rect(r, 8, t.accent, 2);
        std::string value = v.form[f];
        // A secret value shows one bullet per character, up to 16: a 20-character password shows
        // 16 bullets and a 5-character one shows 5.
        if (secret && !value.empty()) {
            value.clear();
            for (std::size_t i = 0; i < std::min<std::size_t>(v.form[f].size(), 16); ++i) value += "\u2022";
        }
        if (!value.empty()) {
            text.draw_text(c, text.elide_to_width(value, r.width() - 20, 13), {r.left + 10, r.top + 8}, 13, t.text);
        }
    };
    auto label = [&](const char* l, double top) { text.draw_text(c, l, {left, top + 8}, 12.5, t.text_muted); };
    // Rows are 34 tall, with a new row every 46. With box.top = 100 the rows start at 176, 222,
    // 268 and 314 (Sign-in).
    double y = box.top + 76;
    label("Display name", y);
    field(F::DisplayName, {field_left, y, right, y + 34});
    y += 46;
    label("Email", y);
    field(F::Email, {field_left, y, right, y + 34});
    y += 46;
    label("Username", y);
    field(F::Username, {field_left, y, right, y + 34});
    y += 46;
    label("Sign-in", y);
    const bool password = v.form.auth == validate::AuthMethod::Password;
    const Rect seg1{field_left, y, field_left + 104, y + 34};
    const Rect seg2{seg1.right + 10, y, seg1.right + 114, y + 34};
    runtime::ui::Button::draw(c, text, t, seg1, "Password", runtime::ui::ButtonKind::secondary, {.checked = password});
    runtime::ui::Button::draw(c, text, t, seg2, "OAuth", runtime::ui::ButtonKind::secondary, {.checked = !password});
    y += 46;
    // y still advances when the Password row is hidden, so the server rows sit at the same height
    // under either method.
    if (password) {
        label("Password", y);
        field(F::Password, {field_left, y, right, y + 34}, true);
    }
    // Adds 8 extra px before the server rows. In the example above, IMAP starts at 414.
    y += 54;
    auto server_row = [&](const char* name, F host, F port, bool tls) {
        label(name, y);
        // The host field ends 142 before the right edge. The port field is 60 wide after a 12 gap,
        // and the TLS toggle fills the last 58.
        const Rect host_r{field_left, y, right - 142, y + 34};
        const Rect port_r{host_r.right + 12, y, host_r.right + 72, y + 34};
        // The "Port" caption appears only above the IMAP port, 16 px higher, and serves both rows.
        if (host == F::ImapHost) text.draw_text(c, "Port", {port_r.left, y - 16}, 11, t.text_faint);
        field(host, host_r);
        field(port, port_r);
        runtime::ui::Toggle::draw(c, text, t, {port_r.right + 12, y, right, y + 34}, tls, "TLS");
    };
    server_row("IMAP host", F::ImapHost, F::ImapPort, v.form.imap_tls);
    y += 46;
    server_row("SMTP host", F::SmtpHost, F::SmtpPort, v.form.smtp_tls);
    y += 52;
    // With no message, a neutral hint is shown. A message replaces it with a warning in the danger
    // colour, wrapped to the row's width.
    if (v.message.empty()) {
        Icon::draw(c, IconId::information, Rect::from_xywh(left, y, 16, 16), t.text_muted);
        text.draw_text(c, "Credentials are verified before the account is saved.", {left + 24, y}, 11.5, t.text_muted);
    } else {
        Icon::draw(c, IconId::warning, Rect::from_xywh(left, y, 16, 16), t.danger);
        text.draw_text(c, v.message, {left + 24, y}, 11.5, t.danger, right - left - 24);
    }
    const Rect cancel{right - 96, box.bottom - 56, right, box.bottom - 20};
    runtime::ui::Button::draw(c, text, t, cancel, "Cancel", runtime::ui::ButtonKind::secondary);
    c.pop_clip();
}

}  // namespace mail::app
