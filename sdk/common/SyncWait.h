#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <optional>
#include <type_traits>

namespace Kelvra {

namespace Detail {

// Awaits `task`, keeps its value in `result` (true for a task without one)
// and ends `loop`. Takes everything by value or pointer, so nothing it uses
// lives in a closure that could die while it is suspended.
template <typename T, typename Stored>
QCoro::Task<void> completeInto(QCoro::Task<T> task, std::optional<Stored> *result, QEventLoop *loop)
{
    if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result->emplace(true);
    } else {
        result->emplace(co_await std::move(task));
    }
    loop->quit();
}

} // namespace Detail

// Runs `task` to its end in a local event loop and returns its value. For
// command-line tools and tests only: the application never blocks this way.
// Unlike QCoro::waitFor it does not need a default-constructible value.
template <typename T>
T syncWait(QCoro::Task<T> task)
{
    // For a task without a value, `done` stands in for the result.
    using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Stored> result;
    QEventLoop loop;
    QCoro::Task<void> running = Detail::completeInto(std::move(task), &result, &loop);
    if (!result)
        loop.exec();
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace Kelvra
