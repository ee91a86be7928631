/*
 * Writes status lines to a standard stream and hands out the SDK's logging categories, each a
 * function-local static whose name begins with applicationId(). The first call of a category
 * function fixes its name for the rest of the process, so the organisation domain and application
 * name must be set on QCoreApplication before that.
 */
#include "Logging.h"

#include "OutsideText.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <algorithm>

namespace Kelvra {

void printLine(const QString &text, StatusOutput to)
{
    if (to == StatusOutput::discarded)
        return;
    QTextStream(to == StatusOutput::standardError ? stderr : stdout)
        << printableText(text, -1, LineBreaks::Kept) << Qt::endl;
}

QString applicationId()
{
    QStringList parts = QCoreApplication::organizationDomain().split(QLatin1Char('.'), Qt::SkipEmptyParts);
    // Without a domain the application name is left out too, even when it is set.
    if (parts.isEmpty())
        return QStringLiteral("KelvraKit");
    std::reverse(parts.begin(), parts.end());
    parts.append(QCoreApplication::applicationName());
    return parts.join(QLatin1Char('.'));
}

namespace {

// QLoggingCategory keeps the pointer to its name, so the name lives as long.
struct NamedCategory {
    explicit NamedCategory(const char *className)
        : name((applicationId() + QLatin1Char('.') + QLatin1String(className)).toUtf8())
        , category(name.constData(), QtInfoMsg)
    {
    }
    // Must stay declared before `category`, whose initialiser takes this buffer's pointer.
    QByteArray name;
    QLoggingCategory category;
};

} // namespace

const QLoggingCategory &kelvraClientLog()
{
    static const NamedCategory log("KelvraClient");
    return log.category;
}

const QLoggingCategory &roomLog()
{
    static const NamedCategory log("Room");
    return log.category;
}

const QLoggingCategory &signalClientLog()
{
    static const NamedCategory log("SignalClient");
    return log.category;
}

const QLoggingCategory &peerConnectionLog()
{
    static const NamedCategory log("PeerConnection");
    return log.category;
}

} // namespace Kelvra
