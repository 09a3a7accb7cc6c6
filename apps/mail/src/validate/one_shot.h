// A one-result channel between a short-lived worker thread and the window
// thread. The sender delivers at most one value; the receiver polls without
// blocking and learns one of three things: nothing yet, the value, or that
// the sender went away without sending (the worker ended early). A send to a
// receiver that is gone is dropped. Only the channel's own lock is shared.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace mail::validate {

template <class T>
struct OneShotPoll {
    enum class State { Empty, Value, Closed };
    State state = State::Empty;
    std::optional<T> value;  // set when state is Value
};

namespace detail {
template <class T>
struct OneShotShared {
    std::mutex mutex;
    std::optional<T> value;
    bool sender_gone = false;
    bool taken = false;
};
}  // namespace detail

template <class T>
class OneShotSender {
public:
    explicit OneShotSender(std::shared_ptr<detail::OneShotShared<T>> s) : shared_(std::move(s)) {}
    OneShotSender(OneShotSender&&) noexcept = default;
    OneShotSender& operator=(OneShotSender&&) noexcept = default;
    ~OneShotSender() { close(); }

    // Delivers the value (only the first send counts) and closes the sender.
    void send(T value) {
        if (!shared_) return;
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->value && !shared_->taken) shared_->value = std::move(value);
        }
        close();
    }

private:
    void close() {
        if (!shared_) return;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->sender_gone = true;
        }
        shared_.reset();
    }
    std::shared_ptr<detail::OneShotShared<T>> shared_;
};

template <class T>
class OneShotReceiver {
public:
    explicit OneShotReceiver(std::shared_ptr<detail::OneShotShared<T>> s) : shared_(std::move(s)) {}

    // Never blocks longer than the channel's lock.
    OneShotPoll<T> try_receive() {
        OneShotPoll<T> out;
        std::lock_guard lock(shared_->mutex);
        if (shared_->value) {
            out.state = OneShotPoll<T>::State::Value;
            out.value = std::move(shared_->value);
            shared_->value.reset();
            shared_->taken = true;
        } else if (shared_->sender_gone) {
            out.state = OneShotPoll<T>::State::Closed;
        }
        return out;
    }

private:
    std::shared_ptr<detail::OneShotShared<T>> shared_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
    auto shared = std::make_shared<detail::OneShotShared<T>>();
    return {OneShotSender<T>(shared), OneShotReceiver<T>(shared)};
}

}  // namespace mail::validate
