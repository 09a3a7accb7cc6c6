// The set-ups of the start-up scenes (applied after the scene application
// is built) and the sample composition the "compose" scenes show.
#pragma once

#include <string_view>

#include "app/composer_preview.h"

namespace mail::app {

class MailApp;

// Applies the set-up of a scene; names without one leave the app as built.
void apply_scene(MailApp& app, std::string_view scene);

ComposerView sample_composition();

}  // namespace mail::app
