/*
 * Runs the engine's worker: one detached thread reads requests, asks the backend for each one's
 * lane, and forwards it to that lane's own thread, started on first use. Each lane thread calls
 * serve, which ends every request with one Completed, even when the backend throws. Shared holds
 * what the window thread and the engine threads both read: whether a request is in hand, whether
 * the worker has finished, and the backend pointer the destructor uses to stop it. On shutdown the
 * worker closes and joins every lane before it clears that pointer and destroys the backend.
 */
#include "engine/engine.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "lib/base/log.h"

namespace mail::engine {

struct Engine::Shared {
    // True when no request is in hand; the destructor waits for the worker only in that case.
    std::atomic<bool> idle{true};
    std::atomic<int> busy{0};  // requests in hand, over every lane
    std::atomic<bool> finished{false};
    // The worker's backend while it lives, for stopping the request in hand.
    std::mutex mutex;
    // Written and read under mutex and cleared before the backend is destroyed, so stop() never
    // reaches a destroyed backend.
    Backend* backend = nullptr;
};

namespace {

// One request, answered with Completed after the backend's events.
void serve(Backend& backend, const Request& request, const EventSink& emit, Engine::Shared& shared) {
    // Counted before handle() and released after Completed, so idle turns true again only when the
    // last request over all lanes ends.
    ++shared.busy;
    shared.idle = false;
    try {
        backend.handle(request, emit);
    } catch (const std::exception& e) {
        emit(failed_event(request, std::string("engine error: ") + e.what()));
    } catch (...) {
        emit(failed_event(request, "engine error"));
    }
    // Sent after a failure too, so every request ends with exactly one Completed.
    emit(Event{request.id, Completed{request.kind()}});
    if (--shared.busy == 0) shared.idle = true;
}

struct Lane {
    Sender<Request> requests;
    std::thread thread;
};

void worker_loop(Receiver<Request> requests, Sender<Event> events, std::unique_ptr<Backend> backend,
                 std::function<void()> wake, std::shared_ptr<Engine::Shared> shared) {
    pthread_setname_np(pthread_self(), "mail-engine");
    const EventSink emit = [&events, &wake](Event event) {
        // wake is called only when the event was queued, never for a send that failed.
        if (events.send(std::move(event)) && wake) wake();
    };
    // Set before the first request is read, as Backend requires.
    backend->set_push_sink(emit);
    std::map<std::string, Lane> lanes;
    while (auto request = requests.recv()) {
        // operator[] creates an empty lane for a new key; its sender stays invalid until its
        // thread has started.
        Lane& lane = lanes[backend->lane(*request)];
        if (!lane.requests.valid()) {
            auto [tx, rx] = make_channel<Request>();
            try {
                // The lane thread holds references into this frame; backend, emit and shared stay
                // alive because every lane is joined below before they go.
                lane.thread = std::thread([rx = std::move(rx), &backend, &emit, &shared]() mutable {
                    pthread_setname_np(pthread_self(), "mail-engine");
                    while (auto r = rx.recv()) serve(*backend, *r, emit, *shared);
                });
                lane.requests = std::move(tx);
            } catch (const std::system_error& e) {
                lib::log::warn("could not start an engine lane; the request runs in turn",
                               {{"error", std::string(e.what())}});
                // Without a thread the request is served here on the worker, holding back later
                // requests until it ends; the lane keeps no sender, so its next request tries to
                // start the thread again.
                serve(*backend, *request, emit, *shared);
                continue;
            }
        }
        lane.requests.send(std::move(*request));
    }
    // Each lane ends after what it was sent.
    for (auto& [key, lane] : lanes) lane.requests.reset();
    for (auto& [key, lane] : lanes)
        if (lane.thread.joinable()) lane.thread.join();
    {
        std::lock_guard lock(shared->mutex);
        // Under the mutex, so the destructor either calls stop() before this point or sees null.
        shared->backend = nullptr;
    }
    backend.reset();
    // Set last, after the backend is gone; send() and the destructor read it.
    shared->finished = true;
}

}  // namespace

lib::Result<std::unique_ptr<Engine>> Engine::start(std::unique_ptr<Backend> backend, std::function<void()> wake,
                                                   bool offline) {
    auto [request_tx, request_rx] = make_channel<Request>();
    auto [event_tx, event_rx] = make_channel<Event>();
    std::unique_ptr<Engine> engine(new Engine());
    engine->shared_ = std::make_shared<Shared>();
    engine->offline_ = offline;
    // Published before the thread starts, so the destructor can stop a backend that is already
    // handling a request.
    engine->shared_->backend = backend.get();
    try {
        std::thread worker(worker_loop, std::move(request_rx), std::move(event_tx), std::move(backend),
                           std::move(wake), engine->shared_);
        // Detached: nothing joins the worker; the destructor only waits briefly for it.
        worker.detach();
    } catch (const std::system_error& e) {
        engine->shared_->backend = nullptr;
        return lib::err(std::string("spawn mail engine worker: ") + e.what());
    }
    // The channel ends are kept only once the worker runs.
    engine->requests_ = std::move(request_tx);
    engine->events_ = std::move(event_rx);
    return engine;
}

Engine::~Engine() {
    // Closing the request channel lets the worker's loop end.
    requests_.reset();
    if (shared_) {
        std::lock_guard lock(shared_->mutex);
        if (shared_->backend) shared_->backend->stop();
    }
    // An idle worker notices the closed channel at once; give it a moment so
    // that its backend is torn down before the program goes on exiting.
    if (shared_ && shared_->idle) {
        // At most 100 waits of 2 ms, about 200 ms in all.
        for (int i = 0; i < 100 && !shared_->finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Events the worker sends after this point are dropped.
    events_.close();
}

bool Engine::send(Request request) {
    // Once the worker has finished, refuses at once.
    if (shared_ && shared_->finished) return false;
    return requests_.send(std::move(request));
}

std::optional<Event> Engine::try_next_event() {
    std::optional<Event> event;
    events_.try_recv(event);
    return event;
}

}  // namespace mail::engine
