#pragma once

#include <QList>
#include <QObject>
#include <QThread>

#include <functional>

namespace Quillet {

// Reads the reply latencies measured on this machine of past calls
// (Kelvra::MeasuredTurns) off the main thread: a thread of its own holds
// the database's one read connection, opened at the first read and kept.
class MeasuredLatencyReader : public QObject {
    Q_OBJECT
public:
    explicit MeasuredLatencyReader(const QString &databasePath, QObject *parent = nullptr);
    ~MeasuredLatencyReader() override;

    // Runs `done` on this object's thread with the latencies of `callId`'s
    // turns in ms, first turn first (none when the call was not made here or
    // the database cannot be read, which is printed), unless `context` is
    // gone by then.
    void read(const QString &callId, QObject *context, std::function<void(const QList<double> &latenciesMs)> done);

private:
    class Worker;
    QThread m_thread;
    Worker *m_worker; // lives on m_thread
};

} // namespace Quillet
