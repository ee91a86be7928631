/*
 * Runs duplicate, export and import as coroutines that ask the Store for a fresh client, then make
 * their requests one after another. Results and errors go back to the Store, as a created record
 * to list or an alert to show, and finished() is emitted after that. The RecordTransfer may be
 * destroyed while a coroutine is suspended, so each one checks a QPointer to it after every wait
 * before touching m_store.
 */
#include "RecordTransfer.h"

#include "ErrorText.h"
#include "Store.h"
#include "rest/AgentFile.h"

#include <QFile>
#include <QPointer>
#include <QSaveFile>

namespace Quillet {

RecordTransfer::RecordTransfer(Store &store, QObject *parent)
    : QObject(parent)
    , m_store(store)
{
}

// The id is taken by value so that the coroutine owns it across suspensions; a reference could
// dangle once the caller has gone on. The same holds for the parameters of the other transfers.
QCoro::Task<void> RecordTransfer::duplicateAgent(QString agentId)
{
    // Turns null when this object is destroyed. The coroutine can still be resumed then, and using
    // m_store would read a dead object.
    QPointer<RecordTransfer> self(this);
    auto making = m_store.freshClient();
    const std::optional<Kelvra::RESTClient> client = co_await std::move(making);
    if (!self || !client)
        co_return;
    auto reading = client->getAgent(agentId);
    const Kelvra::Result<Kelvra::AgentDetail> agent = co_await std::move(reading);
    if (!self)
        co_return;
    if (!agent) {
        m_store.showAlert(QStringLiteral("Failed to duplicate agent: "), agent.error());
        Q_EMIT finished();
        co_return;
    }
    Kelvra::CreateAgentRequest settings = Kelvra::AgentFile::settingsOf(*agent);
    // Changes only the request, not the original agent: "Support" gives "Support copy", and
    // duplicating that gives "Support copy copy".
    settings.agentName += QStringLiteral(" copy");
    auto creating = client->createAgent(settings);
    const Kelvra::Result<Kelvra::AgentDetail> created = co_await std::move(creating);
    if (!self)
        co_return;
    if (created)
        m_store.addCreatedAgent(*created);
    else
        m_store.showAlert(QStringLiteral("Failed to duplicate agent: "), created.error());
    Q_EMIT finished();
}

QCoro::Task<void> RecordTransfer::duplicateLlm(QString llmId)
{
    QPointer<RecordTransfer> self(this);
    auto making = m_store.freshClient();
    const std::optional<Kelvra::RESTClient> client = co_await std::move(making);
    if (!self || !client)
        co_return;
    auto reading = client->getLlm(llmId);
    const Kelvra::Result<Kelvra::Llm> llm = co_await std::move(reading);
    if (!self)
        co_return;
    if (!llm) {
        m_store.showAlert(QStringLiteral("Failed to duplicate LLM: "), llm.error());
        Q_EMIT finished();
        co_return;
    }
    // The general prompt is what the model is told, so the copy keeps it
    // word for word rather than carry a " copy" in it.
    Kelvra::CreateLlmRequest content;
    // Assigns only the LlmContent part that both types share, so the original's id does not go
    // into the request.
    static_cast<Kelvra::LlmContent &>(content) = *llm;
    auto creating = client->createLlm(content);
    const Kelvra::Result<Kelvra::CreateLlmResponse> created = co_await std::move(creating);
    if (!self)
        co_return;
    if (created) {
        // Only the new id is taken from the response, and the Store does the rest in a task of its
        // own. Waiting for it keeps finished() behind it and calls for another check of `self`.
        auto showing = m_store.showCreatedLlm(created->llmId);
        co_await std::move(showing);
        if (!self)
            co_return;
    } else {
        m_store.showAlert(QStringLiteral("Failed to duplicate LLM: "), created.error());
    }
    Q_EMIT finished();
}

QCoro::Task<void> RecordTransfer::exportAgent(QString agentId, QString path)
{
    QPointer<RecordTransfer> self(this);
    auto making = m_store.freshClient();
    const std::optional<Kelvra::RESTClient> client = co_await std::move(making);
    if (!self || !client)
        co_return;
    auto exporting = Kelvra::AgentFile::exportAgent(*client, agentId);
    const Kelvra::Result<Kelvra::AgentFile> file = co_await std::move(exporting);
    if (!self)
        co_return;
    const QString prefix = QStringLiteral("Failed to export agent: ");
    // Folds a failed download and a failed conversion to JSON into one result, so a single branch
    // reports both.
    const Kelvra::Result<QByteArray> json = file ? file->toJson() : Kelvra::Result<QByteArray>(file.error());
    if (!json) {
        m_store.showAlert(prefix, json.error());
        Q_EMIT finished();
        co_return;
    }
    QSaveFile out(path);
    // The order matters: commit() is reached only when the file opened and every byte was
    // accepted. QSaveFile writes to a temporary file until then, so after a failure or a short
    // write a file already at `path` keeps its contents.
    if (!out.open(QIODevice::WriteOnly) || out.write(*json) != json->size() || !out.commit())
        m_store.showAlertMessage(prefix + QStringLiteral("Could not write %1: %2").arg(path, out.errorString()));
    Q_EMIT finished();
}

QCoro::Task<void> RecordTransfer::importAgent(QString path)
{
    QPointer<RecordTransfer> self(this);
    const QString prefix = QStringLiteral("Failed to import agent: ");
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
        m_store.showAlertMessage(prefix + QStringLiteral("Could not read %1: %2").arg(path, in.errorString()));
        Q_EMIT finished();
        co_return;
    }
    // Asks for one byte more than allowed: a file of exactly the limit passes, a larger one shows
    // itself by that extra byte, and a huge one is never read whole. The message below spells the
    // limit out as text and must change along with maxBytes.
    const QByteArray bytes = in.read(Kelvra::AgentFile::maxBytes + 1);
    if (bytes.size() > Kelvra::AgentFile::maxBytes) {
        m_store.showAlertMessage(prefix + QStringLiteral("%1 is larger than an agent file may be (8 MiB).").arg(path));
        Q_EMIT finished();
        co_return;
    }
    // The file is parsed before a client is requested, so an unusable one ends the import with
    // nothing created.
    Kelvra::Result<Kelvra::AgentFile> file = Kelvra::AgentFile::fromJson(bytes);
    if (!file) {
        m_store.showAlertMessage(prefix + file.error().description);
        Q_EMIT finished();
        co_return;
    }
    auto making = m_store.freshClient();
    const std::optional<Kelvra::RESTClient> client = co_await std::move(making);
    if (!self || !client)
        co_return;
    // Has to be read before the next statement, which moves the contents out of `file`.
    const bool withLlm = file->llm.has_value();
    auto importing = Kelvra::AgentFile::importAgent(*client, std::move(file).value());
    const Kelvra::Result<Kelvra::AgentDetail> agent = co_await std::move(importing);
    if (!self)
        co_return;
    if (!agent) {
        // Which step failed, and whether anything was left behind.
        m_store.showAlertMessage(prefix + agent.error().description, errorDetails(agent.error()));
        Q_EMIT finished();
        co_return;
    }
    m_store.addCreatedAgent(*agent);
    // The import also created an LLM configuration, which the Store's list does not have yet;
    // without one in the file that list needs no new read.
    if (withLlm) {
        auto reading = m_store.refreshLlms();
        co_await std::move(reading);
        if (!self)
            co_return;
    }
    Q_EMIT finished();
}

} // namespace Quillet
