// Running the thread's default GLib main context until a condition holds:
// for code that must wait for the loop's own work (a web view loading, a
// portal answering) without entering the window's event loop.
#pragma once

#include <chrono>
#include <functional>

namespace runtime::ui {

// Iterates the default main context until `done()` is true (checked before
// each iteration and at least every 10 ms) or `limit` has passed. True when
// `done()` became true, false at the time limit.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace runtime::ui
