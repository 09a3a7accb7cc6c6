// Runs every test of this binary in a network namespace of its own (see
// support/private_network.h), so servers can listen on fixed ports such as
// 465. When that is not possible, tests that need it skip.
#include <gtest/gtest.h>

#include "tests/integration/private_network_environment.h"
#include "tests/integration/support/private_network.h"

namespace integration {
namespace {

std::string& why_not() {
    static std::string reason = "not set up yet";
    return reason;
}

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override {
        auto st = enter_private_network();
        why_not() = st.ok() ? std::string() : st.error();
    }
};

[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

}  // namespace

std::optional<std::string> private_network_unavailable() {
    if (why_not().empty()) return std::nullopt;
    return why_not();
}

}  // namespace integration
