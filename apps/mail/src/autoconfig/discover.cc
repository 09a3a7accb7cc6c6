/*
 * Runs the discovery steps for one address on a detached helper thread while the calling thread
 * waits on shared state, watching the caller's cancel flag and an overall deadline. run_steps
 * tries the autoconfig documents, the built-in presets and the MX lookups in turn. It fetches
 * through get, which turns every failure into an empty Fetched. The helper writes its answer into
 * a Run under that Run's mutex. The waiter either takes that answer or sets abandoned, which the
 * helper's stop check reads before each further request.
 */
#include "autoconfig/discover.h"

#include <condition_variable>
#include <functional>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "autoconfig/autoconfig_xml.h"
#include "autoconfig/dns_json.h"
#include "lib/base/log.h"
#include "lib/base/utf8.h"
#include "lib/http/http.h"
#include "lib/net/net.h"

namespace mail::autoconfig {
namespace {

using Clock = std::chrono::steady_clock;

// An unset variable, or one set to the empty string, leaves the default in place, so the
// environment can replace a base address but never clear it.
void override_from(const char* variable, std::string& value) {
    if (const char* v = std::getenv(variable); v && *v) value = v;
}

// What the worker and the waiting caller share.
struct Run {
    std::mutex mutex;
    std::condition_variable done_cv;
    // Set together with result under the mutex, and tested by the waiter's loop, so a notify that
    // comes before the wait begins is not lost.
    bool done = false;
    std::optional<Discovered> result;
    // Atomic and written without the mutex: the waiter sets it when it gives up, and the helper
    // reads it through stop before each request without ever waiting.
    std::atomic<bool> abandoned{false};
};

// ok is false for every kind of failure, so callers only test ok; the reason, where there is one,
// goes to the debug log.
struct Fetched {
    bool ok = false;
    std::string body;
};

// Extra headers are appended after the fixed user agent; the timeout comes from options and the
// body cap from kMaxAutoconfigBytes.
Fetched get(const std::string& url, const DiscoveryOptions& options, const lib::http::Pairs& extra_headers = {}) {
    lib::http::Request r;
    r.url = url;
    r.timeout = options.request_limit;
    r.max_body = kMaxAutoconfigBytes;
    r.headers = {{"User-Agent", "Zelk Mail"}};
    for (const auto& h : extra_headers) r.headers.push_back(h);
    auto response = lib::http::perform(r);
    if (!response) {
        lib::log::debug("discovery request failed", {{"url", url}, {"error", response.error()}});
        return {};
    }
    // Only 2xx counts; a 404, or any other status that reaches here, is treated like a transport
    // error and discovery moves on.
    if (response->status < 200 || response->status > 299) {
        lib::log::debug("discovery request refused",
                        {{"url", url}, {"status", std::to_string(response->status)}});
        return {};
    }
    // A body that is not valid UTF-8 is dropped without a log line, unlike the two failures above.
    if (!lib::utf8::is_valid(response->body)) return {};
    return {true, std::move(response->body)};
}

// Returns at the first step that yields a preset. stop is checked only between requests, so an
// abandoned run still finishes the request in flight.
std::optional<Discovered> run_steps(const std::string& address, const std::string& domain, bool domain_usable,
                                    const DiscoveryOptions& options, const std::function<bool()>& stop) {
    const auto& e = options.endpoints;
    if (domain_usable) {
        std::string query = "?emailaddress=" + lib::http::form_encode_component(address);
        struct Candidate {
            DiscoverySource source;
            std::string url;
        };
        std::string first_host = e.autoconfig_host.empty() ? "autoconfig." + domain : e.autoconfig_host;
        std::string second_host = e.autoconfig_host.empty() ? domain : e.autoconfig_host;
        // The ISPDB URL carries only the domain, never the address or the query.
        const Candidate candidates[] = {
            {DiscoverySource::Autoconfig,
             e.autoconfig_scheme + "://" + first_host + "/mail/config-v1.1.xml" + query},
            {DiscoverySource::WellKnown,
             e.autoconfig_scheme + "://" + second_host + "/.well-known/autoconfig/mail/config-v1.1.xml" + query},
            {DiscoverySource::Ispdb, e.ispdb_base + "/v1.1/" + domain},
        };
        for (const auto& c : candidates) {
            if (stop()) return std::nullopt;
            auto fetched = get(c.url, options);
            // A failed fetch and a document that parse_autoconfig rejects both fall through to the
            // next candidate.
            if (!fetched.ok) continue;
            if (auto preset = parse_autoconfig(fetched.body, address)) return Discovered{*preset, c.source, c.url};
        }
    }
    // Runs for unusable domains too, since the lookup is local and puts the domain into no URL.
    if (auto preset = preset_for_domain(domain)) return Discovered{*preset, DiscoverySource::Preset, {}};
    // The MX lookups would put the domain into a URL, so an unusable domain stops here.
    if (!domain_usable) return std::nullopt;
    const std::string resolvers[] = {
        e.doh_google_base + "/resolve?name=" + domain + "&type=MX",
        e.doh_cloudflare_base + "/dns-query?name=" + domain + "&type=MX",
    };
    for (const auto& url : resolvers) {
        if (stop()) return std::nullopt;
        auto fetched = get(url, options, {{"accept", "application/dns-json"}});
        if (!fetched.ok) continue;
        // Exchangers are tried lowest preference first, and one that belongs to no known provider
        // is skipped. The reported url is the resolver's, not the exchanger's.
        for (const auto& mx : by_preference(parse_mx_answer(fetched.body))) {
            if (auto provider = provider_for_mx_host(mx.host))
                return Discovered{known_provider_preset(*provider), DiscoverySource::Mx, url};
        }
    }
    return std::nullopt;
}

}  // namespace

DiscoveryEndpoints DiscoveryEndpoints::from_environment() {
    DiscoveryEndpoints e;
    override_from("ZELK_MAIL_AUTOCONFIG_SCHEME", e.autoconfig_scheme);
    override_from("ZELK_MAIL_AUTOCONFIG_HOST", e.autoconfig_host);
    override_from("ZELK_MAIL_ISPDB_BASE", e.ispdb_base);
    override_from("ZELK_MAIL_DOH_GOOGLE_BASE", e.doh_google_base);
    override_from("ZELK_MAIL_DOH_CLOUDFLARE_BASE", e.doh_cloudflare_base);
    return e;
}

std::string_view source_name(DiscoverySource s) {
    switch (s) {
    case DiscoverySource::Autoconfig: return "autoconfig";
    case DiscoverySource::WellKnown: return "well-known";
    case DiscoverySource::Ispdb: return "ispdb";
    case DiscoverySource::Preset: return "preset";
    case DiscoverySource::Mx: return "mx";
    }
    // Reached only for a value outside the five enumerators.
    return "";
}

std::optional<Discovered> discover(std::string_view address, const std::atomic<bool>& cancel,
                                   const DiscoveryOptions& options) {
    auto at = address.find('@');
    if (at == std::string_view::npos) return std::nullopt;
    std::string addr(address);
    std::string domain(address.substr(at + 1));
    // The domain goes into URLs only if it is non-empty, passes the host-name check and is not an
    // IP address; "ann@" leaves only the preset step.
    bool usable = !domain.empty() && lib::net::check_server_name(domain).ok() && !lib::net::is_ip_address(domain);
    // A cancel that is already set returns before any thread is started.
    if (cancel.load()) return std::nullopt;

    // The steps run on a helper thread so that this one can watch the cancel
    // flag and the overall limit while a request is in flight; an abandoned
    // helper ends after its current request (8 s at most) and its result is
    // dropped.
    auto run = std::make_shared<Run>();
    try {
        // The helper gets its own copies of the address, domain and options and shares run, so
        // nothing it uses lives in this frame, which may return first.
        std::thread([run, addr, domain, usable, options] {
            auto stop = [&run] { return run->abandoned.load(); };
            auto result = run_steps(addr, domain, usable, options, stop);
            std::lock_guard lock(run->mutex);
            run->result = std::move(result);
            run->done = true;
            run->done_cv.notify_all();
        }).detach();
    } catch (const std::system_error& e) {
        lib::log::warn("could not start provider discovery", {{"error", e.what()}});
        return std::nullopt;
    }

    auto deadline = Clock::now() + options.overall_limit;
    std::unique_lock lock(run->mutex);
    // The wait polls every 50 ms because nothing notifies the condition variable when cancel is
    // set or the deadline passes.
    while (!run->done) {
        if (cancel.load() || Clock::now() >= deadline) {
            // The lock is held here, so the helper cannot be storing its answer at this moment; an
            // answer it stores later is never read.
            run->abandoned = true;
            return std::nullopt;
        }
        run->done_cv.wait_for(lock, std::chrono::milliseconds(50));
    }
    return std::move(run->result);
}

std::optional<ProviderPreset> discover_provider(std::string_view address, const std::atomic<bool>& cancel,
                                                const DiscoveryOptions& options) {
    // Keeps only the preset and drops the source and URL.
    auto found = discover(address, cancel, options);
    if (!found) return std::nullopt;
    return found->preset;
}

}  // namespace mail::autoconfig
