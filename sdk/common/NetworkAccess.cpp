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
#include <optional>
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

// Deletes the managers while the application object is still there: a TLS
// socket that never handshook (its server refused the connection) loads
// Qt's TLS backend as it closes, which warns without an application object.
void closeLanes()
{
    for (Lane &lane : lanes())
        delete lane.manager;
}

} // namespace

QNetworkReply *sendRequest(const std::function<QNetworkReply *(QNetworkAccessManager &)> &send)
{
    std::array<Lane, managerCount> &all = lanes();
    Lane &lane =
        *std::min_element(all.begin(), all.end(), [](const Lane &a, const Lane &b) { return a.inFlight < b.inFlight; });
    if (!lane.manager) {
        Q_ASSERT_X(QCoreApplication::instance(), "sendRequest", "needs an application object");
        if (std::none_of(all.begin(), all.end(), [](const Lane &each) { return bool(each.manager); }))
            qAddPostRoutine(closeLanes);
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

// Where a hop's answer sends the request next, if it is a redirect.
std::optional<QUrl> redirectTarget(const QNetworkReply &hop)
{
    static constexpr std::array redirectStatuses{301, 302, 303, 307, 308};
    const QVariant status = hop.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QByteArray location = hop.rawHeader("Location");
    if (!status.isValid() || location.isEmpty()
        || std::find(redirectStatuses.begin(), redirectStatuses.end(), status.toInt()) == redirectStatuses.end())
        return std::nullopt;
    return hop.url().resolved(QUrl::fromEncoded(location));
}

// One GET that follows its redirects itself, one new request per hop, and
// shows the last hop's answer as its own. Qt's own following (also with
// UserVerifiedRedirectPolicy) ends a chain of two or more hops on Qt 6.4 as
// finished with HTTP status 100 and no body, having asked the last hop
// three times.
class SafeRedirectReply : public QNetworkReply {
public:
    SafeRedirectReply(QNetworkAccessManager &manager, const QNetworkRequest &request)
        : QNetworkReply(&manager)
        , m_manager(manager)
        , m_request(request)
    {
        m_request.setRawHeader("Authorization", QByteArray());
        m_request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        setRequest(m_request);
        setOperation(QNetworkAccessManager::GetOperation);
        setUrl(m_request.url());
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        send(m_request.url());
    }

    void abort() override
    {
        if (isFinished())
            return;
        m_aborted = true;
        m_hop->abort();
    }

    bool isSequential() const override { return true; }

    qint64 bytesAvailable() const override
    {
        return QNetworkReply::bytesAvailable() + (m_isAnswer ? m_hop->bytesAvailable() : 0);
    }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (!m_isAnswer || m_hop->bytesAvailable() == 0)
            return isFinished() ? -1 : 0;
        return m_hop->read(data, maxSize);
    }

private:
    void send(const QUrl &url)
    {
        QNetworkRequest request = m_request;
        request.setUrl(url);
        m_hop.reset(m_manager.get(request));
        // Not a child: the manager deletes its replies' whole tree when it
        // goes, which would delete a hop twice.
        m_hop->setParent(nullptr);
        m_isAnswer = false;
        connect(m_hop.get(), &QNetworkReply::metaDataChanged, this, &SafeRedirectReply::takeHead);
        connect(m_hop.get(), &QNetworkReply::readyRead, this, [this] {
            if (m_isAnswer)
                Q_EMIT readyRead();
        });
        connect(m_hop.get(), &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
            if (m_isAnswer)
                Q_EMIT downloadProgress(received, total);
        });
        connect(m_hop.get(), &QNetworkReply::finished, this, &SafeRedirectReply::hopFinished);
    }

    // The head of a hop that is not a redirect becomes this reply's.
    void takeHead()
    {
        if (m_isAnswer || redirectTarget(*m_hop))
            return;
        m_isAnswer = true;
        setUrl(m_hop->url());
        for (const QNetworkRequest::Attribute attribute :
             {QNetworkRequest::HttpStatusCodeAttribute, QNetworkRequest::HttpReasonPhraseAttribute,
              QNetworkRequest::SourceIsFromCacheAttribute})
            setAttribute(attribute, m_hop->attribute(attribute));
        for (const RawHeaderPair &header : m_hop->rawHeaderPairs())
            setRawHeader(header.first, header.second);
        Q_EMIT metaDataChanged();
    }

    void hopFinished()
    {
        if (m_aborted)
            return end(OperationCanceledError, QStringLiteral("Operation canceled"));
        if (const std::optional<QUrl> target = redirectTarget(*m_hop)) {
            if (!isSecureOrLoopback(*target, QStringLiteral("https"), QStringLiteral("http"))) {
                setProperty(refusedRedirectProperty, *target);
                return end(OperationCanceledError,
                           QStringLiteral("A redirect to %1 was refused").arg(target->toDisplayString()));
            }
            if (++m_redirects > maxRedirects)
                return end(TooManyRedirectsError,
                           QStringLiteral("The address redirected more than %1 times").arg(maxRedirects));
            // Its finished signal is being delivered.
            m_hop.release()->deleteLater();
            Q_EMIT redirected(*target);
            return send(*target);
        }
        takeHead();
        end(m_hop->error(), m_hop->errorString());
    }

    void end(NetworkError error, const QString &why)
    {
        if (error != NoError)
            setError(error, why);
        setFinished(true);
        if (error != NoError)
            Q_EMIT errorOccurred(error);
        Q_EMIT finished();
    }

    QNetworkAccessManager &m_manager;
    QNetworkRequest m_request;
    std::unique_ptr<QNetworkReply> m_hop; // the hop in flight, or the one that answered
    bool m_isAnswer = false; // m_hop's answer is this reply's
    bool m_aborted = false;
    int m_redirects = 0;
};

} // namespace

QNetworkReply *getFollowingSafeRedirects(QNetworkAccessManager &manager, const QNetworkRequest &request)
{
    return new SafeRedirectReply(manager, request);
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
