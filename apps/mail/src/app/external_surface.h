// Everything the application offers other programs, held by MailApp: the
// "Mail" search catalogue kept in step with the message store, the resource
// tree built on demand, the performer of invoked actions, and the export of
// both on the session bus.
//
// turn() runs in every update turn on the window thread: when the store
// changed it hands the catalogue's documents to the search worker, which
// rebuilds off the window thread and wakes it when done; the outcome is taken
// in the next turn (a failure goes to the status line). On the first turn
// of a windowed run it also exports on the session bus. Calls
// from the bus are then answered on the window thread; a change they make
// asks for an update turn, which sends it on and redraws. Operations the
// application performs itself go to its operation hook first; one that
// finishes later is answered through finish_operation().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/action_service.h"
#include "app/external_commands.h"
#include "app/search_catalogue.h"
#include "runtime/ui/core/app.h"
#include "state/mail_state.h"

namespace mail::app {

class ActionBus;

class ExternalSurface : public ServiceHost {
public:
    explicit ExternalSurface(state::SharedMailState state);
    ~ExternalSurface() override;

    // `engine_present`: a mail engine runs (an account is connected).
    void turn(runtime::ui::Context& ctx, runtime::persist::Doc* doc, bool engine_present);
    // What performing needs; turn() sets it from the context.
    void attach(runtime::persist::Doc* doc, runtime::ui::ActionRegistry* registry, bool engine_present);
    // Rebuilds the catalogue now, on the calling thread, if the store
    // changed; the failure text.
    std::optional<std::string> refresh_catalogue();

    // The application's answer to an operation: an error, or how it went.
    using OperationAnswer = std::variant<runtime::actions::ActionError, PerformOutcome>;
    // Nothing when the application does not perform the operation.
    using OperationHook = std::function<std::optional<OperationAnswer>(runtime::actions::OperationType,
                                                                       const runtime::actions::EncodedAction&)>;
    // The application's own operation hook, tried before the built-in views.
    void set_operation_hook(OperationHook hook);
    // An operation that was started has finished: its caller is answered.
    void finish_operation(std::uint64_t request, const OperationResult& result);

    const MailSearch& mail_search() const { return search_; }

    // ServiceHost
    std::optional<runtime::actions::Resource> resolve(std::string_view address) override;
    std::optional<runtime::actions::ActionError> perform(runtime::actions::OperationType type,
                                                         const runtime::actions::EncodedAction& action) override;
    const MailSearch& search() const override { return search_; }
    std::optional<actions::MailOperation> open_result(std::string_view address) override;
    std::optional<runtime::actions::ActionError> open(const actions::MailOperation& op) override;
    void show_search(const std::string& query) override;
    void raise() override;
    PerformOutcome take_outcome() override { return std::exchange(outcome_, PerformOutcome{}); }

private:
    ExternalTarget target_;
    PerformOutcome outcome_;
    MailSearch search_;
    runtime::ui::Waker waker_;
    bool bus_tried_ = false;
    std::unique_ptr<ActionBus> bus_;
};

}  // namespace mail::app
