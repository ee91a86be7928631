#pragma once

#include "AgentRecords.h"
#include "LlmRecords.h"
#include "RESTClient.h"
#include "common/Result.h"

#include <QCoroTask>

#include <optional>

namespace Kelvra {

// An agent as a file that another workspace can import: its settings and,
// when it uses one of its workspace's LLM configurations, that
// configuration's content. Ids, modification times and addresses the
// platform gives are left behind; an import gets new ones. The format is
// described in docs/agent-file-format.md.
struct AgentFile {
    static inline const QString formatName = QStringLiteral("kelvra-agent");
    static constexpr qint64 currentVersion = 1;
    // Files larger than this are not read.
    static constexpr qint64 maxBytes = qint64(8) * 1024 * 1024;

    QString format = formatName;
    qint64 version = currentVersion;
    // Its "llm_websocket_url" is the source workspace's; an import with an
    // LLM configuration points the agent at the imported one instead.
    CreateAgentRequest agent;
    std::optional<CreateLlmRequest> llm;

    bool operator==(const AgentFile &) const = default;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.required("format", self.format);
        v.required("version", self.version);
        v.required("agent", self.agent);
        v.optional("llm", self.llm);
    }

    // The settings that make another agent like `agent`.
    static CreateAgentRequest settingsOf(const AgentDetail &agent);
    // The file as indented JSON text.
    Result<QByteArray> toJson() const;
    // Reads a file; one of another format, or of a version this program
    // does not know, is a decoding error that says so.
    static Result<AgentFile> fromJson(const QByteArray &bytes);

    // Reads the agent and, when its LLM address is one of the workspace's
    // configurations, that configuration.
    static QCoro::Task<Result<AgentFile>> exportAgent(RESTClient client, QString agentId);
    // Creates the LLM configuration (when the file has one), then the agent
    // pointed at the configuration's address, and answers the agent. When a
    // step fails, what was created is deleted again, and the error says
    // which step failed and whether anything could not be deleted.
    static QCoro::Task<Result<AgentDetail>> importAgent(RESTClient client, AgentFile file);
};

} // namespace Kelvra
