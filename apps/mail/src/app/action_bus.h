// The client on the session bus: the interface "app.zelk.mail.Actions" at
// /app/zelk/mail/Actions and the desktop's search-provider interface
// "org.gnome.Shell.SearchProvider2" at /app/zelk/mail/SearchProvider, both
// answered from a ServiceHost.
//
//   ListResources(s address) -> (s json)       "" for the mailbox root
//   Invoke(s address, s action, s arguments_json) -> (s result_json)
//
// An invocation whose operation finishes later (a refresh, an attachment
// save) is answered when complete() is called with its request id; one still
// open when the bus is dropped is answered with the error "zelk.refused"
// ("the client is closing").
//
// Every method call that reaches the client's connection is measured on the
// bus's own thread before the window sees it: a call whose arguments exceed
// kMaxCallBytes, search terms over kMaxSearchTermBytes together or more than
// kMaxSearchTerms of them, or more than kMaxResultIds result identifiers
// (each at most kMaxSearchTermBytes) is answered at once with the error
// "zelk.too_large" and never reaches the window thread, so a search asked
// for by the desktop stays short on it.
//
// A failure is a D-Bus error named "app.zelk.mail.Error." followed by the
// code with every character outside [A-Za-z0-9_.] made "_" (for example
// "app.zelk.mail.Error.zelk.invalid_arguments"), carrying the message.
//
// Export happens on the thread (and its thread-default main context) that
// calls start(): calls are answered there, between the window's other
// events, never in parallel with them. A normal start exports on the
// application's own bus connection, which owns "app.zelk.mail"; a scene start
// asks for the name only when it is free and never takes it from another
// process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/action_service.h"
#include "lib/base/result.h"

namespace mail::app {

inline constexpr std::string_view kBusName = "app.zelk.mail";
inline constexpr std::string_view kActionsPath = "/app/zelk/mail/Actions";
inline constexpr std::string_view kActionsInterface = "app.zelk.mail.Actions";
inline constexpr std::string_view kSearchProviderPath = "/app/zelk/mail/SearchProvider";
inline constexpr std::string_view kErrorPrefix = "app.zelk.mail.Error.";
inline constexpr std::string_view kTooLarge = "zelk.too_large";

inline constexpr std::size_t kMaxCallBytes = 1024 * 1024;
inline constexpr std::size_t kMaxSearchTermBytes = 4096;
inline constexpr std::size_t kMaxSearchTerms = 64;
inline constexpr std::size_t kMaxResultIds = 1024;

// The D-Bus error name of an action error code.
std::string bus_error_name(std::string_view code);

class ActionBus {
public:
    // Exports on the session bus. `own_name`: also ask for "app.zelk.mail"
    // (without queueing and without replacing an owner). The host must
    // outlive the bus.
    static lib::Result<std::unique_ptr<ActionBus>> start(ServiceHost& host, bool own_name);
    ~ActionBus();
    ActionBus(const ActionBus&) = delete;
    ActionBus& operator=(const ActionBus&) = delete;

    // Answers the deferred invocation with that request id (nothing when
    // none waits).
    void complete(std::uint64_t request, const OperationResult& result);

    struct Impl;

private:
    explicit ActionBus(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace mail::app
