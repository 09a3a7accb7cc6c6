/*
 * Lays out, paints, scrolls, hit-tests and describes for accessibility the reading pane: a toolbar
 * of message actions above a scrolling conversation. layout rebuilds regions_ for the toolbar,
 * then place_text computes each message block's top, the clickable headers of earlier messages and
 * the visible text lines. draw calls layout and paints the standard or large-text variant, which
 * measures the content height for the next pass's scroll extent. The standard variant also adds
 * attachment-chip and remote-content regions. Expansion, the message the user opened last and the
 * scroll position are reset when a different message is shown. access reads what the last layout
 * and draw left behind.
 */
#include "pane/reader_pane.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "draw/format.h"
#include "draw/sender_pictures.h"
#include "lib/mime/html_to_text.h"
#include "lib/text/byte_count.h"
#include "pane/paint.h"
#include "pane/pane_names.h"
#include "runtime/ui/core/icon.h"
#include "runtime/ui/core/widgets/basic.h"
#include "state/excerpt.h"
#include "state/reading_conversation.h"
#include "state/text_rules.h"

namespace mail::pane {

// ---------------------------------------------------------------------------
// Reading pane

std::optional<state::MessageActionKind> reader_button_action(RegionKind kind) {
    // Maps toolbar region kinds to the action a press performs; other kinds such as headers and
    // chips map to nothing, which callers use to tell toolbar buttons apart.
    switch (kind) {
        case RegionKind::Reply:
            return state::MessageActionKind::Reply;
        case RegionKind::Archive:
            return state::MessageActionKind::Archive;
        case RegionKind::Delete:
            return state::MessageActionKind::Delete;
        case RegionKind::Star:
            return state::MessageActionKind::ToggleStar;
        case RegionKind::MarkUnread:
            return state::MessageActionKind::ToggleRead;
        case RegionKind::MoveTo:
            return state::MessageActionKind::MoveTo;
        default:
            return std::nullopt;
    }
}

namespace {

// Falls back to the bare address when the sender has no display name.
std::string display_name(const state::MailAddress& a) { return a.name.empty() ? a.address : a.name; }

std::string names_of(const std::vector<state::MailAddress>& list) {
    std::string out;
    for (const state::MailAddress& a : list) {
        if (!out.empty()) out += ", ";
        out += display_name(a);
    }
    return out;
}

// "to Ann, Bob, cc Cara": the display names of To, then of Cc.
std::string recipients_of(const MailMessage& m) {
    // "to " is always emitted, and the Cc part follows only when Cc has entries.
    std::string out = "to " + names_of(m.to);
    if (!m.cc.empty()) out += ", cc " + names_of(m.cc);
    return out;
}

// The header's recipients in full for the accessibility tree:
// "To: Ann <ann@x>; Cc: Cara <cara@x>".
std::string recipients_described(const MailMessage& m) {
    const auto list = [](const std::vector<state::MailAddress>& people) {
        std::string out;
        for (const state::MailAddress& a : people) {
            if (!out.empty()) out += ", ";
            // Named people appear as "Name <address>", unnamed ones as the address alone.
            out += a.name.empty() ? a.address : a.name + " <" + a.address + ">";
        }
        return out;
    };
    std::string out;
    if (!m.to.empty()) out += "To: " + list(m.to);
    // The "; " separator is added only when a To part came first.
    if (!m.cc.empty()) out += std::string(out.empty() ? "" : "; ") + "Cc: " + list(m.cc);
    return out;
}

std::string subtitle_of(std::size_t n, FolderRole folder) {
    // For example "3 messages · Inbox": the count and the folder name joined by a middle dot.
    return state::count_messages(n) + " \u00b7 " + std::string(state::folder_role_display_name(folder));
}

// L and R are the content's left and right edges and C its width. Name and address are elided to C
// − 150 so they stay clear of the 150-wide right column. That column holds the right-aligned date
// and the recipients line.
void draw_header(Canvas& c, const PaneEnv& env, const MailMessage& m, double L, double R, double C, double y) {
    const Theme& t = env.theme;
    draw_avatar(c, env, m.from, {L + 18, y + 18}, 17, 0);
    env.text.draw_text_weighted(c, env.text.elide_to_width(display_name(m.from), C - 150, 13.5, weight::semibold),
                                {L + 44, y + 6}, 13.5, weight::semibold, t.text);
    env.text.draw_text(c, env.text.elide_to_width(m.from.address, C - 150, 11.5), {L + 44, y + 24}, 11.5,
                       t.text_muted);
    const std::string date = draw::long_date_time(m.date);
    const double dw = env.text.measure(date, 11.5).width;
    // Right-aligned: drawn at R minus its measured width.
    env.text.draw_text(c, date, {R - dw, y + 8}, 11.5, t.text_muted);
    env.text.draw_text(c, env.text.elide_to_width(recipients_of(m), 150, 11), {R - 150, y + 24}, 11,
                       t.text_muted);
}

}  // namespace

namespace {

// A toolbar button's kind with its least width in labelled mode; icon-only buttons are always 38
// wide.
struct ReaderButton {
    RegionKind kind;
    double width;  // the least width with a label
};

// A labelled button: icon at +10, label in 12-point text at +30, and this
// much room after the label.
constexpr double kLabelLeft = 30;
constexpr double kLabelRight = 10;
constexpr double kLabelSize = 12;

// The label of a reader toolbar button for the message shown.
std::string_view reader_button_label(RegionKind kind, const MailMessage& m) {
    // The star and read-toggle labels change with the message's state, so their measured widths
    // change too.
    switch (kind) {
        case RegionKind::Reply: return "Reply";
        case RegionKind::Archive: return "Archive";
        case RegionKind::Delete: return "Delete";
        case RegionKind::Star: return m.starred ? "Starred" : "Star";
        case RegionKind::MarkUnread: return state::read_toggle_label(m);
        case RegionKind::MoveTo: return "Move to\u2026";
        default: return "";
    }
}

}  // namespace

// Rebuilds regions_ from scratch on every call: five action buttons in a row, then "Move to…" if
// it fits, then the conversation's header regions from place_text.
void ReaderPane::layout(const Rect& r) {
    regions_.clear();
    auto st = state_->borrow();
    const MailMessage* m = st->shown_message();
    // With no shown message the regions stay empty and no text is placed.
    if (m == nullptr) return;
    const double s = env_->scale;
    // Wide buttons use the least widths; labels are added only at scale 1.25 or below. At a larger
    // scale the buttons stay wide but draw icon-only, because draw checks the scale too.
    const bool wide_buttons = r.width() >= 480 && !env_->narrow;
    const bool labelled = wide_buttons && s <= 1.25;
    const ReaderButton buttons[] = {
        {RegionKind::Reply, 78},     {RegionKind::Archive, 88},     {RegionKind::Delete, 78},
        {RegionKind::Star, 64},      {RegionKind::MarkUnread, 104},
    };
    // Narrow with the reader first starts at 118, presumably leaving room for a back control;
    // otherwise the inset is 20.
    const double left = r.left + (env_->narrow && env_->reader_first ? 118 : 20);
    // The large-text layout moves the toolbar down to 68.
    const double top = r.top + (s > 1.25 ? 68 : 12);
    double widths[std::size(buttons)];
    // end accumulates the labelled row's right edge: left, plus every width, plus an 8-pixel gap
    // between neighbours.
    double end = left;
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        double w = wide_buttons ? buttons[i].width : 38;
        // A label longer than the button's least width ("Starred") widens it.
        if (labelled) {
            // The star button acts on the message the user opened last, so its label is measured
            // against that message.
            const MailMessage& about = buttons[i].kind == RegionKind::Star ? *acting_on(*st) : *m;
            const double text = env_->text.measure(reader_button_label(buttons[i].kind, about), kLabelSize).width;
            // For example, if "Starred" measured 45, the button would become ceil(30 + 45 + 10) =
            // 85 instead of 64.
            w = std::max(w, std::ceil(kLabelLeft + text + kLabelRight));
        }
        widths[i] = w;
        end += w + (i > 0 ? 8 : 0);
    }
    // A labelled row that would pass the pane's edge is icon-only.
    if (labelled && end > r.right) std::fill(std::begin(widths), std::end(widths), 38.0);
    double x = left;
    for (std::size_t i = 0; i < std::size(buttons); ++i) {
        regions_.push_back({buttons[i].kind, {x, top, x + widths[i], top + 32}});
        x += widths[i] + 8;
    }
    // "Move to…" follows, an icon button, where the pane has room for it.
    if (x + 38 <= r.right) regions_.push_back({RegionKind::MoveTo, {x, top, x + 38, top + 32}});
    // Placing text after the toolbar keeps message-header regions behind the buttons in regions_.
    place_text(r, *st, *m);
}

// Returns the wrapped lines of one message body at one width, cached by message id, width and body
// text, so an edited body is measured again.
const ReaderPane::BodyLines& ReaderPane::body_lines(const MailMessage& m, double width) {
    for (BodyLines& c : lines_) {
        if (c.message == m.id && c.width == width && c.body == m.body) return c;
    }
    // A few conversations' worth; the oldest entry makes room.
    if (lines_.size() >= 16) lines_.erase(lines_.begin());
    BodyLines& c = lines_.emplace_back();
    c.message = m.id;
    c.width = width;
    c.body = m.body;
    double p = 0;
    std::size_t start = 0;
    const std::string_view body = m.body;
    // Splits on newlines. A blank or whitespace-only line adds 8, and a text line adds its wrapped
    // height (at least 18) plus 2. For example, "A\n\nB" with 16-high lines puts A at 0, B at 28,
    // and the end at 48.
    for (;;) {
        const std::size_t end = body.find('\n', start);
        const std::string_view line =
            body.substr(start, end == std::string_view::npos ? body.size() - start : end - start);
        if (state::trim_white_space(line).empty()) {
            p += 8;
        } else {
            // Measuring with the wrap width gives the height of the whole wrapped paragraph, not
            // of one line.
            const double h = env_->text.measure(line, 13, width).height;
            c.lines.push_back({p, h, std::string(line)});
            p += std::max(h, 18.0) + 2;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    c.end = p;
    return c;
}

// Linear search; expanded_ stays small and holds no duplicates.
bool ReaderPane::is_expanded(const state::MessageId& id) const {
    return std::find(expanded_.begin(), expanded_.end(), id) != expanded_.end();
}

// Returns whether anything changed. Opening an already-open message or closing a closed one is a
// no-op, which keeps ids unique.
bool ReaderPane::set_expanded(const state::MessageId& id, bool expanded) {
    const auto at = std::find(expanded_.begin(), expanded_.end(), id);
    if ((at != expanded_.end()) == expanded) return false;
    if (expanded) expanded_.push_back(id);
    else expanded_.erase(at);
    return true;
}

// A user toggle moves header focus to that message. Opening records it as the one reply and star
// act on; closing that same message clears the record.
void ReaderPane::toggle_by_user(const state::MessageId& id) {
    focused_header_ = id;
    const bool open = !is_expanded(id);
    set_expanded(id, open);
    if (open) opened_last_ = id;
    else if (opened_last_ == id) opened_last_.reset();
}

// Returns the message the user last opened when it is still expanded and still in the
// conversation; otherwise it returns the shown message, or null when nothing is shown.
const MailMessage* ReaderPane::acting_on(const MailState& st) const {
    const MailMessage* shown = st.shown_message();
    if (shown == nullptr || !opened_last_ || !is_expanded(*opened_last_)) return shown;
    for (const MailMessage* m : conversation(st)) {
        if (m->id == *opened_last_) return m;
    }
    return shown;
}

// Computes block positions, header regions and visible text lines for the standard layout, using
// the same vertical offsets draw_standard paints with.
void ReaderPane::place_text(const Rect& r, const MailState& st, const MailMessage& m) {
    shown_text_.clear();
    blocks_.clear();
    const std::vector<const MailMessage*>& conv = conversation(st);
    // Only a change of shown message resets scroll, focus, the remembered measured height and
    // expansion; relayouts of the same message keep them.
    if (scrolled_for_ != m.id) {
        scrolled_for_ = m.id;
        focused_header_.reset();
        opened_last_.reset();
        content_.to_start();
        content_height_ = 0;
        // Unread messages open expanded, read ones collapsed.
        expanded_ = st.opened_unread;
        for (const MailMessage* msg : conv) {
            if (!msg->read) set_expanded(msg->id, true);
        }
    }
    // The large-text layout places nothing here, and an empty conversation leaves no blocks.
    if (env_->scale > 1.25 || conv.empty()) return;
    const MailMessage& newest = *conv.back();
    // The scrolling view begins 52 below the pane top, under the toolbar, and is clamped so it
    // never starts below the bottom.
    const Rect view{r.left, std::min(r.top + 52, r.bottom), r.right, r.bottom};
    // An HTML newest message scrolls inside its own view, so the outer extent is just the view's
    // height.
    content_.set_extent(view, newest.html_body ? view.height() : content_height_);
    const double L = r.left + 24;
    const double R = r.right - 24;
    const double T = r.width() - 56;
    // Block tops are relative to this scrolled origin.
    const double top = r.top - content_.offset();
    // The first block starts below the subject and subtitle (120), the preview pill if shown (28),
    // and the hairline gap (16): 136 without a preview.
    double y = 120 + ((st.previewing && *st.previewing == newest.id) ? 28 : 0) + 16;
    for (const MailMessage* msg : conv) {
        const bool is_newest = msg == &newest;
        const bool expanded = is_newest || is_expanded(msg->id);
        blocks_.push_back({msg, y, expanded});
        const double wy = top + y;
        if (!is_newest) {
            // The header of an earlier message opens and closes it.
            const Rect header{L, wy, R, wy + 44};
            // Headers fully under the toolbar or below the pane get no region, and partly shown
            // ones are clipped to the view so presses above it miss.
            if (header.bottom > view.top && header.top < view.bottom) {
                PaneRegion reg{RegionKind::MessageHeader, header.intersect(view)};
                reg.message = msg->id;
                regions_.push_back(reg);
            }
        }
        // An HTML newest message's body is shown by the web view, so no text lines are placed for
        // it.
        if (is_newest && msg->html_body) break;
        if (!expanded) {
            // A collapsed block takes 80: a 48 header, an 18 excerpt line and a 14 gap.
            y += 48 + 18 + 14;
            continue;
        }
        const BodyLines& lines = body_lines(*msg, T);
        for (const BodyLine& line : lines.lines) {
            const Rect box{L, wy + 48 + line.top, L + T, wy + 48 + line.top + line.height};
            if (box.bottom > view.top && box.top < view.bottom) shown_text_.push_back({box.intersect(view), line.text});
        }
        // An expanded block takes its 48 header plus its body; earlier messages add a 16 gap.
        y += 48 + lines.end + (is_newest ? 0 : 16);
    }
}

// Lays out first, so regions_ and block positions match this frame, then paints toolbar buttons
// and the conversation clipped to the pane.
void ReaderPane::draw(Canvas& c, const Rect& r) {
    layout(r);
    const PaneEnv& env = *env_;
    const Theme& t = env.theme;
    const double s = env.scale;
    auto st = state_->borrow();
    c.fill_rect(r, t.background);
    // Chip and body-area records belong to this frame; draw_chips and draw_standard fill them
    // again.
    chips_.clear();
    body_area_.reset();

    // Selection mode shows only a centred summary. No buttons are drawn, and layout gives it no
    // regions either, according to the test.
    if (st->bulk_mode) {
        const std::string title = state::count_messages(st->bulk.size()) + " selected";
        // Both texts wrap in a centred box at least 100 wide; the title sits 40 above the centre.
        const double wrap = std::max(r.width() - 80, 100.0);
        TextStyle ts;
        ts.size = 20;
        ts.weight = weight::bold;
        ts.color = t.text;
        ts.wrap_width = wrap;
        ts.align = runtime::ui::TextAlign::center;
        const double cy = r.center().y;
        env.text.draw_text_styled(c, title, {r.center().x - wrap / 2, cy - 40}, ts);
        ts.size = 13;
        ts.weight = weight::regular;
        ts.color = t.text_muted;
        env.text.draw_text_styled(
            c, "Choose a batch action in the message list. Individual message actions are paused while selecting.",
            {r.center().x - wrap / 2, cy}, ts);
        return;
    }

    const MailMessage* m = st->shown_message();
    if (m == nullptr) {
        const char* text = "Select a conversation to read";
        const double w = env.text.measure(text, 14).width;
        text_mid(env, c, text, r.center().x - w / 2, r.center().y, 14, weight::regular, t.text_muted);
        return;
    }

    for (const PaneRegion& reg : regions_) {
        const Rect& b = reg.rect;
        // Labelled is judged from the drawn width, so the 38-wide fallback from layout draws
        // icon-only.
        const bool labelled = b.width() > 38 && s <= 1.25;
        c.stroke_rounded_rect(b, 8, t.hairline);
        IconId icon = IconId::reply;
        Color color = t.text;
        bool filled = false;
        switch (reg.kind) {
            case RegionKind::Reply:
                icon = IconId::reply;
                break;
            case RegionKind::Archive:
                icon = IconId::archive;
                break;
            case RegionKind::Delete:
                icon = IconId::trash;
                color = t.danger;
                break;
            case RegionKind::Star:
                icon = IconId::star;
                // The star reflects the message it would act on, not necessarily the shown one.
                if (acting_on(*st)->starred) {
                    color = t.accent;
                    filled = true;
                }
                break;
            case RegionKind::MarkUnread:
                icon = IconId::mark_unread;
                break;
            case RegionKind::MoveTo:
                icon = IconId::forward;
                break;
            default:
                break;
        }
        // Labelled buttons put the icon at +10; icon-only ones centre it.
        const Rect icon_box = labelled ? Rect::from_xywh(b.left + 10, b.top + 8, 16, 16)
                                       : Rect::from_xywh(b.center().x - 8, b.top + 8, 16, 16);
        if (filled) Icon::draw_filled(c, icon, icon_box, color);
        else Icon::draw(c, icon, icon_box, color);
        if (labelled) {
            // Never past the button's edge, whatever the font measures.
            const MailMessage& about = reg.kind == RegionKind::Star ? *acting_on(*st) : *m;
            // Elided to the button width less the 30 label offset and 4 of padding, so a wide
            // glyph never crosses the border.
            const std::string label = env.text.elide_to_width(reader_button_label(reg.kind, about),
                                                              b.width() - kLabelLeft - 4, kLabelSize);
            env.text.draw_text(c, label, {b.left + kLabelLeft, b.top + 9}, kLabelSize, color);
        }
    }

    const std::vector<const MailMessage*>& conv = conversation(*st);
    c.push_clip(r);
    if (s > 1.25) draw_large(c, r, *st, conv);
    else draw_standard(c, r, *st, conv);
    // The standard layout without a body area forgets the HTML body's state;
    // the large-text layout leaves it as it is.
    if (s <= 1.25 && !body_area_) body_view_.reset();
    c.pop_clip();
}

// Lays out attachment chips in rows relative to top: each is its text width plus 64, with a 10
// gap, 30 high, and rows 36 apart. A chip wraps only when it is not first in its row, so one
// over-wide chip stays put. For example, with 300 of room, chips of 200 and 150 go on two rows.
std::vector<Rect> ReaderPane::chip_boxes(const MailMessage& m, double left, double right, double top) const {
    std::vector<Rect> boxes;
    double x = left;
    double row_top = top;
    for (const state::MessageAttachment& a : m.attachments) {
        const std::string chip_text = a.filename + "  " + lib::text::format_bytes(a.size);
        const double w = env_->text.measure(chip_text, 11.5).width + 64;
        if (x + w > right && x > left) {
            x = left;
            row_top += 36;
        }
        boxes.push_back(Rect{x, row_top, x + w, row_top + 30});
        x += w + 10;
    }
    return boxes;
}

// Draws the "n attachments" caption at top + 8 and the chips 28 below top. It records each visible
// chip for presses and for the accessibility tree, and returns the last chip's bottom, or top when
// there are none.
double ReaderPane::draw_chips(Canvas& c, const MailMessage& m, const std::vector<Rect>& boxes, double top,
                              const Rect& view) {
    const PaneEnv& env = *env_;
    const Theme& t = env.theme;
    const std::size_t n = m.attachments.size();
    const double left = boxes.empty() ? 0 : boxes.front().left;
    env.text.draw_text_weighted(c, std::to_string(n) + (n == 1 ? " attachment" : " attachments"), {left, top + 8},
                                11.5, weight::medium, t.text_muted);
    double bottom = top;
    for (std::size_t i = 0; i < n && i < boxes.size(); ++i) {
        const state::MessageAttachment& a = m.attachments[i];
        const Rect box = boxes[i].translated(0, top + 28);
        const double x = box.left;
        const double w = box.width();
        const std::string size = lib::text::format_bytes(a.size);
        const double tw = w - 64;
        c.fill_rounded_rect(box, 8, hovered(box) ? Colors::lift(t.raised, 0.06) : t.raised);
        c.stroke_rounded_rect(box, 8, t.hairline);
        Icon::draw(c, draw::attachment_icon(a.mime), {x + 7, box.top + 7, x + 23, box.top + 23}, t.text_muted);
        env.text.draw_text(c, env.text.elide_to_width(a.filename, tw, 11.5), {x + 30, box.top + 4}, 11.5, t.text);
        env.text.draw_text(c, size, {x + 30, box.top + 17}, 10, t.text_muted);
        // A chip shows as downloaded only when it is both marked downloaded and has content.
        const bool ready = a.downloaded && !a.content.empty();
        Icon::draw(c, ready ? IconId::downloaded : IconId::download, {x + w - 24, box.top + 7, x + w - 8, box.top + 23},
                   ready ? t.accent : t.text_faint);
        // A chip scrolled under the toolbar takes no press.
        if (box.bottom > view.top && box.top < view.bottom) {
            // chips_ gives pointer_down the message and index to save; the region gives hover and
            // hit-testing.
            chips_.push_back({box.intersect(view), m.id, i});
            PaneRegion reg{RegionKind::AttachmentChip, box.intersect(view)};
            reg.message = m.id;
            regions_.push_back(reg);
        }
        bottom = box.bottom;
    }
    return bottom;
}

// Paints subject, subtitle, optional preview pill and each block at the positions place_text
// computed. It then measures how tall the content ended up for the next pass's scroll extent.
void ReaderPane::draw_standard(Canvas& c, const Rect& r, const MailState& st,
                               const std::vector<const MailMessage*>& conv) {
    const PaneEnv& env = *env_;
    const Theme& t = env.theme;
    const double L = r.left + 24;
    const double R = r.right - 24;
    const double C = r.width() - 48;
    const double T = r.width() - 56;
    const MailMessage& newest = *conv.back();
    // Everything below the toolbar scrolls; a body shown by the web view
    // scrolls inside it instead.
    const Rect view{r.left, std::min(r.top + 52, r.bottom), r.right, r.bottom};
    const bool scrolls = !newest.html_body;
    // The extent set here uses last frame's height; it is replaced once this frame's height is
    // known.
    content_.set_extent(view, scrolls ? content_height_ : view.height());
    const double top = r.top - content_.offset();
    c.push_clip(view);
    // Subject at +64 and subtitle at +94 lead to the 120 baseline place_text starts from.
    env.text.draw_text_weighted(c, env.text.elide_to_width(state::stripped_subject(newest.subject), C, 20, weight::bold),
                                {L, top + 64}, 20, weight::bold, t.text);
    env.text.draw_text(c, subtitle_of(conv.size(), newest.folder), {L, top + 94}, 12, t.text_muted);
    double y = top + 120;
    if (st.previewing && *st.previewing == newest.id) {
        const std::string pill = newest.read ? "Preview \u00b7 read state unchanged" : "Preview \u00b7 remains unread";
        const double w = env.text.measure_weighted(pill, 11, weight::medium).width;
        c.fill_rounded_rect({L, y - 5, L + w + 34, y + 17}, 7, t.accent.faded(0.14));
        Icon::draw(c, IconId::preview, {L + 7, y - 1, L + 21, y + 13}, t.accent);
        env.text.draw_text_weighted(c, pill, {L + 25, y - 1}, 11, weight::medium, t.accent);
        y += 28;
    }
    c.fill_rect({L, y, R, y + 1}, t.hairline);
    y += 16;
    // Text is drawn only where it shows.
    const auto shows = [&](double a, double b) { return b > view.top && a < view.bottom; };
    for (const Block& block : blocks_) {
        const MailMessage* msg = block.message;
        const bool is_newest = msg == &newest;
        // Each block is drawn from its placed top rather than a running y, so painting and hit
        // regions match.
        y = top + block.top;
        if (is_newest && msg->html_body) {
            // Loaded remote content lets the sender's picture come too.
            const RenderState& remote = body_view_.state();
            // The sender's picture is allowed only once remote content is allowed for this same
            // message.
            if (env.pictures != nullptr && remote.remote_allowed && remote.shown_message == msg->id) {
                env.pictures->allow_sender(msg->from.address);
            }
            draw_header(c, env, *msg, L, R, C, y);
            // The attachments sit below the page, which takes the rest.
            const double chips_bottom = r.bottom - 16;
            const std::vector<Rect> boxes = chip_boxes(*msg, L, R, 0);
            // For chips, their total rows plus 28 for the caption and 12 above it. With one row
            // that is 30 + 40 = 70, so the page ends at r.bottom − 86 and the chips fill r.bottom
            // − 46 to r.bottom − 16.
            const double chips_height = boxes.empty() ? 0 : boxes.back().bottom + 28 + 12;
            const double page_bottom = boxes.empty() ? r.bottom - 46 : chips_bottom - chips_height;
            // The web view is drawn only with at least 104 below the header's top. Otherwise
            // body_area_ stays unset and draw resets the body view.
            if (y + 104 < page_bottom) {
                const Rect area{L, y + 56, R, page_bottom};
                body_area_ = area;
                body_view_.draw(c, env.text, t, area, msg->id, *msg->html_body, msg->body, Point{-1, -1});
                // The notice becomes a pressable region only when its current state offers an
                // action.
                if (!body_view_.notice_rect().empty() && notice_clickable(body_view_.state().notice())) {
                    regions_.push_back({RegionKind::RemoteContent, body_view_.notice_rect()});
                }
                if (!boxes.empty()) draw_chips(c, *msg, boxes, page_bottom + 12, view);
            }
            // The HTML message is the newest and last block, so nothing follows.
            break;
        }
        // Earlier messages' headers light up under the pointer to show they can be clicked.
        if (!is_newest && hovered(Rect{L, y, R, y + 44})) {
            c.fill_rounded_rect({L - 8, y - 4, R + 8, y + 44}, 8, Colors::lift(t.background, 0.04));
        }
        if (!block.expanded) {
            // A collapsed block's header and excerpt are drawn when any of their 66 pixels show.
            if (shows(y, y + 66)) {
                draw_header(c, env, *msg, L, R, C, y);
                env.text.draw_text(c, env.text.elide_to_width(state::excerpt(msg->body), T, 12), {L, y + 48}, 12,
                                   t.text_muted);
            }
            continue;
        }
        if (shows(y, y + 48)) draw_header(c, env, *msg, L, R, C, y);
        const double p0 = y + 48;
        const BodyLines& lines = body_lines(*msg, T);
        for (const BodyLine& line : lines.lines) {
            const double at = p0 + line.top;
            if (!shows(at, at + line.height)) continue;
            // Lines are never empty, since blank ones were skipped in body_lines. Quoted lines
            // starting with '>' are muted.
            const Color col = line.text.front() == '>' ? t.text_muted : t.text;
            env.text.draw_text(c, line.text, {L, at}, 13, col, T);
        }
        double p = p0 + lines.end;
        y = p;
        // Attachment chips appear only under the newest message.
        if (!is_newest) continue;
        if (!msg->attachments.empty()) {
            const std::vector<Rect> boxes = chip_boxes(*msg, L, R, 0);
            y = draw_chips(c, *msg, boxes, p, view);
        }
        break;
    }
    c.pop_clip();
    // The content's height for the next pass: down to the last line, with
    // room below it.
    content_height_ = y + 24 - top - (view.top - r.top);
    content_.set_extent(view, scrolls ? content_height_ : view.height());
    content_.draw(c, t);
}

// Large-text layout: one column from a 108-high toolbar band, each message stacked as name, date
// and full body with no collapsing. Each message advances y by 56 plus its body height plus 24,
// leaving a hairline between messages.
void ReaderPane::draw_large(Canvas& c, const Rect& r, const MailState& st,
                            const std::vector<const MailMessage*>& conv) {
    const PaneEnv& env = *env_;
    const Theme& t = env.theme;
    const double L = r.left + 24;
    const double R = r.right - 24;
    const double M = std::max(r.width() - 48, 120.0);
    const MailMessage& newest = *conv.back();
    const Rect view{r.left, std::min(r.top + 108, r.bottom), r.right, r.bottom};
    content_.set_extent(view, content_height_);
    const double top = r.top - content_.offset();
    c.push_clip(view);
    TextStyle title;
    title.size = 20;
    title.weight = weight::bold;
    title.color = t.text;
    title.wrap_width = M;
    const double h =
        env.text.draw_text_styled(c, env.text.elide_to_width(state::stripped_subject(newest.subject), M, 20, weight::bold),
                                  {L, top + 124}, title)
            .height;
    const double sub_top = top + 124 + h + 10;
    env.text.draw_text(c, subtitle_of(conv.size(), newest.folder), {L, sub_top}, 12, t.text_muted, M);
    double y = sub_top + 38;
    for (const MailMessage* msg : conv) {
        // Messages below the view are measured, not drawn, so the total height stays right for
        // scrolling.
        if (y >= view.bottom) {
            y += 56 + env.text.measure(msg->body, 13.5, M).height + 24;
            continue;
        }
        env.text.draw_text_weighted(c, display_name(msg->from), {L, y}, 14, weight::semibold, t.text);
        env.text.draw_text(c, draw::long_date_time(msg->date), {L, y + 28}, 11.5, t.text_muted);
        const double b = env.text.draw_text(c, msg->body, {L, y + 56}, 13.5, t.text, M).height;
        const double next = y + 56 + b + 24;
        c.fill_rect({L, next - 12, R, next - 11}, t.hairline);
        y = next;
    }
    c.pop_clip();
    // No extra padding is added, since each message already ends with 24 of space.
    content_height_ = y - top - (view.top - r.top);
    content_.set_extent(view, content_height_);
    content_.draw(c, t);
}

// Caches the shown message's conversation until the store's structure revision or the shown
// message changes. With nothing shown it returns an emptied list.
const std::vector<const MailMessage*>& ReaderPane::conversation(const MailState& st) const {
    ConversationCache& c = conversation_;
    const MailMessage* m = st.shown_message();
    if (m == nullptr) {
        c.valid = false;
        c.messages.clear();
        return c.messages;
    }
    if (!c.valid || c.revision != st.store.structure_revision() || c.opened != m->id) {
        c.valid = true;
        c.revision = st.store.structure_revision();
        c.opened = m->id;
        c.messages = st.conversation_of(m->id);
    }
    return c.messages;
}

bool ReaderPane::scroll(const runtime::ui::ScrollEvent& ev, const Rect&) {
    // Any wheel over the reader sends keys to it, even when the offset cannot move.
    env_->reader_takes_keys = true;
    return content_.scroll_by(ev.dy);
}

bool ReaderPane::pointer_move(const runtime::ui::PointerEvent& ev, const Rect& r) {
    // While the scrollbar is being dragged, motion moves it instead of updating hover.
    if (content_.dragging()) return content_.drag(ev.pos);
    return MailPane::pointer_move(ev, r);
}

bool ReaderPane::pointer_up(const runtime::ui::PointerEvent&, const Rect&) {
    if (!content_.dragging()) return false;
    content_.release();
    return true;
}

// Primary presses are tried in order: scrollbar, HTML view, attachment chips, then the laid-out
// regions for message headers and toolbar buttons.
bool ReaderPane::pointer_down(const PointerEvent& ev, const Rect& r) {
    if (ev.button != PointerButton::primary) return false;
    env_->reader_takes_keys = true;
    // Any press drops header focus; a header press sets it again through toggle_by_user.
    focused_header_.reset();
    if (content_.press(ev.pos)) return true;
    if (body_view_.click(ev.pos)) return true;
    for (const AttachmentChip& chip : chips_) {
        if (chip.rect.contains(ev.pos)) {
            // The chip's message and attachment index travel in the intent for the save.
            state::UiIntent i = state::UiIntent::about(state::UiIntent::Kind::SaveAttachment, chip.message);
            i.position = chip.position;
            state_->borrow_mut()->queue_ui(i);
            return true;
        }
    }
    // Relayout clears the chip regions draw added and rebuilds the headers and buttons from the
    // current state.
    layout(r);
    const PaneRegion* reg = region_at(ev.pos);
    if (reg == nullptr) return false;
    if (reg->kind == RegionKind::MessageHeader) {
        toggle_by_user(*reg->message);
        // Expansion lives in the pane, so the state is flagged as changed for the toggle to be
        // seen.
        state_->borrow_mut()->changed = true;
        return true;
    }
    const std::optional<state::MessageActionKind> kind = reader_button_action(reg->kind);
    if (!kind) return false;
    auto st = state_->borrow_mut();
    const MailMessage* m = st->shown_message();
    if (m == nullptr) return false;
    // Reply and star act on the message the user opened last; archive, delete, read and move act
    // on the shown message.
    const bool one_message = *kind == state::MessageActionKind::Reply || *kind == state::MessageActionKind::ToggleStar;
    const state::MessageId target = one_message ? acting_on(*st)->id : m->id;
    state::perform_message_action(*st, *kind, target);
    // The chooser opens below its button.
    if (*kind == state::MessageActionKind::MoveTo) {
        // The chooser's overlay opens 4 below the pressed button's bottom-left corner.
        st->overlay.x = reg->rect.left;
        st->overlay.y = reg->rect.bottom + 4;
    }
    return true;
}

void ReaderPane::navigated_back() { state_->borrow_mut()->queue_ui(state::UiIntent::of(state::UiIntent::Kind::ShowList)); }

// Plain text read to assistive technology: From, To/Cc if any, Date and Subject, then the body.
std::string ReaderPane::message_text(const MailMessage& m) const {
    std::string out = "From: " + (m.from.name.empty() ? m.from.address : m.from.name + " <" + m.from.address + ">");
    if (const std::string to = recipients_described(m); !to.empty()) out += "\n" + to;
    out += "\nDate: " + draw::long_date_time(m.date);
    out += "\nSubject: " + (m.subject.empty() ? std::string(state::kNoSubject) : m.subject);
    out += "\n\n";
    // A non-blank text body is used as-is; a message with no HTML body uses its body even when
    // blank.
    if (!state::trim_white_space(m.body).empty() || !m.html_body) return out + m.body;
    // A message in HTML alone reads as the text version of its HTML.
    auto it = html_text_.find(m.id.text());
    if (it == html_text_.end()) {
        // The HTML-to-text cache is emptied entirely once it holds more than 64 messages.
        if (html_text_.size() > 64) html_text_.clear();
        it = html_text_.emplace(m.id.text(), lib::mime::html_to_text(*m.html_body)).first;
    }
    return out + it->second;
}

runtime::ui::a11y::AccessNode ReaderPane::access(const Rect& pane) const {
    using runtime::ui::a11y::AccessNode;
    using runtime::ui::a11y::Role;
    auto st = state_->borrow();
    // Selection mode describes only the count selected, matching what draw shows.
    if (st->bulk_mode) {
        return AccessNode(Role::group, std::to_string(st->bulk.size()) + " selected")
            .with_description("Choose a batch action in the message list. Individual message actions are paused "
                              "while selecting.")
            .with_bounds(bounds_of(pane));
    }
    const MailMessage* m = st->shown_message();
    if (m == nullptr) {
        return AccessNode(Role::group, "No conversation selected")
            .with_description("Select a conversation to read")
            .with_bounds(bounds_of(pane));
    }
    const std::size_t n = conversation(*st).size();
    std::string description = "Current message from " + display_name(m->from) + "; " + state::count_messages(n) +
                              " in this conversation";
    if (st->previewing && *st->previewing == m->id) description += "; previewing without changing its read state";
    // The conversation's subject, as its first message gave it.
    const MailMessage& first = *conversation(*st).front();
    const std::string subject = first.subject.empty() ? std::string(state::kNoSubject) : first.subject;
    AccessNode doc = AccessNode(Role::document, "Reading: " + subject)
                         .with_description(description)
                         .with_bounds(bounds_of(pane));
    AccessNode bar(Role::toolbar, "Message actions");
    const std::string prefix = "mail.reader:" + m->id.text() + ":";
    for (const PaneRegion& reg : regions_) {
        const std::optional<state::MessageActionKind> kind = reader_button_action(reg.kind);
        if (!kind) continue;
        std::string label;
        // The actions after MoveTo never come from reader_button_action, so they are skipped.
        switch (*kind) {
            case state::MessageActionKind::Reply:
                label = "Reply";
                break;
            case state::MessageActionKind::Archive:
                label = "Archive";
                break;
            case state::MessageActionKind::Delete:
                label = "Delete";
                break;
            case state::MessageActionKind::ToggleStar:
                label = "Toggle star";
                break;
            case state::MessageActionKind::ToggleRead:
                label = std::string(state::read_toggle_label(*m));
                break;
            case state::MessageActionKind::MoveTo:
                label = "Move to\u2026";
                break;
            case state::MessageActionKind::ReplyAll:
            case state::MessageActionKind::Forward:
            case state::MessageActionKind::MoveToInbox:
            case state::MessageActionKind::MarkAsJunk:
            case state::MessageActionKind::AddLabel:
            case state::MessageActionKind::RemoveLabel:
                continue;
        }
        // Toggle star says whether the message is starred, as pressed.
        const Role role = *kind == state::MessageActionKind::ToggleStar ? Role::toggle : Role::button;
        AccessNode button = AccessNode(role, label)
                                .with_identifier(prefix + std::string(state::reader_verb(*kind)))
                                .with_bounds(bounds_of(reg.rect));
        // The checked state follows the message the star acts on.
        if (*kind == state::MessageActionKind::ToggleStar) button = std::move(button).with_checked(acting_on(*st)->starred);
        bar.children.push_back(std::move(button));
    }
    doc.children.push_back(std::move(bar));
    // The shown message's recipients in full.
    if (const std::string to = recipients_described(*m); !to.empty()) {
        AccessNode node(Role::text, to);
        // Where the header shows them, as far as it shows.
        const Rect view{pane.left, std::min(pane.top + 52, pane.bottom), pane.right, pane.bottom};
        for (const Block& block : blocks_) {
            if (block.message != m) continue;
            const double y = pane.top - content_.offset() + block.top;
            // The recipients sit in the header's right 150-wide column from y + 24 to y + 40.
            // Bounds are added only when that column is visible, and otherwise the node has none.
            const Rect shown = Rect{pane.right - 24 - 150, y + 24, pane.right - 24, y + 40}.intersect(view);
            if (shown.height() > 0 && shown.width() > 0) node = std::move(node).with_bounds(bounds_of(shown));
        }
        doc.children.push_back(std::move(node));
    }
    // The headers of the earlier messages that show, each opening and
    // closing its message.
    for (const PaneRegion& reg : regions_) {
        if (reg.kind != RegionKind::MessageHeader) continue;
        const MailMessage* owner = st->store.get(*reg.message);
        if (owner == nullptr) continue;
        doc.children.push_back(
            AccessNode(Role::button, "Message from " + display_name(owner->from) + ", " +
                                         draw::long_date_time(owner->date))
                .with_identifier("mail.reader:" + owner->id.text() + ":header")
                .with_description(recipients_described(*owner))
                .with_bounds(bounds_of(reg.rect))
                .with_expanded(is_expanded(owner->id))
                .with_focused(env_->reader_takes_keys && focused_header_ == owner->id));
    }
    // Every message of the conversation with its header and text, read by
    // assistive technology from start to end whether or not it shows.
    const Rect view{pane.left, std::min(pane.top + 52, pane.bottom), pane.right, pane.bottom};
    // Each message's box runs from its block top to the next block's top, or to the view bottom
    // for the last. A message with no visible block keeps a zero-height box at the view's top.
    for (const MailMessage* msg : conversation(*st)) {
        Rect box{view.left, view.top, view.right, view.top};
        for (std::size_t i = 0; i < blocks_.size(); ++i) {
            if (blocks_[i].message != msg) continue;
            const double top = pane.top - content_.offset() + blocks_[i].top;
            const double bottom = i + 1 < blocks_.size() ? pane.top - content_.offset() + blocks_[i + 1].top : view.bottom;
            const Rect shown = Rect{view.left, top, view.right, bottom}.intersect(view);
            if (shown.height() > 0) box = shown;
        }
        doc.children.push_back(AccessNode(Role::group, "Message from " + display_name(msg->from) + ", " +
                                                           draw::long_date_time(msg->date))
                                   .with_text(message_text(*msg), runtime::ui::a11y::TextState{})
                                   .with_bounds(bounds_of(box)));
    }
    // The HTML body's notice when it offers remote content to load or block
    // (the safe text version's notice is no control, and the text it stands
    // for is read with the message).
    if (m->html_body && body_area_ && !body_view_.notice_rect().empty() &&
        notice_clickable(body_view_.state().notice())) {
        doc.children.push_back(AccessNode(Role::button, std::string(notice_text(body_view_.state().notice())))
                                   .with_identifier(prefix + "remote-content")
                                   .with_description("Load or block remote images")
                                   .with_bounds(bounds_of(body_view_.notice_rect())));
    }
    // The lines of message text that show now.
    for (const ShownText& text : shown_text_) {
        doc.children.push_back(AccessNode(Role::text, text.text).with_bounds(bounds_of(text.rect)));
    }
    // One button per attachment of every message of the conversation, oldest
    // message first, each named by its own message; a chip drawn for it gives
    // its bounds.
    std::vector<const MailMessage*> owners = conversation(*st);
    // If the shown message is missing from its conversation, it is put first so its attachments
    // are still listed.
    if (std::find(owners.begin(), owners.end(), m) == owners.end()) owners.insert(owners.begin(), m);
    for (const MailMessage* owner : owners) {
        const std::string owner_prefix = "mail.reader:" + owner->id.text() + ":save-attachment:";
        for (std::size_t i = 0; i < owner->attachments.size(); ++i) {
            const state::MessageAttachment& a = owner->attachments[i];
            AccessNode button = AccessNode(Role::button, "Save attachment " + a.filename + " (" +
                                                             lib::text::format_bytes(a.size) + ")")
                                    .with_identifier(owner_prefix + std::to_string(i));
            for (const AttachmentChip& chip : chips_) {
                if (chip.message == owner->id && chip.position == i) {
                    button = std::move(button).with_bounds(bounds_of(chip.rect));
                }
            }
            // An attachment with a server section can be fetched on save. Any other attachment
            // without downloaded content is disabled.
            if (!a.downloaded && !a.section.empty()) {
                button = std::move(button).with_description("Downloaded from the server when saved");
            } else if (!a.downloaded || a.content.empty()) {
                button = std::move(button).with_disabled().with_description("Download this attachment before saving it");
            }
            doc.children.push_back(std::move(button));
        }
    }
    return doc;
}

std::uint64_t ReaderPane::content_token() const {
    auto st = state_->borrow();
    // Which message is shown does not move the single-column layout:
    // opening one asks for the reader explicitly, and browsing with the
    // arrow keys stays in the list. Only showing nothing goes back.
    return st->shown_message() == nullptr ? 0 : 1;
}

}  // namespace mail::pane
