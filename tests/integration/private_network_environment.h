// Whether this test binary runs in its own network namespace (set up by
// private_network_environment.cc before the first test): nothing when it
// does, else the reason.
#pragma once

#include <optional>
#include <string>

namespace integration {

std::optional<std::string> private_network_unavailable();

}  // namespace integration
