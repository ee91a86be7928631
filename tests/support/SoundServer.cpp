/*
 * Runs a private PulseAudio or PipeWire server in a temporary folder and points this process at it
 * through PULSE_SERVER and PIPEWIRE_REMOTE. The constructor prepares one environment for the
 * server programs and another for pactl and pw-cli, then starts the programs in order, waiting for
 * each to answer. Test devices are server modules, loaded and unloaded through pactl by index. The
 * destructor stops everything in reverse and puts the variables back. MonitorRecording measures
 * what a sink plays; its parec finds the server through this process's environment, so it has to
 * be created while a started SoundServer lives.
 */
#include "SoundServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocalSocket>
#include <QStandardPaths>

#include <cmath>
#include <ranges>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>

namespace {

// Holds for each start and each wait separately, so PipeWire with its three programs may take
// several times as long in all.
constexpr int startLimitMs = 10000;

QString sourceFolder(const QString &relative)
{
    return QDir(QStringLiteral(QUILLET_SOURCE_DIR)).filePath(relative);
}

// Answers the first program not found on this process's PATH, or an empty string when all are
// there.
QString missingProgram(const QStringList &programs)
{
    for (const QString &program : programs)
        if (QStandardPaths::findExecutable(program).isEmpty())
            return program;
    return {};
}

// Copies the files of `from` into `to`, keeping any `to` already has.
bool copyFolder(const QString &from, const QString &to)
{
    QDirIterator files(from, QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString file = files.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(file));
        // The first copy wins, so the order of copyFolder calls into one folder decides whose file
        // is used.
        if (QFile::exists(target))
            continue;
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(file, target))
            return false;
    }
    // A `from` without files, or one that does not exist, also ends here with true.
    return true;
}

} // namespace

SoundServer::Kind SoundServer::kindFromEnvironment()
{
    // Unset or any other value means PulseAudio.
    return qgetenv("QUILLET_SOUND_SERVER") == "pipewire" ? Kind::pipeWire : Kind::pulseAudio;
}

SoundServer::SoundServer(Kind kind)
    : m_kind(kind)
    , m_previousPulseServer(qgetenv("PULSE_SERVER"))
    , m_previousPipeWireRemote(qgetenv("PIPEWIRE_REMOTE"))
{
    if (!m_runtime.isValid()) {
        m_problem = QStringLiteral("no temporary folder for the sound server");
        return;
    }
    // Home, configuration, state and runtime folders all lie in the temporary folder, which keeps
    // the servers away from the user's own settings and sockets.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_runtime.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_runtime.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), m_runtime.filePath(QStringLiteral("state")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_runtime.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_runtime.filePath(QStringLiteral("pulse")));
    environment.insert(QStringLiteral("PULSE_STATE_PATH"), m_runtime.filePath(QStringLiteral("pulse")));
    // WirePlumber and the PulseAudio layer are themselves clients of PipeWire. Without an
    // inherited remote they look for the default socket in XDG_RUNTIME_DIR, which is the one
    // started here.
    environment.remove(QStringLiteral("PULSE_SERVER"));
    environment.remove(QStringLiteral("PIPEWIRE_REMOTE"));
    // The test's own D-Bus session (a keyring's) is none of the server's.
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    // pactl reaches both kinds at this path: PulseAudio gets it on its command line, and
    // startPipeWire waits until the PulseAudio layer answers here.
    m_pulseSocket = m_runtime.filePath(QStringLiteral("pulse/native"));
    // The tools need their own environment because they already run during start-up, before this
    // process's variables are changed.
    m_toolEnvironment = QProcessEnvironment::systemEnvironment();
    m_toolEnvironment.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + m_pulseSocket);
    m_toolEnvironment.insert(QStringLiteral("PIPEWIRE_REMOTE"), m_runtime.filePath(QStringLiteral("pipewire-0")));
    m_toolEnvironment.insert(QStringLiteral("PIPEWIRE_CONFIG_DIR"),
                             sourceFolder(QStringLiteral("tests/support/pipewire")));
    // After a failure this process's variables are still untouched, m_problem says why, and
    // programs already launched run until the destructor stops them.
    if (!(m_kind == Kind::pipeWire ? startPipeWire(environment) : startPulseAudio(environment)))
        return;
    // GStreamer's PipeWire elements look for it too: with PulseAudio, they
    // find nothing there rather than the machine's own.
    qputenv("PULSE_SERVER", m_toolEnvironment.value(QStringLiteral("PULSE_SERVER")).toUtf8());
    qputenv("PIPEWIRE_REMOTE", m_toolEnvironment.value(QStringLiteral("PIPEWIRE_REMOTE")).toUtf8());
}

// The daemon stays in the foreground, so the launched process is the server itself and waitUntil
// notices when it exits. An idle time of -1 keeps it running while no client is connected.
bool SoundServer::startPulseAudio(const QProcessEnvironment &environment)
{
    if (const QString missing = missingProgram({QStringLiteral("pulseaudio"), QStringLiteral("pactl")});
        !missing.isEmpty()) {
        m_problem = missing + QStringLiteral(" is not installed (scripts/bootstrap installs it)");
        return false;
    }
    if (!QDir().mkpath(QFileInfo(m_pulseSocket).path())) {
        m_problem = QStringLiteral("no runtime folder for PulseAudio");
        return false;
    }
    // -n: no default script, so nothing of the machine's devices is loaded.
    if (!launch(QStringLiteral("pulseaudio"),
                {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-n"),
                 QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr"),
                 QStringLiteral("--log-level=error"),
                 QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") + m_pulseSocket},
                environment))
        return false;
    // It answers once its socket is up.
    return waitUntil([this] { return !pactl({QStringLiteral("info")}).isEmpty(); },
                     QStringLiteral("PulseAudio did not answer on its socket"));
}

// Starts PipeWire, then WirePlumber, then the PulseAudio layer; the last two connect to the first,
// so its socket must answer before they are launched. The environment is taken by value because
// two configuration folders are added to it.
bool SoundServer::startPipeWire(QProcessEnvironment environment)
{
    if (const QString missing =
            missingProgram({QStringLiteral("pipewire"), QStringLiteral("wireplumber"), QStringLiteral("pipewire-pulse"),
                            QStringLiteral("pw-cli"), QStringLiteral("pactl"), QStringLiteral("sox")});
        !missing.isEmpty()) {
        m_problem = missing + QStringLiteral(" is not installed (scripts/bootstrap installs it)");
        return false;
    }
    // Only the tests' configuration: PIPEWIRE_CONFIG_DIR and
    // WIREPLUMBER_CONFIG_DIR stand for every other place either looks in.
    // WirePlumber's is ours beside Debian's own session and linking policy.
    const QString sessionConfig = m_runtime.filePath(QStringLiteral("wireplumber"));
    // The tests' files go in first: copyFolder keeps what is there, so they take precedence over
    // system files of the same name.
    if (!copyFolder(sourceFolder(QStringLiteral("tests/support/pipewire/wireplumber")), sessionConfig)
        || !copyFolder(QStringLiteral("/usr/share/wireplumber/main.lua.d"),
                       sessionConfig + QStringLiteral("/main.lua.d"))
        || !copyFolder(QStringLiteral("/usr/share/wireplumber/policy.lua.d"),
                       sessionConfig + QStringLiteral("/policy.lua.d"))) {
        m_problem = QStringLiteral("WirePlumber's configuration could not be laid out");
        return false;
    }
    environment.insert(QStringLiteral("PIPEWIRE_CONFIG_DIR"),
                       m_toolEnvironment.value(QStringLiteral("PIPEWIRE_CONFIG_DIR")));
    environment.insert(QStringLiteral("WIREPLUMBER_CONFIG_DIR"), sessionConfig);

    if (!launch(QStringLiteral("pipewire"), {QStringLiteral("-c"), QStringLiteral("pipewire.conf")}, environment))
        return false;
    const QString socket = m_runtime.filePath(QStringLiteral("pipewire-0"));
    if (!waitUntil(
            [&socket] {
                // A new socket for each try, so a refused connection leaves no state behind for
                // the next one.
                QLocalSocket probe;
                probe.connectToServer(socket);
                return probe.waitForConnected(1000);
            },
            QStringLiteral("PipeWire did not answer on its socket")))
        return false;
    // WirePlumber is up once the default-device metadata it keeps exists.
    if (!launch(QStringLiteral("wireplumber"), {}, environment)
        || !waitUntil(
            [this] {
                return pwCli({QStringLiteral("ls"), QStringLiteral("Metadata")})
                    .contains("metadata.name = \"default\"");
            },
            QStringLiteral("WirePlumber did not come up")))
        return false;
    if (!launch(QStringLiteral("pipewire"), {QStringLiteral("-c"), QStringLiteral("pipewire-pulse.conf")}, environment))
        return false;
    // The server name in `pactl info` mentions PipeWire, so this also shows that the answer comes
    // from its layer and not from a PulseAudio daemon.
    return waitUntil([this] { return pactl({QStringLiteral("info")}).contains("on PipeWire"); },
                     QStringLiteral("PipeWire's PulseAudio layer did not answer on its socket"));
}

QProcess *SoundServer::launch(const QString &program, const QStringList &arguments,
                              const QProcessEnvironment &environment)
{
    // Stored before it starts: waitUntil watches the last entry, and the destructor relies on the
    // entries being in start order. One that fails to start stays in the list and is skipped there
    // as not running.
    auto &process = m_processes.emplace_back(std::make_unique<QProcess>());
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(m_runtime.path());
    // Nothing here reads the servers' output, so errors go straight to the test's own error output
    // and the rest is discarded.
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    // A test that crashes or is stopped by its time-out takes its server along.
    process->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process->start(program, arguments);
    if (!process->waitForStarted(startLimitMs)) {
        m_problem = program + QStringLiteral(" did not start: ") + process->errorString();
        return nullptr;
    }
    return process.get();
}

// Tries `ready` until it holds, and gives up at the limit or as soon as the program launched last
// has exited. At least one launch must come before, since the list may not be empty. The limit is
// checked only between tries: one that begins after 9.9 s and spends 10 s in pactl ends at about
// 19.9 s.
template <typename Ready>
bool SoundServer::waitUntil(Ready ready, const QString &what)
{
    QProcess &last = *m_processes.back();
    const QDeadlineTimer deadline(startLimitMs);
    while (!ready()) {
        if (deadline.hasExpired() || last.state() != QProcess::Running) {
            m_problem = what;
            return false;
        }
        last.waitForFinished(50); // a pause that ends at once if it exits
    }
    return true;
}

SoundServer::~SoundServer()
{
    // The tone writers go first, while the server that reads their pipes is still up.
    for (auto &[module, feed] : m_toneFeeds) {
        feed->kill();
        feed->waitForFinished(5000);
    }
    // Backwards, so that PipeWire's clients stop before PipeWire itself.
    for (auto &process : std::ranges::reverse_view(m_processes)) {
        if (process->state() == QProcess::NotRunning)
            continue;
        // A polite stop first, up to 5 s, then a kill. When the process has already ended, the
        // last wait returns at once.
        process->terminate();
        if (!process->waitForFinished(5000))
            process->kill();
        process->waitForFinished(5000);
    }
    // qgetenv gives an empty value for an unset variable, so empty is restored as unset.
    const auto restore = [](const char *name, const QByteArray &previous) {
        if (previous.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, previous);
    };
    restore("PULSE_SERVER", m_previousPulseServer);
    restore("PIPEWIRE_REMOTE", m_previousPipeWireRemote);
}

// Follows the same rule as pactl below: empty means failure, and success without output becomes a
// single newline.
QByteArray SoundServer::pwCli(const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(m_toolEnvironment);
    process.start(QStringLiteral("pw-cli"), arguments);
    if (!process.waitForFinished(startLimitMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0)
        return {};
    const QByteArray output = process.readAllStandardOutput();
    return output.isEmpty() ? QByteArray("\n") : output;
}

QByteArray SoundServer::pactl(const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(m_toolEnvironment);
    process.start(QStringLiteral("pactl"), arguments);
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {};
    // Callers take an empty answer as failure, yet commands such as unload-module print nothing
    // when they succeed; the newline keeps the two apart.
    const QByteArray output = process.readAllStandardOutput();
    return output.isEmpty() ? QByteArray("\n") : output;
}

int SoundServer::addNullSink(const QString &name, const QString &description)
{
    bool ok = false;
    // load-module prints the index of the new module: "23" and a line end become 23, the handle
    // for unload. A failed pactl gives empty text, which is no number, and so -1.
    const int module =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + name,
               QStringLiteral("sink_properties=device.description=") + description})
            .trimmed()
            .toInt(&ok);
    return ok ? module : -1;
}

// Adds a microphone that hears a steady 440 Hz tone and answers its module index, or -1.
// PulseAudio makes the tone itself; with PipeWire a sox process supplies it, and m_toneFeeds ties
// that process to the module.
int SoundServer::addToneSource(const QString &name, const QString &description)
{
    bool ok = false;
    if (m_kind == Kind::pulseAudio) {
        const int module = pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                                  QStringLiteral("source_name=") + name, QStringLiteral("frequency=440"),
                                  QStringLiteral("source_properties=device.description=") + description})
                               .trimmed()
                               .toInt(&ok);
        return ok ? module : -1;
    }
    // PipeWire's PulseAudio layer has no sine source: the microphone reads
    // a pipe that sox writes the tone into, as fast as it is read.
    const QString pipe = m_runtime.filePath(name + QStringLiteral(".tone"));
    // A pipe left by an earlier source of the same name is used again.
    if (!QFile::exists(pipe) && mkfifo(QFile::encodeName(pipe).constData(), 0600) != 0)
        return -1;
    // Format, rate and channels must match what sox is told to write below, as raw samples carry
    // no header to tell the reader.
    const int module =
        pactl({QStringLiteral("load-module"), QStringLiteral("module-pipe-source"),
               QStringLiteral("source_name=") + name, QStringLiteral("file=") + pipe, QStringLiteral("format=s16le"),
               QStringLiteral("rate=48000"), QStringLiteral("channels=1"),
               QStringLiteral("source_properties=device.description=") + description})
            .trimmed()
            .toInt(&ok);
    if (!ok)
        return -1;
    // Started after the module, because opening a pipe for writing blocks until something has it
    // open for reading.
    auto feed = std::make_unique<QProcess>();
    feed->setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGTERM); });
    feed->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // 86400 s is a day of tone, but a full pipe blocks sox, so it runs only at the reader's pace.
    // A volume of 0.5 puts the peak near -6 dBFS.
    feed->start(QStringLiteral("sox"),
                {QStringLiteral("-q"), QStringLiteral("-n"), QStringLiteral("-t"), QStringLiteral("raw"),
                 QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-e"), QStringLiteral("signed"),
                 QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("1"), pipe,
                 QStringLiteral("synth"), QStringLiteral("86400"), QStringLiteral("sine"), QStringLiteral("440"),
                 QStringLiteral("vol"), QStringLiteral("0.5")});
    // Without its writer the source would stay silent, so the module is taken out again.
    if (!feed->waitForStarted(startLimitMs)) {
        unload(module);
        return -1;
    }
    m_toneFeeds.emplace(module, std::move(feed));
    return module;
}

// Takes an index from addNullSink or addToneSource. The answer tells whether pactl succeeded; a
// tone's writer is ended in either case.
bool SoundServer::unload(int device)
{
    const bool unloaded = !pactl({QStringLiteral("unload-module"), QString::number(device)}).isEmpty();
    // A tone's writer ends with its pipe's reader.
    if (const auto feed = m_toneFeeds.find(device); feed != m_toneFeeds.end()) {
        feed->second->kill();
        // Waits so that the QProcess is not destroyed with its program still running.
        feed->second->waitForFinished(5000);
        m_toneFeeds.erase(feed);
    }
    return unloaded;
}

namespace {

// The names of the devices (`pactl list short sinks`, say) that the streams
// (`… sink-inputs`) name by index in their second column.
QStringList devicesOfStreams(const QByteArray &devices, const QByteArray &streams)
{
    // Maps index to name: a device line starting "3, speakers" and a stream line starting "41, 3"
    // (tabs between the columns) give "speakers". Two streams on one device list it twice.
    QHash<QByteArray, QString> names;
    for (const QByteArray &line : devices.split('\n')) {
        const QList<QByteArray> columns = line.split('\t');
        // The empty piece after the last line end has one column and is passed over, as is the
        // empty answer of a failed pactl.
        if (columns.size() > 1)
            names.insert(columns[0], QString::fromUtf8(columns[1]));
    }
    QStringList used;
    for (const QByteArray &line : streams.split('\n')) {
        const QList<QByteArray> columns = line.split('\t');
        if (columns.size() > 1 && names.contains(columns[1]))
            used.append(names.value(columns[1]));
    }
    return used;
}

} // namespace

QStringList SoundServer::sinksInUse() const
{
    // The lists come from two pactl runs, so a stream whose device is missing from the other list
    // is left out.
    return devicesOfStreams(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")}),
                            pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")}));
}

QStringList SoundServer::sourcesInUse() const
{
    // Sources include the monitors of sinks, so a running MonitorRecording shows up here under the
    // sink's name with ".monitor" added.
    return devicesOfStreams(pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}),
                            pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("source-outputs")}));
}

MonitorRecording::MonitorRecording(const QString &sinkName)
{
    // The server gives each sink a monitor source that carries what is played to it. Mono 16-bit
    // samples are what peakDbfs decodes.
    m_parec.start(QStringLiteral("parec"),
                  {QStringLiteral("--device=") + sinkName + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                   QStringLiteral("--format=s16le"), QStringLiteral("--channels=1"), QStringLiteral("--rate=48000"),
                   QStringLiteral("--latency-msec=20")});
    // Waits for the program to start, not for its first samples.
    m_parec.waitForStarted(5000);
}

MonitorRecording::~MonitorRecording()
{
    m_parec.kill();
    m_parec.waitForFinished(5000);
}

// Answers the loudest sample since the start or the last restart, in decibels below full scale. It
// takes in what has arrived and does not wait for more.
double MonitorRecording::peakDbfs()
{
    // A wait of 0 ms lets QProcess fetch data already in the pipe without a running event loop.
    m_parec.waitForReadyRead(0);
    m_pending += m_parec.readAllStandardOutput();
    qsizetype at = 0;
    for (; at + 1 < m_pending.size(); at += 2) {
        // Low byte first, unsigned so that its top bit does not spread into the high byte. Bytes
        // 0x00 0x40 make 16384, half of full scale, which is about -6 dBFS.
        const auto sample = static_cast<qint16>(static_cast<quint8>(m_pending[at]) | (m_pending[at + 1] << 8));
        // Widened to int because the absolute value of -32768 does not fit in 16 bits.
        m_peak = std::max(m_peak, std::abs(static_cast<int>(sample)));
    }
    m_pending.remove(0, at); // a half sample waits for its other byte
    // The logarithm of 0 is minus infinity, so silence is given as -120, below the roughly -90 of
    // the smallest sample, 1.
    return m_peak == 0 ? -120.0 : 20.0 * std::log10(m_peak / 32768.0);
}

void MonitorRecording::restart()
{
    m_parec.readAllStandardOutput();
    m_pending.clear();
    // The peak only ever rises in peakDbfs, so a new measurement has to start from 0; parec itself
    // keeps running.
    m_peak = 0;
}
