/*
 * Places the composer's frame and rebuilds its hit regions on every layout. pointer_down, draw,
 * region and access_tree all work from those regions, so layout must run first. Pointer presses
 * are hit-tested from the last region added backwards and turned into composer controls through
 * invoke, or into a text selection or a move/resize drag. pointer_move and pointer_up continue the
 * state that press started: pressed_input_, pressed_rich_ and drag_. draw paints the panel from
 * the same regions. access_tree builds the accessibility dialog with control identifiers that
 * match the names invoke accepts.
 */
#include "compose/composer_panel.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "lib/text/byte_count.h"

namespace mail::compose {

namespace ui = runtime::ui;
namespace a11y = runtime::ui::a11y;

namespace {

constexpr double kMinWidth = kMinFrameWidth;
constexpr double kMinHeight = kMinFrameHeight;
// How far, in either direction, from a frame edge a press starts a resize.
constexpr double kGrab = 8;
constexpr double kTitleBar = 38;

ui::Rect rect(double l, double t, double r, double b) { return ui::Rect{l, t, r, b}; }

struct ToolbarEntry {
    ComposeHitKind kind;
    std::string_view control;
    std::string_view label;
    std::string_view accessible;
};

// This order sets the buttons' left-to-right placement and the order of their accessibility nodes.
constexpr ToolbarEntry kToolbar[] = {
    {ComposeHitKind::Bold, "bold", "B", "Bold"},
    {ComposeHitKind::Italic, "italic", "I", "Italic"},
    {ComposeHitKind::Underline, "underline", "U", "Underline"},
    {ComposeHitKind::Heading1, "heading-1", "H1", "Heading 1"},
    {ComposeHitKind::Heading2, "heading-2", "H2", "Heading 2"},
    {ComposeHitKind::Bullet, "bullet", "•", "Bulleted list"},
    {ComposeHitKind::Numbered, "numbered", "1.", "Numbered list"},
    {ComposeHitKind::Quote, "quote", "“", "Quote"},
    {ComposeHitKind::Link, "link", "🔗", "Insert link"},
};

// Whether a toolbar entry's state is current (its switch is checked).
bool is_current(ComposeHitKind kind, const BodyFormat& f) {
    switch (kind) {
        case ComposeHitKind::Bold: return f.bold;
        case ComposeHitKind::Italic: return f.italic;
        case ComposeHitKind::Underline: return f.underline;
        case ComposeHitKind::Heading1: return f.kind == BodyBlockKind::heading && f.level == 1;
        case ComposeHitKind::Heading2: return f.kind == BodyBlockKind::heading && f.level == 2;
        case ComposeHitKind::Bullet: return f.kind == BodyBlockKind::bullet;
        case ComposeHitKind::Numbered: return f.kind == BodyBlockKind::numbered;
        case ComposeHitKind::Quote: return f.kind == BodyBlockKind::quote;
        default: return false;
    }
}

// Converts edges to left, top, width and height.
a11y::Bounds bounds_of(const ui::Rect& r) { return a11y::Bounds{r.left, r.top, r.width(), r.height()}; }

// For example "send" becomes "mail.compose:send".
std::string id(std::string_view control) { return std::string(kControlPrefix) + std::string(control); }

}  // namespace

ui::Rect placed_frame(const ui::Rect& area, bool docked) {
    // The area size minus a 16-pixel margin on each side, kept within 380–560 wide and 340–460
    // high. For a 1000×800 area that gives 560×460. An area narrower than 412 still gets 380, and
    // layout then clamps it.
    const double width = std::clamp(area.width() - 32, kMinWidth, 560.0);
    double height = std::clamp(area.height() - 32, kMinHeight, 460.0);
    if (docked) {
        const double top = area.top + 16;
        // Docked frames sit 16 from the right and top edges and are shortened to keep 16 free at
        // the bottom.
        height = std::min(height, area.bottom - 16 - top);
        return rect(area.right - 16 - width, top, area.right - 16, top + height);
    }
    const double left = area.left + (area.width() - width) / 2;
    // Centred frames are kept at least 8 below the area's top.
    const double top = std::max(area.top + (area.height() - height) / 2, area.top + 8);
    return rect(left, top, left + width, top + height);
}

ui::Rect clamp_frame(const ui::Rect& frame, const ui::Rect& area) {
    double w = std::min(frame.width(), area.width());
    double h = std::min(frame.height(), area.height());
    // The frame shrinks to fit the area, but grows back to the minimum size only as far as the
    // area allows. For a 300-wide area and a 400-wide frame, w becomes 300.
    w = std::max(w, std::min(kMinWidth, area.width()));
    h = std::max(h, std::min(kMinHeight, area.height()));
    // The upper bound is never below the lower one, so a frame as wide as the area is pinned to
    // its left edge.
    const double left = std::clamp(frame.left, area.left, std::max(area.left, area.right - w));
    const double top = std::clamp(frame.top, area.top, std::max(area.top, area.bottom - h));
    return rect(left, top, left + w, top + h);
}

std::string attachment_chip_label(const state::DraftAttachment& entry) {
    // Name, two spaces, then the size formatted as bytes.
    return entry.filename + "  " + lib::text::format_bytes(entry.size);
}

std::string remove_attachment_control(std::size_t index) { return "remove-attachment:" + std::to_string(index); }

void ComposerPanel::layout(Composer& c, const ui::Rect& area) {
    area_ = area;
    // The frame is placed only once per open or dock toggle. After that the user's moves and
    // resizes are kept and only clamped.
    if (!c.placed) {
        c.frame = placed_frame(area, c.docked);
        c.placed = true;
    }
    // Clamped on every layout, so a shrinking window pulls the frame back inside.
    c.frame = clamp_frame(c.frame, area);
    const double L = c.frame.left, T = c.frame.top, R = c.frame.right, B = c.frame.bottom;
    regions_.clear();
    const auto add = [&](ui::Rect r, ComposeHitKind k) { regions_.push_back(HitRegion{r, k}); };
    // Regions added later take precedence in hit testing, so Close and Dock, added after the title
    // bar, win over it.
    add(rect(L, T, R, T + kTitleBar), ComposeHitKind::TitleBar);
    add(rect(R - 36, T + 6, R - 8, T + 34), ComposeHitKind::Close);
    add(rect(R - 68, T + 6, R - 40, T + 34), ComposeHitKind::Dock);
    // Each field row is 32 high at a 38 stride. Showing Cc and Bcc pushes Subject and everything
    // under it down by 76.
    double row = T + 48;
    add(rect(L + 68, row, R - 86, row + 32), ComposeHitKind::To);
    add(rect(R - 78, row, R - 14, row + 32), ComposeHitKind::CcBcc);
    if (c.show_cc_bcc) {
        row += 38;
        add(rect(L + 68, row, R - 14, row + 32), ComposeHitKind::Cc);
        row += 38;
        add(rect(L + 68, row, R - 14, row + 32), ComposeHitKind::Bcc);
    }
    row += 38;
    add(rect(L + 68, row, R - 106, row + 32), ComposeHitKind::Subject);
    add(rect(R - 98, row, R - 14, row + 32), ComposeHitKind::Attach);
    const double band = row + 32 + 10;
    if (!c.plain_text) {
        double x = L + 14;
        for (const ToolbarEntry& e : kToolbar) {
            add(rect(x, band, x + 30, band + 30), e.kind);
            // An extra 6-pixel gap after Underline separates the mark buttons from the block
            // buttons.
            x += 32 + (e.kind == ComposeHitKind::Underline ? 6 : 0);
        }
    }
    add(rect(R - 110, band, R - 14, band + 30), ComposeHitKind::Format);
    // The body ends 66 above the bottom, or 96 when there are attachments, to leave room for the
    // chip strip.
    add(rect(L + 14, row + 32 + 46, R - 14, B - (c.attachments.empty() ? 66 : 96)), ComposeHitKind::Body);
    add(rect(L + 14, B - 44, L + 110, B - 8), ComposeHitKind::Send);
    add(rect(L + 118, B - 44, L + 228, B - 8), ComposeHitKind::SaveDraft);
    add(rect(R - 110, B - 44, R - 14, B - 8), ComposeHitKind::Discard);
    // The chips share the strip above the buttons; one that does not fit
    // whole has no region (its accessible node still removes it).
    double chip_x = L + 14;
    const double chip_width = 200;
    // Chips are 200 wide at a 208 stride and must end by R - 14. In a 560-wide frame, chips start
    // at offsets 14 and 222 and the third would end at 630, so only two chips get regions.
    for (std::size_t i = 0; i < c.attachments.size() && chip_x + chip_width <= R - 14; ++i) {
        regions_.push_back(HitRegion{rect(chip_x, B - 82, chip_x + chip_width, B - 58), ComposeHitKind::AttachmentChip, i});
        regions_.push_back(
            HitRegion{rect(chip_x + chip_width - 24, B - 80, chip_x + chip_width - 4, B - 60), ComposeHitKind::AttachmentRemove, i});
        chip_x += chip_width + 8;
    }
    // Added last, so the link editor's controls win over the chips they overlap in the same strip.
    if (c.link_editor) {
        add(rect(L + 106, B - 90, R - 164, B - 60), ComposeHitKind::LinkUrl);
        add(rect(R - 160, B - 90, R - 94, B - 60), ComposeHitKind::LinkAdd);
        add(rect(R - 86, B - 90, R - 14, B - 60), ComposeHitKind::LinkCancel);
    }
}

std::optional<ui::Rect> ComposerPanel::region(ComposeHitKind kind, std::size_t index) const {
    for (const HitRegion& r : regions_)
        if (r.kind == kind && r.index == index) return r.rect;
    return std::nullopt;
}

ComposerOutcome ComposerPanel::pointer_down(Composer& c, const ui::PointerEvent& ev, const ui::TextRenderer& text) {
    // Only primary presses on an open composer are taken.
    if (!c.open || ev.button != ui::PointerButton::primary) return {};
    const ui::Rect f = c.frame;
    const ui::Point p = ev.pos;
    // The frame is grown by kGrab so presses just outside an edge can still resize.
    if (!f.inset(-kGrab).contains(p)) return {};
    pressed_input_ = nullptr;
    pressed_rich_ = false;
    // Right edge first, then bottom-left, then left (only below the title bar), then bottom. A
    // press within 8 of both the right and bottom edges becomes bottom_right. No top-edge resize
    // exists.
    const bool near_right = std::abs(p.x - f.right) <= kGrab;
    const bool near_left = std::abs(p.x - f.left) <= kGrab;
    const bool near_bottom = std::abs(p.y - f.bottom) <= kGrab;
    std::optional<DragMode> mode;
    if (near_right) mode = near_bottom ? DragMode::bottom_right : DragMode::right;
    else if (near_left && near_bottom) mode = DragMode::bottom_left;
    else if (near_left && p.y > f.top + kTitleBar) mode = DragMode::left;
    else if (near_bottom) mode = DragMode::bottom;
    if (mode) {
        // Stores the start point and start frame, so every move is computed from these rather than
        // step by step.
        drag_ = Drag{*mode, p, f};
        return {true, ComposerCommand::none};
    }
    const ComposerOutcome done{true, ComposerCommand::none};
    // Searched from the last region added, matching the drawing order, so chips and the link band
    // win over the body beneath them.
    for (auto it = regions_.rbegin(); it != regions_.rend(); ++it) {
        if (!it->rect.contains(p)) continue;
        const ui::ControlAction activate{};
        switch (it->kind) {
            case ComposeHitKind::TitleBar: drag_ = Drag{DragMode::move, p, f}; return done;
            case ComposeHitKind::Send: return c.invoke("send", activate);
            case ComposeHitKind::Discard: return c.invoke("discard", activate);
            case ComposeHitKind::Close: return c.invoke("close", activate);
            case ComposeHitKind::SaveDraft: return c.invoke("save", activate);
            case ComposeHitKind::Attach: return c.invoke("attach", activate);
            case ComposeHitKind::CcBcc: return c.invoke("cc-bcc", activate);
            case ComposeHitKind::Dock: c.toggle_docked(); return done;
            case ComposeHitKind::Format: return c.invoke("format", activate);
            case ComposeHitKind::To:
            case ComposeHitKind::Cc:
            case ComposeHitKind::Bcc:
            case ComposeHitKind::Subject: {
                // Maps To/Cc/Bcc/Subject by their offset from To. This requires ComposeHitKind to
                // list those four consecutively in the same order as ComposeFocus (1 to 4).
                const int n = static_cast<int>(it->kind) - static_cast<int>(ComposeHitKind::To);
                const ComposeFocus focus = static_cast<ComposeFocus>(static_cast<int>(ComposeFocus::To) + n);
                ui::TextInput* inputs[] = {&c.to, &c.cc, &c.bcc, &c.subject};
                c.set_focus(focus);
                inputs[n]->pointer_down(ev, text);
                pressed_input_ = inputs[n];
                return done;
            }
            case ComposeHitKind::Body:
                c.set_focus(ComposeFocus::Body);
                if (c.plain_text) {
                    c.body_plain.pointer_down(ev, text);
                    pressed_input_ = &c.body_plain;
                } else {
                    // The rich body's drag is tracked only when it accepted the press.
                    pressed_rich_ = c.body_rich().pointer_down(ev);
                }
                c.dirty = true;
                return done;
            case ComposeHitKind::LinkUrl:
                if (c.link_editor) {
                    c.link_editor->input.pointer_down(ev, text);
                    pressed_input_ = &c.link_editor->input;
                }
                return done;
            case ComposeHitKind::AttachmentRemove:
                return c.invoke(remove_attachment_control(it->index), activate);
            // A press on a chip is swallowed so it does not reach anything beneath it.
            case ComposeHitKind::AttachmentChip: return done;
            case ComposeHitKind::LinkAdd: c.add_link(); return done;
            case ComposeHitKind::LinkCancel: c.close_link_editor(); return done;
            default:
                // Toolbar buttons go through invoke under their control names, so the composer's
                // own checks still apply.
                for (const ToolbarEntry& e : kToolbar)
                    if (e.kind == it->kind) return c.invoke(e.control, activate);
                return done;
        }
    }
    // Presses on the panel's background are still reported as handled.
    return done;  // on the panel, outside every region
}

bool ComposerPanel::pointer_move(Composer& c, ui::Point pos, const ui::TextRenderer& text) {
    // A selection drag that started in a text input keeps going to that input, even outside the
    // frame.
    if (pressed_input_) {
        c.dirty = true;
        return pressed_input_->pointer_drag(pos, text);
    }
    if (pressed_rich_) {
        // The rich drag stops when the composer is closed or switched to Text mode in the
        // meantime.
        const bool changed = c.open && !c.plain_text && c.body_rich().pointer_drag(pos);
        if (changed) c.dirty = true;
        return changed;
    }
    // With no drag, the result is true only when the pointer crosses into a different region kind.
    // Moving within the Send button returns false.
    if (!drag_) {
        const auto before = hover_;
        hover_ = pos;
        const auto kind_at = [&](std::optional<ui::Point> p) -> int {
            if (!p) return -1;
            for (auto it = regions_.rbegin(); it != regions_.rend(); ++it)
                if (it->rect.contains(*p)) return static_cast<int>(it->kind);
            return -1;
        };
        return kind_at(before) != kind_at(hover_);
    }
    const double dx = pos.x - drag_->start.x;
    const double dy = pos.y - drag_->start.y;
    ui::Rect f = drag_->frame;
    switch (drag_->mode) {
        case DragMode::move: f = f.translated(dx, dy); break;
        // Resizing keeps the opposite edge fixed and never goes below the minimum width and
        // height.
        case DragMode::right: f.right = std::max(f.right + dx, f.left + kMinWidth); break;
        case DragMode::left: f.left = std::min(f.left + dx, f.right - kMinWidth); break;
        case DragMode::bottom: f.bottom = std::max(f.bottom + dy, f.top + kMinHeight); break;
        case DragMode::bottom_right:
            f.right = std::max(f.right + dx, f.left + kMinWidth);
            f.bottom = std::max(f.bottom + dy, f.top + kMinHeight);
            break;
        case DragMode::bottom_left:
            f.left = std::min(f.left + dx, f.right - kMinWidth);
            f.bottom = std::max(f.bottom + dy, f.top + kMinHeight);
            break;
    }
    // Kept inside the last laid-out area; before any layout the area is empty and no clamping
    // happens.
    if (!area_.empty()) f = clamp_frame(f, area_);
    // An unchanged frame leaves `dirty` alone.
    if (f == c.frame) return false;
    c.frame = f;
    c.dirty = true;
    return true;
}

void ComposerPanel::pointer_up(Composer& c) {
    if (pressed_input_) pressed_input_->pointer_up();
    pressed_input_ = nullptr;
    if (pressed_rich_) c.body_rich().pointer_up();
    pressed_rich_ = false;
    // Ending a drag marks the composer dirty even when the frame did not change.
    if (drag_) c.dirty = true;
    drag_.reset();
}

// Painted in order, so later elements cover earlier ones; the link band is drawn over the chips.
void ComposerPanel::draw(ui::Canvas& canvas, Composer& c, const ui::TextRenderer& text, const ui::Theme& theme) {
    if (!c.open) return;
    const ui::Rect f = c.frame;
    const ui::Color panel = theme.overlay;
    const ui::Color raised = ui::Colors::lift(panel, 0.06);
    const auto hovered = [&](const ui::Rect& r) { return hover_ && r.contains(*hover_); };
    canvas.drop_shadow(f, 14, 24, theme.shadow, 6);
    canvas.fill_rounded_rect(f, 14, panel);
    canvas.fill_rounded_rect(rect(f.left, f.top, f.right, f.top + kTitleBar), ui::Corners::top(14), raised);
    canvas.line(ui::Point{f.left, f.top + kTitleBar - 0.5}, ui::Point{f.right, f.top + kTitleBar - 0.5},
                theme.hairline);
    canvas.stroke_rounded_rect(f, 14, theme.hairline, 1);
    // The title is elided to the frame width minus 100 so it does not reach the Dock and Close
    // glyphs.
    const std::string title = text.elide_to_width(c.shown_title(), f.width() - 100, 14, ui::weight::semibold);
    text.draw_text_weighted(canvas, title, ui::Point{f.left + 14, f.top + 11}, 14, ui::weight::semibold, theme.text);

    const auto button = [&](const ui::Rect& r, std::string_view label, ui::Color fill, ui::Color ink,
                            const ui::TextStyle* style = nullptr) {
        canvas.fill_rounded_rect(r, 6, hovered(r) ? ui::Colors::lift(fill, 0.06) : fill);
        ui::TextStyle s = style ? *style : ui::TextStyle{};
        if (!style) s.size = 13;
        s.color = ink;
        const ui::TextMetrics m = text.measure_styled(label, s);
        text.draw_text_styled(canvas, label, ui::Point{r.left + (r.width() - m.width) / 2, r.top + (r.height() - m.height) / 2},
                              s);
    };
    const auto glyph = [&](ComposeHitKind kind, std::string_view g) {
        // A glyph is drawn only when layout produced its region.
        if (auto r = region(kind)) {
            if (hovered(*r)) canvas.fill_rounded_rect(*r, 7, ui::Colors::lift(raised, 0.08));
            text.draw_text(canvas, g, ui::Point{r->left + 8, r->top + 6}, 13, theme.text_muted);
        }
    };
    glyph(ComposeHitKind::Close, "✕");
    glyph(ComposeHitKind::Dock, c.docked ? "❐" : "↗");

    ui::TextInputStyle field;
    field.frame = true;
    const auto input_row = [&](ComposeHitKind kind, std::string_view label, ui::TextInput& input) {
        const auto r = region(kind);
        if (!r) return;
        const double lh = text.line_height(13);
        text.draw_text(canvas, label, ui::Point{f.left + 14, r->top + (r->height() - lh) / 2}, 13, theme.text_muted);
        input.draw(canvas, text, theme, *r, field);
    };
    input_row(ComposeHitKind::To, "To", c.to);
    input_row(ComposeHitKind::Cc, "Cc", c.cc);
    input_row(ComposeHitKind::Bcc, "Bcc", c.bcc);
    input_row(ComposeHitKind::Subject, "Subject", c.subject);
    if (auto r = region(ComposeHitKind::CcBcc)) button(*r, "Cc/Bcc", raised, theme.text);
    if (auto r = region(ComposeHitKind::Attach)) button(*r, "📎 Attach", raised, theme.text);

    // Read even in Text mode, where the toolbar has no regions and the loop draws nothing.
    const BodyFormat format = c.body_rich().format();
    for (const ToolbarEntry& e : kToolbar) {
        const auto r = region(e.kind);
        if (!r) continue;
        ui::Color fill = raised;
        if (is_current(e.kind, format)) {
            fill = theme.accent;
            // The current state is shown with the accent at 0.28 alpha, and hover does not lighten
            // it.
            fill.a = 0.28;
        }
        canvas.fill_rounded_rect(*r, 6, hovered(*r) && !is_current(e.kind, format) ? ui::Colors::lift(fill, 0.06) : fill);
        ui::TextStyle s;
        s.size = 13;
        s.color = theme.text;
        s.weight = e.kind == ComposeHitKind::Bold ? ui::weight::bold : ui::weight::regular;
        s.italic = e.kind == ComposeHitKind::Italic;
        s.underline = e.kind == ComposeHitKind::Underline;
        const ui::TextMetrics m = text.measure_styled(e.label, s);
        text.draw_text_styled(canvas, e.label, ui::Point{r->left + (r->width() - m.width) / 2, r->top + 7}, s);
    }
    if (auto r = region(ComposeHitKind::Format)) button(*r, c.plain_text ? "○ Text" : "● HTML", raised, theme.text);

    if (auto r = region(ComposeHitKind::Body)) {
        if (c.plain_text) c.body_plain.draw(canvas, text, theme, *r);
        else c.body_rich().draw(canvas, text, theme, *r, kBodyPlaceholder);
    }
    for (const HitRegion& chip : regions_) {
        // Chips whose index is past the current list, from a layout made before a removal, are
        // skipped.
        if (chip.kind != ComposeHitKind::AttachmentChip || chip.index >= c.attachments.size()) continue;
        const ui::Rect& r = chip.rect;
        canvas.fill_rounded_rect(r, 7, ui::Colors::lift(panel, 0.08));
        text.draw_text(canvas, "📎", ui::Point{r.left + 7, r.top + 4}, 12, theme.text);
        text.draw_text(canvas, attachment_chip_label(c.attachments[chip.index]), ui::Point{r.left + 26, r.top + 4},
                       11.5, theme.text, r.width() - 26 - 28);
        if (auto x = region(ComposeHitKind::AttachmentRemove, chip.index))
            text.draw_text(canvas, "✕", ui::Point{x->left + 5, x->top + 3}, 11.5, theme.text_muted);
    }
    if (auto r = region(ComposeHitKind::Send)) button(*r, "Send", theme.accent, theme.on_accent);
    if (auto r = region(ComposeHitKind::SaveDraft)) button(*r, "Save draft", raised, theme.text);
    if (auto r = region(ComposeHitKind::Discard)) button(*r, "Discard", raised, theme.text);
    if (c.link_editor) {
        // The link editor's band covers the attachment strip while open.
        canvas.fill_rect(rect(f.left + 1, f.bottom - 94, f.right - 1, f.bottom - 54), panel);
        if (auto r = region(ComposeHitKind::LinkUrl)) {
            text.draw_text(canvas, "Link", ui::Point{f.left + 14, r->top + 7}, 13, theme.text_muted);
            c.link_editor->input.draw(canvas, text, theme, *r, field);
        }
        if (auto r = region(ComposeHitKind::LinkAdd)) button(*r, "Add", theme.accent, theme.on_accent);
        if (auto r = region(ComposeHitKind::LinkCancel)) button(*r, "Cancel", raised, theme.text);
    }
}

a11y::AccessNode ComposerPanel::access_tree(const Composer& c, std::string_view status) const {
    // A dialog node whose children are the fields, controls, chips and status, in the order added
    // below.
    a11y::AccessNode dialog(a11y::Role::dialog, "Compose email");
    dialog = std::move(dialog).with_description("Email composer").with_bounds(bounds_of(c.frame));
    const auto field = [&](ComposeHitKind kind, std::string label, std::string_view control, std::string value,
                           a11y::TextState text, ComposeFocus focus) {
        a11y::AccessNode node(a11y::Role::text_field, std::move(label));
        node = std::move(node)
                   .with_text(std::move(value), text)
                   .with_identifier(id(control))
                   .with_focused(c.focus == focus && !c.link_editor);
        if (auto r = region(kind)) node = std::move(node).with_bounds(bounds_of(*r));
        dialog = std::move(dialog).with_child(std::move(node));
    };
    const auto input = [&](ComposeHitKind kind, std::string label, std::string_view control, const ui::TextInput& in,
                           ComposeFocus focus) { field(kind, std::move(label), control, in.text(), in.access_text(), focus); };
    input(ComposeHitKind::To, "To", "to", c.to, ComposeFocus::To);
    if (c.show_cc_bcc) {
        input(ComposeHitKind::Cc, "Cc", "cc", c.cc, ComposeFocus::Cc);
        input(ComposeHitKind::Bcc, "Bcc", "bcc", c.bcc, ComposeFocus::Bcc);
    }
    input(ComposeHitKind::Subject, "Subject", "subject", c.subject, ComposeFocus::Subject);
    if (c.plain_text) {
        input(ComposeHitKind::Body, "Message body", "body", c.body_plain, ComposeFocus::Body);
    } else {
        // The rich body is exposed through its plain-text rendering.
        const std::string body = c.body_rich().plain_text();
        field(ComposeHitKind::Body, "Message body", "body", body, c.body_rich().access_text(), ComposeFocus::Body);
    }

    const auto control = [&](ComposeHitKind kind, a11y::Role role, std::string_view label, std::string_view name,
                             std::optional<bool> checked) {
        const auto r = region(kind);
        // Controls without a region are left out, such as the toolbar in Text mode or the link
        // buttons with the editor closed.
        if (!r) return;
        a11y::AccessNode node(role, std::string(label));
        node = std::move(node).with_identifier(id(name)).with_bounds(bounds_of(*r));
        if (checked) node = std::move(node).with_checked(*checked);
        dialog = std::move(dialog).with_child(std::move(node));
    };
    control(ComposeHitKind::Send, a11y::Role::button, "Send", "send", std::nullopt);
    control(ComposeHitKind::SaveDraft, a11y::Role::button, "Save draft", "save", std::nullopt);
    control(ComposeHitKind::Discard, a11y::Role::button, "Discard", "discard", std::nullopt);
    control(ComposeHitKind::Attach, a11y::Role::button, "Attach file", "attach", std::nullopt);
    control(ComposeHitKind::CcBcc, a11y::Role::switch_button, "Show Cc and Bcc", "cc-bcc", c.show_cc_bcc);
    control(ComposeHitKind::Format, a11y::Role::switch_button, "Use HTML formatting", "format", !c.plain_text);
    const BodyFormat format = c.body_rich().format();
    for (const ToolbarEntry& e : kToolbar) {
        // Link is a plain button; every other toolbar entry is a switch checked by the body's
        // current format.
        if (e.kind == ComposeHitKind::Link) control(e.kind, a11y::Role::button, e.accessible, e.control, std::nullopt);
        else control(e.kind, a11y::Role::switch_button, e.accessible, e.control, is_current(e.kind, format));
    }
    if (c.link_editor) {
        // The link's address takes the keys while its band is open.
        const ui::TextInput& in = c.link_editor->input;
        a11y::AccessNode url(a11y::Role::text_field, "Link address");
        url = std::move(url).with_text(in.text(), in.access_text()).with_identifier(id("link-url")).with_focused();
        if (auto r = region(ComposeHitKind::LinkUrl)) url = std::move(url).with_bounds(bounds_of(*r));
        dialog = std::move(dialog).with_child(std::move(url));
        control(ComposeHitKind::LinkAdd, a11y::Role::button, "Add link", "link-add", std::nullopt);
        control(ComposeHitKind::LinkCancel, a11y::Role::button, "Cancel link", "link-cancel", std::nullopt);
    }
    // Every attachment gets a node, even without a region, so its remove identifier still reaches
    // invoke.
    for (std::size_t i = 0; i < c.attachments.size(); ++i) {
        const state::DraftAttachment& a = c.attachments[i];
        a11y::AccessNode chip(a11y::Role::list_item, attachment_chip_label(a));
        if (auto r = region(ComposeHitKind::AttachmentChip, i)) chip = std::move(chip).with_bounds(bounds_of(*r));
        a11y::AccessNode remove(a11y::Role::button, "Remove " + a.filename);
        remove = std::move(remove).with_identifier(id(remove_attachment_control(i)));
        if (auto r = region(ComposeHitKind::AttachmentRemove, i)) remove = std::move(remove).with_bounds(bounds_of(*r));
        dialog = std::move(dialog).with_child(std::move(chip).with_child(std::move(remove)));
    }
    // The status node is added only for a non-empty status.
    if (!status.empty()) {
        a11y::AccessNode node(a11y::Role::status, std::string(status));
        node = std::move(node).with_value(std::string(status)).with_identifier(id("status"));
        dialog = std::move(dialog).with_child(std::move(node));
    }
    return dialog;
}

}  // namespace mail::compose
