#pragma once

#include "CallEventModel.h"
#include "LatencySummary.h"
#include "MeasuredLatencyReader.h"
#include "TranscriptModel.h"
#include "call/KelvraClient.h"
#include "call/TurnLatencyLog.h"
#include "common/ServiceEndpoints.h"
#include "core/APIKeyManager.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <optional>

namespace Quillet {

class AudioSettings;

// The application's one live call: holds the call client, publishes the
// call's state and transcript, and offers `makeCall`, which starts a call
// when none runs and ends the running one otherwise. Every property is
// assigned on the main thread and notifies on every assignment.
class CallViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Quillet::TranscriptModel *entries READ entries CONSTANT)
    Q_PROPERTY(bool showingAlert READ showingAlert WRITE setShowingAlert NOTIFY showingAlertChanged)
    Q_PROPERTY(QString alertMessage READ alertMessage NOTIFY alertMessageChanged)
    Q_PROPERTY(QString agentId READ agentIdText NOTIFY agentIdChanged)
    Q_PROPERTY(bool isCalling READ isCalling NOTIFY isCallingChanged)
    Q_PROPERTY(QList<double> turnLatencies READ turnLatencies NOTIFY turnLatenciesChanged)
    Q_PROPERTY(QString latencySummary READ latencySummaryText NOTIFY turnLatenciesChanged)
    Q_PROPERTY(bool isMuted READ isMuted NOTIFY isMutedChanged)
    Q_PROPERTY(QString connectionText READ connectionText NOTIFY connectionTextChanged)
    Q_PROPERTY(QString agentStateText READ agentStateText NOTIFY agentStateTextChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedTextChanged)
    Q_PROPERTY(double microphoneLevel READ microphoneLevel NOTIFY microphoneLevelChanged)
    Q_PROPERTY(double agentLevel READ agentLevel NOTIFY agentLevelChanged)
    Q_PROPERTY(QString deviceNote READ deviceNote NOTIFY deviceNoteChanged)
    Q_PROPERTY(QString connectionDetailsText READ connectionDetailsText NOTIFY connectionStatsChanged)
    Q_PROPERTY(Quillet::CallEventModel *events READ events CONSTANT)

public:
    // Reads the key now and again at every apiKeyUpdatedNotification, so a
    // key saved in the settings reaches the next call without a restart; a
    // call already starting or running keeps the key it began with. The call
    // client is a child of the view model. Every turn latency measured is
    // kept in the database at `latencyDatabasePath`, and read back from there
    // for past calls by measuredLatencies().
    CallViewModel(APIKeyManager &keys, const Kelvra::ServiceEndpoints &endpoints,
                  Kelvra::LiveKit::AudioDevices devices = {},
                  const QString &latencyDatabasePath = Kelvra::defaultTurnLatencyDatabasePath(),
                  QObject *parent = nullptr);

    TranscriptModel *entries() { return &m_entries; }
    bool showingAlert() const { return m_showingAlert; }
    void setShowingAlert(bool showing);
    QString alertMessage() const { return m_alertMessage; }
    // The technical side of the alert, for its "Show Details…".
    QString alertDetails() const { return m_alertDetails; }
    // The call whose end the alert tells of, so its record can be opened;
    // empty for a call that did not start.
    QString alertCallId() const { return m_alertCallId; }
    const std::optional<QString> &agentId() const { return m_agentId; }
    QString agentIdText() const { return m_agentId.value_or(QString()); }
    // From the moment a call's start has finished (its room joined, its
    // microphone published) until it has left.
    bool isCalling() const { return m_isCalling; }
    // A call's start has begun and not finished.
    bool isStarting() const { return m_starting; }
    // The latency of each reply of the current (or last) call, in ms.
    const QList<double> &turnLatencies() const { return m_turnLatencies; }
    LatencySummary latencySummary() const { return summarise(m_turnLatencies); }
    QString latencySummaryText() const { return summaryText(latencySummary()); }
    bool isMuted() const { return m_isMuted; }
    // "Connecting…", "Connected", "Reconnecting…", "Ended", "Ended: <why>".
    QString connectionText() const { return m_connectionText; }
    // "Agent speaking" or "Agent listening" during a call; empty otherwise.
    QString agentStateText() const { return m_agentStateText; }
    // Time since the call connected, "m:ss" (or "h:mm:ss").
    QString elapsedText() const { return m_elapsedText; }
    // The last tenth of a second's loudest 10 ms, from 0 (-60 dBFS or
    // quieter) to 1 (0 dBFS): of the microphone (muted or not) and of the
    // agent's audio as played.
    double microphoneLevel() const { return m_microphoneLevel; }
    double agentLevel() const { return m_agentLevel; }
    // The media connection's statistics of the current (or last) call,
    // refreshed each second while it is connected; absent before the first.
    const std::optional<Kelvra::LiveKit::ConnectionStats> &connectionStats() const { return m_connectionStats; }
    QString connectionDetailsText() const;
    // Every event of the current (or last) call, for the event inspector.
    CallEventModel *events() { return &m_events; }
    // The latencies measured here of past calls.
    MeasuredLatencyReader &measuredLatencies() { return m_measuredLatencies; }
    // The meter reading of `dbfs`.
    static double meterReading(double dbfs);
    // "h:mm:ss" above an hour, "m:ss" below.
    static QString elapsedTextOf(qint64 seconds);

    // The devices each call starts with (their choice at its start); without
    // settings, the system's defaults. Not owned.
    // The devices each call starts with; one chosen during a call takes
    // over at once, the call going on.
    void setAudioSettings(const AudioSettings *settings);
    // The speaker chosen for calls and what else plays of them (recordings);
    // none for the system's default.
    std::optional<Kelvra::LiveKit::AudioDevice> chosenSpeaker() const;
    // Says which chosen device the current (or last) call could not use and
    // that it went on with the default; empty when all were used.
    QString deviceNote() const { return m_deviceNote; }

    // Starts the media engine's set-up in the background, for a call about
    // to be offered; a call not offered first sets it up itself.
    void prepareMedia();

public Q_SLOTS:
    void makeCall(const QString &agentId);
    // Hangs up the running call; isCalling turns false once it has left.
    void endCall();
    // Mutes the running call's microphone, or unmutes it.
    void toggleMute();

Q_SIGNALS:
    void showingAlertChanged();
    void alertMessageChanged();
    void agentIdChanged();
    void isCallingChanged();
    void turnLatenciesChanged();
    void isMutedChanged();
    void connectionTextChanged();
    void agentStateTextChanged();
    void elapsedTextChanged();
    void microphoneLevelChanged();
    void agentLevelChanged();
    void deviceNoteChanged();
    void connectionStatsChanged();

private:
    void handleCallState(Kelvra::CallState state);
    QCoro::Task<void> takeCurrentKey();
    QCoro::Task<void> toggleCall(QString agentId);
    void setAgentId(std::optional<QString> agentId);
    void setIsCalling(bool calling);
    void showAlert(const QString &message, const QString &details, const QString &callId);
    void tellCallEnded(const Kelvra::LiveKit::RoomError &error);
    void setTurnLatencies(QList<double> latencies);
    void setMuted(bool muted);
    void setConnectionText(const QString &text);
    void setAgentStateText(const QString &text);
    void showConnection(Kelvra::LiveKit::ConnectionState state);
    void showEnd();
    void tick();
    void keepTurn(const QString &callId, const Kelvra::LiveKit::TurnLatency &turn);
    void useChosenDevices();
    void noteFallback(Kelvra::LiveKit::AudioDirection direction);
    void setDeviceNote(const QString &note);
    // Runs `work` on a later turn of the main thread's event loop.
    template <typename Work>
    void enqueue(Work work)
    {
        QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
    }

    APIKeyManager &m_keys;
    TranscriptModel m_entries;
    bool m_showingAlert = false;
    QString m_alertMessage;
    QString m_alertDetails;
    QString m_alertCallId;
    // The call running or last started.
    QString m_callId;
    std::optional<QString> m_agentId;
    Kelvra::KelvraClient m_kelvraClient;
    bool m_isCalling = false;
    bool m_starting = false;
    QString m_mediaServerUrl;
    QList<double> m_turnLatencies;
    Kelvra::TurnLatencyLog m_latencyLog;
    bool m_toldLatencyLog = false;
    bool m_isMuted = false;
    QString m_connectionText;
    QString m_agentStateText;
    QString m_elapsedText;
    std::optional<QString> m_endReason;
    bool m_hasEnded = false;
    QElapsedTimer m_sinceConnected;
    QTimer m_clock;
    double m_microphoneLevel = 0;
    double m_agentLevel = 0;
    const AudioSettings *m_audioSettings = nullptr;
    // The names of the devices the current call was started with.
    QString m_microphoneName;
    QString m_speakerName;
    QString m_deviceNote;
    std::optional<Kelvra::LiveKit::ConnectionStats> m_connectionStats;
    CallEventModel m_events;
    MeasuredLatencyReader m_measuredLatencies;
};

} // namespace Quillet
