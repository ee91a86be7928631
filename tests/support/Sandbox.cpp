/*
 * Starts a throwaway sandbox through scripts/sandbox and lets tests reach it. The constructor runs
 * the script's start command and keeps the two URLs and the key together; when that fails they
 * stay empty, which is what isRunning looks at. The other methods use those values to run the
 * kelvra tool as a child process or to send HTTP requests, and they block until the answer is
 * there. The destructor stops the sandbox while its data folder still exists, because members are
 * destroyed after the destructor's body.
 */
#include "Sandbox.h"

#include "common/NetworkAccess.h"
#include "common/SyncWait.h"
#include "rest/RESTClient.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QProcess>

QString Sandbox::repositoryPath(const QString &relative)
{
    return QDir(QStringLiteral(QUILLET_SOURCE_DIR)).filePath(relative);
}

bool Sandbox::inLoopbackNamespace()
{
    // One interface outside this list is enough for false: lo alone passes, lo with eth0 does not.
    // An empty list, which Qt also gives when it cannot read the interfaces, counts as false.
    const QStringList allowed{QStringLiteral("lo"), QStringLiteral("kvloop0"), QStringLiteral("kvloop1")};
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (!allowed.contains(interface.name()))
            return false;
    }
    return !interfaces.isEmpty();
}

Sandbox::Sandbox()
{
    // The start output is shell code (export lines with quoted values), so a
    // shell reads it, as a user's would.
    QProcess start;
    // After `-c` and the code, bash takes the next arguments as $0 and $1, so both paths arrive as
    // values and spaces in them do no harm. The assignment carries the exit status of the start
    // command, so a failed start skips the rest and becomes bash's own exit code.
    start.start(QStringLiteral("bash"),
                {QStringLiteral("-c"),
                 QStringLiteral(R"(exports=$("$0" start --data "$1") && eval "$exports" && )"
                                R"(printf '%s\n' "$KELVRA_BASE_URL" "$KELVRA_MEDIA_URL" "$KELVRA_API_KEY")"),
                 repositoryPath(QStringLiteral("scripts/sandbox")), m_data.path()});
    if (!start.waitForFinished(120000) || start.exitCode() != 0) {
        m_problem = QString::fromUtf8(start.readAllStandardError());
        return;
    }
    // A variable left unset prints an empty line, which is dropped here, so two URLs without a key
    // give 2 values and fail the check below.
    const QStringList values =
        QString::fromUtf8(start.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (values.size() != 3) {
        m_problem = QStringLiteral("scripts/sandbox start did not set the three variables");
        return;
    }
    m_baseUrl = values[0];
    m_mediaUrl = values[1];
    m_apiKey = values[2];
}

Sandbox::~Sandbox()
{
    // Runs after a failed start too.
    QProcess::execute(repositoryPath(QStringLiteral("scripts/sandbox")),
                      {QStringLiteral("stop"), QStringLiteral("--data"), m_data.path()});
}

QString Sandbox::greetingAgentId() const
{
    const Kelvra::RESTClient rest(m_apiKey, m_baseUrl);
    const Kelvra::Result<QList<Kelvra::Llm>> llms = Kelvra::syncWait(rest.listLlms());
    const Kelvra::Result<QList<Kelvra::Agent>> agents = Kelvra::syncWait(rest.listAgents());
    if (!llms || !agents)
        return {};
    // An agent and its LLM belong together when their websocket URLs are equal; the first agent in
    // listing order with a begin message wins.
    for (const Kelvra::Agent &agent : *agents) {
        for (const Kelvra::Llm &llm : *llms) {
            if (llm.llmWebsocketUrl == agent.llmWebsocketUrl && llm.beginMessage)
                return agent.agentId;
        }
    }
    return {};
}

void Sandbox::killMediaServer() const
{
    // With -f pkill matches the whole command line, so the data folder in the pattern singles out
    // this sandbox's server.
    QProcess::execute(
        QStringLiteral("pkill"),
        {QStringLiteral("-KILL"), QStringLiteral("-f"), QStringLiteral("livekit-server --config ") + m_data.path()});
}

QByteArray Sandbox::runKelvra(const QString &tool, const QStringList &arguments) const
{
    QProcess kelvra;
    // The test's own environment (sanitizer options included) with the key.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KELVRA_API_KEY"), m_apiKey);
    kelvra.setProcessEnvironment(environment);
    kelvra.start(tool, QStringList{QStringLiteral("--base-url"), m_baseUrl} + arguments);
    // The exit code means something only after a normal exit, so a crash is tested first. A tool
    // that could not be started makes waitForFinished false as well.
    if (!kelvra.waitForFinished(20000) || kelvra.exitStatus() != QProcess::NormalExit || kelvra.exitCode() != 0)
        qFatal("kelvra %s failed: %s", qPrintable(arguments.join(QLatin1Char(' '))),
               kelvra.readAllStandardError().constData());
    return kelvra.readAllStandardOutput();
}

Sandbox::ToolRun Sandbox::runKelvraToEnd(const QString &tool, const QStringList &arguments, const QString &dataHome,
                                         int limitMs, const QString &workingFolder, const QString &outputFile) const
{
    QProcess kelvra;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KELVRA_API_KEY"), m_apiKey);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome);
    kelvra.setProcessEnvironment(environment);
    if (!workingFolder.isEmpty())
        kelvra.setWorkingDirectory(workingFolder);
    // With a file given, `output` in the result stays empty.
    if (!outputFile.isEmpty())
        kelvra.setStandardOutputFile(outputFile);
    kelvra.start(tool,
                 QStringList{QStringLiteral("--base-url"), m_baseUrl, QStringLiteral("--media-url"), m_mediaUrl}
                     + arguments);
    ToolRun run;
    // False on a time-out and on a tool that did not start. The second wait lets the killed
    // process end before its output is read; exitCode stays -1, as it does after a crash.
    if (!kelvra.waitForFinished(limitMs)) {
        kelvra.kill();
        kelvra.waitForFinished();
    } else if (kelvra.exitStatus() == QProcess::NormalExit) {
        run.exitCode = kelvra.exitCode();
    }
    run.output = kelvra.readAllStandardOutput();
    run.errors = kelvra.readAllStandardError();
    return run;
}

int Sandbox::setReplyDelay(int milliseconds) const
{
    return control("PUT", QStringLiteral("_control/agent"),
                   QStringLiteral(R"({"reply_delay_ms": %1})").arg(milliseconds).toUtf8());
}

QByteArray Sandbox::getRaw(const QString &path) const
{
    QNetworkRequest request(QUrl(m_baseUrl).resolved(QUrl(path)));
    request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    // The request is a parameter, not a capture: a coroutine keeps its parameters in its own
    // frame, while captures live in the lambda object.
    return Kelvra::syncWait([](QNetworkRequest sent) -> QCoro::Task<QByteArray> {
        QNetworkReply *reply = Kelvra::sendRequest([&](QNetworkAccessManager &manager) { return manager.get(sent); });
        co_await qCoro(reply).waitForFinished();
        // Deletion waits for the event loop, so the reply can still be read below.
        reply->deleteLater();
        co_return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray();
    }(request));
}

int Sandbox::control(const QByteArray &method, const QString &path, const QByteArray &jsonBody) const
{
    // Without a token file nothing is sent and the answer is 0.
    QFile token(QDir(m_data.path()).filePath(QStringLiteral("control-token")));
    if (!token.open(QIODevice::ReadOnly))
        return 0;
    QNetworkRequest request(QUrl(m_baseUrl).resolved(QUrl(path)));
    // Trimmed because a line end at the end of the file has no place in a header value.
    request.setRawHeader("X-Control-Token", token.readAll().trimmed());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return Kelvra::syncWait([](QNetworkRequest sent, QByteArray verb, QByteArray body) -> QCoro::Task<int> {
        QNetworkReply *reply = Kelvra::sendRequest(
            [&](QNetworkAccessManager &manager) { return manager.sendCustomRequest(sent, verb, body); });
        co_await qCoro(reply).waitForFinished();
        reply->deleteLater();
        // Without an HTTP response the attribute is invalid and becomes 0; an error status such as
        // 404 is answered as it is.
        co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }(request, method, jsonBody));
}
