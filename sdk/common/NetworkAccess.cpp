#include "NetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>

namespace Kelvra {

QNetworkAccessManager &sharedNetworkAccessManager()
{
    static QPointer<QNetworkAccessManager> manager;
    if (!manager) {
        Q_ASSERT_X(QCoreApplication::instance(), "sharedNetworkAccessManager", "needs an application object");
        manager = new QNetworkAccessManager(QCoreApplication::instance());
    }
    return *manager;
}

} // namespace Kelvra
