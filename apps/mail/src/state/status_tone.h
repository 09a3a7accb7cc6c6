// How the status line reads, set together with its text: a success, news
// of work under way, a warning (offline, a refusal, nothing done), or a
// failure. The window draws the tone it is given and never reads the text.
#pragma once

#include <cstdint>
#include <string>

namespace mail::state {

enum class StatusTone : std::uint8_t { success, info, warning, error };

// A status-line text with its tone, for producers that hand both back.
struct StatusLine {
    std::string text;
    StatusTone tone = StatusTone::success;

    bool operator==(const StatusLine&) const = default;
};

}  // namespace mail::state
