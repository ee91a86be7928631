/*
 * Answers queries about a call from a worker object that lives on its own thread. A read is queued
 * to the worker, which copies the latencies into a list, and the result is queued back to the
 * reader, whose thread runs the callback. Destruction stops the thread and waits for it.
 */
#include "MeasuredLatencyReader.h"

#include "call/TurnLatencyLog.h"
#include "common/Logging.h"

#include <QPointer>

namespace Quillet {

class MeasuredLatencyReader::Worker : public QObject {
public:
    explicit Worker(const QString &databasePath)
        : turns(databasePath)
    {
    }

    // Its connection belongs to the worker's thread: made, used and closed there.
    Kelvra::MeasuredTurns turns;
};

MeasuredLatencyReader::MeasuredLatencyReader(const QString &databasePath, QObject *parent)
    : QObject(parent)
    , m_worker(new Worker(databasePath))
{
    m_thread.setObjectName(QStringLiteral("measured latency"));
    m_worker->moveToThread(&m_thread);
    // The worker has no parent, as an object with one cannot be moved to another thread; it is
    // deleted on its own thread as that thread finishes.
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

MeasuredLatencyReader::~MeasuredLatencyReader()
{
    m_thread.quit();
    m_thread.wait();
}

void MeasuredLatencyReader::read(const QString &callId, QObject *context,
                                 std::function<void(const QList<double> &)> done)
{
    QMetaObject::invokeMethod(
        m_worker,
        [this, worker = m_worker, callId, context = QPointer<QObject>(context), done = std::move(done)] {
            const auto turns = worker->turns.turnsOf(callId);
            QList<double> latencies;
            // An error leaves the list empty, and the callback still runs.
            if (!turns)
                Kelvra::printLine(QStringLiteral("Failed to read the measured latencies: ") + turns.error());
            else {
                for (const Kelvra::LiveKit::TurnLatency &turn : *turns)
                    latencies.append(turn.latencyMs);
            }
            // The reader waits for this thread before it goes, so it is here.
            QMetaObject::invokeMethod(
                this,
                [context, done, latencies] {
                    if (context)
                        done(latencies);
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

} // namespace Quillet
