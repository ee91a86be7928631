#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusMessage;

namespace Quillet {

// The desktop's light or dark preference, as the XDG desktop portal tells
// it ("org.freedesktop.appearance" "color-scheme" of its Settings
// interface): read once at construction, then followed through the
// portal's SettingChanged signal. Without a portal, or when the user has no
// preference, it says so, and the application keeps its own appearance.
class DesktopColorScheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(Scheme scheme READ scheme NOTIFY schemeChanged)
public:
    enum class Scheme { noPreference, dark, light };
    Q_ENUM(Scheme)

    explicit DesktopColorScheme(QDBusConnection bus, QObject *parent = nullptr);

    Scheme scheme() const { return m_scheme; }

Q_SIGNALS:
    void schemeChanged();

private Q_SLOTS:
    // The portal's SettingChanged, as the whole message.
    void settingChanged(const QDBusMessage &change);

private:
    void setScheme(const QVariant &portalValue);

    QDBusConnection m_bus;
    Scheme m_scheme = Scheme::noPreference;
};

} // namespace Quillet
