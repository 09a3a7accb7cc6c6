// Network discovery of an address's server settings, for domains without a
// built-in preset. Blocking; run it only on the discovery thread
// (discovery_job.h). Never reports an error: every failed step is skipped,
// and nothing found is simply nothing.
//
// Order, ending at the first preset:
//   1. https://autoconfig.DOMAIN/mail/config-v1.1.xml?emailaddress=ADDRESS
//   2. https://DOMAIN/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=ADDRESS
//   3. ISPDB: BASE/v1.1/DOMAIN
//      (each: a transport error, a status outside 200-299, a body that is
//      not UTF-8 text or a document that gives no preset moves on)
//   4. the built-in presets for DOMAIN
//   5. MX records over DNS-over-HTTPS, Google's resolver then Cloudflare's
//      (GET PATH?name=DOMAIN&type=MX, accept: application/dns-json); the
//      exchangers sorted by preference, the first that belongs to a known
//      provider gives that provider's preset.
// Each request is limited to 8 seconds and sent with the user agent
// "Zelk Mail"; the whole run to 30 seconds; a set cancel flag ends it within
// 50 milliseconds. Cancellation or the overall limit gives nothing.
//
// The domain is the text after the first at sign, as typed; one that is not
// a valid host name is never put into a URL (only step 4 runs).
//
// Every base address can be replaced through the environment (for tests
// against local servers):
//   ZELK_MAIL_AUTOCONFIG_SCHEME   "https"; the scheme of steps 1 and 2
//   ZELK_MAIL_AUTOCONFIG_HOST     the host (and port) of steps 1 and 2
//                                 instead of autoconfig.DOMAIN and DOMAIN
//   ZELK_MAIL_ISPDB_BASE          "https://autoconfig.thunderbird.net"
//   ZELK_MAIL_DOH_GOOGLE_BASE     "https://dns.google"         (path /resolve)
//   ZELK_MAIL_DOH_CLOUDFLARE_BASE "https://cloudflare-dns.com" (path /dns-query)
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "autoconfig/presets.h"

namespace mail::autoconfig {

struct DiscoveryEndpoints {
    std::string autoconfig_scheme = "https";
    std::string autoconfig_host;  // empty: autoconfig.DOMAIN, then DOMAIN
    std::string ispdb_base = "https://autoconfig.thunderbird.net";
    std::string doh_google_base = "https://dns.google";
    std::string doh_cloudflare_base = "https://cloudflare-dns.com";

    // The defaults above, replaced by the environment variables that are set.
    static DiscoveryEndpoints from_environment();
};

struct DiscoveryOptions {
    DiscoveryEndpoints endpoints = DiscoveryEndpoints::from_environment();
    std::chrono::milliseconds request_limit{8000};
    std::chrono::milliseconds overall_limit{30000};
};

// Where a discovered preset came from.
enum class DiscoverySource { Autoconfig, WellKnown, Ispdb, Preset, Mx };

// "autoconfig", "well-known", "ispdb", "preset", "mx".
std::string_view source_name(DiscoverySource s);

struct Discovered {
    ProviderPreset preset;
    DiscoverySource source = DiscoverySource::Preset;
    std::string url;  // the document or resolver that answered; "" for a built-in preset
};

std::optional<Discovered> discover(std::string_view address, const std::atomic<bool>& cancel,
                                   const DiscoveryOptions& options = {});

// The preset alone.
std::optional<ProviderPreset> discover_provider(std::string_view address, const std::atomic<bool>& cancel,
                                                const DiscoveryOptions& options = {});

}  // namespace mail::autoconfig
