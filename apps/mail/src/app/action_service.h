// What other programs can ask of the running client, in plain values: the
// resource tree or one resource as JSON, invoking an action, and the
// system-wide search provider's questions. The D-Bus export (action_bus.h)
// only marshals these; tests call them directly.
//
// Answers are JSON texts; every failure is an ActionError with a code:
// "zelk.unknown_resource" for an address that names nothing, and the codes of
// the executor (executor.h) and of the performer. An operation that finishes
// later (a refresh, an attachment save) answers Deferred: the caller is
// answered once the performer reports the operation finished.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "actions/action_json.h"
#include "runtime/actions/action_spec.h"
#include "runtime/search/catalog.h"

namespace mail::app {

class MailSearch;

// What a performed operation tells its caller besides success; empty members
// are left out of the answer.
struct OperationReport {
    std::string status;        // the status-line text it set
    std::string address;       // the resource it produced or acted on
    std::string changed_kind;  // the kind of resource it changed
    bool empty() const { return status.empty() && address.empty() && changed_kind.empty(); }
};

// How the last successful perform() went: done now with a report, or started
// under a request id and finished later.
struct PerformOutcome {
    std::optional<std::uint64_t> started;
    OperationReport report;
};

// The end of an operation that was started.
using OperationResult = std::variant<OperationReport, runtime::actions::ActionError>;

// What the service reads and performs through; implemented by the
// application's external surface.
class ServiceHost {
public:
    virtual ~ServiceHost() = default;
    // The resource at the address ("" is the mailbox root), built now.
    virtual std::optional<runtime::actions::Resource> resolve(std::string_view address) = 0;
    virtual std::optional<runtime::actions::ActionError> perform(runtime::actions::OperationType type,
                                                                 const runtime::actions::EncodedAction& action) = 0;
    virtual const MailSearch& search() const = 0;
    // The operation for opening a search result (nothing when it leads
    // nowhere now).
    virtual std::optional<actions::MailOperation> open_result(std::string_view address) = 0;
    // Performs that operation as the user's own choice of a result: a
    // message opens (and is marked read) as a click on its row does.
    virtual std::optional<runtime::actions::ActionError> open(const actions::MailOperation& op) = 0;
    // Shows the window's message list filtered by the query.
    virtual void show_search(const std::string& query) = 0;
    // Brings the window to the front.
    virtual void raise() = 0;
    // Taken once after each successful perform().
    virtual PerformOutcome take_outcome() { return {}; }
};

// An invocation whose operation finishes later: its request id and the answer
// so far (JSON), completed by complete_deferred().
struct Deferred {
    std::uint64_t request = 0;
    std::string json;
};

using ServiceAnswer = std::variant<std::string, runtime::actions::ActionError, Deferred>;

// The resource as JSON with all its descendants.
ServiceAnswer list_resources(ServiceHost& host, std::string_view address);
// {"address", "action", "operation_type", "kind", "payload"} of what was
// performed, with "result" ({"status", "address", "changed_kind"}) when the
// operation reported anything.
ServiceAnswer invoke_action(ServiceHost& host, std::string_view address, std::string_view action,
                            std::string_view args_json);
// The final answer of a deferred invocation: its JSON with the result, or
// the operation's error.
ServiceAnswer complete_deferred(const Deferred& deferred, const OperationResult& result);

// The search provider: result identifiers are the documents' addresses.
std::vector<std::string> initial_result_set(const ServiceHost& host, const std::vector<std::string>& terms);
// Results of the new terms, kept to those among the previous results.
std::vector<std::string> subsearch_result_set(const ServiceHost& host, const std::vector<std::string>& previous,
                                              const std::vector<std::string>& terms);
// The installed documents of those identifiers, in the order asked (unknown
// ones left out).
std::vector<runtime::search::SearchResult> result_metas(const ServiceHost& host, const std::vector<std::string>& ids);
// Opens the result and raises the window; an error when it leads nowhere.
std::optional<runtime::actions::ActionError> activate_result(ServiceHost& host, std::string_view id);
void launch_search(ServiceHost& host, const std::vector<std::string>& terms);

}  // namespace mail::app
