#include "Workspace.h"

#include "PerceivedText.h"
#include "common/ServiceEndpoints.h"

#include <QUrl>

namespace Quillet {

namespace {

// A base URL is the user's own, but it may carry a long path.
constexpr qsizetype titledUrlLength = 200;

} // namespace

Workspace::Workspace(QString restBaseUrl)
    : m_baseUrl(std::move(restBaseUrl))
{
}

bool Workspace::isHosted() const
{
    return m_baseUrl == Kelvra::defaultRestBaseUrl();
}

QString Workspace::windowTitle() const
{
    if (isHosted())
        return QStringLiteral("Quillet");
    return QStringLiteral("Quillet — ") + elidedUserPerceived(m_baseUrl, titledUrlLength);
}

QString Workspace::settingsKey(const QString &name) const
{
    if (isHosted())
        return name;
    // Percent-encoded, the URL's slashes cannot nest groups of their own.
    return QStringLiteral("Workspaces/") + QString::fromLatin1(QUrl::toPercentEncoding(m_baseUrl)) + QLatin1Char('/')
        + name;
}

} // namespace Quillet
