// An engine backend for tests whose answers the test decides, request by
// request (header-only; test code only).
//
// The script is a function the test may replace between requests: it gets
// each request and the sink for that request's events, and sends what the
// test wants the engine to have answered (nothing: the request ends with its
// Completed alone). The engine adds Completed after the script returns.
//
//   auto script = std::make_shared<ScriptBackend::Script>();
//   auto engine = Engine::start(std::make_unique<ScriptBackend>(script));
//   *script = [](const Request& r, const EventSink& emit) {
//       if (r.kind() == RequestKind::Purge) emit(failed_event(r, "nope"));
//   };
//
// Every request handed to the backend is kept, in order (log()). Events no
// request asked for (new mail the server pushes) go through push(): its
// send() hands them to the engine's push sink once the engine has set it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/engine.h"

namespace mail::engine::test_support {

class ScriptBackend : public Backend {
public:
    using Script = std::function<void(const Request&, const EventSink&)>;

    explicit ScriptBackend(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    void handle(const Request& r, const EventSink& emit) override {
        {
            std::lock_guard lock(log_->mutex);
            log_->requests.push_back(r);
        }
        if (*script_) (*script_)(r, emit);
    }
    void set_push_sink(EventSink sink) override {
        std::lock_guard lock(push_->mutex);
        push_->sink = std::move(sink);
    }

    struct Push {
        std::mutex mutex;
        EventSink sink;
        // False when the engine has not set its sink yet.
        bool send(Event e) {
            std::lock_guard lock(mutex);
            if (!sink) return false;
            sink(std::move(e));
            return true;
        }
    };
    std::shared_ptr<Push> push() const { return push_; }

    struct Log {
        std::mutex mutex;
        std::vector<Request> requests;
    };
    std::shared_ptr<Log> log() const { return log_; }

private:
    std::shared_ptr<Script> script_;
    std::shared_ptr<Push> push_ = std::make_shared<Push>();
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

}  // namespace mail::engine::test_support
