// The mail engine: a worker thread ("mail-engine") takes requests from an
// unbounded channel and hands each to the backend on the thread of its lane
// (Backend::lane): the requests of one lane are handled one at a time in the
// order sent; those of different lanes run side by side, so that a long
// fetch of one account holds neither a star of the same account nor any
// request of another. Every request is answered with the backend's events
// followed by exactly one Completed.
// The window thread sends requests and drains events without blocking; a
// wake callback tells it that events are waiting.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/channel.h"
#include "engine/protocol.h"
#include "lib/base/result.h"

namespace mail::engine {

// Performs one request and sends zero or more events; it never sends
// Completed itself. Runs on the thread of the request's lane.
class Backend {
public:
    virtual ~Backend() = default;
    // The lane of a request (see above); handle() must be safe to call from
    // the threads of different lanes at once. By default every request is
    // in one lane.
    virtual std::string lane(const Request& request) const {
        (void)request;
        return {};
    }
    virtual void handle(const Request& request, const EventSink& emit) = 0;
    // Called from the window thread when the engine is closed: the request
    // in hand should end promptly. Must be safe to call from any thread.
    virtual void stop() {}
    // Called once on the worker thread before the first request, with a
    // sink the backend may use from any thread until it is destroyed, for
    // events no request asked for (new mail pushed by the server). Such an
    // event carries a fresh id of its own and is followed by no Completed.
    virtual void set_push_sink(EventSink sink) { (void)sink; }
};

class Engine {
public:
    // Starts the worker thread with this backend. `wake` is called after
    // each event is queued, on the worker thread or, for pushed events, on
    // a network thread; it must not block. The
    // error, when the thread cannot be started, reads
    // "spawn mail engine worker: <system text>".
    static lib::Result<std::unique_ptr<Engine>> start(std::unique_ptr<Backend> backend,
                                                      std::function<void()> wake = {}, bool offline = false);

    // Closes the request channel: the worker ends after the request in hand.
    // Waits briefly for an idle worker; a busy one is left to finish alone.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Queues a request. False when the worker is gone (the channel closed).
    bool send(Request request);
    // The next waiting event, never blocking; nothing when none is waiting.
    std::optional<Event> try_next_event();
    // Whether the offline backend answers (the live one could not be built).
    bool offline() const { return offline_; }

    struct Shared;

private:
    Engine() = default;
    Sender<Request> requests_;
    Receiver<Event> events_;
    std::shared_ptr<Shared> shared_;
    bool offline_ = false;
};

}  // namespace mail::engine
