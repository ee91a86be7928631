/*
 * Sends the platform's HTTP requests and turns the answers into typed results or errors. The
 * endpoint methods build a request with makeRequest and hand it to performRequest or
 * performRequestWithoutResult; both go through send, which waits in boundedAnswer under limits on
 * size and time. Failures travel as values: a problem found while building comes out of the
 * returned task as its error, with nothing sent. GET requests go out in a form Qt may repeat, the
 * others with a body it cannot rewind. Some answers about agents and LLM configurations also pass
 * through keptIn, which records them before the caller gets them.
 */
#include "RESTClient.h"

#include "common/ApiKeyRule.h"
#include "common/NetworkAccess.h"
#include "common/OutsideText.h"
#include "common/Redirects.h"
#include "local/VersionHistory.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QUrl>
#include <QtConcurrentRun>

#include <algorithm>
#include <cstring>
#include <memory>

namespace Kelvra {

namespace {

// Tells performRequest at compile time whether T is a QList, which decides both the size cap of
// the answer and the thread it is decoded on.
template <typename T>
constexpr bool isList = false;
template <typename T>
constexpr bool isList<QList<T>> = true;

// A reply must not be destroyed while one of its own signals is being delivered, and a coroutine
// waiting for it may be resumed from exactly such a signal. Deleting through the event loop avoids
// that.
struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

// Writes a JSON value the way a query string carries it: strings without quotes, arrays and
// objects as compact JSON.
QString jsonQueryValue(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const qint64 integer = value.toInteger(0);
        // toInteger returns its argument when the number is not integral, so two different
        // defaults tell a real 0 from a fraction. For 0 both calls give 0 and the text is "0"; for
        // 1.5 they give 0 and 1, and the value goes on to the line for doubles. Whole numbers thus
        // keep all their digits and never turn into exponent notation.
        if (integer != 0 || value.toInteger(1) == 0)
            return QString::number(integer);
        // Seventeen significant digits are enough for any double to be read back unchanged.
        return QString::number(value.toDouble(), 'g', 17);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// Both sides are encoded before they are joined, so an "&" or "=" inside a value becomes %26 or
// %3D and cannot start another item.
QByteArray queryItem(const QString &name, const QString &value)
{
    return QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
}

// The error for an answer that offers no message of its own; failedCallError uses it when the body
// is not to be read or its error object has no message.
Error badServerResponse(int status)
{
    return Error{Error::Kind::BadServerResponse,
                 QStringLiteral("The server answered with an unexpected response (HTTP status %1)").arg(status)};
}

// How much of an unexpected body an error quotes.
constexpr qsizetype excerptLength = 200;

QString excerpt(const QByteArray &bytes)
{
    // A UTF-8 character takes at most four bytes, so the first 800 bytes are enough for 200
    // characters of any text, and a large body is not converted whole just to be quoted.
    return printableText(QString::fromUtf8(bytes.left(excerptLength * 4)), excerptLength);
}

// The platform's API never redirects; following one would send the key to
// wherever the answer points.
Error redirected(int status, const QByteArray &location)
{
    return Error{Error::Kind::BadServerResponse,
                 QStringLiteral("The server %1; the platform's API never redirects, so the request was not sent "
                                "there. Check the base URL.")
                     .arg(refusedRedirectText(status, location))};
}

// A failed answer whose body does not decode as the platform's error object
// (an empty body, a gateway's HTML page): a decoding failure, as callers and
// the kelvra tool's exit codes tell it apart from an error object without a
// message.
Error undecodableErrorBody(int status, const QByteArray &body)
{
    // A body of nothing but white space counts as empty, since quoting it would show the reader
    // nothing.
    if (body.trimmed().isEmpty())
        return Error{Error::Kind::Decoding,
                     QStringLiteral("The server answered with HTTP status %1 and an empty body").arg(status)};
    // Both values go into one arg call, which replaces the markers in a single pass. With chained
    // calls, a "%2" inside the first text would be taken for a marker.
    return Error{Error::Kind::Decoding,
                 QStringLiteral("The server answered with HTTP status %1 and no error message: \"%2\"")
                     .arg(QString::number(status), excerpt(body))};
}

// A larger unit is used only when it divides the size exactly, so the text never rounds a limit:
// 2,097,152 is "2 MiB", 1,572,864 is "1536 KiB" and 1500 is "1500 bytes".
QString sizeText(qint64 bytes)
{
    constexpr qint64 kibibyte = 1024;
    constexpr qint64 mebibyte = kibibyte * kibibyte;
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return QStringLiteral("%1 MiB").arg(bytes / mebibyte);
    if (bytes >= kibibyte && bytes % kibibyte == 0)
        return QStringLiteral("%1 KiB").arg(bytes / kibibyte);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// Up to six significant digits without trailing zeros: 30,000 ms reads "30" and 1500 ms reads
// "1.5".
QString secondsText(std::chrono::milliseconds duration)
{
    return QString::number(double(duration.count()) / 1000.0, 'g', 6);
}

// "." and ".." segments (also written %2E) are resolved by the HTTP stack,
// so an identifier made of dots would address another endpoint.
bool hasDotSegments(const QUrl &url)
{
    // Compares the path with its resolved form: "get-agent/.." changes and is refused, while dots
    // within a longer segment, as in "get-agent/a..b", change nothing and pass.
    return url.adjusted(QUrl::NormalizePathSegments).path() != url.path();
}

Error invalidUrl(const QString &text)
{
    return Error{Error::Kind::InvalidUrl, QStringLiteral("Invalid URL: %1").arg(text)};
}

// An identifier as one path segment: "/", "?", "#", "%" and other
// characters that would change the URL are percent-encoded; characters legal
// in a segment (such as the "+" of a phone number) stay. An identifier that
// is "." or ".." fails the request as an invalid URL.
QString pathSegment(const QString &identifier)
{
    // RFC 3986 pchar: unreserved / pct-encoded / sub-delims / ":" / "@".
    return QString::fromLatin1(QUrl::toPercentEncoding(identifier, "!$&'()*+,;=:@"));
}

// The two layers keep "no body" apart from "a body that failed to encode". makeRequest treats the
// first as normal and returns the second as the request's error.
template <typename Body>
std::optional<Result<QByteArray>> jsonBody(const Body &body)
{
    return Json::encode(body);
}

// The filter's fields (as their JSON values), then the order and the limit.
Result<QString> listCallsQuery(const FilterCriteria &filter, SortOrder sortOrder, qint64 limit)
{
    // A filter that cannot be encoded makes the whole query an error, which makeRequest passes on,
    // so the list is never requested with part of the filter missing.
    Result<QJsonValue> encodedFilter = Json::encodeValue(filter);
    if (!encodedFilter)
        return encodedFilter.error();
    QByteArrayList items;
    const QJsonObject filterObject = encodedFilter->toObject();
    for (auto it = filterObject.begin(); it != filterObject.end(); ++it)
        items.append(queryItem(it.key(), jsonQueryValue(it.value())));
    items.append(queryItem(QStringLiteral("sort_order"), sortOrderText(sortOrder)));
    items.append(queryItem(QStringLiteral("limit"), QString::number(limit)));
    // The items are percent-encoded and therefore plain ASCII, so Latin-1 converts them without
    // loss. The joining "&" is added after the encoding and keeps its meaning as a separator.
    return QString::fromLatin1(items.join('&'));
}

// A request body that Qt's HTTP stack can read once but cannot rewind. Qt
// sends a request again when its connection closes before an answer (also
// after the server has acted on it), but only when it can rewind the body;
// with this one it reports ContentReSendError instead. Requests without a
// body get an empty one, or Qt would re-send them freely.
class SendOnceBody : public QIODevice {
public:
    // The device owns its bytes, so it does not depend on the request it was made from while Qt
    // reads it.
    explicit SendOnceBody(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }

    // This and the refusal in reset are what keep Qt from rewinding the body. If either allowed
    // it, a POST could reach the server twice.
    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    // Counts the bytes not yet read plus what the base class holds in its own buffer: with 4 of 10
    // bytes read and nothing buffered, 6 remain.
    qint64 bytesAvailable() const override { return m_bytes.size() - m_read + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // For a sequential device, -1 means the end of the data, while 0 would mean that nothing
        // is there yet and more may follow. An empty body ends at the first read.
        if (m_read == m_bytes.size())
            return -1;
        // Copies no more than Qt has room for and no more than is left; m_read carries the
        // position over to the next call, so it never passes the size of m_bytes.
        const qint64 count = std::min(maxSize, m_bytes.size() - m_read);
        std::memcpy(data, m_bytes.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_read = 0;
};

QNetworkReply *sendOnce(QNetworkAccessManager &manager, QNetworkRequest request, const QByteArray &method,
                        const QByteArray &body)
{
    // Without buffering and with a known length, Qt streams the device as it
    // is instead of copying it into a buffer it could rewind.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    // The length is set even when it is 0, because Qt cannot work it out from a sequential device.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    auto *device = new SendOnceBody(body);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, device);
    // Qt reads from the device while the request is under way, so it has to live as long as the
    // reply. As the reply's child it is also freed with it.
    device->setParent(reply);
    return reply;
}

} // namespace

RESTClient::RESTClient(QString apiKey, QString baseURL, RequestLimits limits)
    : m_apiKey(std::move(apiKey))
    , m_baseURL(std::move(baseURL))
    , m_limits(limits)
{
}

QNetworkRequest RESTClient::baseRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    // This limit concerns silence: it starts again whenever data moves. A server that keeps
    // sending a little at a time is stopped by the overall deadline in boundedAnswer instead.
    request.setTransferTimeout(int(m_limits.idleTimeout.count()));
    // Qt 6 follows redirects by default, the Authorization header included,
    // to any host; the platform never redirects, so a 3xx is an answer.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    return request;
}

// Checks everything that can be checked before sending, in a fixed order: the URL, the query, the
// key, then the body. The first problem found is the one returned, and send passes it on without
// touching the network.
Result<RESTClient::PlatformRequest> RESTClient::makeRequest(const QString &path, const QString &versionPrefix,
                                                            const QByteArray &method,
                                                            std::optional<Result<QByteArray>> body,
                                                            const Result<QString> &query) const
{
    // The parts are appended as they are, so the base URL has to end in a slash. With the prefix
    // "v2" and the path "get-call/abc" the text becomes the base followed by "v2/get-call/abc".
    QString text = m_baseURL;
    if (!versionPrefix.isEmpty())
        text += versionPrefix + QLatin1Char('/');
    text += path;
    // Strict parsing refuses malformed text instead of repairing it, so a mistyped base URL is
    // reported rather than turned into some other address. A text without a scheme is relative and
    // is refused as well.
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || hasDotSegments(url))
        return invalidUrl(text);
    if (!query)
        return query.error();
    if (!query->isEmpty()) {
        // The query has to arrive percent-encoded, as listCallsQuery makes it; strict mode does
        // not mend it, so the URL's validity is checked once more.
        url.setQuery(*query, QUrl::StrictMode);
        if (!url.isValid())
            return invalidUrl(text);
    }
    // A line break in the key would end the header and start another.
    if (const std::optional<QString> problem = apiKeyProblem(m_apiKey.toUtf8()))
        return Error{Error::Kind::Encoding, QStringLiteral("The API key cannot be sent: %1").arg(*problem)};

    // The limits travel with the request, so send and boundedAnswer apply the values the client
    // had when the request was built.
    PlatformRequest request{baseRequest(url), method, std::nullopt, m_limits};
    // Without a body the request is complete here and carries no Content-Type.
    if (!body)
        return request;
    if (!*body)
        return body->error();
    request.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.body = std::move(*body).value();
    return request;
}

// Takes the build result rather than a finished request, so endpoint methods need no error path of
// their own: a request that could not be built ends as this task's error.
template <typename T>
QCoro::Task<Result<T>> RESTClient::performRequest(Result<PlatformRequest> request)
{
    QCoro::Task<Result<Response>> exchange = send(std::move(request), isList<T> ? Answer::List : Answer::Record);
    Result<Response> response = co_await std::move(exchange);
    if (!response)
        co_return response.error();
    // The body is read as T only after a success status. Any other answer goes to failedCallError,
    // which looks for the platform's error object in it.
    if (!isSuccess(response->status))
        co_return failedCallError(*response, true);
    if constexpr (isList<T>) {
        // A list may run to megabytes: it is decoded on a worker thread, so
        // the caller's event loop (a window's, say) keeps turning meanwhile.
        QFuture<Result<T>> decoding = QtConcurrent::run([body = response->body] { return Json::decode<T>(body); });
        // The worker returns a Result, so a list that does not decode reaches the caller as an
        // ordinary error, just as a single record does in the other branch.
        co_return co_await std::move(decoding);
    } else {
        co_return Json::decode<T>(response->body);
    }
}

// Gives back a Response for every answer that could be read, failed statuses included, since
// judging the status is left to the callers. An Error from here means that there was no usable
// answer at all.
QCoro::Task<Result<RESTClient::Response>> RESTClient::send(Result<PlatformRequest> built, Answer expected)
{
    if (!built)
        co_return built.error();
    const PlatformRequest request = std::move(built).value();
    // A read may be sent again by Qt when a kept-alive connection turns out
    // closed; anything else would be done twice.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(sendRequest([&request](QNetworkAccessManager &manager) {
        // The choice rests on the method, not on the body: a DELETE has no body but still gets an
        // empty device that cannot be rewound, so it is not repeated either.
        return request.method == "GET"
            ? manager.sendCustomRequest(request.request, request.method, static_cast<QIODevice *>(nullptr))
            : sendOnce(manager, request.request, request.method, request.body.value_or(QByteArray()));
    }));
    // This has to be looked at before the reply's own error. An abort made by boundedAnswer also
    // shows up as OperationCanceledError and would otherwise be reported below as the server's
    // silence.
    const std::optional<Error> stopped = co_await boundedAnswer(reply.get(), request.limits, expected);
    if (stopped)
        co_return *stopped;

    // Errors below 200 are the network's (refused, reset, timed out, TLS).
    // Qt also reports an HTTP error status as an error; any other error that
    // comes with an answer (a status below 400, or none) is Qt refusing
    // what the server sent.
    const QNetworkReply::NetworkError error = reply->error();
    // The status decides how the checks below read an error. A 404 comes with a Qt error and the
    // status 404, passes them all and is returned with its body; a protocol error under status 200
    // ends as an unreadable answer.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Qt refuses a 307 or 308 that would re-send a body it cannot rewind
    // before it looks at the redirect policy; it is a redirect all the same.
    const bool isRedirect = status.isValid() && status.toInt() >= 300 && status.toInt() <= 399;
    if (error == QNetworkReply::ContentReSendError && !isRedirect)
        co_return Error{Error::Kind::Transport,
                        QStringLiteral("The connection closed before the server answered; the request was not "
                                       "sent again, so it may or may not have taken effect")};
    // The aborts made by boundedAnswer have already returned above, so a cancellation seen here
    // comes from the transfer timeout that baseRequest set.
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        co_return Error{Error::Kind::Transport,
                        QStringLiteral("The request timed out: the server sent nothing for %1 s")
                            .arg(secondsText(request.limits.idleTimeout))};
    // The text of a network error passes through printableText and is cut to the excerpt length,
    // as quoted bodies are.
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied)
        co_return Error{Error::Kind::Transport, printableText(reply->errorString(), excerptLength)};
    if (error != QNetworkReply::NoError && !isRedirect && (!status.isValid() || status.toInt() < 400)) {
        // Some of Qt's texts end in a colon with nothing after it.
        QString why = reply->errorString().trimmed();
        while (why.endsWith(QLatin1Char(':')))
            why.chop(1);
        co_return Error{
            Error::Kind::BadServerResponse,
            QStringLiteral("The server's answer could not be read: %1").arg(printableText(why, excerptLength))};
    }
    // Nothing has read from the reply until now, so readAll gives the whole body. Location goes
    // along for failedCallError, which names the target of a refused redirect.
    co_return Response{status.isValid() ? status.toInt() : 0, reply->readAll(), reply->rawHeader("Location")};
}

// Waits for the reply to finish and aborts it when it grows too large or takes too long. Returns
// the reason for such an abort, or nothing when the reply ended by itself, which includes ending
// with a network error; send sorts those out.
QCoro::Task<std::optional<Error>> RESTClient::boundedAnswer(QNetworkReply *answer, RequestLimits limits,
                                                            Answer expected)
{
    // The lambdas below capture this reference and so refer to the reply itself. Capturing the
    // pointer parameter by reference would tie them to the coroutine's frame, which can be gone
    // before the reply is deleted.
    QNetworkReply &reply = *answer;
    // Set before the reply is aborted, which finishes it at once.
    auto stopped = std::make_shared<std::optional<Error>>();
    // The lambdas stay connected until the reply is destroyed, so each copy shares ownership of
    // the stored reason instead of pointing at a local variable.
    const auto stop = [&reply, stopped](Error error) {
        // The first reason wins: a signal that arrives during or after the abort cannot replace it
        // with a second one.
        if (*stopped)
            return;
        *stopped = std::move(error);
        reply.abort();
    };
    // A failed answer (an error message, a redirect) gets the error cap; a
    // delete's answer is never read, so it gets no more.
    const auto checkSize = [&reply, limits, expected, stop](qint64 size) {
        // The cap is chosen anew at each check, because it depends on the status. As long as no
        // status is known, the answer is held to the error cap.
        const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
        const bool succeeded = status.isValid() && isSuccess(status.toInt());
        const auto [allowed, what] = !succeeded ? std::pair(limits.errorBytes, "an error answer")
            : expected == Answer::List          ? std::pair(limits.listBytes, "a list")
            : expected == Answer::Record        ? std::pair(limits.recordBytes, "a single record")
                                                : std::pair(limits.errorBytes, "an answer without content");
        // A size equal to the cap still passes; the first byte beyond it stops the transfer.
        if (size > allowed)
            stop(Error{Error::Kind::BadServerResponse,
                       QStringLiteral("The server's answer is larger than the %1 allowed for %2; it was not read "
                                      "further")
                           .arg(sizeText(allowed), QLatin1String(what))});
    };
    // An announced length allows the refusal before the body has arrived. An answer that announces
    // none is caught by the readyRead check as it grows.
    QObject::connect(&reply, &QNetworkReply::metaDataChanged, &reply, [&reply, checkSize] {
        const QVariant announced = reply.header(QNetworkRequest::ContentLengthHeader);
        if (announced.isValid())
            checkSize(announced.toLongLong());
    });
    // The available bytes equal the total received only because nobody reads from the reply before
    // it has finished. If the body were read in pieces, this check would see only the unread rest.
    QObject::connect(&reply, &QNetworkReply::readyRead, &reply,
                     [&reply, checkSize] { checkSize(reply.bytesAvailable()); });
    // The timer is the reply's child and goes away with it. It runs once from here and is not
    // restarted by arriving data, so it bounds the whole exchange.
    auto *deadline = new QTimer(&reply);
    deadline->setSingleShot(true);
    QObject::connect(deadline, &QTimer::timeout, &reply, [stop, limits] {
        stop(Error{
            Error::Kind::Transport,
            QStringLiteral("The server did not finish its answer within %1 s").arg(secondsText(limits.deadline))});
    });
    // A finished reply can live on until the event loop deletes it; stopping the timer keeps the
    // deadline from firing on it in the meantime.
    QObject::connect(&reply, &QNetworkReply::finished, deadline, &QTimer::stop);
    deadline->start(limits.deadline);
    co_await &reply;
    co_return *stopped;
}

// Picks the most telling error for a failed status. A redirect with a target comes first, whatever
// its body says; one without a target is treated like any other failure.
Error RESTClient::failedCallError(const Response &response, bool readsErrorBody)
{
    Error error = [&] {
        if (response.status >= 300 && response.status <= 399 && !response.location.isEmpty())
            return redirected(response.status, response.location);
        if (!readsErrorBody)
            return badServerResponse(response.status);
        // Three outcomes are kept apart: an object with a message gives the platform's own words,
        // an object without one gives the general error with the status, and a body that is no
        // such object gives a decoding error.
        Result<ErrorResponse> errorBody = Json::decode<ErrorResponse>(response.body);
        if (!errorBody)
            return undecodableErrorBody(response.status, response.body);
        if (errorBody->errorMessage)
            return Error{Error::Kind::PlatformMessage, *errorBody->errorMessage};
        return badServerResponse(response.status);
    }();
    // Set in one place for all the branches above, so callers can read the status whatever the
    // kind of error.
    error.httpStatus = response.status;
    return error;
}

// For deletes: success is judged by the status alone and the body is never decoded. A failed
// delete therefore reports its status, not a message from the platform.
QCoro::Task<Result<void>> RESTClient::performRequestWithoutResult(Result<PlatformRequest> request)
{
    QCoro::Task<Result<Response>> exchange = send(std::move(request), Answer::Nothing);
    Result<Response> response = co_await std::move(exchange);
    if (!response)
        co_return response.error();
    if (!isSuccess(response->status))
        co_return failedCallError(*response, false);
    co_return Result<void>{};
}

// ---- Versions kept -------------------------------------------------------

namespace {

// A version that cannot be recorded is only reported as a line on the history's status output. The
// request itself succeeded, so its answer must not turn into an error.
void keep(VersionHistory &history, VersionSource source, const AgentDetail &agent)
{
    const Result<std::optional<int>, LocalError> kept = history.record(
        RecordKind::Agent, agent.agentId, Json::encode(agent).value(), source, agent.lastModificationTimestamp);
    if (!kept)
        printLine(kept.error().description, history.statusOutput());
}

// Also takes the CreateLlmResponse from createLlm, through its base class. The record is then
// encoded by the field rules of Llm, so created and fetched configurations are stored in the same
// form.
void keep(VersionHistory &history, VersionSource source, const Llm &llm)
{
    const Result<std::optional<int>, LocalError> kept =
        history.record(RecordKind::Llm, llm.llmId, Json::encode(llm).value(), source, llm.lastModificationTimestamp);
    if (!kept)
        printLine(kept.error().description, history.statusOutput());
}

// Hands the whole list to the history in one call, so a failure prints one line rather than one
// for each configuration.
void keep(VersionHistory &history, VersionSource source, const QList<Llm> &llms)
{
    QList<VersionHistory::NewVersion> versions;
    versions.reserve(llms.size());
    for (const Llm &llm : llms)
        versions.append({RecordKind::Llm, llm.llmId, Json::encode(llm).value(), source, llm.lastModificationTimestamp});
    const Result<QList<std::optional<int>>, LocalError> kept = history.record(versions);
    if (!kept)
        printLine(kept.error().description, history.statusOutput());
}

// `answering`, with what it answers kept in `history` (when there is one).
template <typename T>
QCoro::Task<Result<T>> keptIn(QCoro::Task<Result<T>> answering, std::shared_ptr<VersionHistory> history,
                              VersionSource source)
{
    // The parameters are held by value because they must outlast the caller's expression: the
    // coroutine is still waiting here after the endpoint method has returned.
    Result<T> answer = co_await std::move(answering);
    // Failed answers are never recorded, and without a history this step is skipped. The answer
    // goes back unchanged in either case.
    if (history && answer)
        keep(*history, source, answer.value());
    co_return answer;
}

} // namespace

// Works on a copy, so this client keeps its own history setting. In the copy, savesAs labels what
// creating and updating return, while fetched records are labelled as coming from the platform.
RESTClient RESTClient::withHistory(std::shared_ptr<VersionHistory> history, VersionSource savesAs) const
{
    RESTClient client = *this;
    client.m_history = std::move(history);
    client.m_savesAs = savesAs;
    return client;
}

// ---- Agents ---------------------------------------------------------------

QCoro::Task<Result<QList<Agent>>> RESTClient::listAgents() const
{
    // The list does not go through keptIn; an agent reaches the history when it is fetched singly,
    // created or updated.
    return performRequest<QList<Agent>>(makeRequest(QStringLiteral("list-agents"), {}, "GET"));
}

QCoro::Task<Result<AgentDetail>> RESTClient::getAgent(const QString &agentId) const
{
    // The request is built in full before any waiting starts, so the caller's identifier need not
    // outlive this call. The other endpoint methods work the same way.
    return keptIn(
        performRequest<AgentDetail>(makeRequest(QStringLiteral("get-agent/") + pathSegment(agentId), {}, "GET")),
        m_history, VersionSource::Platform);
}

QCoro::Task<Result<AgentDetail>> RESTClient::createAgent(const CreateAgentRequest &request) const
{
    return keptIn(
        performRequest<AgentDetail>(makeRequest(QStringLiteral("create-agent"), {}, "POST", jsonBody(request))),
        m_history, m_savesAs);
}

QCoro::Task<Result<AgentDetail>> RESTClient::updateAgent(const QString &agentId,
                                                         const UpdateAgentRequest &request) const
{
    // What is kept is the agent as the platform answered it, not the request that was sent, so the
    // history also holds fields the caller left out.
    return keptIn(performRequest<AgentDetail>(makeRequest(QStringLiteral("update-agent/") + pathSegment(agentId), {},
                                                          "PATCH", jsonBody(request))),
                  m_history, m_savesAs);
}

QCoro::Task<Result<void>> RESTClient::deleteAgent(const QString &agentId) const
{
    // Deleting leaves the history as it is, so versions kept earlier are not touched from here.
    return performRequestWithoutResult(
        makeRequest(QStringLiteral("delete-agent/") + pathSegment(agentId), {}, "DELETE"));
}

// ---- LLM configurations ---------------------------------------------------

QCoro::Task<Result<QList<Llm>>> RESTClient::listLlms() const
{
    // T is a list here, so keptIn picks the overload of keep that records all configurations
    // together.
    return keptIn(performRequest<QList<Llm>>(makeRequest(QStringLiteral("list-kelvra-llms"), {}, "GET")), m_history,
                  VersionSource::Platform);
}

QCoro::Task<Result<Llm>> RESTClient::getLlm(const QString &llmId) const
{
    return keptIn(performRequest<Llm>(makeRequest(QStringLiteral("get-kelvra-llm/") + pathSegment(llmId), {}, "GET")),
                  m_history, VersionSource::Platform);
}

QCoro::Task<Result<CreateLlmResponse>> RESTClient::createLlm(const CreateLlmRequest &request) const
{
    return keptIn(performRequest<CreateLlmResponse>(
                      makeRequest(QStringLiteral("create-kelvra-llm"), {}, "POST", jsonBody(request))),
                  m_history, m_savesAs);
}

QCoro::Task<Result<Llm>> RESTClient::updateLlm(const QString &llmId, const UpdateLlmRequest &request) const
{
    return keptIn(performRequest<Llm>(makeRequest(QStringLiteral("update-kelvra-llm/") + pathSegment(llmId), {},
                                                  "PATCH", jsonBody(request))),
                  m_history, m_savesAs);
}

QCoro::Task<Result<void>> RESTClient::deleteLlm(const QString &llmId) const
{
    return performRequestWithoutResult(
        makeRequest(QStringLiteral("delete-kelvra-llm/") + pathSegment(llmId), {}, "DELETE"));
}

// ---- Calls ----------------------------------------------------------------

QCoro::Task<Result<WebCallDetails>> RESTClient::createWebCall(const CreateWebCallRequest &request) const
{
    return performRequest<WebCallDetails>(
        makeRequest(QStringLiteral("create-web-call"), QStringLiteral("v2"), "POST", jsonBody(request)));
}

QCoro::Task<Result<CallDetails>> RESTClient::getCall(const QString &callId) const
{
    return performRequest<CallDetails>(
        makeRequest(QStringLiteral("get-call/") + pathSegment(callId), QStringLiteral("v2"), "GET"));
}

QCoro::Task<Result<QList<CallDetails>>> RESTClient::listCalls(const FilterCriteria &filter, SortOrder sortOrder,
                                                              qint64 limit) const
{
    // A GET has no body, so the filter travels in the query. If the filter fails to encode,
    // makeRequest finds the error in the query argument and nothing is sent.
    return performRequest<QList<CallDetails>>(makeRequest(QStringLiteral("list-calls"), QStringLiteral("v2"), "GET",
                                                          std::nullopt, listCallsQuery(filter, sortOrder, limit)));
}

QCoro::Task<Result<PhoneCallDetails>>
RESTClient::createPhoneCall(const QString &fromNumber, const QString &toNumber,
                            const std::optional<QString> &overrideAgentId,
                            const std::optional<Json::TextMap> &dynamicVariables) const
{
    // As a POST this is never repeated by Qt: when the connection is lost, the caller gets an
    // error saying that the effect is unknown, instead of a possible second phone call.
    const CreatePhoneCallRequest request{fromNumber, toNumber, overrideAgentId, dynamicVariables};
    return performRequest<PhoneCallDetails>(
        makeRequest(QStringLiteral("create-phone-call"), {}, "POST", jsonBody(request)));
}

QCoro::Task<Result<RegisterCallResponse>> RESTClient::registerCall(const RegisterCallRequest &request) const
{
    return performRequest<RegisterCallResponse>(
        makeRequest(QStringLiteral("register-call"), {}, "POST", jsonBody(request)));
}

// ---- Voices and phone numbers ---------------------------------------------

QList<Voice> withoutTestVoices(QList<Voice> voices)
{
    // Matches "test" anywhere in the id and in any letter case, so "Voice-TEST-1" is dropped; the
    // voice's other fields play no part.
    voices.removeIf(
        [](const Voice &voice) { return voice.voiceId.contains(QLatin1String("test"), Qt::CaseInsensitive); });
    return voices;
}

// A separate coroutine that owns the running request and filters its result, so an error passes
// through unchanged and only a real catalogue reaches withoutTestVoices.
static QCoro::Task<Result<QList<Voice>>> fetchCatalogue(QCoro::Task<Result<QList<Voice>>> catalogue)
{
    Result<QList<Voice>> voices = co_await std::move(catalogue);
    if (!voices)
        co_return voices.error();
    co_return withoutTestVoices(std::move(voices).value());
}

QCoro::Task<Result<QList<Voice>>> RESTClient::getAllVoices() const
{
    return fetchCatalogue(performRequest<QList<Voice>>(makeRequest(QStringLiteral("get-all-voices"), {}, "GET")));
}

QCoro::Task<Result<PhoneNumber>> RESTClient::createPhoneNumber(const QString &agentId,
                                                               const std::optional<qint64> &areaCode) const
{
    const CreatePhoneNumberRequest request{agentId, areaCode};
    return performRequest<PhoneNumber>(
        makeRequest(QStringLiteral("create-phone-number"), {}, "POST", jsonBody(request)));
}

QCoro::Task<Result<PhoneNumber>> RESTClient::getPhoneNumber(const QString &phoneNumber) const
{
    // A number such as "+15550100" keeps its plus sign in the path, since pathSegment leaves it
    // unencoded.
    return performRequest<PhoneNumber>(
        makeRequest(QStringLiteral("get-phone-number/") + pathSegment(phoneNumber), {}, "GET"));
}

QCoro::Task<Result<QList<PhoneNumber>>> RESTClient::listPhoneNumbers() const
{
    return performRequest<QList<PhoneNumber>>(makeRequest(QStringLiteral("list-phone-numbers"), {}, "GET"));
}

QCoro::Task<Result<PhoneNumber>> RESTClient::updatePhoneNumber(const QString &phoneNumber, const QString &agentId) const
{
    const UpdatePhoneNumberRequest request{agentId};
    // The number in the path selects the record; the agent id in the body is the only value sent
    // to be changed.
    return performRequest<PhoneNumber>(
        makeRequest(QStringLiteral("update-phone-number/") + pathSegment(phoneNumber), {}, "PATCH", jsonBody(request)));
}

QCoro::Task<Result<void>> RESTClient::deletePhoneNumber(const QString &phoneNumber) const
{
    return performRequestWithoutResult(
        makeRequest(QStringLiteral("delete-phone-number/") + pathSegment(phoneNumber), {}, "DELETE"));
}

} // namespace Kelvra
