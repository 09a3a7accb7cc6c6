// A discovery running on its own thread, "mail-provider-discovery", as the
// set-up flow holds it while "Finding provider…" is shown. The thread runs
// discover_provider for one address and sends one result (a preset or
// nothing). Dropping or discarding the job sets its cancel flag; the thread
// then ends within about 50 ms and its result is never read.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "autoconfig/discover.h"
#include "lib/base/result.h"
#include "validate/one_shot.h"

namespace mail::autoconfig {

class DiscoveryJob {
public:
    // Starts the thread for the trimmed address. Failure: "Couldn’t start
    // provider discovery: " and the system's reason.
    static lib::Result<std::unique_ptr<DiscoveryJob>> start(std::string address, DiscoveryOptions options = {});
    ~DiscoveryJob();  // discards

    // Nothing yet, the result (a preset or nothing), or Closed when the
    // thread ended without sending (the window then shows "Provider
    // discovery ended without a result; enter server details manually").
    validate::OneShotPoll<std::optional<ProviderPreset>> try_receive() { return receiver_.try_receive(); }

    const std::string& address() const { return address_; }
    void discard() { cancel_->store(true); }

private:
    DiscoveryJob(std::string address, std::shared_ptr<std::atomic<bool>> cancel,
                 validate::OneShotReceiver<std::optional<ProviderPreset>> receiver)
        : address_(std::move(address)), cancel_(std::move(cancel)), receiver_(std::move(receiver)) {}

    std::string address_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    validate::OneShotReceiver<std::optional<ProviderPreset>> receiver_;
};

inline constexpr const char* kDiscoveryEndedWithoutResult =
    "Provider discovery ended without a result; enter server details manually";

}  // namespace mail::autoconfig
