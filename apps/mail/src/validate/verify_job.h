// A verification running on its own thread, "mail-account-validation",
// as the set-up flow holds it while "Verifying…" is shown. The thread runs
// verify_account on its own copy of the config and sends one result.
// Dropping or discarding the job sets its cancel flag; the thread then ends
// within about 50 ms and its result is never read.
#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "lib/base/result.h"
#include "validate/account_config.h"
#include "validate/one_shot.h"
#include "validate/verify.h"

namespace mail::validate {

class VerificationJob {
public:
    // Starts the thread. Failure: "Couldn’t start account verification: "
    // and the system's reason.
    static lib::Result<std::unique_ptr<VerificationJob>> start(state::StoredConfig config, VerifyOptions options = {});
    ~VerificationJob();  // discards

    // Nothing yet, the result, or Closed when the thread ended without one
    // (the window then shows "Account verification ended without a result").
    OneShotPoll<VerificationResult> try_receive() { return receiver_.try_receive(); }

    // The config under test (password included).
    const state::StoredConfig& config() const { return config_; }

    // Sets the cancel flag.
    void discard() { cancel_->store(true); }

private:
    VerificationJob(state::StoredConfig config, std::shared_ptr<std::atomic<bool>> cancel,
                    OneShotReceiver<VerificationResult> receiver)
        : config_(std::move(config)), cancel_(std::move(cancel)), receiver_(std::move(receiver)) {}

    state::StoredConfig config_;
    std::shared_ptr<std::atomic<bool>> cancel_;
    OneShotReceiver<VerificationResult> receiver_;
};

// The text shown when the thread ended without sending a result.
inline constexpr const char* kVerificationEndedWithoutResult = "Account verification ended without a result";

}  // namespace mail::validate
