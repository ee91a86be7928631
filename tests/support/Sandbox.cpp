#include "Sandbox.h"

#include "common/NetworkAccess.h"
#include "common/SyncWait.h"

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
    QProcess start;
    start.start(repositoryPath(QStringLiteral("scripts/sandbox")),
                {QStringLiteral("start"), QStringLiteral("--data"), m_data.path()});
    if (!start.waitForFinished(120000) || start.exitCode() != 0) {
        m_problem = QString::fromUtf8(start.readAllStandardError());
        return;
    }
    const QStringList lines = QString::fromUtf8(start.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        const QString value = line.section(QLatin1Char('='), 1);
        if (line.startsWith(QLatin1String("KELVRA_BASE_URL=")))
            m_baseUrl = value;
        else if (line.startsWith(QLatin1String("KELVRA_MEDIA_URL=")))
            m_mediaUrl = value;
        else if (line.startsWith(QLatin1String("KELVRA_API_KEY=")))
            m_apiKey = value;
    }
}

Sandbox::~Sandbox()
{
    QProcess::execute(repositoryPath(QStringLiteral("scripts/sandbox")),
                      {QStringLiteral("stop"), QStringLiteral("--data"), m_data.path()});
}

void Sandbox::killMediaServer() const
{
    QProcess::execute(QStringLiteral("pkill"), {QStringLiteral("-KILL"), QStringLiteral("-f"),
                                                QStringLiteral("livekit-server --config ") + m_data.path()});
}

int Sandbox::control(const QByteArray &method, const QString &path, const QByteArray &jsonBody) const
{
    QFile token(QDir(m_data.path()).filePath(QStringLiteral("control-token")));
    if (!token.open(QIODevice::ReadOnly))
        return 0;
    QNetworkRequest request(QUrl(m_baseUrl).resolved(QUrl(path)));
    request.setRawHeader("X-Control-Token", token.readAll().trimmed());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return Kelvra::syncWait([](QNetworkRequest sent, QByteArray verb, QByteArray body) -> QCoro::Task<int> {
        QNetworkReply *reply = Kelvra::sharedNetworkAccessManager().sendCustomRequest(sent, verb, body);
        co_await qCoro(reply).waitForFinished();
        reply->deleteLater();
        co_return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    }(std::move(request), method, jsonBody));
}
