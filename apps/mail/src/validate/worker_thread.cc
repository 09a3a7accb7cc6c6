/*
 * Runs a job on a detached thread that carries the given name. If the system cannot create the
 * thread, the call returns an error holding the exception's message; otherwise it returns ok.
 */
#include "validate/worker_thread.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace mail::validate {

lib::Status spawn_named_thread(const std::string& name, std::function<void()> job) {
    try {
        std::thread t([name, job = std::move(job)] {
            ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
            job();
        });
        t.detach();
    } catch (const std::system_error& e) {
        return lib::err(e.what());
    }
    return lib::ok_status();
}

}  // namespace mail::validate
