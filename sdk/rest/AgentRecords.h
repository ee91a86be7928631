/*
 * Describes agents as the REST API exchanges them: a short record for lists, a full one for a
 * single agent, and the settings sent to create or update one. Each type has a `jsonFields` that
 * pairs its JSON keys with its members and hands them to a visitor `v`, which does the actual
 * work. `AgentSettings` is written once and instantiated twice, so that create and update share
 * their keys and differ only in which fields must be present.
 */
#pragma once

#include "common/Json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace Kelvra {

// One entry of the agent list.
struct Agent {
    QString agentId;
    qint64 lastModificationTimestamp = 0;
    QString voiceId;
    // Optional here, so that a list entry without the field can be told from one that says false;
    // `AgentDetail` fills in a default instead.
    std::optional<bool> enableBackchannel;
    QString agentName;
    QString llmWebsocketUrl;
    std::optional<QString> language;
    std::optional<bool> optOutSensitiveDataStorage;

    const QString &id() const { return agentId; }
    bool operator==(const Agent &) const = default;

    // `Self` is deduced, so the same list of fields serves a const record and one that is being
    // filled. A new member must be added here too, or it is left out of the JSON.
    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("agent_id", self.agentId);
        v.required("last_modification_timestamp", self.lastModificationTimestamp);
        v.required("voice_id", self.voiceId);
        v.optional("enable_backchannel", self.enableBackchannel);
        v.required("agent_name", self.agentName);
        v.required("llm_websocket_url", self.llmWebsocketUrl);
        v.optional("language", self.language);
        v.optional("opt_out_sensitive_data_storage", self.optOutSensitiveDataStorage);
    }
};

// The full agent, as read, created and updated.
struct AgentDetail {
    QString agentId;
    qint64 lastModificationTimestamp = 0;
    QString voiceId;
    double voiceTemperature = 1.0;
    double voiceSpeed = 1.0;
    bool enableBackchannel = true;
    QString agentName;
    QString llmWebsocketUrl;
    double responsiveness = 1.0;
    QString language = QStringLiteral("en-US");
    bool optOutSensitiveDataStorage = true;

    const QString &id() const { return agentId; }
    bool operator==(const AgentDetail &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("agent_id", self.agentId);
        v.required("last_modification_timestamp", self.lastModificationTimestamp);
        v.required("voice_id", self.voiceId);
        // The defaults passed here repeat the member initialisers above. Change both together, or
        // a default-constructed agent will differ from one read without the field.
        v.withDefault("voice_temperature", self.voiceTemperature, 1.0);
        v.withDefault("voice_speed", self.voiceSpeed, 1.0);
        v.withDefault("enable_backchannel", self.enableBackchannel, true);
        v.required("agent_name", self.agentName);
        v.required("llm_websocket_url", self.llmWebsocketUrl);
        v.withDefault("responsiveness", self.responsiveness, 1.0);
        v.withDefault("language", self.language, QStringLiteral("en-US"));
        v.withDefault("opt_out_sensitive_data_storage", self.optOutSensitiveDataStorage, true);
    }
};

// The settings of an agent that create and update send. Create requires the
// name, the LLM URL and the voice; update sends exactly the fields present.
template <template <typename> class Required>
struct AgentSettings {
    // `QString` in a create request, so it is there even if empty; `std::optional<QString>` in an
    // update request, where nullopt means that the field is not part of the update.
    Required<QString> agentName;
    std::optional<QString> ambientSound;
    std::optional<QStringList> boostedKeywords;
    std::optional<bool> enableBackchannel;
    std::optional<bool> formatText;
    std::optional<QString> language;
    Required<QString> llmWebsocketUrl;
    std::optional<bool> optOutSensitiveDataStorage;
    std::optional<double> responsiveness;
    Required<QString> voiceId;
    std::optional<double> voiceSpeed;
    std::optional<double> voiceTemperature;
    std::optional<QString> webhookUrl;

    bool operator==(const AgentSettings &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        requiredOrOptional(v, "agent_name", self.agentName);
        v.optional("ambient_sound", self.ambientSound);
        v.optional("boosted_keywords", self.boostedKeywords);
        v.optional("enable_backchannel", self.enableBackchannel);
        v.optional("format_text", self.formatText);
        v.optional("language", self.language);
        requiredOrOptional(v, "llm_websocket_url", self.llmWebsocketUrl);
        v.optional("opt_out_sensitive_data_storage", self.optOutSensitiveDataStorage);
        v.optional("responsiveness", self.responsiveness);
        requiredOrOptional(v, "voice_id", self.voiceId);
        v.optional("voice_speed", self.voiceSpeed);
        v.optional("voice_temperature", self.voiceTemperature);
        v.optional("webhook_url", self.webhookUrl);
    }

private:
    // Picks the visitor call from the field's type at compile time: a `std::optional` has
    // `has_value()` and goes to `optional`, a plain `QString` has not and goes to `required`. That
    // is how one `jsonFields` serves both instantiations.
    template <typename V, typename T>
    static void requiredOrOptional(V &v, const char *key, T &field)
    {
        if constexpr (requires { field.has_value(); })
            v.optional(key, field);
        else
            v.required(key, field);
    }
};

// Answers its argument unchanged. `AgentSettings` takes a template as its parameter, so a plain
// `QString` member needs this alias: `Plain<QString>` is `QString`.
template <typename T>
using Plain = T;

using CreateAgentRequest = AgentSettings<Plain>;
using UpdateAgentRequest = AgentSettings<std::optional>;

} // namespace Kelvra
