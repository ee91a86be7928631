#pragma once

#include "call/media/AudioDevice.h"
#include "rest/CallRecords.h"

#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

class QNetworkReply;

namespace Quillet {

// Where a call's utterances fall in its recording, from the record's word
// timings: which one is spoken at a moment, and where each begins.
class RecordingTimeline {
public:
    RecordingTimeline() = default;
    explicit RecordingTimeline(const QList<Kelvra::TranscriptSegment> &segments);

    // The utterance spoken at `ms` into the recording: the last one whose
    // first word has begun; -1 before the first, and without timings.
    int entryAt(qint64 ms) const;
    // When the utterance's first word begins; absent without timed words.
    std::optional<qint64> entryStart(int entry) const;
    qsizetype size() const { return m_starts.size(); }

private:
    QList<std::optional<qint64>> m_starts;
};

// A past call's recording, streamed from its address through the shared
// network stack (never with the API key: a recording may live on another
// host; https, or plain http on this computer, at every redirect too) and
// played with GStreamer through Qt Multimedia, from the voice preview
// library. Says which utterance is being spoken as it plays.
class RecordingPlayerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)
    Q_PROPERTY(bool playing READ isPlaying NOTIFY playingChanged)
    Q_PROPERTY(qint64 position READ position NOTIFY positionChanged)
    Q_PROPERTY(qint64 duration READ duration NOTIFY durationChanged)
    Q_PROPERTY(double rate READ rate WRITE setRate NOTIFY rateChanged)
    Q_PROPERTY(int spokenEntry READ spokenEntry NOTIFY spokenEntryChanged)

public:
    enum class Status { loading, ready, failed };
    Q_ENUM(Status)

    // Plays on `output`, or the system's default speaker without one.
    RecordingPlayerModel(QUrl url, RecordingTimeline timeline, std::optional<Kelvra::LiveKit::AudioDevice> output,
                         QObject *parent = nullptr);
    ~RecordingPlayerModel() override;

    Status status() const { return m_status; }
    // Why the recording cannot be played, once it failed.
    const QString &problem() const { return m_problem; }
    bool isPlaying() const { return m_playing; }
    qint64 position() const { return m_position; }
    qint64 duration() const { return m_duration; }
    double rate() const { return m_rate; }
    void setRate(double rate);
    int spokenEntry() const { return m_spokenEntry; }
    // The player (a QMediaPlayer) once the recording is loaded.
    QObject *player() const { return m_player.get(); }

    void togglePlaying();
    void seek(qint64 ms);
    // Plays from the first word of the utterance; false when it has none.
    bool seekToEntry(int entry);

Q_SIGNALS:
    void statusChanged();
    void playingChanged();
    void positionChanged();
    void durationChanged();
    void rateChanged();
    void spokenEntryChanged();

private Q_SLOTS:
    void readPosition();
    void readDuration();
    void readPlaybackState();

private:
    void load();
    void finishLoading(QNetworkReply &reply);
    void fail(const QString &problem);

    QUrl m_url;
    RecordingTimeline m_timeline;
    std::optional<Kelvra::LiveKit::AudioDevice> m_output;
    Status m_status = Status::loading;
    QString m_problem;
    std::unique_ptr<QObject> m_player;
    bool m_playing = false;
    qint64 m_position = 0;
    qint64 m_duration = 0;
    double m_rate = 1.0;
    int m_spokenEntry = -1;
};

} // namespace Quillet
