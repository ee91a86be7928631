#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

namespace Quillet {

class Store;

// What the lists' context menus do beyond selecting and deleting: duplicate
// an agent or an LLM configuration, export an agent to an agent file and
// import one into the current workspace (`Kelvra::AgentFile`). What is
// created is listed and selected; a failure shows the Store's "Error"
// alert, saying what failed.
class RecordTransfer : public QObject {
    Q_OBJECT
public:
    explicit RecordTransfer(Store &store, QObject *parent = nullptr);

    // A new agent with the agent's settings, named "<name> copy".
    QCoro::Task<void> duplicateAgent(QString agentId);
    // A new configuration with the same content.
    QCoro::Task<void> duplicateLlm(QString llmId);
    // Writes the agent's file to `path`, replacing the file only once the
    // whole file is written.
    QCoro::Task<void> exportAgent(QString agentId, QString path);
    // Creates the agent the file at `path` holds, with its LLM configuration.
    QCoro::Task<void> importAgent(QString path);

Q_SIGNALS:
    // A transfer ended, well or not (tests and the window wait on it).
    void finished();

private:
    Store &m_store;
};

} // namespace Quillet
