#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>

// A Secret Service that owns its name on the bus and never answers: every
// call waits until its caller gives up, as with a keyring daemon that hangs.
// Only on a bus of the test's own (dbus-run-session), where no real keyring
// runs.
class SilentSecretService final : public QDBusVirtualObject {
public:
    bool registerOn(QDBusConnection bus)
    {
        return bus.registerService(QStringLiteral("org.freedesktop.secrets"))
            && bus.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath);
    }

    QString introspect(const QString &) const override { return {}; }
    // Taken, and never replied to.
    bool handleMessage(const QDBusMessage &, const QDBusConnection &) override { return true; }
};
