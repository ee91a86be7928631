#include "RESTClient.h"

#include "common/NetworkAccess.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <memory>

namespace Kelvra {

namespace {

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

QString jsonQueryValue(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isDouble()) {
        const qint64 integer = value.toInteger(0);
        if (integer != 0 || value.toInteger(1) == 0)
            return QString::number(integer);
        return QString::number(value.toDouble(), 'g', 17);
    }
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

QByteArray queryItem(const QString &name, const QString &value)
{
    return QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
}

Error badServerResponse(int status)
{
    return Error{Error::Kind::BadServerResponse,
                 QStringLiteral("The server answered with an unexpected response (HTTP status %1)").arg(status)};
}

// "." and ".." segments (also written %2E) are resolved by the HTTP stack,
// so an identifier made of dots would address another endpoint.
bool hasDotSegments(const QUrl &url)
{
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

template <typename Body>
std::optional<Result<QByteArray>> jsonBody(const Body &body)
{
    return Json::encode(body);
}

// The filter's fields (as their JSON values), then the order and the limit.
Result<QString> listCallsQuery(const FilterCriteria &filter, SortOrder sortOrder, qint64 limit)
{
    Result<QJsonValue> encodedFilter = Json::encodeValue(filter);
    if (!encodedFilter)
        return encodedFilter.error();
    QByteArrayList items;
    const QJsonObject filterObject = encodedFilter->toObject();
    for (auto it = filterObject.begin(); it != filterObject.end(); ++it)
        items.append(queryItem(it.key(), jsonQueryValue(it.value())));
    items.append(queryItem(QStringLiteral("sort_order"), sortOrderText(sortOrder)));
    items.append(queryItem(QStringLiteral("limit"), QString::number(limit)));
    return QString::fromLatin1(items.join('&'));
}

// A request body that Qt's HTTP stack can read once but cannot rewind. Qt
// sends a request again when its connection closes before an answer (also
// after the server has acted on it), but only when it can rewind the body;
// with this one it reports ContentReSendError instead. Requests without a
// body get an empty one, or Qt would re-send them freely.
class SendOnceBody : public QIODevice {
public:
    explicit SendOnceBody(QByteArray bytes)
        : m_bytes(std::move(bytes))
    {
        open(QIODevice::ReadOnly);
    }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_read + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        if (m_read == m_bytes.size())
            return -1;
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
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    auto *device = new SendOnceBody(body);
    QNetworkReply *reply = manager.sendCustomRequest(request, method, device);
    device->setParent(reply);
    return reply;
}

} // namespace

RESTClient::RESTClient(QString apiKey, QString baseURL, std::chrono::milliseconds timeout)
    : m_apiKey(std::move(apiKey))
    , m_baseURL(std::move(baseURL))
    , m_timeout(timeout)
{
}

QNetworkRequest RESTClient::baseRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(int(m_timeout.count()));
    request.setRawHeader("Authorization", "Bearer " + m_apiKey.toUtf8());
    return request;
}

Result<RESTClient::PlatformRequest> RESTClient::makeRequest(const QString &path, const QString &versionPrefix,
                                                            const QByteArray &method,
                                                            std::optional<Result<QByteArray>> body,
                                                            const Result<QString> &query) const
{
    QString text = m_baseURL;
    if (!versionPrefix.isEmpty())
        text += versionPrefix + QLatin1Char('/');
    text += path;
    QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || hasDotSegments(url))
        return invalidUrl(text);
    if (!query)
        return query.error();
    if (!query->isEmpty()) {
        url.setQuery(*query, QUrl::StrictMode);
        if (!url.isValid())
            return invalidUrl(text);
    }

    PlatformRequest request{baseRequest(url), method, std::nullopt};
    if (!body)
        return request;
    if (!*body)
        return body->error();
    request.request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.body = std::move(*body).value();
    return request;
}

template <typename T>
QCoro::Task<Result<T>> RESTClient::performRequest(Result<PlatformRequest> request)
{
    QCoro::Task<Result<Response>> exchange = send(std::move(request));
    Result<Response> response = co_await std::move(exchange);
    if (!response)
        co_return response.error();
    if (!isSuccess(response->status))
        co_return failedCallError(*response);
    co_return Json::decode<T>(response->body);
}

QCoro::Task<Result<RESTClient::Response>> RESTClient::send(Result<PlatformRequest> built)
{
    if (!built)
        co_return built.error();
    const PlatformRequest request = std::move(built).value();
    // A read may be sent again by Qt when a kept-alive connection turns out
    // closed; anything else would be done twice.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(sendRequest([&request](QNetworkAccessManager &manager) {
        return request.method == "GET"
            ? manager.sendCustomRequest(request.request, request.method, static_cast<QIODevice *>(nullptr))
            : sendOnce(manager, request.request, request.method, request.body.value_or(QByteArray()));
    }));
    co_await reply.get();

    // Errors below 200 are the network's (refused, reset, timed out, TLS);
    // the others mirror an HTTP status, whose body is judged by the caller,
    // except the refused re-send, which is the connection failing too.
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::ContentReSendError)
        co_return Error{Error::Kind::Transport,
                        QStringLiteral("The connection closed before the server answered; the request was not "
                                       "sent again, so it may or may not have taken effect")};
    if (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) {
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
            co_return Error{Error::Kind::Transport, QStringLiteral("The request timed out")};
        co_return Error{Error::Kind::Transport, reply->errorString()};
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return Response{0, reply->readAll()};
    co_return Response{status.toInt(), reply->readAll()};
}

Error RESTClient::failedCallError(const Response &response)
{
    Result<ErrorResponse> errorBody = Json::decode<ErrorResponse>(response.body);
    if (!errorBody)
        return errorBody.error();
    if (errorBody->errorMessage)
        return Error{Error::Kind::PlatformMessage, *errorBody->errorMessage};
    return badServerResponse(response.status);
}

QCoro::Task<Result<void>> RESTClient::performRequestWithoutResult(Result<PlatformRequest> request)
{
    QCoro::Task<Result<Response>> exchange = send(std::move(request));
    Result<Response> response = co_await std::move(exchange);
    if (!response)
        co_return response.error();
    if (!isSuccess(response->status))
        co_return badServerResponse(response->status);
    co_return Result<void>{};
}

// ---- Agents ---------------------------------------------------------------

QCoro::Task<Result<QList<Agent>>> RESTClient::listAgents() const
{
    return performRequest<QList<Agent>>(makeRequest(QStringLiteral("list-agents"), {}, "GET"));
}

QCoro::Task<Result<AgentDetail>> RESTClient::getAgent(const QString &agentId) const
{
    return performRequest<AgentDetail>(makeRequest(QStringLiteral("get-agent/") + pathSegment(agentId), {}, "GET"));
}

QCoro::Task<Result<AgentDetail>> RESTClient::createAgent(const CreateAgentRequest &request) const
{
    return performRequest<AgentDetail>(makeRequest(QStringLiteral("create-agent"), {}, "POST", jsonBody(request)));
}

QCoro::Task<Result<AgentDetail>> RESTClient::updateAgent(const QString &agentId,
                                                         const UpdateAgentRequest &request) const
{
    return performRequest<AgentDetail>(
        makeRequest(QStringLiteral("update-agent/") + pathSegment(agentId), {}, "PATCH", jsonBody(request)));
}

QCoro::Task<Result<void>> RESTClient::deleteAgent(const QString &agentId) const
{
    return performRequestWithoutResult(
        makeRequest(QStringLiteral("delete-agent/") + pathSegment(agentId), {}, "DELETE"));
}

// ---- LLM configurations ---------------------------------------------------

QCoro::Task<Result<QList<Llm>>> RESTClient::listLlms() const
{
    return performRequest<QList<Llm>>(makeRequest(QStringLiteral("list-kelvra-llms"), {}, "GET"));
}

QCoro::Task<Result<Llm>> RESTClient::getLlm(const QString &llmId) const
{
    return performRequest<Llm>(makeRequest(QStringLiteral("get-kelvra-llm/") + pathSegment(llmId), {}, "GET"));
}

QCoro::Task<Result<CreateLlmResponse>> RESTClient::createLlm(const CreateLlmRequest &request) const
{
    return performRequest<CreateLlmResponse>(
        makeRequest(QStringLiteral("create-kelvra-llm"), {}, "POST", jsonBody(request)));
}

QCoro::Task<Result<Llm>> RESTClient::updateLlm(const QString &llmId, const UpdateLlmRequest &request) const
{
    return performRequest<Llm>(
        makeRequest(QStringLiteral("update-kelvra-llm/") + pathSegment(llmId), {}, "PATCH", jsonBody(request)));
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
    return performRequest<QList<CallDetails>>(makeRequest(QStringLiteral("list-calls"), QStringLiteral("v2"), "GET",
                                                          std::nullopt, listCallsQuery(filter, sortOrder, limit)));
}

QCoro::Task<Result<PhoneCallDetails>>
RESTClient::createPhoneCall(const QString &fromNumber, const QString &toNumber,
                            const std::optional<QString> &overrideAgentId,
                            const std::optional<Json::TextMap> &dynamicVariables) const
{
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
    voices.removeIf(
        [](const Voice &voice) { return voice.voiceId.contains(QLatin1String("test"), Qt::CaseInsensitive); });
    return voices;
}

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
    return performRequest<PhoneNumber>(
        makeRequest(QStringLiteral("update-phone-number/") + pathSegment(phoneNumber), {}, "PATCH", jsonBody(request)));
}

QCoro::Task<Result<void>> RESTClient::deletePhoneNumber(const QString &phoneNumber) const
{
    return performRequestWithoutResult(
        makeRequest(QStringLiteral("delete-phone-number/") + pathSegment(phoneNumber), {}, "DELETE"));
}

} // namespace Kelvra
