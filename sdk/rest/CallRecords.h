/*
 * Holds the records exchanged with the platform's call endpoints: request bodies, answers and the
 * list-calls filter. Each struct is plain data that names its JSON keys once, in jsonFields, and
 * passes its fields to a visitor. RESTClient encodes the request records and the filter, and
 * decodes the answers. Members that may be missing are std::optional and go to the visitor's
 * optional; the others are required, except for one field of CallDetails that has a default.
 */
#pragma once

#include "common/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace Kelvra {

// ---- Web call -------------------------------------------------------------

struct CreateWebCallRequest {
    QString agentId;

    bool operator==(const CreateWebCallRequest &) const = default;

    // Self is deduced, so the same field list binds to a const record and to a mutable one, and
    // writing and reading cannot use different keys.
    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("agent_id", self.agentId);
    }
};

// Nested in WebCallDetails as a required field, and its own three texts are required too.
struct CostMetadata {
    QString voiceProvider;
    QString llmModel;
    QString telecommunication;

    bool operator==(const CostMetadata &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("voice_provider", self.voiceProvider);
        v.required("llm_model", self.llmModel);
        v.required("telecommunication", self.telecommunication);
    }
};

// Result of create-web-call. `accessToken` admits the caller to the call's
// media room: it is a credential and must never be logged.
struct WebCallDetails {
    QString callId;
    QString agentId;
    QString callStatus;
    CostMetadata costMetadata;
    bool optOutSensitiveDataStorage = false;
    QString callType;
    QString accessToken;

    bool operator==(const WebCallDetails &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("call_id", self.callId);
        v.required("agent_id", self.agentId);
        v.required("call_status", self.callStatus);
        v.required("cost_metadata", self.costMetadata);
        v.required("opt_out_sensitive_data_storage", self.optOutSensitiveDataStorage);
        v.required("call_type", self.callType);
        v.required("access_token", self.accessToken);
    }
};

// ---- Call history ---------------------------------------------------------

// One utterance of a finished call.
struct TranscriptSegment {
    // One word with its timing.
    struct Word {
        // The SRT and WebVTT exports are made from these timings.
        double start = 0;
        QString word;
        double end = 0;

        // The times are compared exactly, without a tolerance; a word whose time is NaN is unequal
        // even to itself.
        bool operator==(const Word &) const = default;

        template <typename Self, typename V>
        static void jsonFields(Self &self, V &v)
        {
            v.required("start", self.start);
            v.required("word", self.word);
            v.required("end", self.end);
        }
    };

    // Absent and empty are different values, also for the equality below.
    std::optional<QList<Word>> words;
    QString content;
    // callTranscriptEntries passes the role on unchanged; speakerName turns "agent" into "Agent"
    // for display.
    QString role;

    bool operator==(const TranscriptSegment &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.optional("words", self.words);
        v.required("content", self.content);
        v.required("role", self.role);
    }
};

// End-to-end latency statistics of a call, in seconds.
struct E2ELatency {
    // The figures are independent of each other: a record may carry p50 without p90, so test each
    // before use.
    std::optional<double> p50;
    std::optional<double> p90;
    std::optional<double> p95;
    std::optional<double> max;
    std::optional<double> min;
    std::optional<qint64> num;

    bool operator==(const E2ELatency &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.optional("p50", self.p50);
        v.optional("p90", self.p90);
        v.optional("p95", self.p95);
        v.optional("max", self.max);
        v.optional("min", self.min);
        v.optional("num", self.num);
    }
};

// Serves both as the initial value of the CallDetails member and as the default of its JSON key,
// so the two cannot drift apart. 10000 ms is 10 s.
inline constexpr qint64 defaultEndCallAfterSilenceMs = 10000;

// One call as read by get-call and list-calls.
struct CallDetails {
    QString callId;
    QString agentId;
    QString callType;
    // Kept as text, not as an enum, so a status that callStatusText does not know can still be
    // carried and shown. callFailed compares it with "error".
    QString callStatus;
    // In milliseconds, like endTimestamp: callDurationMs subtracts the two without converting. A
    // start of 1000 and an end of 43000 give 42000, which durationText writes as "0:42".
    qint64 startTimestamp = 0;
    // Nothing here requires the end to follow the start; callDurationMs checks that.
    std::optional<qint64> endTimestamp;
    std::optional<QString> transcript;
    // When present, even as an empty list, callTranscriptEntries uses it and ignores the
    // transcript text. operator== leaves out the whole list, content and roles included, so
    // records that differ only here compare equal.
    std::optional<QList<TranscriptSegment>> transcriptObject;
    std::optional<QString> recordingUrl;
    std::optional<QString> publicLogUrl;
    std::optional<E2ELatency> e2eLatency;
    qint64 endCallAfterSilenceMs = defaultEndCallAfterSilenceMs;

    // The reference points into this record and must not outlive it. Llm and LlmState offer the
    // same accessor for their own key.
    const QString &id() const { return callId; }
    // Word timings and latency statistics take no part in equality.
    bool operator==(const CallDetails &other) const;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("call_id", self.callId);
        v.required("agent_id", self.agentId);
        v.required("call_type", self.callType);
        v.required("call_status", self.callStatus);
        v.required("start_timestamp", self.startTimestamp);
        v.optional("end_timestamp", self.endTimestamp);
        v.optional("transcript", self.transcript);
        v.optional("transcript_object", self.transcriptObject);
        v.optional("recording_url", self.recordingUrl);
        v.optional("public_log_url", self.publicLogUrl);
        v.optional("e2e_latency", self.e2eLatency);
        v.withDefault("end_call_after_silence_ms", self.endCallAfterSilenceMs, defaultEndCallAfterSilenceMs);
    }
};

// Filter of list-calls; an absent field sets no filter.
struct FilterCriteria {
    std::optional<qint64> afterEndTimestamp;
    std::optional<qint64> afterStartTimestamp;
    // listCallsQuery writes a list as compact JSON and then percent-encodes it: the ids a1 and a2
    // become agent_id=%5B%22a1%22%2C%22a2%22%5D.
    std::optional<QStringList> agentId;
    std::optional<qint64> beforeEndTimestamp;
    std::optional<qint64> beforeStartTimestamp;

    bool operator==(const FilterCriteria &) const = default;

    // The filter travels in the URL, not in a body: listCallsQuery turns each encoded key into a
    // query parameter name, so renaming a key here changes the request.
    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.optional("after_end_timestamp", self.afterEndTimestamp);
        v.optional("after_start_timestamp", self.afterStartTimestamp);
        v.optional("agent_id", self.agentId);
        v.optional("before_end_timestamp", self.beforeEndTimestamp);
        v.optional("before_start_timestamp", self.beforeStartTimestamp);
    }
};

// Sent with list-calls as the sort_order query item, in the words of sortOrderText.
enum class SortOrder { ascending, descending };

QString sortOrderText(SortOrder order);
// The inverse of sortOrderText. The match is exact and case-sensitive, so "Ascending" gives no
// value.
std::optional<SortOrder> sortOrderFromText(const QString &text);

// ---- Phone call -----------------------------------------------------------

struct CreatePhoneCallRequest {
    // RESTClient::createPhoneCall fills this struct by position. Swapping the two numbers here
    // would still compile and would exchange caller and callee.
    QString fromNumber;
    QString toNumber;
    std::optional<QString> overrideAgentId;
    std::optional<Json::TextMap> kelvraLlmDynamicVariables;

    bool operator==(const CreatePhoneCallRequest &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("from_number", self.fromNumber);
        v.required("to_number", self.toNumber);
        v.optional("override_agent_id", self.overrideAgentId);
        v.optional("kelvra_llm_dynamic_variables", self.kelvraLlmDynamicVariables);
    }
};

// The answer to createPhoneCall. The zeros below are only initial values, as both keys are
// required; CallDetails, by contrast, has a default for its silence limit.
struct PhoneCallDetails {
    QString callId;
    QString agentId;
    QString callType;
    QString audioEncoding;
    qint64 sampleRate = 0;
    QString callStatus;
    qint64 endCallAfterSilenceMs = 0;
    // Optional here although the request requires both numbers, so test them before use.
    std::optional<QString> fromNumber;
    std::optional<QString> toNumber;
    std::optional<Json::TextMap> metadata;
    std::optional<Json::TextMap> kelvraLlmDynamicVariables;

    bool operator==(const PhoneCallDetails &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("call_id", self.callId);
        v.required("agent_id", self.agentId);
        v.required("call_type", self.callType);
        v.required("audio_encoding", self.audioEncoding);
        v.required("sample_rate", self.sampleRate);
        v.required("call_status", self.callStatus);
        v.required("end_call_after_silence_ms", self.endCallAfterSilenceMs);
        v.optional("from_number", self.fromNumber);
        v.optional("to_number", self.toNumber);
        v.optional("metadata", self.metadata);
        v.optional("kelvra_llm_dynamic_variables", self.kelvraLlmDynamicVariables);
    }
};

// ---- Registered call ------------------------------------------------------

struct RegisterCallRequest {
    QString agentId;
    QString audioWebsocketProtocol;
    QString audioEncoding;
    // This zero and the next are no usable defaults: both keys are required, so a caller that
    // leaves them unset sends 0.
    qint64 sampleRate = 0;
    qint64 endCallAfterSilenceMs = 0;

    bool operator==(const RegisterCallRequest &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("agent_id", self.agentId);
        v.required("audio_websocket_protocol", self.audioWebsocketProtocol);
        v.required("audio_encoding", self.audioEncoding);
        v.required("sample_rate", self.sampleRate);
        v.required("end_call_after_silence_ms", self.endCallAfterSilenceMs);
    }
};

// The answer to registerCall: the request's five settings again, plus the call's id, status and
// start. The members stand in another order than in the request, so copy them by name.
struct RegisterCallResponse {
    QString agentId;
    QString audioEncoding;
    QString audioWebsocketProtocol;
    QString callId;
    QString callStatus;
    qint64 endCallAfterSilenceMs = 0;
    qint64 sampleRate = 0;
    qint64 startTimestamp = 0;

    bool operator==(const RegisterCallResponse &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("agent_id", self.agentId);
        v.required("audio_encoding", self.audioEncoding);
        v.required("audio_websocket_protocol", self.audioWebsocketProtocol);
        v.required("call_id", self.callId);
        v.required("call_status", self.callStatus);
        v.required("end_call_after_silence_ms", self.endCallAfterSilenceMs);
        v.required("sample_rate", self.sampleRate);
        v.required("start_timestamp", self.startTimestamp);
    }
};

} // namespace Kelvra
