#include "app/hover_tooltip.h"

#include "runtime/ui/core/widgets/basic.h"

namespace mail::app {

namespace {

using Clock = runtime::ui::tooltip::HoverDelay::Clock;

// The region under the pointer whose tooltip would show, or nullptr.
const pane::PaneRegion* tooltip_region(const Views& v) {
    for (const pane::MailPane* p : {static_cast<const pane::MailPane*>(v.sidebar.get()),
                                    static_cast<const pane::MailPane*>(v.list.get()),
                                    static_cast<const pane::MailPane*>(v.reader.get())}) {
        if (!p->hover()) continue;
        const pane::PaneRegion* reg = p->region_at(*p->hover());
        // A message row says what a click does through its highlight instead.
        if (reg != nullptr && reg->kind != pane::RegionKind::MessageRow) return reg;
    }
    return nullptr;
}

// Tells controls apart: a still pointer over the same control keeps its key.
std::string region_key(const pane::PaneRegion* reg) {
    if (reg == nullptr) return {};
    const runtime::ui::Rect& r = reg->rect;
    return std::to_string(static_cast<int>(reg->kind)) + ":" + std::to_string(r.left) + ":" + std::to_string(r.top) +
           ":" + std::to_string(r.right) + ":" + std::to_string(r.bottom);
}

}  // namespace

void HoverTooltip::pointer_moved(const Views& v, runtime::ui::Context& ctx) {
    if (auto wait = delay_.hover(region_key(tooltip_region(v)), Clock::now())) ctx.update_after(*wait);
}

bool HoverTooltip::update(runtime::ui::Context& ctx) {
    const Clock::time_point now = Clock::now();
    if (delay_.take_due(now)) return true;
    if (auto left = delay_.remaining(now)) ctx.update_after(*left);
    return false;
}

void HoverTooltip::paint(runtime::ui::Canvas& c, const Views& v, const state::MailState& s) const {
    if (!delay_.shown(Clock::now())) return;
    const pane::PaneRegion* reg = tooltip_region(v);
    if (reg == nullptr) return;
    const std::string tip = pane::region_tooltip(*reg, s);
    if (tip.empty()) return;
    runtime::ui::tooltip::paint(c, v.env->text, v.env->theme, v.window, reg->rect, tip);
}

}  // namespace mail::app
