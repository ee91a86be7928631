#pragma once

// A one-shot result that a coroutine waits for: the outcome of a connect, a
// publication or a close handshake. The waiting coroutine is resumed from
// the event loop, never inside the code that settles it, and the state is
// shared with the waiter, so an owner destroyed meanwhile leaves nothing
// dangling. (QCoro 0.8's signal awaiter runs a queued slot after its own
// destruction when a signal fires twice; this never does.)

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace Kelvra::LiveKit {

template <typename T>
class Completion {
public:
    struct State {
        std::optional<T> value;
        std::coroutine_handle<> waiter;
    };

    struct Awaiter {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->value.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { state->waiter = handle; }
        T await_resume() const { return *state->value; }
    };

    // Starts a new wait; an earlier one keeps its own state.
    void reset() { m_state = std::make_shared<State>(); }
    void settle(const T &value) const { settle(m_state, value); }
    Awaiter wait() const { return {m_state}; }

    // A function that settles the current wait, for use as a slot.
    auto settler() const
    {
        return [state = m_state](const T &value) { settle(state, value); };
    }

    // Settles the current wait with `value` after `timeout`, unless settled before.
    void settleAfter(std::chrono::milliseconds timeout, const T &value) const
    {
        QTimer::singleShot(timeout, QCoreApplication::instance(), [state = m_state, value] { settle(state, value); });
    }

private:
    static void settle(const std::shared_ptr<State> &state, const T &value)
    {
        if (state->value)
            return;
        state->value = value;
        if (auto waiter = std::exchange(state->waiter, {})) {
            if (auto *application = QCoreApplication::instance())
                QMetaObject::invokeMethod(application, [waiter] { waiter.resume(); }, Qt::QueuedConnection);
            else
                waiter.resume();
        }
    }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace Kelvra::LiveKit
