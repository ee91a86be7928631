#pragma once

#include <QString>
#include <QTemporaryDir>

// A whole sandbox (REST API, LiveKit server, agent) started with
// scripts/sandbox in a temporary data folder, stopped when destroyed.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    bool isRunning() const { return !m_baseUrl.isEmpty(); }
    QString problem() const { return m_problem; }
    QString baseUrl() const { return m_baseUrl; }
    QString mediaUrl() const { return m_mediaUrl; }
    QString apiKey() const { return m_apiKey; }
    QString dataDir() const { return m_data.path(); }

    // Sends one request to the sandbox's control endpoint ("_control/faults",
    // "_control/update-feed") with its control token; answers the HTTP
    // status, 0 when nothing came back.
    int control(const QByteArray &method, const QString &path, const QByteArray &jsonBody = {}) const;

    // GETs `path` ("v2/get-call/ID") of the REST API with the sandbox's key
    // and answers the body as sent, every member kept; empty on a failure.
    QByteArray getRaw(const QString &path) const;

    // Runs the kelvra tool at `tool` with `arguments` against this sandbox,
    // with its key, and answers what it printed; a failed run ends the test
    // program with the tool's error output.
    QByteArray runKelvra(const QString &tool, const QStringList &arguments) const;

    // What a run of the kelvra tool left: its exit code (-1 when it did not
    // end by itself within the time) and what it printed.
    struct ToolRun {
        int exitCode = -1;
        QByteArray output;
        QByteArray errors;
    };
    // Runs the kelvra tool at `tool` with `arguments` against this sandbox,
    // its REST API and media server, with its key and `dataHome` as
    // XDG_DATA_HOME, waiting up to `limitMs`; whatever it ends with. It runs
    // in `workingFolder` and prints into `outputFile` when they are given.
    ToolRun runKelvraToEnd(const QString &tool, const QStringList &arguments, const QString &dataHome, int limitMs,
                           const QString &workingFolder = {}, const QString &outputFile = {}) const;

    // Sets how long the agent waits before each reply; answers the HTTP
    // status of the control request (200 when it took).
    int setReplyDelay(int milliseconds) const;

    // The id of an agent whose LLM configuration greets the caller (the
    // greeting is the first audio a call hears); empty when none is or the
    // lists cannot be read.
    QString greetingAgentId() const;

    // Kills this sandbox's LiveKit server, as a crash would.
    void killMediaServer() const;

    // True inside a network namespace whose only interfaces are lo and the
    // inner veth pair of scripts/loopback-only, where live calls are run.
    static bool inLoopbackNamespace();
    static QString repositoryPath(const QString &relative);

private:
    QTemporaryDir m_data;
    QString m_baseUrl;
    QString m_mediaUrl;
    QString m_apiKey;
    QString m_problem;
};
