// Provider discovery against local HTTP endpoints standing in for the
// domain's autoconfiguration hosts, the ISPDB service and the two
// DNS-over-HTTPS resolvers: the order of the steps, what each answer
// yields, malformed answers, an endpoint that never answers, the overall
// limit and cancel.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

#include "autoconfig/discover.h"
#include "autoconfig/discovery_job.h"
#include "tests/integration/support/http_server.h"
#include "tests/integration/support/loopback_peer.h"

namespace {

using integration::HttpReply;
using integration::HttpRequest;
using mail::autoconfig::DiscoveryOptions;
using mail::autoconfig::DiscoverySource;
using mail::autoconfig::KnownProvider;

// A complete clientConfig document for example.org with one IMAP server (imap.example.org, 993,
// SSL) and one SMTP server (smtp.example.org, 587, STARTTLS); every case that expects
// imap.example.org, and the settings test, take their values from it.
const char kDoc[] = R"(<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="example.org"><displayName>Example Mail</displayName>
<incomingServer type="imap"><hostname>imap.example.org</hostname><port>993</port><socketType>SSL</socketType>
<authentication>password-cleartext</authentication></incomingServer>
<outgoingServer type="smtp"><hostname>smtp.example.org</hostname><port>587</port><socketType>STARTTLS</socketType>
<authentication>password-cleartext</authentication></outgoingServer></emailProvider></clientConfig>)";

// Builds a DNS-over-HTTPS JSON answer with one MX record (type 15) per pair, whose data is
// "preference exchanger"; {{10, "mx.example.org."}} gives
// {"Status":0,"Answer":[{"name":"x.","type":15,"TTL":60,"data":"10 mx.example.org."}]}, and an
// empty vector gives an empty Answer array.
std::string mx_answer(const std::vector<std::pair<int, std::string>>& records) {
    std::string out = R"({"Status":0,"Answer":[)";
    for (std::size_t i = 0; i < records.size(); ++i) {
        // A comma goes before every record but the first, so the array stays valid JSON.
        if (i) out += ",";
        out += R"({"name":"x.","type":15,"TTL":60,"data":")" + std::to_string(records[i].first) + " " +
               records[i].second + "\"}";
    }
    return out + "]}";
}

// Answers by path prefix; anything else is 404.
struct Routes {
    // std::map visits keys in sorted order, so if two prefixes matched one path the smaller key
    // would win, whatever order a case lists them in; in these cases no path matches two prefixes.
    std::map<std::string, HttpReply> by_prefix;
    HttpReply answer(const HttpRequest& r) const {
        for (const auto& [prefix, reply] : by_prefix)
            if (r.path.rfind(prefix, 0) == 0) return reply;
        // Unrouted steps, such as ISPDB or DNS in cases with empty routes, get 404; the expected
        // request lists show discovery then going on to the next step.
        return HttpReply{404, "not here", "text/plain"};
    }
};

DiscoveryOptions local_options(const integration::HttpServer& http) {
    DiscoveryOptions o;
    std::string base = "http://127.0.0.1:" + std::to_string(http.port());
    o.endpoints.autoconfig_scheme = "http";
    o.endpoints.autoconfig_host = "127.0.0.1:" + std::to_string(http.port());
    o.endpoints.ispdb_base = base + "/ispdb";
    o.endpoints.doh_google_base = base + "/google";
    o.endpoints.doh_cloudflare_base = base + "/cloudflare";
    // Bounds each request at 3 s should a case stall; local answers come far sooner.
    o.request_limit = std::chrono::milliseconds(3000);
    return o;
}

// Each case starts a fresh server and checks whether a preset is found, its source, its IMAP host
// and the exact requests in order: the domain document, the well-known document, ISPDB, then the
// built-in preset (gmx.de makes no DNS request), then MX through Google's resolver, and
// Cloudflare's when Google's answer is malformed or names no known provider.
TEST(Discovery, StepsInOrderAndWhatEachYields) {
    const HttpReply doc{200, kDoc, "application/xml"};
    // Truncated XML, so the first document cannot be read and discovery goes on to the well-known
    // path.
    const HttpReply broken_xml{200, "<clientConfig><incomingServer type=\"imap\"><hostname>x", "application/xml"};
    // Cut-off JSON, so Google's answer cannot be read and Cloudflare is asked.
    const HttpReply broken_json{200, "{\"Answer\":[{\"type\":15,", "application/dns-json"};
    struct Case {
        const char* name;
        const char* address;
        Routes routes;
        // nullopt means discovery must find nothing; imap_host is then not checked.
        std::optional<DiscoverySource> source;
        std::string imap_host;
        std::vector<std::string> paths;  // the requests, in order
    } cases[] = {
        {"domain autoconfig host", "ann@example.org", {{{"/mail/config-v1.1.xml", doc}}}, DiscoverySource::Autoconfig,
         "imap.example.org", {"/mail/config-v1.1.xml?emailaddress=ann%40example.org"}},
        {"well-known path after a malformed first document", "ann@example.org",
         {{{"/mail/config-v1.1.xml", broken_xml}, {"/.well-known/autoconfig/mail/config-v1.1.xml", doc}}},
         DiscoverySource::WellKnown, "imap.example.org",
         {"/mail/config-v1.1.xml?emailaddress=ann%40example.org",
          "/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=ann%40example.org"}},
        {"ISPDB", "ann@example.org", {{{"/ispdb/v1.1/example.org", doc}}}, DiscoverySource::Ispdb, "imap.example.org",
         {"/mail/config-v1.1.xml?emailaddress=ann%40example.org",
          "/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=ann%40example.org", "/ispdb/v1.1/example.org"}},
        {"built-in preset after the documents, before DNS", "ann@gmx.de", {}, DiscoverySource::Preset, "imap.gmx.net",
         {"/mail/config-v1.1.xml?emailaddress=ann%40gmx.de",
          "/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=ann%40gmx.de", "/ispdb/v1.1/gmx.de"}},
        // Hosts without a provider are passed over.
        {"MX: Google at 20 behind an unknown host at 10", "ann@example.org",
         {{{"/google/resolve", HttpReply{200, mx_answer({{10, "mx.example.org."}, {20, "aspmx.l.google.com."}}),
                                         "application/dns-json"}}}},
         DiscoverySource::Mx, "imap.gmail.com",
         {"/mail/config-v1.1.xml?emailaddress=ann%40example.org",
          "/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=ann%40example.org", "/ispdb/v1.1/example.org",
          "/google/resolve?name=example.org&type=MX"}},
        // Sorted by preference: Fastmail is listed first but Google's 5 is lower.
        {"MX: lowest preference first, Cloudflare after malformed JSON", "ann@example.org",
         {{{"/google/resolve", broken_json},
           {"/cloudflare/dns-query",
            HttpReply{200, mx_answer({{30, "in1-smtp.messagingengine.com"}, {5, "alt1.aspmx.l.google.com"}}),
                      "application/dns-json"}}}},
         DiscoverySource::Mx, "imap.gmail.com",
         {"/mail/config-v1.1.xml?emailaddress=ann%40example.org",
          "/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=ann%40example.org", "/ispdb/v1.1/example.org",
          "/google/resolve?name=example.org&type=MX", "/cloudflare/dns-query?name=example.org&type=MX"}},
        // Exchangers whose names end with a provider's text, not its labels.
        {"MX look-alikes of iCloud and Google give nothing", "ann@example.org",
         {{{"/google/resolve", HttpReply{200, mx_answer({{10, "mx1.acme.com."}, {20, "mail.notgoogle.com."}}),
                                         "application/dns-json"}}}},
         std::nullopt, "",
         {"/mail/config-v1.1.xml?emailaddress=ann%40example.org",
          "/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=ann%40example.org", "/ispdb/v1.1/example.org",
          "/google/resolve?name=example.org&type=MX", "/cloudflare/dns-query?name=example.org&type=MX"}},
        // A provider's name as the first label is not the provider's domain:
        // the look-up goes on to DNS.
        {"look-alike domain goes to discovery", "ann@me.example.org", {}, std::nullopt, "",
         {"/mail/config-v1.1.xml?emailaddress=ann%40me.example.org",
          "/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=ann%40me.example.org",
          "/ispdb/v1.1/me.example.org", "/google/resolve?name=me.example.org&type=MX",
          "/cloudflare/dns-query?name=me.example.org&type=MX"}},
        {"nothing anywhere", "ann@example.org",
         {{{"/google/resolve", HttpReply{200, mx_answer({{10, "mx.example.org"}}), "application/dns-json"}},
           {"/cloudflare/dns-query", HttpReply{500, "", "text/plain"}}}},
         std::nullopt, "",
         {"/mail/config-v1.1.xml?emailaddress=ann%40example.org",
          "/.well-known/autoconfig/mail/config-v1.1.xml?emailaddress=ann%40example.org", "/ispdb/v1.1/example.org",
          "/google/resolve?name=example.org&type=MX", "/cloudflare/dns-query?name=example.org&type=MX"}},
        {"a domain that is no host name never reaches a URL", "ann@exa mple.org/x?", {}, std::nullopt, "", {}},
        {"no at sign", "ann.example.org", {}, std::nullopt, "", {}},
    };
    for (const auto& c : cases) {
        // The copy is captured by value, so the handler owns its routes for as long as the server
        // keeps it.
        Routes routes = c.routes;
        auto http = integration::HttpServer::start([routes](const HttpRequest& r) { return routes.answer(r); });
        ASSERT_TRUE(http.ok()) << http.error();
        // The cancel flag stays false, so only the answers decide the outcome.
        std::atomic<bool> never{false};
        auto got = mail::autoconfig::discover(c.address, never, local_options(**http));
        // An ASSERT failure stops the loop, so the cases after the first mismatch do not run;
        // c.name tells which case failed.
        ASSERT_EQ(got.has_value(), c.source.has_value()) << c.name;
        if (got) {
            EXPECT_EQ(got->source, *c.source) << c.name;
            EXPECT_EQ(got->preset.imap_host, c.imap_host) << c.name;
        }
        // Read after discover returns, so it holds every request the run made.
        auto requests = (*http)->requests();
        std::vector<std::string> paths;
        for (const auto& r : requests) {
            paths.push_back(r.path);
            EXPECT_EQ(r.header("User-Agent"), "Zelk Mail") << c.name;
            bool dns = r.path.find("type=MX") != std::string::npos;
            EXPECT_EQ(r.header("accept"), dns ? "application/dns-json" : "*/*") << c.name << " " << r.path;
        }
        // Compares whole lists, so an extra, missing or reordered request fails the case, and the
        // two malformed addresses must make no request at all.
        EXPECT_EQ(paths, c.paths) << c.name;
    }
}

// Every path answers kDoc, so the first step succeeds; discover_provider returns the preset
// directly, and its display name, SMTP settings and OAuth flag must come from the document.
TEST(Discovery, DocumentNameAndSettingsReachThePreset) {
    auto http = integration::HttpServer::start(
        [](const HttpRequest&) { return HttpReply{200, kDoc, "application/xml"}; });
    ASSERT_TRUE(http.ok()) << http.error();
    std::atomic<bool> never{false};
    auto got = mail::autoconfig::discover_provider("ann@example.org", never, local_options(**http));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->name, std::optional<std::string>("Example Mail"));
    EXPECT_EQ(got->smtp_host, "smtp.example.org");
    EXPECT_EQ(got->smtp_port, 587);
    // smtp_tls is true for the document's STARTTLS socket type.
    EXPECT_TRUE(got->smtp_tls);
    // password-cleartext authentication gives no OAuth.
    EXPECT_FALSE(got->oauth);
}

TEST(Discovery, SilentEndpointIsAbandonedAtTheLimits) {
    integration::LoopbackPeer::Options silent;
    // A silent peer gives no reply, so each request can only end at a limit.
    silent.silent = true;
    auto peer = integration::LoopbackPeer::start(silent);
    ASSERT_TRUE(peer.ok()) << peer.error();
    std::string base = "http://127.0.0.1:" + std::to_string((*peer)->port());
    DiscoveryOptions o;
    o.endpoints.autoconfig_scheme = "http";
    o.endpoints.autoconfig_host = "127.0.0.1:" + std::to_string((*peer)->port());
    // Every service points at the same silent peer, so each step waits.
    o.endpoints.ispdb_base = base;
    o.endpoints.doh_google_base = base;
    o.endpoints.doh_cloudflare_base = base;
    std::atomic<bool> never{false};

    // Each request ends at its own limit, and the run goes on to the next.
    o.request_limit = std::chrono::milliseconds(300);
    auto t0 = std::chrono::steady_clock::now();
    auto got = mail::autoconfig::discover("ann@example.org", never, o);
    auto took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(got);
    // example.org has no preset, so five requests (two documents, ISPDB, two resolvers) each wait
    // their full 300 ms: at least 1500 ms, with 2000 ms allowed for connecting and scheduling.
    EXPECT_GE(took, std::chrono::milliseconds(5 * 300));
    EXPECT_LT(took, std::chrono::milliseconds(5 * 300 + 2000));

    // The overall limit ends the run although a request is still waiting.
    o.request_limit = std::chrono::seconds(20);
    // With requests allowed 20 s, only the 700 ms overall limit can end this run; the 1200 ms
    // bound shows it does not wait out the first request.
    o.overall_limit = std::chrono::milliseconds(700);
    t0 = std::chrono::steady_clock::now();
    got = mail::autoconfig::discover("ann@example.org", never, o);
    took = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE(got);
    EXPECT_GE(took, std::chrono::milliseconds(700));
    EXPECT_LT(took, std::chrono::milliseconds(1200));

    // Discarding the job sets its cancel flag; its thread ends within ~50 ms.
    o.overall_limit = std::chrono::seconds(30);
    // The job runs discovery on its own thread; the 300 ms sleep lets it reach a waiting request
    // before discard is called.
    auto job = mail::autoconfig::DiscoveryJob::start("ann@example.org", o);
    ASSERT_TRUE(job.ok()) << job.error();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    t0 = std::chrono::steady_clock::now();
    (*job)->discard();
    using State = mail::validate::OneShotPoll<std::optional<mail::autoconfig::ProviderPreset>>::State;
    // Polls every 5 ms, for at most 5 s, until the job's slot is no longer Empty.
    auto poll = (*job)->try_receive();
    while (poll.state == State::Empty && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        poll = (*job)->try_receive();
    }
    // Value means the job delivered its result after discard, and that result is an empty
    // optional: no preset.
    ASSERT_EQ(poll.state, State::Value);
    EXPECT_FALSE(*poll.value);
    // Measured from the discard, so the thread stopped well before its 20 s request limit.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

// Checks the built-in endpoint defaults, then that from_environment takes each of the five
// endpoints from its own variable.
TEST(Discovery, EndpointsFromTheEnvironment) {
    struct Var {
        const char* name;
        const char* value;
    } vars[] = {
        {"ZELK_MAIL_AUTOCONFIG_SCHEME", "http"},
        {"ZELK_MAIL_AUTOCONFIG_HOST", "127.0.0.1:1"},
        {"ZELK_MAIL_ISPDB_BASE", "http://127.0.0.1:2"},
        {"ZELK_MAIL_DOH_GOOGLE_BASE", "http://127.0.0.1:3"},
        {"ZELK_MAIL_DOH_CLOUDFLARE_BASE", "http://127.0.0.1:4"},
    };
    auto defaults = mail::autoconfig::DiscoveryEndpoints{};
    // By default the documents are fetched over https and the autoconfig host is empty.
    EXPECT_EQ(defaults.autoconfig_scheme, "https");
    EXPECT_TRUE(defaults.autoconfig_host.empty());
    // The last argument 1 overwrites any value already set; the variables are removed right after
    // reading, so code running later in the process does not see them.
    for (const auto& v : vars) ::setenv(v.name, v.value, 1);
    auto e = mail::autoconfig::DiscoveryEndpoints::from_environment();
    for (const auto& v : vars) ::unsetenv(v.name);
    EXPECT_EQ(e.autoconfig_scheme, "http");
    EXPECT_EQ(e.autoconfig_host, "127.0.0.1:1");
    EXPECT_EQ(e.ispdb_base, "http://127.0.0.1:2");
    EXPECT_EQ(e.doh_google_base, "http://127.0.0.1:3");
    EXPECT_EQ(e.doh_cloudflare_base, "http://127.0.0.1:4");
}

}  // namespace
