// The desktop's light or dark preference through the XDG desktop portal:
// a stand-in portal on the test's private D-Bus session answers Read and
// sends SettingChanged, as the real one does.

#include "core/DesktopColorScheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>

using namespace Quillet;
using Scheme = DesktopColorScheme::Scheme;

namespace {

const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");

} // namespace

// The portal's Settings interface with one value for the colour scheme.
class FakePortalSettings : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    uint colorScheme = 0;

public Q_SLOTS:
    // As the portal answers: the value in a variant in a variant.
    QDBusVariant Read(const QString &group, const QString &key)
    {
        const bool known = group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme");
        return QDBusVariant(QVariant::fromValue(QDBusVariant(known ? colorScheme : 0u)));
    }
};

class DesktopColorSchemeTest : public QObject {
    Q_OBJECT

    void sendSettingChanged(const QString &group, const QString &key, uint value)
    {
        QDBusMessage signal =
            QDBusMessage::createSignal(portalPath, settingsInterface, QStringLiteral("SettingChanged"));
        signal << group << key << QVariant::fromValue(QDBusVariant(value));
        QVERIFY(m_portalBus.send(signal));
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_portalBus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("portal"));
        QVERIFY2(m_portalBus.isConnected(), "no D-Bus session");
        QVERIFY(m_portalBus.registerObject(portalPath, &m_portal, QDBusConnection::ExportAllSlots));
        QVERIFY(m_portalBus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")));
    }

    void followsThePortal()
    {
        m_portal.colorScheme = 1;
        DesktopColorScheme scheme(QDBusConnection::sessionBus());
        QTRY_COMPARE(scheme.scheme(), Scheme::dark);

        sendSettingChanged("org.freedesktop.appearance", "color-scheme", 2);
        QTRY_COMPARE(scheme.scheme(), Scheme::light);
        // Another setting changes nothing; a later change of this one does.
        sendSettingChanged("org.freedesktop.appearance", "accent-color", 1);
        sendSettingChanged("org.freedesktop.appearance", "color-scheme", 0);
        QTRY_COMPARE(scheme.scheme(), Scheme::noPreference);
    }

private:
    QDBusConnection m_portalBus{QString()};
    FakePortalSettings m_portal;
};

QTEST_GUILESS_MAIN(DesktopColorSchemeTest)
#include "tst_desktop_color_scheme.moc"
