#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <vector>

// A private sound server for the device tests: PulseAudio, or PipeWire
// with WirePlumber and its PulseAudio layer (pipewire-pulse), as Debian 12
// runs them. Either lives in its own runtime folder, with none of the
// machine's configuration (tests/support/pipewire holds PipeWire's) and no
// devices until a test plugs them in. While it lives, this process
// (GStreamer's PulseAudio and PipeWire elements and device monitor, Qt
// Multimedia) reaches it and no other sound server (PULSE_SERVER,
// PIPEWIRE_REMOTE). Devices are plugged and unplugged by loading and
// unloading modules through the PulseAudio protocol both servers speak.
class SoundServer {
public:
    enum class Kind { pulseAudio, pipeWire };
    // The kind QUILLET_SOUND_SERVER names ("pipewire"; PulseAudio otherwise),
    // so one test runs against each (tests/CMakeLists.txt).
    static Kind kindFromEnvironment();

    explicit SoundServer(Kind kind = kindFromEnvironment());
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    Kind kind() const { return m_kind; }
    bool isRunning() const { return m_problem.isEmpty(); }
    // Why it could not start, for the QSKIP.
    QString problem() const { return m_problem; }

    // A sink that plays into nothing, with a monitor source recordMonitor()
    // reads; answers its handle for unload(), -1 on failure.
    int addNullSink(const QString &name, const QString &description);
    // A microphone that hears a steady sine tone; -1 on failure.
    int addToneSource(const QString &name, const QString &description);
    // Unplugs what addNullSink() or addToneSource() plugged in.
    bool unload(int device);
    // The sinks some stream plays into now, and the sources some stream
    // records from, by name.
    QStringList sinksInUse() const;
    QStringList sourcesInUse() const;

    // pactl's output for `arguments`, empty on a failure.
    QByteArray pactl(const QStringList &arguments) const;

private:
    bool startPulseAudio(const QProcessEnvironment &environment);
    bool startPipeWire(QProcessEnvironment environment);
    // Starts `program` as one of the server's processes; false (the problem
    // said) when it does not start.
    QProcess *launch(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment);
    // Waits up to 10 s for `ready`, without sleeping past the exit of the
    // process last launched; false (the problem said) when it never holds.
    template <typename Ready>
    bool waitUntil(Ready ready, const QString &what);
    // pw-cli's output, empty on a failure.
    QByteArray pwCli(const QStringList &arguments) const;

    Kind m_kind;
    QTemporaryDir m_runtime;
    QString m_pulseSocket;
    // In the order they started; stopped the other way round.
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QProcessEnvironment m_toolEnvironment;
    // The writers of PipeWire's tones, by their sources' modules.
    std::map<int, std::unique_ptr<QProcess>> m_toneFeeds;
    QString m_problem;
    QByteArray m_previousPulseServer;
    QByteArray m_previousPipeWireRemote;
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
