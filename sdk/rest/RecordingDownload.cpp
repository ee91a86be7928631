/*
 * Loads a recording into memory, checking its address before anything is sent and limiting the
 * reply's size and time. downloadRecording runs the whole path: requestRecording starts the
 * transfer, the coroutine waits for it to finish, and recordingFailure must find no error before
 * the body is read. Failures come back as an Error in the result.
 */
#include "RecordingDownload.h"

#include "common/Loopback.h"
#include "common/NetworkAccess.h"
#include "common/OutsideText.h"

#include <QCoroSignal>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <memory>

namespace Kelvra {

Result<QNetworkReply *> requestRecording(const QUrl &url)
{
    // QUrl counts a relative address such as "a/b.wav" as valid, so that needs its own test.
    if (!url.isValid() || url.isRelative() || !isSecureOrLoopback(url, QStringLiteral("https"), QStringLiteral("http")))
        return Error{Error::Kind::InvalidUrl,
                     QStringLiteral("The recording's address is neither https nor on this computer.")};
    const QNetworkRequest request(url);
    QNetworkReply *reply =
        sendRequest([&request](QNetworkAccessManager &manager) { return getFollowingSafeRedirects(manager, request); });
    limitReply(*reply, maxRecordingBytes, recordingDeadline);
    return reply;
}

std::optional<Error> recordingFailure(const QNetworkReply &reply)
{
    if (const QUrl refused = refusedRedirect(reply); !refused.isEmpty())
        return Error{Error::Kind::InvalidUrl,
                     QStringLiteral("The recording's address redirected to \"%1\", which is neither https nor on "
                                    "this computer.")
                         .arg(printableText(refused.toDisplayString(), 200))};
    // Stands before the general test below, which would also match a cancelled reply and report it
    // as a transport failure.
    if (reply.error() == QNetworkReply::OperationCanceledError)
        return Error{Error::Kind::BadServerResponse,
                     QStringLiteral("The recording is larger than %1 MB or took longer than %2 minutes to load.")
                         .arg(maxRecordingBytes / (qint64(1024) * 1024))
                         .arg(recordingDeadline.count())};
    if (reply.error() != QNetworkReply::NoError)
        return Error{
            Error::Kind::Transport,
            QStringLiteral("The recording could not be loaded: %1").arg(printableText(reply.errorString(), 300))};
    return std::nullopt;
}

QCoro::Task<Result<QByteArray>> downloadRecording(QUrl url)
{
    const Result<QNetworkReply *> requested = requestRecording(url);
    if (!requested)
        co_return requested.error();
    // The coroutine may resume inside the reply's own finished signal, where Qt forbids deleting
    // it directly, so every exit leaves the deletion to the event loop.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
        *requested, [](QNetworkReply *finished) { finished->deleteLater(); });
    // A reply that is already done does not emit finished again, so waiting for it would never
    // end.
    if (!reply->isFinished())
        co_await qCoro(reply.get(), &QNetworkReply::finished);
    if (std::optional<Error> failure = recordingFailure(*reply))
        co_return *std::move(failure);
    co_return reply->readAll();
}

} // namespace Kelvra
