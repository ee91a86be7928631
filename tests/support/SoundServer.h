#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A private PulseAudio for the device tests: its own runtime folder, none of
// the machine's configuration, no devices until a test loads them. While it
// lives, this process (GStreamer's PulseAudio elements and device monitor,
// Qt Multimedia) reaches it and no other sound server (PULSE_SERVER).
// Devices are plugged and unplugged by loading and unloading modules.
class SoundServer {
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    bool isRunning() const { return m_problem.isEmpty(); }
    // Why it could not start, for the QSKIP.
    QString problem() const { return m_problem; }

    // A sink that plays into nothing, with a monitor source recordMonitor()
    // reads; answers its module index, -1 on failure.
    int addNullSink(const QString &name, const QString &description);
    // A microphone that hears a steady sine tone; -1 on failure.
    int addToneSource(const QString &name, const QString &description);
    bool unload(int module);

    // pactl's output for `arguments`, empty on a failure.
    QByteArray pactl(const QStringList &arguments) const;

private:
    QTemporaryDir m_runtime;
    QProcess m_daemon;
    QString m_problem;
    QByteArray m_previousServer;
};

// Records the monitor of a sink (what is played into it) with parec as
// 16-bit mono and tells the loudest sample heard so far.
class MonitorRecording {
public:
    explicit MonitorRecording(const QString &sinkName);
    ~MonitorRecording();
    MonitorRecording(const MonitorRecording &) = delete;
    MonitorRecording &operator=(const MonitorRecording &) = delete;

    // The loudest sample of what arrived since the start (or the last
    // restart), in dBFS; -120 for silence or nothing.
    double peakDbfs();
    void restart();

private:
    QProcess m_parec;
    QByteArray m_pending;
    int m_peak = 0;
};
