#pragma once

#include "AgentRecords.h"
#include "CallRecords.h"
#include "ErrorResponse.h"
#include "LlmRecords.h"
#include "VoiceRecords.h"
#include "common/Json.h"
#include "common/Result.h"
#include "common/ServiceEndpoints.h"

#include <QCoroTask>
#include <QNetworkRequest>

class QNetworkReply;

#include <chrono>
#include <memory>
#include <optional>

namespace Kelvra {

class VersionHistory;
enum class VersionSource;

// How long one request may take and how large its answer may be. Reaching a
// limit aborts the request at once (a larger answer is never read further)
// and fails it with an error that names the limit.
struct RequestLimits {
    // Silence: no byte sent or received for this long.
    std::chrono::milliseconds idleTimeout{60'000};
    // The whole exchange, from sending to the answer's last byte, however
    // steadily the server trickles it.
    std::chrono::milliseconds deadline{180'000};
    // The body of a successful answer that is a list of records (agents,
    // calls with their transcripts, voices).
    qint64 listBytes = qint64(64) * 1024 * 1024;
    // The body of a successful answer that is one record.
    qint64 recordBytes = qint64(8) * 1024 * 1024;
    // The body of a failed answer (an error message).
    qint64 errorBytes = qint64(64) * 1024;
};

// The platform's REST API. Cheap to build and immutable: build one with the
// current API key for each operation. Every operation sends one request
// through the shared network access manager and never retries: a request
// that changes something goes out exactly once, and a connection that fails
// before the answer is a transport error.
//
// The operations are coroutines that copy what they need from the client
// into their frame, so a task may outlive the client that started it.
class RESTClient {
public:
    explicit RESTClient(QString apiKey, QString baseURL = defaultRestBaseUrl(), RequestLimits limits = {});

    const QString &baseURL() const { return m_baseURL; }

    // This client, keeping every agent and LLM configuration it reads or
    // saves in `history`: a save's answer as `savesAs`, a read as changed on
    // the platform when it differs from the newest version kept.
    RESTClient withHistory(std::shared_ptr<VersionHistory> history, VersionSource savesAs) const;

    // Agents
    QCoro::Task<Result<QList<Agent>>> listAgents() const;
    QCoro::Task<Result<AgentDetail>> getAgent(const QString &agentId) const;
    QCoro::Task<Result<AgentDetail>> createAgent(const CreateAgentRequest &request) const;
    QCoro::Task<Result<AgentDetail>> updateAgent(const QString &agentId, const UpdateAgentRequest &request) const;
    QCoro::Task<Result<void>> deleteAgent(const QString &agentId) const;

    // LLM configurations
    QCoro::Task<Result<QList<Llm>>> listLlms() const;
    QCoro::Task<Result<Llm>> getLlm(const QString &llmId) const;
    QCoro::Task<Result<CreateLlmResponse>> createLlm(const CreateLlmRequest &request) const;
    QCoro::Task<Result<Llm>> updateLlm(const QString &llmId, const UpdateLlmRequest &request) const;
    QCoro::Task<Result<void>> deleteLlm(const QString &llmId) const;

    // Calls
    QCoro::Task<Result<WebCallDetails>> createWebCall(const CreateWebCallRequest &request) const;
    QCoro::Task<Result<CallDetails>> getCall(const QString &callId) const;
    QCoro::Task<Result<QList<CallDetails>>> listCalls(const FilterCriteria &filter, SortOrder sortOrder,
                                                      qint64 limit) const;
    QCoro::Task<Result<PhoneCallDetails>> createPhoneCall(const QString &fromNumber, const QString &toNumber,
                                                          const std::optional<QString> &overrideAgentId,
                                                          const std::optional<Json::TextMap> &dynamicVariables) const;
    QCoro::Task<Result<RegisterCallResponse>> registerCall(const RegisterCallRequest &request) const;

    // Voices and phone numbers
    QCoro::Task<Result<QList<Voice>>> getAllVoices() const;
    QCoro::Task<Result<PhoneNumber>> createPhoneNumber(const QString &agentId,
                                                       const std::optional<qint64> &areaCode) const;
    QCoro::Task<Result<PhoneNumber>> getPhoneNumber(const QString &phoneNumber) const;
    QCoro::Task<Result<QList<PhoneNumber>>> listPhoneNumbers() const;
    QCoro::Task<Result<PhoneNumber>> updatePhoneNumber(const QString &phoneNumber, const QString &agentId) const;
    QCoro::Task<Result<void>> deletePhoneNumber(const QString &phoneNumber) const;

private:
    // What the HTTP layer is given for one platform call.
    struct PlatformRequest {
        QNetworkRequest request;
        QByteArray method;
        std::optional<QByteArray> body;
        RequestLimits limits;
    };

    struct Response {
        int status = 0; // 0 when the answer was not an HTTP response
        QByteArray body;
        QByteArray location; // where a 3xx answer points
    };

    // Builds the request for `path` (relative to the base URL, behind
    // `versionPrefix` when that is not empty) with `query` as its query
    // string; `body`, when given, is sent as JSON. A body or query that could
    // not be encoded fails the request before anything is sent.
    Result<PlatformRequest> makeRequest(const QString &path, const QString &versionPrefix, const QByteArray &method,
                                        std::optional<Result<QByteArray>> body = std::nullopt,
                                        const Result<QString> &query = QString()) const;
    QNetworkRequest baseRequest(const QUrl &url) const;

    // Sends `request` and decodes a 2xx body as T; any other status becomes a
    // platform-message or bad-server-response error, or a decoding error when
    // its body is not the platform's error object.
    template <typename T>
    static QCoro::Task<Result<T>> performRequest(Result<PlatformRequest> request);
    // Sends `request` and only judges its status; the body is not read.
    static QCoro::Task<Result<void>> performRequestWithoutResult(Result<PlatformRequest> request);
    // What a successful answer holds, which sets how large it may be.
    enum class Answer { List, Record, Nothing };
    // The exchange itself: a request that could not be built, a transport
    // failure, a limit reached or an answer Qt could not read is an error;
    // any HTTP answer is a response.
    static QCoro::Task<Result<Response>> send(Result<PlatformRequest> request, Answer expected);
    // Waits for `reply` to finish within the limits; answers the limit that
    // stopped it, having aborted it.
    static QCoro::Task<std::optional<Error>> boundedAnswer(QNetworkReply *reply, RequestLimits limits, Answer expected);
    // What a non-2xx answer means; the body is only read when
    // `readsErrorBody` (typed calls).
    static Error failedCallError(const Response &response, bool readsErrorBody);
    static bool isSuccess(int status) { return status >= 200 && status <= 299; }

    QString m_apiKey;
    QString m_baseURL;
    RequestLimits m_limits;
    std::shared_ptr<VersionHistory> m_history;
    VersionSource m_savesAs{};
};

// Keeps the voices whose id does not contain "test" in any letter case.
QList<Voice> withoutTestVoices(QList<Voice> voices);

} // namespace Kelvra
