#pragma once

// How GStreamer's threads reach an object that lives on a Qt thread: they
// never touch it, they post a call to its thread. The owner detaches the
// bridge before it stops (or goes away), after which nothing more is
// posted; what was posted before runs only while the owner exists.

#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

namespace Kelvra::LiveKit::Media {

class ThreadBridge {
public:
    explicit ThreadBridge(QObject *owner)
        : m_owner(owner)
    {
    }
    ThreadBridge(const ThreadBridge &) = delete;
    ThreadBridge &operator=(const ThreadBridge &) = delete;

    // Runs `function` on the owner's thread, unless the bridge is detached.
    // Thread-safe.
    template <typename Function>
    void post(Function &&function)
    {
        std::lock_guard lock(m_mutex);
        if (m_owner)
            QMetaObject::invokeMethod(m_owner, std::forward<Function>(function), Qt::QueuedConnection);
    }

    void detach()
    {
        std::lock_guard lock(m_mutex);
        m_owner = nullptr;
    }

private:
    std::mutex m_mutex;
    QObject *m_owner;
};

} // namespace Kelvra::LiveKit::Media
