// Moves the calling process into a network namespace of its own with only
// the loopback interface up, so that a test can listen on fixed ports (such
// as 465, which decides implicit TLS for SMTP) without meeting other test
// runs on the machine. Call it before any thread starts (a global test
// environment or a static initialiser); threads and child processes started
// later share the namespace. Needs root; fails with the system's reason
// otherwise.
#pragma once

#include "lib/base/result.h"

namespace integration {

lib::Status enter_private_network();

}  // namespace integration
