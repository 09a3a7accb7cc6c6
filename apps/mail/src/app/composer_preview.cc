/*
 * Builds a preview of a composition from a message and paints it as a modal box over the window.
 * composition_for turns a draft edit, reply, reply-all or forward into recipient strings, a
 * subject and a list of body blocks. composer_box sizes the modal from the window size.
 * draw_composer and composer_close_rect both place the close control 20 px left of the padded
 * right edge, so the icon that is drawn and its hit rect line up. Drawing stacks the header rows
 * and then the blocks top to bottom, advancing one running y.
 */
#include "app/composer_preview.h"

#include <algorithm>

#include "draw/format.h"
#include "runtime/ui/core/widgets/basic.h"
#include "state/excerpt.h"
#include "state/reading_conversation.h"

namespace mail::app {

using runtime::ui::Canvas;
using runtime::ui::Icon;
using runtime::ui::IconId;
using runtime::ui::ModalFrame;
using runtime::ui::Rect;
using runtime::ui::Size;
using runtime::ui::TextStyle;
namespace weight = runtime::ui::weight;

namespace {

std::string mailbox_text(const state::MailAddress& a) {
    // A missing display name gives the bare address; otherwise {"Ann", "a@x"} becomes "Ann <a@x>".
    return a.name.empty() ? a.address : a.name + " <" + a.address + ">";
}

std::string join(const std::vector<state::MailAddress>& list) {
    std::string out;
    for (const state::MailAddress& a : list) {
        // The separator goes only between entries, so an empty list yields an empty string.
        if (!out.empty()) out += ", ";
        out += mailbox_text(a);
    }
    return out;
}

}  // namespace

ComposerView composition_for(state::UiIntent::Kind kind, const state::MailMessage& m) {
    using K = ComposerView::BlockKind;
    using I = state::UiIntent::Kind;
    ComposerView v;
    const std::string stripped = state::stripped_subject(m.subject);
    const std::string quote_line = "On " + draw::long_date_time(m.date) + ", " + m.from.address + " wrote:";
    switch (kind) {
        case I::EditDraft: {
            v.to = join(m.to);
            v.cc = join(m.cc);
            // The placeholder subject is cleared so the field shows empty and the title falls back
            // to "Draft".
            v.subject = m.subject == state::kNoSubject ? std::string() : m.subject;
            v.title = v.subject.empty() ? "Draft" : v.subject;
            std::size_t start = 0;
            const std::string_view body = m.body;
            // Each '\n'-separated line becomes one Paragraph: "a\nb" gives "a" and "b", a trailing
            // newline adds a final empty paragraph, and an empty body still gives one empty
            // paragraph.
            for (;;) {
                const std::size_t end = body.find('\n', start);
                // When no newline remains, substr with npos takes the rest of the body.
                v.blocks.push_back({K::Paragraph, {{std::string(body.substr(start, end == std::string_view::npos
                                                                                        ? std::string_view::npos
                                                                                        : end - start))}}});
                if (end == std::string_view::npos) break;
                start = end + 1;
            }
            return v;
        }
        case I::Forward:
            v.subject = "Fwd: " + stripped;
            v.title = v.subject;
            // Forward leaves To empty and starts with an empty paragraph above the header lines;
            // the Subject line keeps the original, unstripped subject.
            v.blocks = {{K::Paragraph, {}},
                        {K::Paragraph, {{"---------- Forwarded message ----------"}}},
                        {K::Paragraph, {{"From: " + mailbox_text(m.from)}}},
                        {K::Paragraph, {{"Subject: " + m.subject}}},
                        {K::Quote, {{state::excerpt(m.body)}}}};
            return v;
        case I::ReplyAll:
            // Reply-all copies the original To and Cc into Cc, adding ", " only when both parts
            // are non-empty, then falls through so To becomes the sender as in a plain reply.
            v.cc = join(m.to);
            if (!m.cc.empty()) v.cc += (v.cc.empty() ? "" : ", ") + join(m.cc);
            [[fallthrough]];
        default:
            v.subject = "Re: " + stripped;
            v.title = v.subject;
            v.to = mailbox_text(m.from);
            // An empty paragraph for the reply, then the attribution line, then the quoted
            // excerpt.
            v.blocks = {{K::Paragraph, {}}, {K::Paragraph, {{quote_line}}}, {K::Quote, {{state::excerpt(m.body)}}}};
            return v;
    }
}

// Matches the icon position in draw_composer, where right is box.right - 24.
Rect composer_close_rect(const Rect& box) { return Rect::from_xywh(box.right - 24 - 20, box.top + 20, 18, 18); }

Rect composer_box(Size window) {
    return ModalFrame::layout(window, {720, 580}).frame;
}

void draw_composer(Canvas& c, const pane::PaneEnv& env, const ComposerView& v, Size window) {
    const runtime::ui::Theme& t = env.theme;
    const auto& text = env.text;
    ModalFrame::paint_backdrop(c, t, window, 0.6);
    const Rect box = composer_box(window);
    ModalFrame::paint_frame(c, t, box);
    // Clipping to the box keeps long rows and body text inside the frame; the clip is popped after
    // the footer.
    c.push_clip(box);
    const double left = box.left + 24;
    const double right = box.right - 24;
    // The title is elided to leave 40 px free for the close icon.
    text.draw_text_weighted(c, text.elide_to_width(v.title, right - 40 - left, 17, weight::semibold),
                            {left, box.top + 18}, 17, weight::semibold, t.text);
    Icon::draw(c, IconId::close, Rect::from_xywh(right - 20, box.top + 20, 18, 18), t.text_muted);
    double y = box.top + 60;
    // Each row puts a muted label at the left and a 34 px field from left + 80 to the right edge,
    // then moves y down 44 px, which leaves a 10 px gap.
    auto row = [&](const char* label, const std::string& value) {
        text.draw_text(c, label, {left, y + 7}, 12.5, t.text_muted);
        const Rect field{left + 80, y, right, y + 34};
        c.fill_rounded_rect(field, 8, t.raised);
        text.draw_text(c, text.elide_to_width(value, field.width() - 20, 13), {field.left + 10, y + 8}, 13, t.text);
        y += 44;
    };
    row("To", v.to);
    // The Cc row appears only when there is a Cc, so the divider and the body move up by 44 px
    // without one.
    if (!v.cc.empty()) row("Cc", v.cc);
    row("Subject", v.subject);
    c.line({left, y + 2}, {right, y + 2}, t.hairline);
    y += 16;
    const double width = right - left;
    // Headings draw larger and semibold; bullets and quotes draw a dot or a bar and are indented.
    // The runs of a block sit side by side on one line, each limited to the width left, and never
    // below 1 px.
    for (const ComposerView::Block& b : v.blocks) {
        using K = ComposerView::BlockKind;
        double x = left;
        double size = 14;
        int wgt = weight::regular;
        if (b.kind == K::Heading) {
            size = 18;
            wgt = weight::semibold;
        }
        if (b.kind == K::Bullet) {
            c.fill_circle({left + 8, y + text.line_height(size) / 2}, 2.5, t.text);
            x = left + 22;
        }
        if (b.kind == K::Quote) {
            c.fill_rect({left, y, left + 3, y + text.line_height(size)}, t.accent.faded(0.7));
            x = left + 14;
        }
        // The line height starts from the font and grows to the tallest measured run.
        double line_h = text.line_height(size, wgt);
        for (const ComposerView::Run& r : b.runs) {
            TextStyle st;
            st.size = size;
            st.weight = r.bold ? weight::bold : wgt;
            st.italic = r.italic;
            st.color = b.kind == K::Quote ? t.text_muted : t.text;
            st.max_width = std::max(left + width - x, 1.0);
            const runtime::ui::TextMetrics m = text.draw_text_styled(c, r.text, {x, y}, st);
            x += m.width;
            line_h = std::max(line_h, m.height);
        }
        // Bullets are spaced 4 px apart so a list stays tight; every other block gets 10 px.
        y += line_h + (b.kind == K::Bullet ? 4 : 10);
    }
    // The footer is anchored to the box bottom, not to y, so a long body can run under it.
    text.draw_text(c, v.plain_text ? "Plain text" : "Rich text", {left, box.bottom - 30}, 11.5, t.text_faint);
    c.pop_clip();
}

}  // namespace mail::app
