/*
 * Draws the message list pane and handles its input: a toolbar with refresh, the selection toggle,
 * and either the search field or the bulk-action buttons, then a scrolling column of conversation
 * rows and, while searching, an optional trailing server-search row. layout rebuilds regions_ from
 * the borrowed MailState on every draw, scroll and press, so drawing, hit testing and the
 * accessibility tree all read the same rectangles. rows_ holds the scroll position, and place_rows
 * saves and restores a per-folder offset in folder_offsets_. The text field search_ mirrors
 * st.search_query: sync_search copies the query into the field, and commit_search copies edits
 * back out.
 */
#include "pane/list_pane.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <unordered_map>

#include "draw/format.h"
#include "pane/paint.h"
#include "pane/pane_names.h"
#include "runtime/ui/core/icon.h"
#include "runtime/ui/core/widgets/basic.h"
#include "state/excerpt.h"
#include "state/message_action.h"
#include "state/text_rules.h"

namespace mail::pane {

// ---------------------------------------------------------------------------
// Message list

namespace {

// A row is unread while any message of its conversation is, and starred
// while any is.
struct RowFlags {
    bool unread = false;
    bool starred = false;
};

RowFlags row_flags(const state::MailState& st, const MailMessage& m, std::size_t count) {
    // A single-message row (count 0 or 1) uses its own flags without looking up the conversation.
    if (count < 2) return {!m.read, m.starred};
    RowFlags f;
    // One unread member makes the whole row unread: a conversation of three with one unread shows
    // as unread.
    for (const MailMessage* member : st.conversation_of(m.id)) {
        f.unread = f.unread || !member->read;
        f.starred = f.starred || member->starred;
    }
    return f;
}

// A row's subject: the conversation's, as its first message gave it.
std::string row_subject(const state::MailState& st, const MailMessage& m, std::size_t count) {
    // A conversation row takes its subject from the first entry conversation_of returns, not from
    // the row's own message; a count of 2 or more is taken to mean that list is not empty.
    const MailMessage& first = count < 2 ? m : *st.conversation_of(m.id).front();
    return first.subject.empty() ? std::string(state::kNoSubject) : first.subject;
}

constexpr std::string_view kServerSearchLabel = "Search on the server";

// Search results end with the server search row.
bool offers_server_search(const state::MailState& st) {
    // A query of only white space does not count, and being offline, in bulk mode or without
    // server search hides the row.
    return st.server_search && !st.offline && !st.bulk_mode && !state::trim_white_space(st.search_query).empty();
}

}  // namespace

bool search_server_control(state::MailState& st) {
    // Returns false and does nothing when the row is not offered, so the caller can handle the
    // input some other way.
    if (!offers_server_search(st)) return false;
    st.search_on_server();
    return true;
}

double ListPane::toolbar_inset() const {
    // The values are unscaled; layout multiplies them by the scale. The smaller inset applies only
    // when the sidebar sits beside the list in the wide layout.
    if (!env_->narrow && env_->sidebar_open) return 20;
    return 52;
}

void ListPane::layout(const Rect& r) {
    // Pull the current query into the field first, so the layout and drawing below use up-to-date
    // text.
    sync_search();
    regions_.clear();
    const double s = env_->scale;
    const double inset = toolbar_inset();
    const double band_top = r.top + 12 * s;
    const double band_bottom = r.top + 44 * s;
    auto st = state_->borrow();
    // Every toolbar control sits in the band from 12 to 44 scaled below the pane top; refresh is
    // 32 wide, 16 in from the right.
    regions_.push_back({RegionKind::Refresh, {r.right - 48 * s, band_top, r.right - 16 * s, band_bottom}});
    regions_.push_back({RegionKind::SelectionToggle,
                        {r.left + inset * s, band_top, r.left + inset * s + 32 * s, band_bottom}});
    if (!st->bulk_mode) {
        const double w = r.width();
        const bool small = s > 1 && w < 600;
        // In the small case the width is not scaled. At scale 2 and width 500: clamp(230, 160,
        // 200) = 200. At scale 1 and width 800: clamp(368, 140, 230) = 230.
        const double width = small ? std::clamp(w * 0.46, 160.0, 200.0) : std::clamp(w * 0.46, 140 * s, 230 * s);
        const double right = r.right - 48 * s - 10;
        const double min_left = small ? r.left + 20 + inset * s : r.left + 70 * s + inset * s;
        // The field may lose width on its left, but never starts left of min_left, keeping room
        // for the toggle and the title.
        const Rect field{std::max(right - width, min_left), band_top, right, band_bottom};
        regions_.push_back({RegionKind::SearchField, field});
        if (!st->search_query.empty()) {
            // The clear button takes the field's last 26 units and exists whenever the query is
            // non-empty, even if it is only white space.
            regions_.push_back({RegionKind::ClearSearch, {field.right - 26, field.top, field.right, field.bottom}});
        }
    } else {
        // The bulk panel has two columns of 38-high buttons with a gap of 7, then a full-width
        // trash button. At scale 1 it ends at 62 + 3·38 + 2·7 = 190, just above the rows at 196.
        const double top = r.top + 62 * s;
        const double left = r.left + 14 * s;
        const double right = r.right - 14 * s;
        const double mid = (left + right) / 2;
        const double h = 38 * s;
        const double gap = 7 * s;
        const double col = 4 * s;
        regions_.push_back({RegionKind::SelectAll, {left, top, mid - col, top + h}});
        PaneRegion archive{RegionKind::BulkAction, {mid + col, top, right, top + h}};
        archive.bulk = state::BulkActionKind::Archive;
        regions_.push_back(archive);
        PaneRegion read{RegionKind::BulkAction, {left, top + h + gap, mid - col, top + 2 * h + gap}};
        read.bulk = state::BulkActionKind::MarkRead;
        regions_.push_back(read);
        PaneRegion unread{RegionKind::BulkAction, {mid + col, top + h + gap, right, top + 2 * h + gap}};
        unread.bulk = state::BulkActionKind::MarkUnread;
        regions_.push_back(unread);
        PaneRegion trash{RegionKind::BulkAction, {left, top + 2 * (h + gap), right, top + 3 * h + 2 * gap}};
        // Every selected message being in Trash turns the trash button into permanent deletion.
        trash.bulk = st->selection_all_in_trash() ? state::BulkActionKind::DeletePermanently
                                                  : state::BulkActionKind::MoveToTrash;
        regions_.push_back(trash);
    }
    // The same 196 or 56 top is used for the empty state in draw.
    const double rows_top = r.top + (st->bulk_mode ? 196 : 56) * s;
    const double row_h = 78 * s;
    // std::max keeps the viewport from getting a negative height when the pane is shorter than the
    // toolbar.
    const Rect viewport{r.left, rows_top, r.right, std::max(r.bottom, rows_top)};
    const bool server_row = offers_server_search(*st);
    const double tail_h = server_row ? 52 * s : 0;
    // This must run before the row loop: it may reset or restore the offset that the loop reads
    // from rows_.offset().
    place_rows(*st, viewport, row_h, tail_h);
    // The rows come first, so the toolbar wins a press on a row scrolled
    // partly under it.
    std::vector<PaneRegion> rows;
    const std::vector<state::ListItem>& items = st->visible_list();
    // The first row that can show. With offset 200 and row_h 78, first is 2 and y is rows_top +
    // 156 − 200 = rows_top − 44, so that row is partly scrolled away above the viewport.
    const std::size_t first = static_cast<std::size_t>(std::floor(rows_.offset() / row_h));
    double y = rows_top + static_cast<double>(first) * row_h - rows_.offset();
    for (std::size_t i = first; i < items.size(); ++i) {
        // Only rows that reach into the viewport get regions, so hit tests and the accessibility
        // tree see only those.
        if (y >= viewport.bottom) break;  // only the rows that show are laid out
        const state::ListItem& item = items[i];
        PaneRegion row{RegionKind::MessageRow, {r.left, y, r.right, y + row_h}};
        row.message = item.id;
        row.count = item.size;
        rows.push_back(row);
        if (!st->bulk_mode) {
            // The star sits in the row's top right corner and exists only outside bulk mode.
            PaneRegion star{RegionKind::RowStar, {r.right - 36 * s, y + 8 * s, r.right - 12 * s, y + 32 * s}};
            star.message = item.id;
            star.count = item.size;
            rows.push_back(star);
        }
        y += row_h;
    }
    // The tail row is placed only when every item was laid out before the viewport ran out; its
    // top follows the last row.
    if (server_row && y < viewport.bottom) {
        const double top = rows_top + static_cast<double>(items.size()) * row_h - rows_.offset();
        // Dropped entirely once scrolled up past the viewport top.
        if (top + tail_h > viewport.top) rows.push_back({RegionKind::ServerSearch, {r.left, top, r.right, top + tail_h}});
    }
    regions_.insert(regions_.begin(), rows.begin(), rows.end());
}

void ListPane::place_rows(const state::MailState& st, const Rect& viewport, double row_h, double tail_h) {
    const std::vector<state::ListItem>& items = st.visible_list();
    const bool searching = !state::trim_white_space(st.search_query).empty();
    const bool was_searching = !state::trim_white_space(placed_query_).empty();
    std::optional<double> restore;
    // The scroll position is reset on the first placement, a folder change, entering or leaving a
    // search, or any change to a non-blank query.
    if (!placed_ || st.folder != placed_folder_ || searching != was_searching ||
        (searching && st.search_query != placed_query_)) {
        // The outgoing folder's offset is saved only when it was not showing search results, so a
        // search's scroll does not overwrite it.
        if (placed_ && !was_searching) folder_offsets_[static_cast<std::size_t>(placed_folder_)] = rows_.offset();
        // A new search starts at the top; going back to a folder restores the offset stored for
        // it.
        restore = searching ? 0 : folder_offsets_[static_cast<std::size_t>(st.folder)];
    }
    placed_ = true;
    placed_folder_ = st.folder;
    placed_query_ = st.search_query;
    // The extent is the items' height plus the tail row, for example 10 × 78 + 52 = 832.
    rows_.set_extent(viewport, static_cast<double>(items.size()) * row_h + tail_h);
    // Applied after set_extent, so the offset is set against the new content height.
    if (restore) rows_.set_offset(*restore);
    const std::optional<state::MessageId> selected = st.bulk_mode ? std::nullopt : st.selected;
    // followed_ remembers the last selection that was scrolled into view. Acting only on a change
    // lets the user scroll away from the selected row without being pulled back on every layout.
    if (selected == followed_) return;
    followed_ = selected;
    if (!selected) return;
    // A selected message that is not in the list causes no scroll.
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].id != *selected) continue;
        rows_.keep_visible(static_cast<double>(i) * row_h, static_cast<double>(i + 1) * row_h);
        return;
    }
}

bool ListPane::page(int direction) { return rows_.page(direction); }

bool ListPane::scroll(const runtime::ui::ScrollEvent& ev, const Rect& r) {
    // Scrolling the list takes keyboard input back from the reader.
    env_->reader_takes_keys = false;
    // Layout first, so the scroll applies to the current extent and viewport.
    layout(r);
    return rows_.scroll_by(ev.dy);
}

bool ListPane::pointer_move(const runtime::ui::PointerEvent& ev, const Rect& r) {
    // A drag held by rows_ takes every move until release, ahead of hover handling.
    if (rows_.dragging()) return rows_.drag(ev.pos);
    return MailPane::pointer_move(ev, r);
}

bool ListPane::pointer_up(const runtime::ui::PointerEvent&, const Rect&) {
    // The release is consumed only when rows_ holds a drag.
    if (!rows_.dragging()) return false;
    rows_.release();
    return true;
}

void ListPane::draw(Canvas& c, const Rect& r) {
    // Drawing lays out again, so what is drawn matches the regions that presses will hit.
    layout(r);
    const PaneEnv& env = *env_;
    const Theme& t = env.theme;
    const double s = env.scale;
    auto st = state_->borrow();
    c.fill_rect(r, t.surface);

    const bool list_empty = st->visible_list().empty();

    const PaneRegion* toggle = nullptr;
    const PaneRegion* field = nullptr;
    for (const PaneRegion& reg : regions_) {
        const Rect& b = reg.rect;
        const bool in_rows = reg.kind == RegionKind::MessageRow || reg.kind == RegionKind::RowStar ||
                             reg.kind == RegionKind::ServerSearch;
        // Row regions are clipped to the viewport, so a row partly under the toolbar is cut at the
        // viewport's top.
        if (in_rows) c.push_clip(rows_.viewport());
        switch (reg.kind) {
            case RegionKind::Refresh:
                Icon::draw(c, IconId::refresh, b.inset(7 * s), t.text_muted);
                break;
            case RegionKind::SelectionToggle:
                toggle = &reg;
                if (st->bulk_mode) c.fill_rounded_rect(b, 8, t.accent.faded(0.25));
                Icon::draw(c, IconId::select, b.inset(7 * s), st->bulk_mode ? t.accent : t.text_muted);
                break;
            case RegionKind::SearchField: {
                field = &reg;
                c.fill_rounded_rect(b, 8, t.raised);
                Icon::draw(c, IconId::search, Rect::from_xywh(b.left + 8, b.center().y - 8, 16, 16), t.text_muted);
                if (search_.focused()) c.stroke_rounded_rect(b, 8, t.accent, 1.5);
                const double h = env.text.line_height(13) + 4;
                runtime::ui::TextInputStyle style;
                style.size = 13;
                search_.draw(c, env.text, t, {b.left + 30, b.center().y - h / 2, b.right - 26, b.center().y + h / 2},
                             style);
                break;
            }
            case RegionKind::ClearSearch:
                Icon::draw(c, IconId::close, Rect::from_xywh(b.center().x - 7, b.center().y - 7, 14, 14), t.text_muted);
                break;
            case RegionKind::SelectAll:
                runtime::ui::Button::draw(c, env.text, t, b, "Select all", runtime::ui::ButtonKind::secondary, {},
                                          IconId::select, 12.5);
                break;
            case RegionKind::BulkAction: {
                const bool danger = reg.bulk == state::BulkActionKind::DeletePermanently;
                runtime::ui::Button::draw(c, env.text, t, b, std::string(state::bulk_panel_label(reg.bulk)),
                                          danger ? runtime::ui::ButtonKind::destructive
                                                 : runtime::ui::ButtonKind::secondary,
                                          {}, std::nullopt, 12.5);
                break;
            }
            case RegionKind::MessageRow: {
                const MailMessage* m = st->store.get(*reg.message);
                // The message may have left the store since the list was built; its row is
                // skipped.
                if (m == nullptr) break;
                const bool read = !row_flags(*st, *m, reg.count).unread;
                // In bulk mode no row is drawn as the open one; the check circles show selection
                // instead.
                const bool shown = !st->bulk_mode && st->selected == m->id;
                if (!shown && hovered(b)) c.fill_rect(b, Colors::lift(t.surface, 0.03));
                if (shown) {
                    c.fill_rect(b, t.accent.faded(0.14));
                    c.fill_rect({b.left, b.top, b.left + 3, b.bottom}, t.accent);
                }
                c.line({b.left + 12, b.bottom - 0.5}, {b.right, b.bottom - 0.5}, t.hairline);
                const double lx = b.left;
                if (st->bulk_mode) {
                    const bool on = st->is_bulk_selected(m->id);
                    const Point cc{lx + 14 * s, b.top + 26 * s};
                    if (on) {
                        c.fill_circle(cc, 8 * s, t.accent);
                        Icon::draw(c, IconId::check, Rect::from_xywh(cc.x - 6 * s, cc.y - 6 * s, 12 * s, 12 * s),
                                   t.on_accent, 2);
                    } else {
                        c.stroke_circle(cc, 8 * s, t.text_muted, 1.5);
                    }
                } else if (!read) {
                    // The unread dot appears only outside bulk mode, where the check circle would
                    // take its place.
                    c.fill_circle({lx + 12 * s, b.top + 26 * s}, 4 * s, t.accent);
                }
                draw_avatar(c, env, m->from, {lx + 44 * s, b.top + 26 * s}, 16 * s);
                const double text_left = lx + 70 * s;
                const std::string date = draw::list_time_label(m->date, st->now_minute);
                const double date_w = env.text.measure(date, 11.5).width;
                // Outside bulk mode the date stops 42 from the right edge, leaving room for the
                // star.
                const double date_right = b.right - (st->bulk_mode ? 14 : 42) * s;
                env.text.draw_text(c, date, {date_right - date_w, b.top + 11 * s}, 11.5,
                                   read ? t.text_muted : t.text);
                const int name_w = read ? weight::medium : weight::bold;
                const std::string name =
                    env.text.elide_to_width(sender_name(*m), date_right - date_w - 8 - text_left, 13.5, name_w);
                env.text.draw_text_weighted(c, name, {text_left, b.top + 8 * s}, 13.5, name_w, t.text);

                const std::size_t size = reg.count;
                double chip_w = 0;
                std::string chip;
                if (size >= 2) {
                    chip = std::to_string(size);
                    // Conversations of 2 or more get a count chip at least 20 wide.
                    chip_w = std::max(env.text.measure_weighted(chip, 10.5, weight::semibold).width + 12, 20.0);
                }
                // The subject is elided short enough to leave room for the chip plus a gap of 6.
                const double subject_right = b.right - 14 * s - (chip_w > 0 ? chip_w + 6 : 0);
                const std::string subject_text = row_subject(*st, *m, size);
                const int subj_w = read ? weight::regular : weight::semibold;
                const std::string subject =
                    env.text.elide_to_width(subject_text, subject_right - text_left, 12.5, subj_w);
                env.text.draw_text_weighted(c, subject, {text_left, b.top + 30 * s}, 12.5, subj_w, t.text);
                if (chip_w > 0) {
                    // The chip follows the subject's drawn width, so it sits right after the text
                    // even when the text was shortened.
                    const double sw = env.text.measure_weighted(subject, 12.5, subj_w).width;
                    const Rect chip_rect{text_left + sw + 6, b.top + 31 * s, text_left + sw + 6 + chip_w,
                                         b.top + 31 * s + env.text.line_height(10.5) + 2};
                    c.fill_rounded_rect(chip_rect, chip_rect.height() / 2, t.raised);
                    const double cw = env.text.measure_weighted(chip, 10.5, weight::semibold).width;
                    text_mid(env, c, chip, chip_rect.center().x - cw / 2, chip_rect.center().y, 10.5, weight::semibold,
                             t.text_muted);
                }
                // An attachment icon takes 22 scaled units from the excerpt's width.
                const double attach_room = m->attachments.empty() ? 0 : 22 * s;
                const std::string ex =
                    env.text.elide_to_width(state::excerpt(m->body), b.right - 14 * s - attach_room - text_left, 11.5);
                env.text.draw_text(c, ex, {text_left, b.top + 51 * s}, 11.5, t.text_muted);
                if (!m->attachments.empty()) {
                    Icon::draw(c, IconId::attach, Rect::from_xywh(b.right - 14 * s - 16 * s, b.top + 52 * s, 14 * s, 14 * s),
                               t.text_muted);
                }
                break;
            }
            case RegionKind::ServerSearch: {
                if (hovered(b)) c.fill_rect(b, Colors::lift(t.surface, 0.03));
                const double tw = env.text.measure_weighted(std::string(kServerSearchLabel), 13, weight::medium).width;
                const double left = b.center().x - (tw + 24 * s) / 2;
                Icon::draw(c, IconId::search, Rect::from_xywh(left, b.center().y - 8 * s, 16 * s, 16 * s), t.accent);
                text_mid(env, c, std::string(kServerSearchLabel), left + 24 * s, b.center().y, 13, weight::medium,
                         t.accent);
                break;
            }
            case RegionKind::RowStar: {
                const MailMessage* m = st->store.get(*reg.message);
                if (m == nullptr) break;
                if (row_flags(*st, *m, reg.count).starred) Icon::draw_filled(c, IconId::star, b.inset(4 * s), t.warning);
                else Icon::draw(c, IconId::star, b.inset(4 * s), t.text_faint);
                break;
            }
            default:
                break;
        }
        if (in_rows) c.pop_clip();
    }
    // The scroll indicator is drawn after all rows and outside their clip.
    rows_.draw(c, t);

    // Header: the folder's name (or "Selected") with its count.
    if (toggle != nullptr) {
        const double left = toggle->rect.right + 10 * s;
        // The title runs from the toggle to the search field; in bulk mode there is no field and
        // it stops 58 scaled from the right.
        const double right = field != nullptr ? field->rect.left - 10 : r.right - 58 * s;
        // The middle of the toolbar band: top + 28 × scale.
        const double cy = (r.top + 12 * s + r.top + 44 * s) / 2;
        const std::string title = st->bulk_mode ? "Selected" : std::string(state::folder_role_display_name(st->folder));
        const std::string shown = env.text.elide_to_width(title, right - left, 18, weight::bold);
        text_mid(env, c, shown, left, cy, 18, weight::bold, t.text);
        const std::size_t count = st->bulk_mode ? st->bulk.size() : st->folder_count(st->folder);
        const std::string n = std::to_string(count);
        const double tw = env.text.measure_weighted(shown, 18, weight::bold).width;
        const double cw = std::max(env.text.measure_weighted(n, 11, weight::semibold).width + 14, 22.0);
        // The count chip is shown only when the title was not shortened and the chip fits before
        // `right`.
        if (shown == title && left + tw + 8 + cw <= right) {
            const Rect chip{left + tw + 8, cy - 10, left + tw + 8 + cw, cy + 10};
            c.fill_rounded_rect(chip, 10, t.raised);
            const double nw = env.text.measure_weighted(n, 11, weight::semibold).width;
            text_mid(env, c, n, chip.center().x - nw / 2, chip.center().y, 11, weight::semibold, t.text_muted);
        }
    }

    // The empty-state area starts where the rows do, 196 or 56 scaled.
    if (const std::optional<ListEmptyState> empty = list_empty_state(*st, list_empty)) {
        runtime::ui::EmptyState es;
        es.icon = empty->icon;
        es.title = empty->title;
        es.body = empty->body;
        const Rect area{r.left, r.top + (st->bulk_mode ? 196 : 56) * s, r.right, r.bottom};
        es.draw(c, env.text, t, area);
    }
}

bool ListPane::pointer_down(const PointerEvent& ev, const Rect& r) {
    // Only the primary button acts; other buttons fall through unhandled.
    if (ev.button != PointerButton::primary) return false;
    env_->reader_takes_keys = false;
    layout(r);
    // A press taken by rows_ ends here and takes focus from the search field.
    if (rows_.press(ev.pos)) {
        search_.set_focused(false);
        return true;
    }
    const PaneRegion* reg = region_at(ev.pos);
    if (reg == nullptr) return false;
    // A row scrolled partly out of view takes presses only where it shows.
    if ((reg->kind == RegionKind::MessageRow || reg->kind == RegionKind::RowStar ||
         reg->kind == RegionKind::ServerSearch) &&
        !rows_.viewport().contains(ev.pos)) {
        return false;
    }
    // A press anywhere but the field or its clear button takes focus from the search field.
    if (reg->kind != RegionKind::SearchField && reg->kind != RegionKind::ClearSearch) search_.set_focused(false);
    auto st = state_->borrow_mut();
    switch (reg->kind) {
        case RegionKind::MessageRow:
            activate_message(*st, *reg->message);
            return true;
        case RegionKind::RowStar: {
            // A starred row unstars its whole conversation; otherwise the
            // newest message gets the star.
            const MailMessage* m = st->store.get(*reg->message);
            if (m == nullptr) return true;
            if (!row_flags(*st, *m, reg->count).starred) {
                st->set_starred(m->id, true);
                return true;
            }
            // The starred ids are collected first, then unstarred, so set_starred does not run
            // while the conversation list is being walked.
            std::vector<state::MessageId> starred;
            for (const MailMessage* member : st->conversation_of(m->id)) {
                if (member->starred) starred.push_back(member->id);
            }
            for (const state::MessageId& id : starred) st->set_starred(id, false);
            return true;
        }
        case RegionKind::SearchField:
            search_.set_focused(true);
            search_.pointer_down(ev, env_->text);
            st->changed = true;
            return true;
        case RegionKind::SelectionToggle:
            st->set_bulk_mode(!st->bulk_mode);
            return true;
        case RegionKind::ClearSearch:
            clear_search(*st);
            return true;
        case RegionKind::Refresh:
            refresh_folder(*st);
            return true;
        case RegionKind::SelectAll:
            st->select_all_visible();
            return true;
        case RegionKind::ServerSearch:
            st->search_on_server();
            return true;
        case RegionKind::BulkAction:
            state::run_panel_bulk_action(*st, reg->bulk);
            return true;
        default:
            return false;
    }
}

bool ListPane::pointer_drag(Point p) {
    if (!search_.dragging()) return false;
    return search_.pointer_drag(p, env_->text);
}

// A row press toggles the message's selection in bulk mode, opens a draft in the editor, or opens
// any other message and shows the reader; the two latter cases go through queued UI intents. A
// message no longer in the store is ignored.
void activate_message(state::MailState& st, const state::MessageId& id) {
    const MailMessage* m = st.store.get(id);
    if (m == nullptr) return;
    if (st.bulk_mode) {
        st.toggle_bulk(id);
    } else if (m->folder == FolderRole::Drafts) {
        st.queue_ui(state::UiIntent::about(state::UiIntent::Kind::EditDraft, id));
    } else {
        st.open_message(id);
        st.queue_ui(state::UiIntent::of(state::UiIntent::Kind::ShowReader));
    }
}

void refresh_folder(state::MailState& st) {
    st.refresh_folder();
    // The status names the current folder and ends with an ellipsis, such as "Syncing <folder>…".
    st.set_status("Syncing " + std::string(state::folder_role_display_name(st.folder)) + "\u2026",
                  state::StatusTone::info);
}

void ListPane::clear_search() { clear_search(*state_->borrow_mut()); }

void ListPane::clear_search(state::MailState& st) {
    // The state's query and the field's text are both cleared here, so the next sync_search finds
    // them equal.
    st.set_search_query({});
    search_.set_text("");
    search_.set_focused(false);
}

void ListPane::focus_search() {
    // Syncing first puts the caret at the end of the query as it is now.
    sync_search();
    search_.set_focused(true);
    search_.set_caret(search_.text().size());
}

void ListPane::sync_search() {
    auto st = state_->borrow();
    // Compared first, so a field already matching the query is left untouched, caret included.
    if (search_.text() != st->search_query) search_.set_text(st->search_query);
}

void ListPane::commit_search() {
    // take_changed consumes the field's edit flag; the state is written only after real edits, not
    // after caret moves.
    if (!search_.take_changed()) return;
    state_->borrow_mut()->set_search_query(search_.text());
}

runtime::ui::KeyResult ListPane::search_key(const runtime::ui::KeyEvent& ev, runtime::ui::Clipboard* clipboard) {
    if (ev.is("Escape")) {
        // Escape empties the field, gives up focus and clears the query in state, all at once.
        search_.set_text("");
        search_.set_focused(false);
        state_->borrow_mut()->set_search_query({});
        return {true, true, false};
    }
    const runtime::ui::KeyResult r = search_.handle_key(ev, clipboard);
    commit_search();
    return r;
}

void ListPane::search_text(std::string_view text) {
    search_.insert_text(text);
    commit_search();
}

void ListPane::search_preedit(std::string_view text, std::size_t cursor) { search_.set_preedit(text, cursor); }

runtime::ui::a11y::TextState ListPane::search_text_state(const std::string& query) const {
    // The field mirrors the query; until it has taken a query changed
    // elsewhere, the caret reads at the query's end.
    if (search_.text() == query) return search_.access_text();
    // A query changed elsewhere is reported with every position at its length, putting the caret
    // at its end.
    return runtime::ui::a11y::editable_text_state(query, query.size(), query.size(), query.size());
}

runtime::ui::a11y::AccessNode ListPane::access(const Rect& pane) const {
    using runtime::ui::a11y::AccessNode;
    using runtime::ui::a11y::Role;
    auto st = state_->borrow();
    const std::string folder(state::folder_role_display_name(st->folder));
    const bool searching = !state::trim_white_space(st->search_query).empty();
    // The list's name changes while a non-blank query is active.
    AccessNode list = AccessNode(Role::list, searching ? "Search results in " + folder : folder + " messages")
                          .with_identifier(std::string(kListControl))
                          .with_bounds(bounds_of(pane));
    const PaneRegion* toggle = nullptr;
    for (const PaneRegion& reg : regions_) {
        if (reg.kind == RegionKind::SelectionToggle) toggle = &reg;
    }
    AccessNode toggle_node =
        AccessNode(Role::toggle, st->bulk_mode ? "Done selecting messages" : "Select messages for bulk actions")
            .with_identifier("mail.bulk:toggle")
            .with_checked(st->bulk_mode);
    // regions_ is empty until layout has run; the toggle is then announced without bounds.
    if (toggle != nullptr) toggle_node = std::move(toggle_node).with_bounds(bounds_of(toggle->rect));
    list.children.push_back(std::move(toggle_node));
    // The search field, with the query as its value; focused while it takes
    // the typing.
    for (const PaneRegion& reg : regions_) {
        if (reg.kind != RegionKind::SearchField) continue;
        list.children.push_back(
            AccessNode(Role::text_field, "Search mail")
                .with_identifier(std::string(kSearchFieldControl))
                .with_bounds(bounds_of(reg.rect))
                .with_text(st->search_query, search_text_state(st->search_query))
                .with_focused(search_.focused()));
    }
    for (const PaneRegion& reg : regions_) {
        if (reg.kind == RegionKind::ClearSearch) {
            list.children.push_back(AccessNode(Role::button, "Clear search")
                                        .with_identifier(std::string(kClearSearchControl))
                                        .with_bounds(bounds_of(reg.rect)));
        }
    }
    for (const PaneRegion& reg : regions_) {
        if (reg.kind == RegionKind::Refresh) {
            list.children.push_back(AccessNode(Role::button, "Refresh")
                                        .with_identifier(std::string(kRefreshControl))
                                        .with_bounds(bounds_of(reg.rect)));
        }
    }
    if (st->bulk_mode) {
        // Bulk buttons are announced as disabled while nothing is selected.
        const bool empty = st->bulk.empty();
        AccessNode bar(Role::toolbar, std::to_string(st->bulk.size()) + " selected");
        for (const PaneRegion& reg : regions_) {
            if (reg.kind == RegionKind::SelectAll) {
                bar.children.push_back(AccessNode(Role::button, "Select all visible messages")
                                           .with_identifier("mail.bulk:select-all")
                                           .with_bounds(bounds_of(reg.rect)));
            }
        }
        // Archive, read, unread, then the Trash button, in that order.
        for (state::BulkActionKind k : {state::BulkActionKind::Archive, state::BulkActionKind::MarkRead,
                                        state::BulkActionKind::MarkUnread, state::BulkActionKind::MoveToTrash,
                                        state::BulkActionKind::DeletePermanently}) {
            // Walking a fixed list of kinds gives a stable order whatever order regions_ holds;
            // layout creates only one of the two trash kinds, so one of them finds no region.
            for (const PaneRegion& reg : regions_) {
                if (reg.kind != RegionKind::BulkAction || reg.bulk != k) continue;
                bar.children.push_back(AccessNode(Role::button, std::string(state::bulk_access_label(k)))
                                           .with_identifier("mail.bulk:" + std::string(state::bulk_verb(k)))
                                           .with_bounds(bounds_of(reg.rect))
                                           .with_disabled(empty));
            }
        }
        list.children.push_back(std::move(bar));
    }
    // Counts only rows whose message is still in the store; zero gives the list a description
    // saying it is empty.
    std::size_t rows = 0;
    for (const PaneRegion& reg : regions_) {
        if (reg.kind != RegionKind::MessageRow) continue;
        const MailMessage* m = st->store.get(*reg.message);
        if (m == nullptr) continue;
        ++rows;
        const std::string subject = row_subject(*st, *m, reg.count);
        const std::string label =
            m->folder == FolderRole::Drafts ? "Draft: " + subject : sender_name(*m) + ": " + subject;
        const std::string ex = state::excerpt(m->body);
        const bool selected = st->bulk_mode ? st->is_bulk_selected(m->id) : st->selected == m->id;
        AccessNode item = AccessNode(Role::list_item, label)
                              .with_identifier("mail.message:" + m->id.text())
                              .with_bounds(bounds_of(reg.rect.intersect(pane)))
                              .with_selected(selected)
                              .with_optional_value(ex.empty() ? std::nullopt : std::optional<std::string>(ex));
        // What the row shows beside its text, heard with it: "Unread,
        // starred, has attachments, 3 messages in this conversation, 10:39"
        // (the time as the row shows it).
        const RowFlags flags = row_flags(*st, *m, reg.count);
        std::vector<std::string> marks;
        if (flags.unread) marks.emplace_back("Unread");
        // Only the first mark is capitalised; a starred row with nothing else reads "Starred, "
        // then its time.
        if (flags.starred) marks.emplace_back(marks.empty() ? "Starred" : "starred");
        if (!m->attachments.empty()) marks.emplace_back(marks.empty() ? "Has attachments" : "has attachments");
        if (reg.count >= 2) marks.push_back(std::to_string(reg.count) + " messages in this conversation");
        marks.push_back(draw::list_time_label(m->date, st->now_minute));
        std::string description;
        // Marks are joined with ", ".
        for (const std::string& mark : marks) description += (description.empty() ? "" : ", ") + mark;
        if (!description.empty()) item = std::move(item).with_description(std::move(description));
        list.children.push_back(std::move(item));
    }
    for (const PaneRegion& reg : regions_) {
        if (reg.kind != RegionKind::ServerSearch) continue;
        list.children.push_back(AccessNode(Role::button, std::string(kServerSearchLabel))
                                    .with_identifier("mail.search:server")
                                    .with_bounds(bounds_of(reg.rect)));
    }
    if (rows == 0) {
        list = std::move(list).with_description(searching ? "No matching messages" : "No messages in " + folder);
    }
    return list;
}

}  // namespace mail::pane
