/*
 * Keeps a private copy of the last status text and tone it saw, with the time that pair first
 * appeared. settle() restarts that clock whenever the state's text or tone differs from the copy,
 * and clears a success or info text once it has been shown for kStatusShown. opacity() reads the
 * same start time, so the fade and the clearing always agree.
 */
#include "app/status_life.h"

#include <algorithm>

namespace mail::app {

std::string_view status_tone_name(state::StatusTone tone) {
    switch (tone) {
        case state::StatusTone::error: return "error";
        case state::StatusTone::warning: return "warning";
        case state::StatusTone::success: return "success";
        case state::StatusTone::info: return "information";
    }
    return "information";
}

bool StatusLife::fades(const state::MailState& s) const {
    return s.status_tone == state::StatusTone::success || s.status_tone == state::StatusTone::info;
}

std::optional<std::chrono::milliseconds> StatusLife::settle(state::MailState& s, Clock::time_point now,
                                                            bool& changed) {
    changed = false;
    // The preview notice is cleared as soon as nothing is previewed, however long it has been
    // shown.
    if (s.status == state::kPreviewingStatus && !s.previewing) {
        s.set_status("", state::StatusTone::info);
        changed = true;
    }
    // Only the state's current pair is compared with the copy, so a text that is set and then
    // replaced between two settle() calls never starts a clock of its own.
    if (s.status != text_ || s.status_tone != tone_) {
        text_ = s.status;
        tone_ = s.status_tone;
        since_ = now;
    }
    if (s.status.empty() || !fades(s)) return std::nullopt;
    const auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(now - since_);
    if (shown >= kStatusShown) {
        s.set_status("", state::StatusTone::info);
        text_.clear();
        changed = true;
        return std::nullopt;
    }
    // A turn when the fade starts (the frames of the fade follow) and one
    // when it ends.
    const auto fade_start = kStatusShown - kStatusFade;
    // With the 5000 ms and 600 ms constants the fade starts at 4400 ms: shown 1000 returns 3400,
    // and shown 4700 returns 300.
    return shown < fade_start ? fade_start - shown : kStatusShown - shown;
}

double StatusLife::opacity(const state::MailState& s, Clock::time_point now) const {
    // A text that settle() has not yet recorded shows in full.
    if (s.status.empty() || s.status != text_ || !fades(s)) return 1.0;
    // At 4700 ms shown, 300 ms are left, and 300 / 600 gives 0.5; earlier, more than 600 ms are
    // left and the result clamps to 1.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(kStatusShown - (now - since_));
    return std::clamp(static_cast<double>(left.count()) / static_cast<double>(kStatusFade.count()), 0.0, 1.0);
}

}  // namespace mail::app
