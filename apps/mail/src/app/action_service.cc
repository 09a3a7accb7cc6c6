/*
 * Answers other programs' requests through a ServiceHost. It lists a resolved address as a JSON
 * resource tree, dispatches a named action through the executor and wraps what was performed into
 * a JSON answer, and serves search-provider queries from the host's search catalogue.
 * invoke_action reads the host's take_outcome right after a successful dispatch. An outcome
 * carrying a request id turns the answer into Deferred, whose stored JSON text complete_deferred
 * later parses back and extends with the final report.
 */
#include "app/action_service.h"

#include <algorithm>
#include <set>

#include "app/search_catalogue.h"
#include "runtime/actions/executor.h"
#include "runtime/actions/resource_json.h"

namespace mail::app {

using runtime::actions::ActionError;

namespace {

// Both listing and invoking answer an address that resolves to nothing with this error, quoting
// the address in its message.
ActionError unknown(std::string_view address) {
    return ActionError{std::string(runtime::actions::kUnknownResource),
                       "no resource has the address \"" + std::string(address) + "\""};
}

// Only non-empty members are written, so a report with just a status gives an object holding
// "status" alone; callers skip the call when the whole report is empty.
lib::json::Json report_json(const OperationReport& r) {
    lib::json::Json j = lib::json::Json::object();
    if (!r.status.empty()) j["status"] = r.status;
    if (!r.address.empty()) j["address"] = r.address;
    if (!r.changed_kind.empty()) j["changed_kind"] = r.changed_kind;
    return j;
}

// Terms are joined by single spaces, so {"spatial", "audio"} gives "spatial audio"; an empty list
// gives an empty query.
std::string joined(const std::vector<std::string>& terms) {
    std::string q;
    for (const std::string& t : terms) {
        if (!q.empty()) q += ' ';
        q += t;
    }
    return q;
}

}  // namespace

ServiceAnswer list_resources(ServiceHost& host, std::string_view address) {
    std::optional<runtime::actions::Resource> r = host.resolve(address);
    if (!r) return unknown(address);
    return lib::json::dump(runtime::actions::resource_json(*r));
}

ServiceAnswer invoke_action(ServiceHost& host, std::string_view address, std::string_view action,
                            std::string_view args_json) {
    std::optional<runtime::actions::Resource> r = host.resolve(address);
    if (!r) return unknown(address);
    // dispatch_by yields either an ActionError or Prepared, and the lambda is its only way to
    // reach host.perform.
    auto out = runtime::actions::dispatch_by(
        *r, action, args_json,
        [&](runtime::actions::OperationType type, const runtime::actions::EncodedAction& a) {
            return host.perform(type, a);
        });
    if (auto* e = std::get_if<ActionError>(&out)) return *e;
    lib::json::Json j = lib::json::Json::object();
    j["address"] = r->address;
    j["action"] = std::string(action);
    const lib::json::Json done = runtime::actions::prepared_json(std::get<runtime::actions::Prepared>(out));
    // The prepared fields are copied after address and action, so a prepared key of the same name
    // replaces them.
    for (auto it = done.begin(); it != done.end(); ++it) j[it.key()] = it.value();
    // Read once per successful dispatch, so the report and request id belong to this invocation.
    const PerformOutcome outcome = host.take_outcome();
    if (!outcome.report.empty()) j["result"] = report_json(outcome.report);
    // With a request id, the JSON built so far is held as text and the caller's answer waits for
    // complete_deferred.
    if (outcome.started) return Deferred{*outcome.started, lib::json::dump(j)};
    return lib::json::dump(j);
}

ServiceAnswer complete_deferred(const Deferred& deferred, const OperationResult& result) {
    if (const auto* e = std::get_if<ActionError>(&result)) return *e;
    // The held text is parsed back here, and a text that no longer parses becomes a refusal rather
    // than a partial answer.
    lib::Result<lib::json::Json> j = lib::json::parse_strict(deferred.json);
    if (!j) return ActionError{std::string(runtime::actions::kRefused), "the answer could not be completed"};
    const OperationReport& report = std::get<OperationReport>(result);
    if (!report.empty()) (*j)["result"] = report_json(report);
    return lib::json::dump(*j);
}

std::vector<std::string> initial_result_set(const ServiceHost& host, const std::vector<std::string>& terms) {
    std::vector<std::string> out;
    for (const runtime::search::SearchResult& r : host.search().search(joined(terms))) out.push_back(r.address);
    return out;
}

std::vector<std::string> subsearch_result_set(const ServiceHost& host, const std::vector<std::string>& previous,
                                              const std::vector<std::string>& terms) {
    // A result of the new terms is kept only if it was among the previous ones, in the new
    // search's order; duplicates in previous collapse in the set.
    const std::set<std::string> before(previous.begin(), previous.end());
    std::vector<std::string> out;
    for (std::string& a : initial_result_set(host, terms)) {
        // Moving is harmless because the temporary result vector is discarded after the loop.
        if (before.count(a)) out.push_back(std::move(a));
    }
    return out;
}

std::vector<runtime::search::SearchResult> result_metas(const ServiceHost& host, const std::vector<std::string>& ids) {
    std::vector<runtime::search::SearchResult> out;
    for (const std::string& id : ids) {
        // Identifiers the catalogue no longer knows are skipped, so the answer can be shorter than
        // ids.
        if (auto r = host.search().catalog()->lookup(id)) out.push_back(std::move(*r));
    }
    return out;
}

std::optional<ActionError> activate_result(ServiceHost& host, std::string_view id) {
    std::optional<actions::MailOperation> op = host.open_result(id);
    if (!op) {
        return ActionError{std::string(runtime::actions::kUnknownResource),
                           "the result \"" + std::string(id) + "\" leads nowhere now"};
    }
    // The window is raised whether or not opening failed, and the open error, if any, is what the
    // caller gets.
    std::optional<ActionError> e = host.open(*op);
    host.raise();
    return e;
}

void launch_search(ServiceHost& host, const std::vector<std::string>& terms) {
    host.show_search(joined(terms));
    host.raise();
}

}  // namespace mail::app
