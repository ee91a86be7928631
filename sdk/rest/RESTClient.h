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

#include <chrono>
#include <optional>

namespace Kelvra {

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
    explicit RESTClient(QString apiKey, QString baseURL = defaultRestBaseUrl(),
                        std::chrono::milliseconds timeout = defaultTimeout);

    const QString &baseURL() const { return m_baseURL; }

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
    static constexpr std::chrono::milliseconds defaultTimeout{60'000};

    // What the HTTP layer is given for one platform call.
    struct PlatformRequest {
        QNetworkRequest request;
        QByteArray method;
        std::optional<QByteArray> body;
    };

    struct Response {
        int status = 0; // 0 when the answer was not an HTTP response
        QByteArray body;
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
    // platform-message, decoding or bad-server-response error.
    template <typename T>
    static QCoro::Task<Result<T>> performRequest(Result<PlatformRequest> request);
    // Sends `request` and only judges its status; the body is not read.
    static QCoro::Task<Result<void>> performRequestWithoutResult(Result<PlatformRequest> request);
    // The exchange itself: a request that could not be built, or a transport
    // failure, is an error; any HTTP answer is a response.
    static QCoro::Task<Result<Response>> send(Result<PlatformRequest> request);
    static Error failedCallError(const Response &response);
    static bool isSuccess(int status) { return status >= 200 && status <= 299; }

    QString m_apiKey;
    QString m_baseURL;
    std::chrono::milliseconds m_timeout;
};

// Keeps the voices whose id does not contain "test" in any letter case.
QList<Voice> withoutTestVoices(QList<Voice> voices);

} // namespace Kelvra
