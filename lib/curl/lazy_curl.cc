// The part of libcurl's interface this project calls, defined here and
// forwarded to libcurl, which is opened with dlopen on the first call.
// Programs link this library instead of libcurl itself, so libcurl and the
// libraries it brings with it (a second TLS stack, Kerberos, LDAP, SSH,
// HTTP/2) are neither loaded nor relocated when a program starts; a program
// that never makes a request never loads them at all. Callers include
// <curl/curl.h> and call libcurl as usual.
//
// Loading happens once per process and is safe from any thread. When
// libcurl cannot be loaded, that is logged once and every call fails the
// way libcurl reports failures: the init functions return null,
// curl_global_init, curl_easy_setopt and curl_easy_perform return
// CURLE_FAILED_INIT, the multi calls CURLM_BAD_HANDLE, and
// curl_easy_strerror says that libcurl could not be loaded.
//
// Every easy handle opens its sockets close-on-exec (its open-socket
// callback is set by curl_easy_init; a caller replacing it takes that over).
//
// Options and info items each take exactly one argument after the option;
// its type follows from the option's number range, as libcurl defines it.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>
#include <sys/socket.h>

#include <cstdarg>
#include <string>

#include "lib/base/log.h"

// libcurl declares an enum (passed as an int) before the variable arguments;
// clang warns about va_start after such a parameter.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wvarargs"
#endif

#ifndef ZELK_CURL_LIBRARY
// libcurl's ABI name (unchanged since version 7.16).
#define ZELK_CURL_LIBRARY "libcurl.so.4"
#endif

namespace {

struct Api {
    bool loaded = false;
    decltype(&curl_global_init) global_init = nullptr;
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

template <typename F>
bool bind(void* handle, const char* name, F& slot, std::string& missing) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    if (slot == nullptr && missing.empty()) missing = name;
    return slot != nullptr;
}

Api open_library() {
    Api a;
    void* handle = dlopen(ZELK_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        lib::log::warn("libcurl could not be loaded", {{"error", why != nullptr ? why : ZELK_CURL_LIBRARY}});
        return a;
    }
    std::string missing;
    bool ok = true;
    ok &= bind(handle, "curl_global_init", a.global_init, missing);
    ok &= bind(handle, "curl_easy_init", a.easy_init, missing);
    ok &= bind(handle, "curl_easy_setopt", a.easy_setopt, missing);
    ok &= bind(handle, "curl_easy_getinfo", a.easy_getinfo, missing);
    ok &= bind(handle, "curl_easy_perform", a.easy_perform, missing);
    ok &= bind(handle, "curl_easy_cleanup", a.easy_cleanup, missing);
    ok &= bind(handle, "curl_easy_strerror", a.easy_strerror, missing);
    ok &= bind(handle, "curl_multi_init", a.multi_init, missing);
    ok &= bind(handle, "curl_multi_add_handle", a.multi_add_handle, missing);
    ok &= bind(handle, "curl_multi_remove_handle", a.multi_remove_handle, missing);
    ok &= bind(handle, "curl_multi_perform", a.multi_perform, missing);
    ok &= bind(handle, "curl_multi_poll", a.multi_poll, missing);
    ok &= bind(handle, "curl_multi_wakeup", a.multi_wakeup, missing);
    ok &= bind(handle, "curl_multi_info_read", a.multi_info_read, missing);
    ok &= bind(handle, "curl_multi_cleanup", a.multi_cleanup, missing);
    ok &= bind(handle, "curl_slist_append", a.slist_append, missing);
    ok &= bind(handle, "curl_slist_free_all", a.slist_free_all, missing);
    if (!ok) {
        lib::log::warn("libcurl could not be loaded", {{"error", ZELK_CURL_LIBRARY " has no " + missing}});
        dlclose(handle);
        return Api{};
    }
    // Kept open for the life of the process: handles made by it may live
    // until exit.
    a.loaded = true;
    return a;
}

const Api& api() {
    static const Api a = open_library();
    return a;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
    const Api& a = api();
    return a.loaded ? a.global_init(flags) : CURLE_FAILED_INIT;
}

namespace {

// Every connection socket is opened close-on-exec, so that no program this
// process starts (a web view's helper processes, say) inherits it.
curl_socket_t open_close_on_exec(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

CURL* curl_easy_init(void) {
    const Api& a = api();
    if (!a.loaded) return nullptr;
    CURL* easy = a.easy_init();
    if (easy != nullptr) a.easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &open_close_on_exec);
    return easy;
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
    const Api& a = api();
    if (!a.loaded) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode result;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        result = a.easy_setopt(curl, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_OFF_T) {
        // Objects, strings, lists and callbacks: all passed as one pointer
        // (a callback's address travels the same way on every platform
        // libcurl itself supports through this interface).
        result = a.easy_setopt(curl, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_BLOB) {
        result = a.easy_setopt(curl, option, va_arg(args, curl_off_t));
    } else {
        result = a.easy_setopt(curl, option, va_arg(args, void*));
    }
    va_end(args);
    return result;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
    const Api& a = api();
    if (!a.loaded) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    // Every item is answered through one pointer to where the value goes.
    void* out = va_arg(args, void*);
    va_end(args);
    return a.easy_getinfo(curl, info, out);
}

CURLcode curl_easy_perform(CURL* curl) {
    const Api& a = api();
    return a.loaded ? a.easy_perform(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* curl) {
    const Api& a = api();
    if (a.loaded) a.easy_cleanup(curl);
}

const char* curl_easy_strerror(CURLcode code) {
    const Api& a = api();
    return a.loaded ? a.easy_strerror(code) : "libcurl could not be loaded";
}

CURLM* curl_multi_init(void) {
    const Api& a = api();
    return a.loaded ? a.multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* curl) {
    const Api& a = api();
    return a.loaded ? a.multi_add_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* curl) {
    const Api& a = api();
    return a.loaded ? a.multi_remove_handle(multi, curl) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
    const Api& a = api();
    return a.loaded ? a.multi_perform(multi, running) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms,
                          int* ret) {
    const Api& a = api();
    return a.loaded ? a.multi_poll(multi, extra_fds, extra_nfds, timeout_ms, ret) : CURLM_BAD_HANDLE;
}

CURLMcode curl_multi_wakeup(CURLM* multi) {
    const Api& a = api();
    return a.loaded ? a.multi_wakeup(multi) : CURLM_BAD_HANDLE;
}

CURLMsg* curl_multi_info_read(CURLM* multi, int* msgs_in_queue) {
    const Api& a = api();
    return a.loaded ? a.multi_info_read(multi, msgs_in_queue) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
    const Api& a = api();
    return a.loaded ? a.multi_cleanup(multi) : CURLM_BAD_HANDLE;
}

struct curl_slist* curl_slist_append(struct curl_slist* list, const char* text) {
    const Api& a = api();
    return a.loaded ? a.slist_append(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist* list) {
    const Api& a = api();
    if (a.loaded) a.slist_free_all(list);
}

}  // extern "C"
