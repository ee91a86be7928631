/*
 * Turns an agent into a portable JSON file and back into a new agent. Export reads the agent,
 * copies its settings and looks for the workspace's LLM configuration with the same websocket
 * address. Import goes the other way: it creates the configuration first, because the agent needs
 * the address that the platform answers, and then the agent. Both coroutines stop at the first
 * failed request and answer its error.
 */
#include "AgentFile.h"

#include "common/Json.h"

namespace Kelvra {

// Settings that `AgentDetail` doesn't have, such as the webhook URL, the ambient sound and the
// boosted keywords, stay unset and so are missing from an exported file.
CreateAgentRequest AgentFile::settingsOf(const AgentDetail &agent)
{
    CreateAgentRequest settings;
    settings.agentName = agent.agentName;
    settings.enableBackchannel = agent.enableBackchannel;
    settings.language = agent.language;
    settings.llmWebsocketUrl = agent.llmWebsocketUrl;
    settings.optOutSensitiveDataStorage = agent.optOutSensitiveDataStorage;
    settings.responsiveness = agent.responsiveness;
    settings.voiceId = agent.voiceId;
    settings.voiceSpeed = agent.voiceSpeed;
    settings.voiceTemperature = agent.voiceTemperature;
    return settings;
}

Result<QByteArray> AgentFile::toJson() const
{
    Result<QJsonValue> encoded = Json::encodeValue(*this);
    if (!encoded)
        return encoded.error();
    return Json::text(*encoded, QJsonDocument::Indented);
}

namespace {

// What tells an agent file from other JSON, read before the rest.
struct FileHeader {
    // Both are optional so that JSON without them still decodes, and `fromJson` can say what is
    // wrong with it.
    std::optional<QString> format;
    std::optional<qint64> version;

    template <typename Self, typename V>
    static void jsonFields(Self &self, V &v)
    {
        v.optional("format", self.format);
        v.optional("version", self.version);
    }
};

Error unreadable(const QString &description)
{
    return Error{Error::Kind::Decoding, description};
}

} // namespace

Result<AgentFile> AgentFile::fromJson(const QByteArray &bytes)
{
    const Result<FileHeader> header = Json::decode<FileHeader>(bytes);
    if (!header)
        return unreadable(QStringLiteral("This is not a readable agent file: ") + header.error().description);
    // An absent format compares unequal to the name too, so it is refused here. The version is
    // checked before the full decode, because another version may have other fields.
    if (header->format != formatName)
        return unreadable(QStringLiteral("This is not an agent file: it has no \"format\": \"%1\".").arg(formatName));
    if (header->version != currentVersion)
        return unreadable(QStringLiteral("The agent file has version %1; this program reads version %2. Update it to "
                                         "import the file.")
                              .arg(header->version.value_or(0))
                              .arg(currentVersion));
    Result<AgentFile> file = Json::decode<AgentFile>(bytes);
    if (!file)
        return unreadable(QStringLiteral("The agent file is damaged: ") + file.error().description);
    return file;
}

QCoro::Task<Result<AgentFile>> AgentFile::exportAgent(RESTClient client, QString agentId)
{
    auto reading = client.getAgent(agentId);
    const Result<AgentDetail> agent = co_await std::move(reading);
    if (!agent)
        co_return agent.error();
    AgentFile file;
    file.agent = settingsOf(*agent);
    auto listing = client.listLlms();
    const Result<QList<Llm>> llms = co_await std::move(listing);
    if (!llms)
        co_return llms.error();
    for (const Llm &llm : *llms) {
        // The address is the only link between an agent and its configuration. When none matches,
        // `file.llm` stays empty and the agent keeps its address as it is.
        if (llm.llmWebsocketUrl == agent->llmWebsocketUrl) {
            CreateLlmRequest content;
            // Assigning through the `LlmContent` part copies the content alone and leaves the
            // listing's other fields, such as the id, behind.
            static_cast<LlmContent &>(content) = llm;
            file.llm = content;
            break;
        }
    }
    co_return file;
}

QCoro::Task<Result<AgentDetail>> AgentFile::importAgent(RESTClient client, AgentFile file)
{
    std::optional<QString> createdLlmId;
    if (file.llm) {
        auto creating = client.createLlm(*file.llm);
        const Result<CreateLlmResponse> llm = co_await std::move(creating);
        if (!llm)
            co_return Error{llm.error().kind,
                            QStringLiteral("Could not create the LLM configuration: ") + llm.error().description};
        createdLlmId = llm->llmId;
        // `file` is the coroutine's own copy, so the caller's file keeps its old address.
        file.agent.llmWebsocketUrl = llm->llmWebsocketUrl;
    }
    auto creating = client.createAgent(file.agent);
    Result<AgentDetail> agent = co_await std::move(creating);
    if (agent)
        co_return agent;
    QString description = QStringLiteral("Could not create the agent: ") + agent.error().description;
    // Only a configuration created by this import is deleted. If that fails too, its id goes into
    // the message so that the user can find it.
    if (createdLlmId) {
        auto deleting = client.deleteLlm(*createdLlmId);
        const Result<void> deleted = co_await std::move(deleting);
        description += deleted ? QStringLiteral(" The LLM configuration imported with it was deleted again.")
                               : QStringLiteral(" The LLM configuration imported with it (%1) could not be deleted: %2")
                                     .arg(*createdLlmId, deleted.error().description);
    }
    // The kind is that of the agent's failure, even when the deletion failed as well.
    co_return Error{agent.error().kind, description};
}

} // namespace Kelvra
