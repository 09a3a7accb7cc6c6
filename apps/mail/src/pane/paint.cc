#include "pane/paint.h"

#include "draw/avatar.h"
#include "draw/format.h"
#include "pane/pane_names.h"
#include "runtime/ui/core/widgets/basic.h"
#include "state/text_rules.h"

namespace mail::pane {

std::string sender_name(const MailMessage& m) { return m.from.name.empty() ? m.from.address : m.from.name; }

void draw_avatar(Canvas& c, const PaneEnv& env, const state::MailAddress& who, Point center, double radius,
                 std::uint32_t seed) {
    draw::draw_avatar(c, env.text, env.theme, env.pictures, who.name, who.address, center, radius, seed);
}

std::string recipients_text(const std::vector<state::MailAddress>& list) {
    std::string out;
    for (const state::MailAddress& a : list) {
        if (!out.empty()) out += ", ";
        out += a.name.empty() ? a.address : a.name + " <" + a.address + ">";
    }
    return out;
}

// Text drawn vertically centred on `cy`.
void text_mid(const PaneEnv& env, Canvas& c, std::string_view t, double x, double cy, double size, int w, Color col) {
    const double h = env.text.line_height(size, w);
    env.text.draw_text_weighted(c, t, {x, cy - h / 2}, size, w, col);
}

}  // namespace mail::pane
