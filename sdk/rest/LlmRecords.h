#pragma once

#include "common/Json.h"

#include <QList>
#include <QString>

#include <optional>

namespace Kelvra {

// A tool attached to an LLM configuration as a whole.
struct GeneralTool {
    QString type;
    QString name;
    std::optional<QString> description;

    bool operator==(const GeneralTool &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("type", self.type);
        v.required("name", self.name);
        v.optional("description", self.description);
    }
};

// One state of an LLM configuration's conversation state machine.
struct LlmState {
    // A transition from the enclosing state to another state.
    struct Edge {
        QString destinationStateName;
        QString description;

        bool operator==(const Edge &) const = default;

        template <typename Self, typename V>
        static void jsonFields(Self &self, V &v)
        {
            v.required("destination_state_name", self.destinationStateName);
            v.required("description", self.description);
        }
    };

    QString name;
    QString statePrompt;
    QList<Edge> edges;

    const QString &id() const { return name; }
    bool operator==(const LlmState &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("name", self.name);
        v.required("state_prompt", self.statePrompt);
        v.required("edges", self.edges);
    }
};

inline const QString defaultLlmModel = QStringLiteral("gpt-3.5-turbo");

namespace detail {

// The editable keys shared by the LLM records; `absent` is the rule for the
// five optional ones (optional or nullable).
template <typename Self, typename V, typename AbsentRule>
void llmContentFields(Self &self, V &v, AbsentRule absent)
{
    absent(v, "general_prompt", self.generalPrompt);
    absent(v, "general_tools", self.generalTools);
    absent(v, "states", self.states);
    absent(v, "starting_state", self.startingState);
    absent(v, "begin_message", self.beginMessage);
}

inline constexpr auto leftOutWhenAbsent = [](auto &v, const char *key, auto &field) { v.optional(key, field); };
inline constexpr auto nullWhenAbsent = [](auto &v, const char *key, auto &field) { v.nullable(key, field); };

} // namespace detail

// The editable content of an LLM configuration.
struct LlmContent {
    std::optional<QString> generalPrompt;
    std::optional<QList<GeneralTool>> generalTools;
    std::optional<QList<LlmState>> states;
    std::optional<QString> startingState;
    std::optional<QString> beginMessage;
    QString model = defaultLlmModel;

    bool operator==(const LlmContent &) const = default;
};

// A stored LLM configuration.
struct Llm : LlmContent {
    QString llmId;
    QString llmWebsocketUrl;
    qint64 lastModificationTimestamp = 0;

    const QString &id() const { return llmId; }
    // The general prompt when it has any visible character, else the id.
    QString displayName() const;
    bool operator==(const Llm &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        storedFields(self, v, [](auto &visitor, auto &model) { visitor.withDefault("model", model, defaultLlmModel); });
    }

protected:
    template <typename Self, typename V, typename ModelRule>
    static void storedFields(Self &self, V &v, ModelRule model)
    {
        v.required("llm_id", self.llmId);
        v.required("llm_websocket_url", self.llmWebsocketUrl);
        detail::llmContentFields(self, v, detail::leftOutWhenAbsent);
        model(v, self.model);
        v.required("last_modification_timestamp", self.lastModificationTimestamp);
    }
};

// Result of create-kelvra-llm: the same keys as `Llm`, but the model is
// required.
struct CreateLlmResponse : Llm {
    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        storedFields(self, v, [](auto &visitor, auto &model) { visitor.required("model", model); });
    }
};

// Body of create-kelvra-llm: absent values are left out.
struct CreateLlmRequest : LlmContent {
    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        detail::llmContentFields(self, v, detail::leftOutWhenAbsent);
        v.required("model", self.model);
    }
};

// Body of update-kelvra-llm: every key is written, absent values as null so
// that the platform clears them.
struct UpdateLlmRequest : LlmContent {
    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        detail::llmContentFields(self, v, detail::nullWhenAbsent);
        v.required("model", self.model);
    }
};

} // namespace Kelvra
