#include "NetworkAccess.h"

#include "Loopback.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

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

namespace {

// Few redirects: a feed or an image that needs more is misconfigured.
constexpr int maxRedirects = 5;
constexpr const char *refusedRedirectProperty = "kelvraRefusedRedirect";

} // namespace

QNetworkReply *getFollowingSafeRedirects(QNetworkAccessManager &manager, QNetworkRequest request)
{
    request.setRawHeader("Authorization", QByteArray());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    QNetworkReply *reply = manager.get(request);
    QObject::connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        if (isSecureOrLoopback(target, QStringLiteral("https"), QStringLiteral("http"))) {
            Q_EMIT reply->redirectAllowed();
            return;
        }
        reply->setProperty(refusedRedirectProperty, target);
        reply->abort();
    });
    return reply;
}

QUrl refusedRedirect(const QNetworkReply &reply)
{
    return reply.property(refusedRedirectProperty).toUrl();
}

void limitReply(QNetworkReply &reply, qint64 maxBytes, std::chrono::milliseconds deadline)
{
    // Qt reports download progress at most every 100 ms, long after a fast
    // server has filled memory: the body is measured as it arrives, and
    // against the size the head announces.
    QNetworkReply *limited = &reply;
    QObject::connect(limited, &QNetworkReply::metaDataChanged, limited, [limited, maxBytes] {
        if (limited->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes)
            limited->abort();
    });
    QObject::connect(limited, &QNetworkReply::readyRead, limited, [limited, maxBytes] {
        if (limited->bytesAvailable() > maxBytes)
            limited->abort();
    });
    QTimer::singleShot(deadline, limited, [limited] {
        if (!limited->isFinished())
            limited->abort();
    });
}

} // namespace Kelvra
