/*
 * Starts a named thread that runs discover_provider for one address and sends its answer over a
 * one-shot channel; the job keeps the receiving end. The thread and the job share the cancel flag,
 * so discard can set it while the thread is still running.
 */
#include "autoconfig/discovery_job.h"

#include "validate/worker_thread.h"

namespace mail::autoconfig {

lib::Result<std::unique_ptr<DiscoveryJob>> DiscoveryJob::start(std::string address, DiscoveryOptions options) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto [sender, receiver] = validate::make_one_shot<std::optional<ProviderPreset>>();
    auto shared_sender = std::make_shared<validate::OneShotSender<std::optional<ProviderPreset>>>(std::move(sender));
    auto spawned = validate::spawn_named_thread("mail-provider-discovery", [address, cancel, options, shared_sender] {
        shared_sender->send(discover_provider(address, *cancel, options));
    });
    // If the thread cannot start, the error is returned and no job exists to poll.
    if (!spawned) return lib::err("Couldn’t start provider discovery: " + spawned.error());
    return std::unique_ptr<DiscoveryJob>(new DiscoveryJob(std::move(address), cancel, std::move(receiver)));
}

DiscoveryJob::~DiscoveryJob() { discard(); }

}  // namespace mail::autoconfig
