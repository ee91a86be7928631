#include "NetworkAccess.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

namespace Kelvra {

namespace {

// Two network threads keep pace with a local server on a two-core machine;
// more only contend for the cores.
constexpr std::size_t managerCount = 2;

struct Lane {
    QPointer<QNetworkAccessManager> manager;
    int inFlight = 0;
};

std::array<Lane, managerCount> &lanes()
{
    static std::array<Lane, managerCount> all;
    return all;
}

} // namespace

QNetworkReply *sendRequest(const std::function<QNetworkReply *(QNetworkAccessManager &)> &send)
{
    std::array<Lane, managerCount> &all = lanes();
    Lane &lane =
        *std::min_element(all.begin(), all.end(), [](const Lane &a, const Lane &b) { return a.inFlight < b.inFlight; });
    if (!lane.manager) {
        Q_ASSERT_X(QCoreApplication::instance(), "sendRequest", "needs an application object");
        lane.manager = new QNetworkAccessManager(QCoreApplication::instance());
        lane.inFlight = 0;
    }
    QNetworkReply *reply = send(*lane.manager);
    ++lane.inFlight;
    // A reply ends with finished, or is deleted before it comes; either
    // ends its count once.
    auto counted = std::make_shared<bool>(true);
    const auto release = [&lane, counted] {
        if (std::exchange(*counted, false))
            --lane.inFlight;
    };
    QObject::connect(reply, &QNetworkReply::finished, lane.manager, release);
    QObject::connect(reply, &QObject::destroyed, lane.manager, release);
    return reply;
}

} // namespace Kelvra
