// Starts a detached, named worker thread for a short job (verification,
// discovery). The system limits thread names to 15 bytes, so longer names
// are cut there. Failure is the system's reason as text.
#pragma once

#include <functional>
#include <string>

#include "lib/base/result.h"

namespace mail::validate {

lib::Status spawn_named_thread(const std::string& name, std::function<void()> job);

}  // namespace mail::validate
