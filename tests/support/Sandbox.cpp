#include "Sandbox.h"

#include <QDir>
#include <QNetworkInterface>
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
