// Result<T>: a value or a failure: a short English message with the kind of
// failure and, when a protocol reply caused it, the reply's code. Failures
// travel as values between components; nothing throws across them.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "lib/base/failure_kind.h"

namespace lib {

// The failure side of a Result: a short English message for the user or
// caller, what kind of failure it is, and the protocol's code when a reply
// caused it (an IMAP response code such as "UNAVAILABLE", an SMTP reply code
// such as "535 5.7.8"); empty otherwise.
struct Error {
    std::string message;
    FailureKind kind = FailureKind::other;
    std::string code;
};

inline Error err(std::string message) { return Error{std::move(message)}; }
inline Error err(FailureKind kind, std::string message, std::string code = {}) {
    return Error{std::move(message), kind, std::move(code)};
}

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }

    // The message; empty when the result holds a value.
    const std::string& error() const {
        static const std::string none;
        return ok() ? none : std::get<1>(v_).message;
    }
    Error take_error() const { return std::get<1>(v_); }
    // The failure's kind and code; `other` and empty when it holds a value.
    FailureKind kind() const { return ok() ? FailureKind::other : std::get<1>(v_).kind; }
    const std::string& code() const {
        static const std::string none;
        return ok() ? none : std::get<1>(v_).code;
    }

    template <class U>
    T value_or(U&& fallback) const& {
        return ok() ? value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    std::variant<T, Error> v_;
};

// Success with no value, or a message.
template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error e) : failed_(true), error_(std::move(e)) {}

    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return error_.message; }
    Error take_error() const { return error_; }
    FailureKind kind() const { return error_.kind; }
    const std::string& code() const { return error_.code; }

private:
    bool failed_ = false;
    Error error_;
};

using Status = Result<void>;

inline Status ok_status() { return Status{}; }

}  // namespace lib
