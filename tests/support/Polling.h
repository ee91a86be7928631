#pragma once

#include <QCoroTask>
#include <QCoroTimer>

#include <chrono>

// For programs that drive Quillet from its own event loop (the screenshot
// tour, the benchmarks): polls `ready` every 100 ms until it holds or
// `limit` passes, and answers whether it held.
template <typename Ready>
QCoro::Task<bool> pollUntil(Ready ready, std::chrono::milliseconds limit)
{
    using namespace std::chrono_literals;
    for (auto waited = 0ms; waited < limit; waited += 100ms) {
        if (ready())
            co_return true;
        co_await QCoro::sleepFor(100ms);
    }
    co_return ready();
}
