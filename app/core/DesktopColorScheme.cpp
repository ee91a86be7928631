/*
 * Keeps one light or dark value in step with the desktop portal over D-Bus. The constructor
 * subscribes to changes and then asks for the current value without blocking. The answer and later
 * change signals both end in setScheme, which unwraps the value, maps it and announces it only
 * when it differs from the one held.
 */
#include "DesktopColorScheme.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace Quillet {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// Read answers the value wrapped in one variant more than the signal does
// (twice, in older portals); unwrap them all.
QVariant unwrapped(QVariant value)
{
    // A value wrapped twice, a variant in a variant holding 1, takes two passes and leaves the
    // plain 1.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

DesktopColorScheme::DesktopColorScheme(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Without a bus the scheme stays at noPreference, and nothing is subscribed or asked.
    if (!m_bus.isConnected())
        return;
    // Subscribed before the read is sent, so a change made while the answer is on its way is not
    // missed.
    m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                  SLOT(settingChanged(QDBusMessage)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearanceGroup << colorSchemeKey;
    // Asked without waiting: a desktop without a portal answers with an error, later.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(read), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!reply.isError())
            setScheme(reply.argumentAt(0));
    });
}

void DesktopColorScheme::settingChanged(const QDBusMessage &change)
{
    const QList<QVariant> arguments = change.arguments();
    // The signal is sent for other settings too, so the group and key must both match before the
    // third argument counts as a colour scheme.
    if (arguments.size() == 3 && arguments[0].toString() == appearanceGroup
        && arguments[1].toString() == colorSchemeKey)
        setScheme(arguments[2]);
}

void DesktopColorScheme::setScheme(const QVariant &portalValue)
{
    // 1 prefers dark, 2 prefers light, anything else is no preference.
    const uint code = unwrapped(portalValue).toUInt();
    // A value that is not a number converts to 0 and so ends as noPreference.
    const Scheme scheme = code == 1 ? Scheme::dark : code == 2 ? Scheme::light : Scheme::noPreference;
    if (scheme == m_scheme)
        return;
    m_scheme = scheme;
    Q_EMIT schemeChanged();
}

} // namespace Quillet
