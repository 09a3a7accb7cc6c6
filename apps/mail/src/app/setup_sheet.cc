/*
 * Builds the interactive account sheet from a SetupFlow in two stages. setup_layout turns the
 * flow's method and mode into a SetupLayout: the sheet rect plus a list of regions, each tagged
 * with a kind and, for text fields, a FormField. draw_setup_sheet, setup_pointer_down and
 * setup_sheet_access all walk that same list, so painting, hit testing and accessibility bounds
 * share one geometry. A layout built before set_method or a mode change still holds the old
 * Password/OAuth row and Remove button, so it has to be rebuilt before it is used again. Clicks
 * and accessibility actions end either in a change to the flow or in a SetupStep that the caller
 * carries out.
 */
#include "app/setup_sheet.h"

#include <algorithm>
#include <string>

#include "runtime/ui/core/widgets/basic.h"

namespace mail::app {

using runtime::ui::Canvas;
using runtime::ui::Icon;
using runtime::ui::IconId;
using runtime::ui::ModalFrame;
using runtime::ui::Point;
using runtime::ui::Rect;
using runtime::ui::Size;
using state::AuthMethod;
using validate::FormField;
namespace weight = runtime::ui::weight;

// Returns the first region of that kind, or nullptr when the layout has none, as with Remove in
// Add mode.
const SetupRegion* SetupLayout::find(SetupRegionKind kind) const {
    for (const SetupRegion& r : regions)
        if (r.kind == kind) return &r;
    return nullptr;
}

// Checks the kind as well as the field, because non-field regions carry DisplayName as a filler
// value.
const SetupRegion* SetupLayout::field(FormField f) const {
    for (const SetupRegion& r : regions)
        if (r.kind == SetupRegionKind::TextField && r.field == f) return &r;
    return nullptr;
}

// The first region in insertion order wins. This matters when the sheet is short: at a height of
// 400 the buttons start 346 below the top and overlap the SMTP row (360 to 394). The SMTP fields
// were added first, so they take the click.
const SetupRegion* SetupLayout::at(Point p) const {
    for (const SetupRegion& r : regions)
        if (r.rect.contains(p)) return &r;
    return nullptr;
}

// Returns an empty string for any value outside the eight named fields.
const char* setup_field_name(FormField f) {
    switch (f) {
        case FormField::DisplayName: return "Display name";
        case FormField::Email: return "Email";
        case FormField::Username: return "Username";
        case FormField::Password: return "Password";
        case FormField::ImapHost: return "IMAP host";
        case FormField::ImapPort: return "IMAP port";
        case FormField::SmtpHost: return "SMTP host";
        case FormField::SmtpPort: return "SMTP port";
    }
    return "";
}

// The sheet is at most 660 × 500 with a 24 px margin on each side, never negative, and centred. An
// 800 × 600 window gives 660 × 500 at (70, 50), and a 500-wide window gives a width of 452.
SetupLayout setup_layout(const SetupFlow& flow, Size window) {
    SetupLayout l;
    const double w = std::max(0.0, std::min(660.0, window.width - 48));
    const double h = std::max(0.0, std::min(500.0, window.height - 48));
    l.sheet = Rect::from_xywh((window.width - w) / 2, (window.height - h) / 2, w, h);
    l.left = l.sheet.left + 26;
    l.field_left = l.left + 120;
    l.right = l.sheet.right - 26;
    auto field = [&](FormField f, const Rect& r) { l.regions.push_back({SetupRegionKind::TextField, f, r}); };
    // Non-field regions store DisplayName only to fill the slot. Lookups by field go through
    // field(), which filters on kind.
    auto region = [&](SetupRegionKind k, const Rect& r) { l.regions.push_back({k, FormField::DisplayName, r}); };
    double y = l.sheet.top + 76;
    field(FormField::DisplayName, {l.field_left, y, l.right, y + 34});
    y += 46;
    field(FormField::Email, {l.field_left, y, l.right, y + 34});
    y += 46;
    field(FormField::Username, {l.field_left, y, l.right, y + 34});
    y += 46;
    const Rect seg1{l.field_left, y, l.field_left + 104, y + 34};
    region(SetupRegionKind::PasswordMethod, seg1);
    region(SetupRegionKind::OAuthMethod, {seg1.right + 10, y, seg1.right + 114, y + 34});
    y += 46;
    // Records the top of the Password/OAuth row whichever method is active.
    l.password_row = y;
    // Only OAuth swaps the Password field for a 240 × 38 sign-in button. Any other method gets the
    // Password field.
    if (flow.method() == AuthMethod::OAuth) {
        region(SetupRegionKind::OAuthSignIn, {l.field_left, y, l.field_left + 240, y + 38});
    } else {
        field(FormField::Password, {l.field_left, y, l.right, y + 34});
    }
    // The step of 54 does not depend on the branch, so the server rows stay put when the method
    // changes.
    y += 54;
    auto server_row = [&](FormField host, FormField port, SetupRegionKind tls) {
        const Rect host_r{l.field_left, y, l.right - 142, y + 34};
        const Rect port_r{host_r.right + 12, y, host_r.right + 72, y + 34};
        field(host, host_r);
        field(port, port_r);
        region(tls, {port_r.right + 12, y, l.right, y + 34});
    };
    server_row(FormField::ImapHost, FormField::ImapPort, SetupRegionKind::ImapTls);
    y += 46;
    server_row(FormField::SmtpHost, FormField::SmtpPort, SetupRegionKind::SmtpTls);
    // The buttons are anchored 54 above the sheet's bottom, not to y, which is why they can
    // overlap the form on a short sheet.
    const double by = l.sheet.bottom - 54;
    region(SetupRegionKind::Primary, {l.left, by, l.left + 168, by + 38});
    // Remove appears only when editing, between the primary button and Cancel.
    if (flow.mode() == SetupMode::Edit) region(SetupRegionKind::Remove, {l.left + 180, by, l.left + 300, by + 38});
    region(SetupRegionKind::Cancel, {l.right - 92, by, l.right, by + 38});
    return l;
}

namespace {

// The message line's band: from below the SMTP row down to the buttons.
Rect message_band(const SetupLayout& l) {
    // The band starts 14 below the SMTP host field, or 80 above the bottom if there is none. It
    // ends at the highest region top at or below that point, which is usually the buttons. With
    // the sheet at top 50 and height 500, the band runs from 458 to 496.
    const SetupRegion* smtp = l.field(FormField::SmtpHost);
    const double top = smtp ? smtp->rect.bottom + 14 : l.sheet.bottom - 80;
    double bottom = l.sheet.bottom;
    for (const SetupRegion& r : l.regions) {
        if (r.rect.top >= top) bottom = std::min(bottom, r.rect.top);
    }
    // The band is at least 16 tall, even when the buttons sit above its top.
    return Rect{l.left, top, l.right, std::max(bottom, top + 16)};
}

}  // namespace

// Paints the backdrop, the frame, the title and subtitle, then each region in layout order, then
// the message line, all clipped to the sheet.
void draw_setup_sheet(Canvas& c, const pane::PaneEnv& env, SetupFlow& flow, const SetupLayout& l, Size window) {
    const runtime::ui::Theme& t = env.theme;
    const auto& text = env.text;
    ModalFrame::paint_backdrop(c, t, window, 0.6);
    ModalFrame::paint_frame(c, t, l.sheet);
    c.push_clip(l.sheet);
    const bool add = flow.mode() == SetupMode::Add;
    text.draw_text_weighted(c, add ? "Add account" : "Account settings", {l.left, l.sheet.top + 20}, 17,
                            weight::semibold, t.text);
    const std::string subtitle =
        add ? std::string("Enter your email \u2014 server details fill in automatically.") : flow.edited_name();
    text.draw_text(c, text.elide_to_width(subtitle, l.right - l.left, 11.5), {l.left, l.sheet.top + 48}, 11.5,
                   t.text_muted);

    // A label turns the danger colour when its key is among the flow's problems. Only email,
    // username and the two host fields map to keys, so the other labels never change colour.
    const std::vector<std::string> problems = flow.problem_keys();
    auto has_problem = [&](const char* key) { return std::find(problems.begin(), problems.end(), key) != problems.end(); };
    auto label = [&](const char* s, double top, const char* key) {
        const bool error = key != nullptr && has_problem(key);
        text.draw_text(c, s, {l.left, top + 8}, 12.5, error ? t.danger : t.text_muted);
    };
    for (const SetupRegion& r : l.regions) {
        switch (r.kind) {
            case SetupRegionKind::TextField: {
                const char* key = nullptr;
                const char* name = setup_field_name(r.field);
                if (r.field == FormField::Email) key = "email";
                if (r.field == FormField::Username) key = "username";
                if (r.field == FormField::ImapHost) key = "imap_host";
                if (r.field == FormField::SmtpHost) key = "smtp_host";
                // The port fields get no side label. The IMAP port gets the small "Port" caption
                // above it instead.
                if (r.field != FormField::ImapPort && r.field != FormField::SmtpPort) label(name, r.rect.top, key);
                if (r.field == FormField::ImapPort) {
                    text.draw_text(c, "Port", {r.rect.left, r.rect.top - 16}, 11, t.text_muted);
                }
                runtime::ui::TextInputStyle style;
                style.frame = true;
                // The field's content is drawn by the flow's per-field input, the same object that
                // setup_pointer_down hands clicks to.
                flow.input(r.field).draw(c, text, t, r.rect, style);
                break;
            }
            case SetupRegionKind::PasswordMethod:
                // The row's "Sign-in" label is drawn together with its first region.
                label("Sign-in", r.rect.top, nullptr);
                runtime::ui::Button::draw(c, text, t, r.rect, "Password", runtime::ui::ButtonKind::secondary,
                                          {.checked = flow.method() == AuthMethod::Password});
                break;
            case SetupRegionKind::OAuthMethod:
                runtime::ui::Button::draw(c, text, t, r.rect, "OAuth", runtime::ui::ButtonKind::secondary,
                                          {.checked = flow.method() == AuthMethod::OAuth});
                break;
            case SetupRegionKind::OAuthSignIn: {
                const auto p = flow.oauth_provider();
                // Without a provider, the button reads "Sign in with your provider". It is
                // disabled, and the note beneath it changes, when OAuth is not available.
                const std::string name = p ? std::string(oauth::display_name(*p)) : std::string("your provider");
                runtime::ui::Button::draw(c, text, t, r.rect, "Sign in with " + name, runtime::ui::ButtonKind::primary,
                                          {.enabled = flow.oauth_available()}, std::nullopt, 13);
                const char* under = flow.oauth_available()
                                        ? "Opens your browser to authorize (OAuth2 + PKCE)."
                                        : "Not available in this installation \u00b7 Password sign-in is available.";
                text.draw_text(c, under, {r.rect.left, r.rect.bottom + 2}, 11.5, t.text_muted);
                break;
            }
            case SetupRegionKind::ImapTls:
                runtime::ui::Toggle::draw(c, text, t, r.rect, flow.imap_tls(), "TLS");
                break;
            case SetupRegionKind::SmtpTls:
                runtime::ui::Toggle::draw(c, text, t, r.rect, flow.smtp_tls(), "TLS");
                break;
            case SetupRegionKind::Primary:
                // The flow supplies the button's label. The button is disabled while verification
                // runs.
                runtime::ui::Button::draw(c, text, t, r.rect, flow.primary_label(), runtime::ui::ButtonKind::primary,
                                          {.enabled = !flow.verifying()});
                break;
            case SetupRegionKind::Remove:
                runtime::ui::Button::draw(c, text, t, r.rect, "Remove", runtime::ui::ButtonKind::destructive);
                break;
            case SetupRegionKind::Cancel:
                runtime::ui::Button::draw(c, text, t, r.rect, "Cancel", runtime::ui::ButtonKind::secondary);
                break;
        }
    }
    // The message or hint sits at the top of the band between the form and the buttons.
    const double y = message_band(l).top;
    if (flow.message().empty()) {
        Icon::draw(c, IconId::information, Rect::from_xywh(l.left, y, 16, 16), t.text_muted);
        text.draw_text(c, "Credentials are verified before the account is saved.", {l.left + 24, y}, 11.5,
                       t.text_muted);
    } else {
        Icon::draw(c, IconId::warning, Rect::from_xywh(l.left, y, 16, 16), t.danger);
        text.draw_text(c, flow.message(), {l.left + 24, y}, 11.5, t.danger, l.right - l.left - 24);
    }
    c.pop_clip();
}

namespace {

// Maps a pressed region to a change in the flow, or to a step the caller must handle: SignIn,
// SaveAndVerify, Close or Remove.
SetupStep press(SetupFlow& flow, const SetupRegion& r) {
    switch (r.kind) {
        case SetupRegionKind::TextField: flow.focus_field(r.field); return SetupStep::None;
        case SetupRegionKind::ImapTls: flow.toggle_imap_tls(); return SetupStep::None;
        case SetupRegionKind::SmtpTls: flow.toggle_smtp_tls(); return SetupStep::None;
        case SetupRegionKind::PasswordMethod: flow.set_method(AuthMethod::Password); return SetupStep::None;
        case SetupRegionKind::OAuthMethod: flow.set_method(AuthMethod::OAuth); return SetupStep::None;
        case SetupRegionKind::OAuthSignIn: return SetupStep::SignIn;
        case SetupRegionKind::Primary: return SetupStep::SaveAndVerify;
        case SetupRegionKind::Cancel: return SetupStep::Close;
        case SetupRegionKind::Remove: return SetupStep::Remove;
    }
    return SetupStep::None;
}

}  // namespace

SetupStep setup_pointer_down(SetupFlow& flow, const SetupLayout& l, const pane::PaneEnv& env,
                             const runtime::ui::PointerEvent& ev) {
    // A press outside the sheet closes it, while a press on empty space inside the sheet does
    // nothing.
    if (!l.sheet.contains(ev.pos)) return SetupStep::Close;
    const SetupRegion* r = l.at(ev.pos);
    if (r == nullptr) return SetupStep::None;
    const SetupStep step = press(flow, *r);
    // After focusing the field, the event is passed on to that field's input along with the text
    // measurer.
    if (r->kind == SetupRegionKind::TextField) {
        flow.input(r->field).pointer_down(ev, env.text);
        // A click on any field but the address looks the address up.
        if (r->field != FormField::Email) flow.fill_from_address(true);
    }
    return step;
}

// Handles accessibility actions. rest is the part of the identifier after "mail.setup:", as built
// by setup_sheet_access. Returns nullopt for any action or target it does not handle.
std::optional<SetupStep> setup_control(SetupFlow& flow, std::string_view rest,
                                       const runtime::ui::ControlAction& action) {
    using runtime::ui::ControlVerb;
    const bool activate = action.verb == ControlVerb::activate;
    // Activate also counts as a toggle for the radio and switch targets.
    const bool toggle = activate || action.verb == ControlVerb::toggle;
    if (rest.rfind("field:", 0) == 0) {
        const std::string_view n = rest.substr(6);
        // Only a single digit from 0 to 7 is taken: "field:3" maps to the FormField with value 3,
        // and "field:10" is rejected.
        if (n.size() != 1 || n[0] < '0' || n[0] > '7') return std::nullopt;
        const auto f = static_cast<FormField>(n[0] - '0');
        // The Password field cannot be reached under OAuth, matching its absence from the tree.
        if (f == FormField::Password && flow.method() == AuthMethod::OAuth) return std::nullopt;
        if (action.verb == ControlVerb::set_value) {
            // A value the flow refuses to set reports the action as unhandled.
            if (!flow.set_field(f, action.value)) return std::nullopt;
            return SetupStep::None;
        }
        if (action.verb == ControlVerb::focus || activate) {
            flow.focus_field(f);
            return SetupStep::None;
        }
        return std::nullopt;
    }
    if (rest == "auth-password" && toggle) {
        flow.set_method(AuthMethod::Password);
        return SetupStep::None;
    }
    if (rest == "auth-oauth" && toggle) {
        flow.set_method(AuthMethod::OAuth);
        return SetupStep::None;
    }
    if (rest == "imap-tls" && toggle) {
        flow.toggle_imap_tls();
        return SetupStep::None;
    }
    if (rest == "smtp-tls" && toggle) {
        flow.toggle_smtp_tls();
        return SetupStep::None;
    }
    // Sign-in responds only to activate, and only while OAuth is the method.
    if (rest == "oauth-sign-in" && activate && flow.method() == AuthMethod::OAuth) return SetupStep::SignIn;
    if (rest == "save" && activate) return SetupStep::SaveAndVerify;
    if (rest == "cancel" && activate) return SetupStep::Close;
    // Remove responds to any verb, but only in Edit mode.
    if (rest == "remove" && flow.mode() == SetupMode::Edit) return SetupStep::Remove;
    return std::nullopt;
}

// Field nodes follow the layout's order and take their bounds from its regions. Controls missing
// from the layout get empty Bounds.
runtime::ui::a11y::AccessNode setup_sheet_access(const SetupFlow& flow, const SetupLayout& l) {
    using runtime::ui::a11y::AccessNode;
    using runtime::ui::a11y::Role;
    AccessNode dialog = AccessNode(Role::dialog, "Mail account setup").with_bounds(pane::bounds_of(l.sheet));
    for (const SetupRegion& r : l.regions) {
        if (r.kind != SetupRegionKind::TextField) continue;
        const std::size_t index = static_cast<std::size_t>(r.field);
        AccessNode node = AccessNode(Role::text_field, setup_field_name(r.field))
                              .with_identifier("mail.setup:field:" + std::to_string(index))
                              .with_bounds(pane::bounds_of(r.rect))
                              .with_focused(flow.focus() == r.field);
        if (r.field != FormField::Password) {
            // The Password node is given no text, so the tree never carries its contents.
            node = std::move(node).with_text(flow.input(r.field).text(), flow.input(r.field).access_text());
        }
        dialog.children.push_back(std::move(node));
    }
    auto bounds = [&](SetupRegionKind k) {
        const SetupRegion* r = l.find(k);
        return r ? pane::bounds_of(r->rect) : runtime::ui::a11y::Bounds{};
    };
    const bool password = flow.method() == AuthMethod::Password;
    dialog.children.push_back(AccessNode(Role::radio_button, "Password sign-in")
                                  .with_identifier("mail.setup:auth-password")
                                  .with_bounds(bounds(SetupRegionKind::PasswordMethod))
                                  .with_checked(password));
    dialog.children.push_back(AccessNode(Role::radio_button, "OAuth sign-in")
                                  .with_identifier("mail.setup:auth-oauth")
                                  .with_bounds(bounds(SetupRegionKind::OAuthMethod))
                                  .with_checked(!password));
    if (!password) {
        dialog.children.push_back(AccessNode(Role::button, "Sign in with provider")
                                      .with_identifier("mail.setup:oauth-sign-in")
                                      .with_bounds(bounds(SetupRegionKind::OAuthSignIn)));
    }
    dialog.children.push_back(AccessNode(Role::switch_button, "IMAP TLS")
                                  .with_identifier("mail.setup:imap-tls")
                                  .with_bounds(bounds(SetupRegionKind::ImapTls))
                                  .with_checked(flow.imap_tls()));
    dialog.children.push_back(AccessNode(Role::switch_button, "SMTP TLS")
                                  .with_identifier("mail.setup:smtp-tls")
                                  .with_bounds(bounds(SetupRegionKind::SmtpTls))
                                  .with_checked(flow.smtp_tls()));
    dialog.children.push_back(AccessNode(Role::button, "Save and verify")
                                  .with_identifier("mail.setup:save")
                                  .with_bounds(bounds(SetupRegionKind::Primary))
                                  .with_disabled(flow.verifying())
                                  .with_busy(flow.verifying() || flow.discovering()));
    dialog.children.push_back(AccessNode(Role::button, "Cancel")
                                  .with_identifier("mail.setup:cancel")
                                  .with_bounds(bounds(SetupRegionKind::Cancel)));
    if (flow.mode() == SetupMode::Edit) {
        dialog.children.push_back(AccessNode(Role::button, "Remove account")
                                      .with_identifier("mail.setup:remove")
                                      .with_bounds(bounds(SetupRegionKind::Remove)));
    }
    if (!flow.message().empty()) {
        // The message node's bounds come from the same band that draw_setup_sheet paints it in.
        dialog.children.push_back(AccessNode(Role::text, flow.message()).with_bounds(pane::bounds_of(message_band(l))));
    }
    return dialog;
}

}  // namespace mail::app
