/*
 * Downloads a call's recording whole into memory, hands it to a player that a library loaded at
 * run time makes, and mirrors that player's state in its own properties. The constructor starts
 * the download; at its end either the player is made or the reason for the failure is kept. The
 * player is then driven and read by property and method names, and its signals lead to slots that
 * announce a value only when it differs. Each position read also looks up which utterance is being
 * spoken.
 */
#include "RecordingPlayerModel.h"

#include "VoicePreviewLibrary.h"
#include "common/OwnLibrary.h"
#include "rest/RecordingDownload.h"

#include <QBuffer>
#include <QMetaMethod>
#include <QNetworkReply>

#include <chrono>
#include <cmath>

namespace Quillet {

namespace {

// QMediaPlayer::PlayingState.
constexpr int playingState = 1;

const VoicePreviewLibrary *playerLibrary(QString *problem)
{
    // Being static, this loads the library at the first call and keeps the outcome, so after a
    // failure every later call gets the same problem text without another try.
    static const Kelvra::Result<const VoicePreviewLibrary *, QString> loaded =
        Kelvra::loadOwnLibrary<VoicePreviewLibrary>(QStringLiteral("libquillet-voice-preview.so"),
                                                    "quillet_voice_preview_library");
    if (!loaded) {
        *problem = loaded.error();
        return nullptr;
    }
    return *loaded;
}

} // namespace

RecordingTimeline::RecordingTimeline(const QList<Kelvra::TranscriptSegment> &segments)
{
    m_starts.reserve(segments.size());
    for (const Kelvra::TranscriptSegment &segment : segments) {
        // A first word at 2.5 s is stored as 2500 ms, and a negative start as 0. Without words or
        // a finite start the slot stays empty, so indexes still match the segments.
        std::optional<qint64> start;
        if (segment.words && !segment.words->isEmpty() && std::isfinite(segment.words->constFirst().start))
            start = std::llround(std::max(0.0, segment.words->constFirst().start) * 1000);
        m_starts.append(start);
    }
}

int RecordingTimeline::entryAt(qint64 ms) const
{
    int spoken = -1;
    // Looks at every start instead of stopping at the first later one, as slots can be empty or
    // out of order: with 0, 4000 and 3000, 3500 ms gives entry 2.
    for (qsizetype entry = 0; entry < m_starts.size(); ++entry) {
        if (m_starts[entry] && *m_starts[entry] <= ms)
            spoken = int(entry);
    }
    return spoken;
}

std::optional<qint64> RecordingTimeline::entryStart(int entry) const
{
    return entry >= 0 && entry < m_starts.size() ? m_starts[entry] : std::nullopt;
}

RecordingPlayerModel::RecordingPlayerModel(QUrl url, RecordingTimeline timeline,
                                           std::optional<Kelvra::LiveKit::AudioDevice> output, QObject *parent)
    : QObject(parent)
    , m_url(std::move(url))
    , m_timeline(std::move(timeline))
    , m_output(std::move(output))
{
    load();
}

RecordingPlayerModel::~RecordingPlayerModel() = default;

void RecordingPlayerModel::load()
{
    const Kelvra::Result<QNetworkReply *> requested = Kelvra::requestRecording(m_url);
    if (!requested) {
        fail(requested.error().description);
        return;
    }
    QNetworkReply *reply = *requested;
    // Gone with the player's pane, even while it loads.
    reply->setParent(this);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        finishLoading(*reply);
    });
}

void RecordingPlayerModel::finishLoading(QNetworkReply &reply)
{
    if (const std::optional<Kelvra::Error> failure = Kelvra::recordingFailure(reply)) {
        fail(failure->description);
        return;
    }
    QString problem;
    const VoicePreviewLibrary *library = playerLibrary(&problem);
    if (!library) {
        fail(QStringLiteral("Recordings cannot be played on this computer: %1").arg(problem));
        return;
    }
    auto *source = new QBuffer;
    source->setData(reply.readAll());
    source->open(QIODevice::ReadOnly);
    m_player.reset(library->openRecording(source, m_url, m_output));
    // The player is held as a plain QObject, so these connections go by signature text, which is
    // checked only at run time.
    connect(m_player.get(), SIGNAL(positionChanged(qint64)), this, SLOT(readPosition()));
    connect(m_player.get(), SIGNAL(durationChanged(qint64)), this, SLOT(readDuration()));
    connect(m_player.get(), SIGNAL(playbackStateChanged(QMediaPlayer::PlaybackState)), this, SLOT(readPlaybackState()));
    // A rate chosen while loading was only stored, and reaches the player here.
    m_player->setProperty("playbackRate", m_rate);
    readDuration();
    m_status = Status::ready;
    Q_EMIT statusChanged();
}

void RecordingPlayerModel::fail(const QString &problem)
{
    m_problem = problem;
    m_status = Status::failed;
    Q_EMIT statusChanged();
}

void RecordingPlayerModel::setRate(double rate)
{
    if (rate <= 0 || rate == m_rate)
        return;
    m_rate = rate;
    if (m_player)
        m_player->setProperty("playbackRate", rate);
    Q_EMIT rateChanged();
}

void RecordingPlayerModel::togglePlaying()
{
    // m_playing is left alone here; it follows when the player reports its new state through
    // readPlaybackState.
    if (m_player)
        QMetaObject::invokeMethod(m_player.get(), m_playing ? "pause" : "play");
}

void RecordingPlayerModel::seek(qint64 ms)
{
    if (!m_player)
        return;
    // With a duration of 60000, 70000 becomes 60000 and -5 becomes 0.
    m_player->setProperty("position", std::clamp<qint64>(ms, 0, std::max<qint64>(0, m_duration)));
    readPosition();
}

bool RecordingPlayerModel::seekToEntry(int entry)
{
    const std::optional<qint64> start = m_timeline.entryStart(entry);
    if (!start || !m_player)
        return false;
    seek(*start);
    if (!m_playing)
        togglePlaying();
    return true;
}

void RecordingPlayerModel::readPosition()
{
    const qint64 position = m_player->property("position").toLongLong();
    if (position != m_position) {
        m_position = position;
        Q_EMIT positionChanged();
    }
    const int spoken = m_timeline.entryAt(position);
    if (spoken != m_spokenEntry) {
        m_spokenEntry = spoken;
        Q_EMIT spokenEntryChanged();
    }
}

void RecordingPlayerModel::readDuration()
{
    const qint64 duration = m_player->property("duration").toLongLong();
    if (duration == m_duration)
        return;
    m_duration = duration;
    Q_EMIT durationChanged();
}

void RecordingPlayerModel::readPlaybackState()
{
    // Paused and stopped both count as not playing.
    const bool playing = m_player->property("playbackState").toInt() == playingState;
    if (playing == m_playing)
        return;
    m_playing = playing;
    Q_EMIT playingChanged();
}

} // namespace Quillet
