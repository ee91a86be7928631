/*
 * Runs a private PulseAudio daemon on a socket in a temporary folder and measures what is played
 * into its sinks. PULSE_SERVER is changed for the whole process while the daemon is in use, and
 * the destructor restores it. Modules are loaded and unloaded through the pactl program, by the
 * index it prints. A recording finds the daemon through that same variable, so it has to be
 * started after the server is up.
 */
#include "SoundServer.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>

#include <cmath>

namespace {

// The path must stay the same as the socket argument given to the daemon's protocol module.
QString serverAddress(const QTemporaryDir &runtime)
{
    return QStringLiteral("unix:") + runtime.filePath(QStringLiteral("native"));
}

} // namespace

// The earlier PULSE_SERVER is saved before anything can return early, because the destructor
// restores it in every case.
SoundServer::SoundServer()
    : m_previousServer(qgetenv("PULSE_SERVER"))
{
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty()
        || QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty()) {
        m_problem = QStringLiteral("PulseAudio is not installed (scripts/bootstrap installs it)");
        return;
    }
    if (!m_runtime.isValid()) {
        m_problem = QStringLiteral("no temporary folder for the sound server");
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_runtime.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_runtime.path());
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_runtime.path());
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_runtime.path());
    // The daemon must not inherit the address of another server.
    environment.remove(QStringLiteral("PULSE_SERVER"));
    m_daemon.setProcessEnvironment(environment);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -n: no default script, so nothing of the machine's devices is loaded.
    m_daemon.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                    QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"),
                    QStringLiteral("--log-level=error"),
                    QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=")
                        + m_runtime.filePath(QStringLiteral("native"))});
    if (!m_daemon.waitForStarted(10000)) {
        m_problem = QStringLiteral("PulseAudio did not start: ") + m_daemon.errorString();
        return;
    }
    qputenv("PULSE_SERVER", serverAddress(m_runtime).toUtf8());
    // It answers once its socket is up.
    const QDeadlineTimer deadline(10000);
    // An empty answer means pactl failed, so the loop retries until the socket accepts clients.
    // The deadline is checked between attempts, and a single attempt may itself take up to 10
    // seconds.
    while (pactl({QStringLiteral("info")}).isEmpty()) {
        if (deadline.hasExpired() || m_daemon.state() != QProcess::Running) {
            m_problem = QStringLiteral("PulseAudio did not answer on its socket");
            return;
        }
        m_daemon.waitForFinished(50); // a pause that ends at once if it exits
    }
}

SoundServer::~SoundServer()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        // After a kill this waits for the process to be gone; if terminate was enough it returns
        // at once.
        m_daemon.waitForFinished(5000);
    }
    // An unset and an empty variable look alike here, and both end up unset.
    if (m_previousServer.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", m_previousServer);
}

QByteArray SoundServer::pactl(const QStringList &arguments) const
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), serverAddress(m_runtime));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    const QByteArray output = process.readAllStandardOutput();
    // Empty is kept for failure. A command that succeeds silently, as unload-module does, answers
    // a newline instead, which is what unload() tests for.
    return output.isEmpty() ? QByteArray("\n") : output;
}

int SoundServer::addNullSink(const QString &name, const QString &description)
{
    bool ok = false;
    // On success pactl prints the module's index, so "23\n" becomes 23. A failed run gives empty
    // text, which does not convert, and the answer is -1.
    const int module =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
               QStringLiteral("sink_properties=device.description=") + description})
            .trimmed()
            .toInt(&ok);
    return ok ? module : -1;
}

int SoundServer::addToneSource(const QString &name, const QString &description)
{
    bool ok = false;
    const int module = pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                              QStringLiteral("source_name=") + name, QStringLiteral("frequency=440"),
                              QStringLiteral("source_properties=device.description=") + description})
                           .trimmed()
                           .toInt(&ok);
    return ok ? module : -1;
}

bool SoundServer::unload(int module)
{
    return !pactl({QStringLiteral("unload-module"), QString::number(module)}).isEmpty();
}

MonitorRecording::MonitorRecording(const QString &sinkName)
{
    // A sink's monitor source carries what is played into it. The raw format, one channel of
    // 16-bit little-endian samples, is what peakDbfs() decodes, so the two must change together.
    m_parec.start(QStringLiteral("parec"),
                  {QStringLiteral("--device=") + sinkName + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                   QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"), QStringLiteral("--rate=48000"),
                   QStringLiteral("--latency-msec=20")});
    m_parec.waitForStarted(5000);
}

MonitorRecording::~MonitorRecording()
{
    m_parec.kill();
    m_parec.waitForFinished(5000);
}

double MonitorRecording::peakDbfs()
{
    // Takes in what the pipe already holds without waiting, so no running event loop is needed.
    m_parec.waitForReadyRead(0);
    m_pending += m_parec.readAllStandardOutput();
    qsizetype at = 0;
    for (; at + 1 < m_pending.size(); at += 2) {
        // The low byte goes through quint8 so that its sign does not spill into the high byte.
        // Bytes 00 C0 give -16384, a magnitude of 16384, or about -6 dBFS.
        const auto sample = static_cast<qint16>(static_cast<quint8>(m_pending[at]) | (m_pending[at + 1] << 8));
        m_peak = std::max(m_peak, std::abs(static_cast<int>(sample)));
    }
    m_pending.remove(0, at); // a half sample waits for its other byte
    // The peak is held across calls until restart(). Silence has no logarithm, so it reads as
    // -120, below the roughly -90 of the smallest sample.
    return m_peak == 0 ? -120.0 : 20.0 * std::log10(m_peak / 32768.0);
}

void MonitorRecording::restart()
{
    // Output already buffered is thrown away, so that it does not count towards the new peak.
    m_parec.readAllStandardOutput();
    m_pending.clear();
    m_peak = 0;
}
