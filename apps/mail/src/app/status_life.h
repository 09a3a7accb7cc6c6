// How long the status line says what it says. A success or a progress text
// (success and info tones) shows for kStatusShown, fading out over its last
// kStatusFade, and then leaves; a warning or an error stays until another
// text replaces it or its cause ends. The preview notice ends with the
// preview. The owner calls settle() every update turn with the time, asks
// for a turn after the delay it returns, and draws the line with opacity().
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "state/mail_state.h"

namespace mail::app {

inline constexpr std::chrono::milliseconds kStatusShown{5000};
inline constexpr std::chrono::milliseconds kStatusFade{600};

// The tone as the accessibility tree names it: "error", "warning",
// "success" or "information".
std::string_view status_tone_name(state::StatusTone tone);

class StatusLife {
public:
    using Clock = std::chrono::steady_clock;

    // Clears the state's status when it has run its time or its cause has
    // ended; returns how long until the shown text next changes on its own
    // (none when it stays). `changed` is set when it cleared one.
    std::optional<std::chrono::milliseconds> settle(state::MailState& s, Clock::time_point now, bool& changed);

    // 1 while the text shows in full, falling to 0 over its fade.
    double opacity(const state::MailState& s, Clock::time_point now) const;

private:
    bool fades(const state::MailState& s) const;
    std::string text_;
    state::StatusTone tone_ = state::StatusTone::success;
    Clock::time_point since_{};
};

}  // namespace mail::app
