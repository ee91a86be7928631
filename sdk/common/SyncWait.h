#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <optional>

namespace Kelvra {

// Runs `task` to its end in a local event loop and returns its value. For
// command-line tools and tests only: the application never blocks this way.
// Unlike QCoro::waitFor it does not need a default-constructible value.
template <typename T>
T syncWait(QCoro::Task<T> task)
{
    std::optional<T> result;
    QEventLoop loop;
    auto finish = [&]() -> QCoro::Task<void> {
        result.emplace(co_await std::move(task));
        loop.quit();
    };
    QCoro::Task<void> running = finish();
    if (!result)
        loop.exec();
    return std::move(*result);
}

} // namespace Kelvra
