// The set-ups of the start-up scenes (applied after the scene application
// is built).
#pragma once

#include <string_view>

namespace mail::app {

class MailApp;

// Applies the set-up of a scene; names without one leave the app as built.
void apply_scene(MailApp& app, std::string_view scene);

}  // namespace mail::app
