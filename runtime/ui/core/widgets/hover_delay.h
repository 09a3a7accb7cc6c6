// Hover tooltips appear once the pointer has rested on one control for a
// moment, as desktop toolkits do, and go as soon as it leaves, clicks or
// types. HoverDelay keeps which control the pointer rests on and since when;
// the application asks for one update turn at the moment the tooltip falls
// due (Context::update_after), so nothing ticks while the pointer is still
// and an idle window stays idle.
//
// Controls are told apart by a key of the caller's choosing (empty: the
// pointer is over no control). Times come from the caller, so the class is
// plain arithmetic and testable without a clock.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace runtime::ui::tooltip {

// How long the pointer rests on a control before its tooltip shows.
inline constexpr std::chrono::milliseconds kDelay{500};

class HoverDelay {
public:
    using Clock = std::chrono::steady_clock;

    explicit HoverDelay(std::chrono::milliseconds delay = kDelay) : delay_(delay) {}

    // The pointer is over the control `key` at `now`. When that is another
    // control than before, the wait starts again and the time until its
    // tooltip is due is returned (the caller wakes itself then); otherwise,
    // or over no control, nothing.
    std::optional<std::chrono::milliseconds> hover(std::string key, Clock::time_point now);
    // Whether the current control's tooltip shows at `now`.
    bool shown(Clock::time_point now) const;
    // True once when the tooltip has fallen due at `now` and was not
    // reported yet (the caller redraws).
    bool take_due(Clock::time_point now);
    // While a tooltip waits to show: the time left at `now`, rounded up to a
    // whole millisecond (a timer that fired a little early asks again).
    std::optional<std::chrono::milliseconds> remaining(Clock::time_point now) const;
    // Hides the tooltip until the pointer enters another control.
    void dismiss();
    // The pointer left the window.
    void leave() { hover({}, Clock::time_point{}); }

private:
    std::chrono::milliseconds delay_;
    std::string key_;
    Clock::time_point since_{};
    bool dismissed_ = false;
    bool reported_ = false;
};

inline std::optional<std::chrono::milliseconds> HoverDelay::hover(std::string key, Clock::time_point now) {
    if (key == key_) return std::nullopt;
    key_ = std::move(key);
    since_ = now;
    dismissed_ = false;
    reported_ = false;
    if (key_.empty()) return std::nullopt;
    return delay_;
}

inline bool HoverDelay::shown(Clock::time_point now) const {
    return !key_.empty() && !dismissed_ && now - since_ >= delay_;
}

inline bool HoverDelay::take_due(Clock::time_point now) {
    if (reported_ || !shown(now)) return false;
    reported_ = true;
    return true;
}

inline std::optional<std::chrono::milliseconds> HoverDelay::remaining(Clock::time_point now) const {
    if (key_.empty() || dismissed_ || shown(now)) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(since_ + delay_ - now);
}

inline void HoverDelay::dismiss() { dismissed_ = true; }

}  // namespace runtime::ui::tooltip
