/*
 * Wraps posix_spawn and posix_spawnp and registers a fork prepare handler, all of which call
 * mark_all_close_on_exec. That function does nothing until pass_only_handed_descriptors sets the
 * shared installed flag. Each wrapper marks the descriptors, then calls the C library's own
 * function, looked up once through RTLD_NEXT.
 */
#include "lib/base/inherited_descriptors.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace lib {
namespace {

std::atomic<bool> installed{false};

// Marks every descriptor above standard error close-on-exec.
void mark_all_close_on_exec() {
    if (!installed.load(std::memory_order_acquire)) return;
    // One call marks every descriptor from 3 upward; if the kernel refuses it, the loop below
    // marks each descriptor in turn.
    if (::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
    const long max = ::sysconf(_SC_OPEN_MAX);
    // Scans up to the open-file limit, or up to 65536 when the limit is unknown or larger: a limit
    // of 1024 scans descriptors 3 to 1023.
    for (long fd = 3; fd < (max > 0 && max < 65536 ? max : 65536); ++fd) {
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        // Unopened numbers fail F_GETFD and are skipped.
        if (flags >= 0 && (flags & FD_CLOEXEC) == 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

using SpawnFn = int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                        char* const[], char* const[]);

SpawnFn next_spawn(const char* name) {
    return reinterpret_cast<SpawnFn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void pass_only_handed_descriptors() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The flag is set before the handler is registered; the prepare handler runs in the parent
        // just before each fork.
        installed.store(true, std::memory_order_release);
        ::pthread_atfork(&mark_all_close_on_exec, nullptr, nullptr);
    });
}

}  // namespace lib

// The C library's program starters, taking precedence over its own for the
// whole process (libraries included): the rule above, then the C library's.
extern "C" int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    static const auto next = lib::next_spawn("posix_spawn");
    lib::mark_all_close_on_exec();
    return next(pid, path, actions, attributes, argv, envp);
}

extern "C" int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                            const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    static const auto next = lib::next_spawn("posix_spawnp");
    lib::mark_all_close_on_exec();
    return next(pid, file, actions, attributes, argv, envp);
}
