/*
 * Starts verify_account on a named thread and hands the caller a job holding the shared cancel
 * flag and the receiving end of a one-result channel.
 */
#include "validate/verify_job.h"

#include "validate/worker_thread.h"

namespace mail::validate {

lib::Result<std::unique_ptr<VerificationJob>> VerificationJob::start(state::StoredConfig config,
                                                                     VerifyOptions options) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = make_one_shot<VerificationResult>();
    // The shared_ptr makes the lambda copyable. When the lambda is destroyed without having sent,
    // the sender's destructor closes the channel and the receiver sees Closed.
    auto shared_sender = std::make_shared<OneShotSender<VerificationResult>>(std::move(sender));
    auto spawned = spawn_named_thread("mail-account-validation", [config, cancel, options, shared_sender] {
        shared_sender->send(verify_account(config, *cancel, options));
    });
    if (!spawned) return lib::err("Couldn’t start account verification: " + spawned.error());
    return std::unique_ptr<VerificationJob>(new VerificationJob(std::move(config), cancel, std::move(receiver)));
}

// Only sets the cancel flag; the thread is not joined.
VerificationJob::~VerificationJob() { discard(); }

}  // namespace mail::validate
