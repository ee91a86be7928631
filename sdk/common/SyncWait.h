#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <optional>
#include <type_traits>

namespace Kelvra {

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
    auto finish = [&]() -> QCoro::Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            result.emplace(true);
        } else {
            result.emplace(co_await std::move(task));
        }
        loop.quit();
    };
    QCoro::Task<void> running = finish();
    if (!result)
        loop.exec();
    if constexpr (!std::is_void_v<T>)
        return std::move(*result);
}

} // namespace Kelvra
