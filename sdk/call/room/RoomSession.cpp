/*
 * Carries one room session from start() to its end and swaps in a new JoinAttempt whenever the
 * connection is lost. start() sets up the thread bridge, the level meters and the speaker, then
 * opens the first attempt, whose signals drive everything after that. A loss goes through
 * attemptLost(), which ends the session or tries again depending on m_state, while final errors go
 * straight to end(). Token, devices and microphone wish are updated in m_settings as the call goes
 * on, so the next attempt is built with current values. Both end() and abandon() release
 * everything through finish(), and m_ended makes sure that happens once.
 */
#include "call/room/RoomSession.h"

#include "call/media/AudioDeviceCatalog.h"
#include "call/media/LevelMeter.h"
#include "call/media/SpeakerOutput.h"
#include "call/media/ThreadBridge.h"
#include "call/media/TurnLatencyMeter.h"
#include "call/room/JoinAttempt.h"
#include "call/room/RoomRules.h"
#include "common/Logging.h"

#include <QPointer>

namespace Kelvra::LiveKit {

using Signal::SignalClient;

namespace {

constexpr auto firstAttemptTimeout = std::chrono::seconds(20);
// An upper bound: startAttempt() shortens it to what is left of the reconnect deadline.
constexpr auto retryAttemptTimeout = std::chrono::seconds(10);
constexpr auto retryDelay = std::chrono::milliseconds(1000);
constexpr auto publishTimeout = std::chrono::seconds(15);
constexpr auto leaveWait = std::chrono::milliseconds(1000);
constexpr auto statsInterval = std::chrono::milliseconds(1000);

// A dropped socket and a ping timeout leave the switch and become networkLost, the kind of failure
// that onSignallingLost() retries once the session has been connected.
RoomError errorForSignalFailure(SignalClient::Failure failure, const QString &description)
{
    switch (failure) {
    case SignalClient::Failure::rejected: return {RoomError::Type::signallingRejected, description};
    case SignalClient::Failure::unreachable:
    case SignalClient::Failure::oversized: return {RoomError::Type::connectionFailed, description};
    case SignalClient::Failure::closed:
    case SignalClient::Failure::pingTimeout: break;
    }
    return {RoomError::Type::networkLost, description};
}

// Time left in milliseconds, raised to atLeast. With 4200 ms left it gives 4200; once the deadline
// has passed it gives atLeast, so a timer started with it still gets a valid interval.
std::chrono::milliseconds remaining(const QDeadlineTimer &deadline, qint64 atLeast)
{
    return std::chrono::milliseconds(qMax<qint64>(atLeast, deadline.remainingTime()));
}

} // namespace

// Only wires the timers; nothing runs until start().
RoomSession::RoomSession(Settings settings, QObject *parent)
    : QObject(parent)
    , m_settings(std::move(settings))
{
    m_attemptTimer.setSingleShot(true);
    m_retryTimer.setSingleShot(true);
    // While connecting this ends the session; while reconnecting it leads to another try, as
    // attemptLost() decides.
    QObject::connect(&m_attemptTimer, &QTimer::timeout, this,
                     [this] { attemptLost(QStringLiteral("The connection did not come up in time")); });
    QObject::connect(&m_retryTimer, &QTimer::timeout, this, [this] { startAttempt(); });
    m_statsTimer.setInterval(statsInterval);
    // The timer keeps ticking through a reconnect, as only finish() stops it, so each tick checks
    // that there is a connected attempt to read.
    QObject::connect(&m_statsTimer, &QTimer::timeout, this, [this] {
        if (m_attempt && m_state == ConnectionState::connected)
            m_attempt->readConnectionStats([this](const ConnectionStats &stats) { Q_EMIT connectionStatsRead(stats); });
    });
}

RoomSession::~RoomSession()
{
    // Does nothing if the session has already ended. Otherwise it gives waiting coroutines an
    // outcome without emitting signals from a half-destroyed object.
    abandon({RoomError::Type::cancelled, QStringLiteral("The room was destroyed")});
}

RoomSession::Outcome::Awaiter RoomSession::start()
{
    // Comes first because the callbacks made below, the device watcher's included, each capture a
    // copy of this pointer.
    m_bridge = std::make_shared<Media::ThreadBridge>(this);
    // Runs before the speaker exists, so a missing chosen speaker is simply cleared from the
    // settings and the speaker below is created on the default device.
    watchChosenDevices();
    m_microphoneLevel = std::make_shared<Media::LevelMeter>(
        [bridge = m_bridge, this](double dbfs) { bridge->post([this, dbfs] { Q_EMIT microphoneLevel(dbfs); }); });
    if (!m_settings.devices.muteSpeaker) {
        // Turns are measured up to the speaker: without one there is no end.
        m_turns = std::make_shared<Media::TurnLatencyMeter>([bridge = m_bridge, this](const TurnLatency &turn) {
            bridge->post([this, turn] { Q_EMIT turnMeasured(turn); });
        });
        auto level = std::make_shared<Media::LevelMeter>(
            [bridge = m_bridge, this](double dbfs) { bridge->post([this, dbfs] { Q_EMIT speakerLevel(dbfs); }); });
        m_speaker =
            std::make_shared<Media::SpeakerOutput>(m_settings.devices.speakerWav, m_settings.devices.speakerDevice,
                                                   Media::PlaybackWatch{m_turns, std::move(level)});
        // Installed before start(), so the handler is in place from the first moment the output
        // runs.
        m_speaker->setFailureHandler([bridge = m_bridge, this](const QString &description) {
            bridge->post([this, description] { speakerFailed(description); });
        });
        auto started = m_speaker->start();
        // Only a chosen device has something to fall back to. The result of the switch replaces
        // the first one, so the check below covers both a default that failed and a fallback that
        // failed.
        if (!started && m_settings.devices.speakerDevice) {
            qCWarning(roomLog) << "chosen speaker failed:" << started.error().description;
            started = speakerFallsBack();
        }
        if (!started) {
            // A missing speaker does not stop a call: nothing is played.
            qCWarning(roomLog) << "no speaker:" << started.error().description;
            m_speaker.reset();
        }
    }
    // Must precede startAttempt(), which reads the state to choose between the first and the retry
    // timeout.
    setState(ConnectionState::connecting);
    // Taken before the attempt opens, so the waiter exists by the time anything can settle the
    // outcome.
    auto outcome = m_connected.wait();
    startAttempt();
    return outcome;
}

void RoomSession::remoteTalking(bool talking)
{
    // There is no meter when the speaker is muted, nor before start().
    if (m_turns)
        m_turns->agentTalking(talking);
}

// ---- chosen devices

// A chosen device that is not there now is not waited for: the call starts
// on the default one and says so. One that stays is watched until the end.
void RoomSession::watchChosenDevices()
{
    auto &devices = m_settings.devices;
    // A script or WAV file takes the place of a real device, so a chosen one is dropped here and
    // is neither watched nor reported missing.
    if (devices.scriptedMicrophone || devices.microphoneWav)
        devices.microphoneDevice.reset();
    if (devices.speakerWav || devices.muteSpeaker)
        devices.speakerDevice.reset();
    if (!devices.microphoneDevice && !devices.speakerDevice)
        return;
    if (!m_devices) {
        m_devices = std::make_unique<Media::AudioDeviceCatalog>(
            [bridge = m_bridge, this] { bridge->post([this] { checkChosenDevices(); }); });
        // Without a running catalogue no device can be confirmed, so checkChosenDevices() treats
        // every chosen one as missing and the call uses the defaults.
        if (const auto started = m_devices->start(); !started) {
            qCWarning(roomLog) << started.error().description;
            m_devices.reset();
        }
    }
    checkChosenDevices();
}

// Stores the new choice, lets watchChosenDevices() clear whatever is not there, then switches only
// what survived.
void RoomSession::useDevices(const std::optional<QString> &microphone, const std::optional<QString> &speaker)
{
    if (m_ended)
        return;
    auto &devices = m_settings.devices;
    // A scripted microphone is not excluded here, but watchChosenDevices() clears the device
    // again, so the comparison before the switch fails and the script keeps running.
    const bool microphoneChanged = !devices.microphoneWav && microphone != devices.microphoneDevice;
    const bool speakerChanged = !devices.speakerWav && !devices.muteSpeaker && speaker != devices.speakerDevice;
    if (!microphoneChanged && !speakerChanged)
        return;
    devices.microphoneDevice = devices.microphoneWav ? std::nullopt : microphone;
    devices.speakerDevice = devices.speakerWav || devices.muteSpeaker ? std::nullopt : speaker;
    // What is not there falls back here; the rest switches.
    watchChosenDevices();
    // Equality shows that the choice survived the check. If "B" was chosen but is missing, the
    // setting is now empty and speakerFallsBack() has already switched, so there is no second
    // switch. Choosing the default compares empty with empty and does switch.
    if (speakerChanged && m_speaker && devices.speakerDevice == speaker) {
        if (const auto switched = m_speaker->switchDevice(speaker); !switched) {
            qCWarning(roomLog) << "chosen speaker failed:" << switched.error().description;
            // If the default itself was asked for and failed, there is nothing further to try.
            if (speaker) {
                if (const auto fallen = speakerFallsBack(); !fallen)
                    qCWarning(roomLog) << "no default speaker:" << fallen.error().description;
            }
        }
    }
    // The switch is the last operand, so it runs only when the choice changed, survived and has an
    // attempt to act on. Between attempts the stored setting is enough: startAttempt() hands it to
    // the next one.
    if (microphoneChanged && m_attempt && devices.microphoneDevice == microphone
        && !m_attempt->switchMicrophone(microphone)) {
        qCWarning(roomLog) << "the chosen microphone could not be started";
        if (microphone)
            microphoneFallsBack();
    }
}

void RoomSession::checkChosenDevices()
{
    if (m_ended)
        return;
    auto &devices = m_settings.devices;
    // An unset device is never missing; a set one is missing when the catalogue does not list it
    // or there is no catalogue.
    const auto missing = [this](AudioDirection direction, const std::optional<QString> &id) {
        return id && (!m_devices || !m_devices->contains(direction, *id));
    };
    if (missing(AudioDirection::output, devices.speakerDevice)) {
        qCWarning(roomLog) << "chosen speaker missing:" << *devices.speakerDevice;
        if (const auto switched = speakerFallsBack(); !switched)
            qCWarning(roomLog) << "no default speaker:" << switched.error().description;
    }
    if (missing(AudioDirection::input, devices.microphoneDevice)) {
        qCWarning(roomLog) << "chosen microphone missing:" << *devices.microphoneDevice;
        microphoneFallsBack();
    }
    // Once both sides are on the default there is nothing left to watch.
    if (!devices.microphoneDevice && !devices.speakerDevice)
        m_devices.reset();
}

void RoomSession::speakerFailed(const QString &description)
{
    // The report is posted from the output's callback, so it may arrive after the session has
    // ended or the speaker has been given up.
    if (m_ended || !m_speaker)
        return;
    qCWarning(roomLog) << "speaker failed:" << description;
    // A chosen device that fails during the call gives way to the default.
    if (!m_settings.devices.speakerDevice)
        return;
    if (const auto switched = speakerFallsBack(); !switched)
        qCWarning(roomLog) << "no default speaker:" << switched.error().description;
}

// Plays on the default speaker from now on (once made, when it is not yet).
Media::MediaResult<void> RoomSession::speakerFallsBack()
{
    m_settings.devices.speakerDevice.reset();
    Q_EMIT fellBackToDefaultDevice(AudioDirection::output);
    // Having no output to switch counts as success: the cleared setting is all that start() needs
    // when it creates the speaker.
    if (!m_speaker)
        return {};
    return m_speaker->switchDevice(std::nullopt);
}

void RoomSession::microphoneFallsBack()
{
    // Cleared first, so an attempt created later also opens the default microphone. The report
    // below goes out even if the default does not start.
    m_settings.devices.microphoneDevice.reset();
    if (m_attempt && !m_attempt->switchMicrophone(std::nullopt))
        qCWarning(roomLog) << "the default microphone could not be started";
    Q_EMIT fellBackToDefaultDevice(AudioDirection::input);
}

// Reports real changes only. The move to disconnected does not pass through here: finish() sets it
// directly, and ended() is what listeners get.
void RoomSession::setState(ConnectionState next)
{
    if (m_state == next)
        return;
    m_state = next;
    Q_EMIT stateChanged(next);
}

// ---- attempts

void RoomSession::startAttempt()
{
    // On a rejoin from the connected state the old attempt is still in place, and it has to be
    // closed before its successor takes over m_attempt.
    dropAttempt();
    auto *attempt = new JoinAttempt({.serverUrl = m_settings.serverUrl,
                                     .token = m_settings.token,
                                     .scriptedMicrophone = m_settings.devices.scriptedMicrophone,
                                     .microphoneWav = m_settings.devices.microphoneWav,
                                     .microphoneDevice = m_settings.devices.microphoneDevice,
                                     .speaker = m_speaker,
                                     .turns = m_turns,
                                     .microphoneLevel = m_microphoneLevel},
                                    this);
    m_attempt = attempt;
    QObject::connect(attempt, &JoinAttempt::joined, this, &RoomSession::onJoined);
    QObject::connect(attempt, &JoinAttempt::participantsUpdated, this, &RoomSession::onParticipants);
    QObject::connect(attempt, &JoinAttempt::ready, this, &RoomSession::onReady);
    QObject::connect(attempt, &JoinAttempt::microphonePublished, this,
                     [this] { m_microphonePublished.settle(std::nullopt); });
    QObject::connect(attempt, &JoinAttempt::microphoneFailed, this, &RoomSession::onMicrophoneFailed);
    QObject::connect(attempt, &JoinAttempt::dataReceived, this, &RoomSession::onData);
    // A participant whose identity is not known yet is reported by SID instead.
    QObject::connect(attempt, &JoinAttempt::trackReceived, this,
                     [this](const QString &participantSid, const QString &trackSid) {
                         Q_EMIT trackSubscribed(m_identities.value(participantSid, participantSid), trackSid);
                     });
    // Kept for rejoins; the old one may expire during a long call.
    QObject::connect(attempt, &JoinAttempt::tokenRefreshed, this,
                     [this](const QString &token) { m_settings.token = token; });
    QObject::connect(attempt, &JoinAttempt::signallingLost, this, &RoomSession::onSignallingLost);
    QObject::connect(attempt, &JoinAttempt::serverLeft, this, &RoomSession::onServerLeft);
    QObject::connect(attempt, &JoinAttempt::broken, this, &RoomSession::attemptLost);
    // Unlike broken, this ends the session without a retry.
    QObject::connect(attempt, &JoinAttempt::failed, this, &RoomSession::end);

    // A retry may not outlive the reconnect deadline: with 3 s left it gets 3 s rather than 10.
    // With nothing left it gets 1 ms, so the timer still fires and attemptLost() can end the
    // session.
    const auto timeout = m_state == ConnectionState::connecting
        ? std::chrono::milliseconds(firstAttemptTimeout)
        : std::min<std::chrono::milliseconds>(retryAttemptTimeout, remaining(m_reconnectDeadline, 1));
    // Started before open(), so the time spent opening counts too.
    m_attemptTimer.start(timeout);
    attempt->open();
}

// Closes the current attempt without a leave (the server replaces or drops
// it). Deferred deletion: this may run inside one of its signals.
void RoomSession::dropAttempt()
{
    // The pointer is cleared before close(), so code reached from there already sees no current
    // attempt.
    if (auto *attempt = std::exchange(m_attempt, nullptr)) {
        attempt->close();
        attempt->deleteLater();
    }
}

// The attempt broke (signalling lost, ICE failed, a server request to
// rejoin, no progress in time): rejoin until the deadline, then give up.
void RoomSession::attemptLost(const QString &why)
{
    qCInfo(roomLog) << "session lost:" << why;
    switch (m_state) {
    case ConnectionState::disconnected: return;
    // A first connection is not retried; the caller of start() gets the error.
    case ConnectionState::connecting: end({RoomError::Type::connectionFailed, why}); return;
    case ConnectionState::connected:
        // Set once, on leaving the connected state. Later failures arrive in the reconnecting
        // state and do not extend it.
        m_reconnectDeadline = QDeadlineTimer(m_settings.reconnectTimeout);
        setState(ConnectionState::reconnecting);
        // Whoever waits in setMicrophoneEnabled() is answered now rather than after the rejoin;
        // onJoined() publishes the microphone again by itself.
        m_microphonePublished.settle(RoomError{RoomError::Type::networkLost, why});
        // The first rejoin starts at once; only the ones after it wait for the retry delay.
        startAttempt();
        return;
    case ConnectionState::reconnecting:
        dropAttempt();
        // Otherwise the dropped attempt's timeout could fire during the retry delay and count as
        // another loss.
        m_attemptTimer.stop();
        if (m_reconnectDeadline.hasExpired()) {
            end({RoomError::Type::networkLost,
                 QStringLiteral("The connection could not be re-established: %1").arg(why)});
            return;
        }
        // Waits one second, or less near the deadline: with 400 ms left it waits 400 ms. The
        // attempt that follows then gets only 1 ms, and its timeout finds the deadline expired and
        // ends the session.
        m_retryTimer.start(std::min<std::chrono::milliseconds>(retryDelay, remaining(m_reconnectDeadline, 0)));
        return;
    }
}

void RoomSession::onJoined(const Signal::Join &join)
{
    // Set before onParticipants() runs, which uses the SID to skip ourselves. A rejoin may bring
    // new values.
    m_identity = join.participant.identity;
    m_sid = join.participant.sid;
    // After a rejoin, whoever is not listed any more left meanwhile.
    QSet<QString> listed;
    for (const auto &other : join.otherParticipants) {
        if (other.state != Signal::ParticipantInfo::State::disconnected)
            listed.insert(other.sid);
    }
    // If A and B were present and the server now lists B and C, only A is gone. C is announced by
    // onParticipants() below and B, unchanged, is not reported. On the first join the set is
    // empty.
    const QSet<QString> gone = m_present - listed;
    // Hearing that the agent left may end the call, and this session with
    // it, before the microphone is published again.
    const QPointer<RoomSession> self(this);
    for (const QString &sid : gone) {
        m_present.remove(sid);
        // The identity is still known because m_identities is kept across rejoins and cleared only
        // at the end.
        Q_EMIT participantChanged(m_identities.value(sid), false);
        if (!self || !m_attempt)
            return;
    }
    onParticipants(join.otherParticipants);
    if (!self || !m_attempt || !m_settings.microphoneWanted)
        return;
    // Runs after every join, so a rejoin restores the microphone with its current mute state. A
    // failure to publish here ends the whole session.
    if (const auto published = m_attempt->publishMicrophone(m_settings.microphoneMuted); !published)
        end(published.error());
}

void RoomSession::onSignallingLost(SignalClient::Failure failure, const QString &description)
{
    // A refusal (an expired token, say) will not pass on a retry either, nor
    // will a server that sends messages too large to take.
    if (m_state == ConnectionState::connecting || failure == SignalClient::Failure::rejected
        || failure == SignalClient::Failure::oversized)
        end(errorForSignalFailure(failure, description));
    else
        attemptLost(description);
}

void RoomSession::onServerLeft(const Signal::Leave &leave)
{
    // A request to rejoin is followed only after a first connection; while connecting, any leave
    // ends the session.
    if (leaveAsksForRejoin(leave) && m_state != ConnectionState::connecting)
        attemptLost(QStringLiteral("The server asked for a new session"));
    else
        end(errorForLeave(leave.reason));
}

void RoomSession::onMicrophoneFailed(const QString &description)
{
    // A chosen device that fails during the call gives way to the default.
    if (m_state != ConnectionState::connecting && m_settings.devices.microphoneDevice) {
        qCWarning(roomLog) << "chosen microphone failed:" << description;
        microphoneFallsBack();
        return;
    }
    const RoomError failure{RoomError::Type::microphoneFailure, description};
    // Before the first connection a failed microphone ends the session. Later the call goes on and
    // only the pending setMicrophoneEnabled() learns of it.
    if (m_state == ConnectionState::connecting)
        end(failure);
    else
        m_microphonePublished.settle(failure);
}

void RoomSession::onReady()
{
    // Left running, it would report a working session as lost.
    m_attemptTimer.stop();
    m_statsTimer.start();
    m_connected.settle(std::nullopt);
    setState(ConnectionState::connected);
}

void RoomSession::onParticipants(const QList<Signal::ParticipantInfo> &participants)
{
    const QPointer<RoomSession> self(this);
    for (const auto &participant : participants) {
        if (!self)
            return;
        if (participant.sid == m_sid)
            continue;
        // Remembered for departing participants too, so data that names only their SID can still
        // be attributed.
        m_identities.insert(participant.sid, participant.identity);
        const bool present = participant.state != Signal::ParticipantInfo::State::disconnected;
        // Updates that change neither arrival nor departure stop here, so each one is reported
        // once.
        if (present == m_present.contains(participant.sid))
            continue;
        // Sent off because the room is closing (the server shuts down, the
        // room is deleted): our own leave may come after it, and the room's
        // end, not this departure, is what happened.
        if (const RoomError closing = errorForLeave(participant.disconnectReason);
            !present && closing.type == RoomError::Type::roomClosed) {
            // The remaining entries are skipped, since finish() has already released the session's
            // state.
            end(closing);
            return;
        }
        // The set is updated before the signal, so a slot that leads back here does not report the
        // same change twice.
        if (present)
            m_present.insert(participant.sid);
        else
            m_present.remove(participant.sid);
        Q_EMIT participantChanged(participant.identity, present);
    }
}

void RoomSession::onData(const Signal::UserData &data)
{
    // The identity in the packet wins, then the one known for its SID; if neither exists the
    // sender stays empty.
    auto sender = data.participantIdentity;
    if (!sender && m_identities.contains(data.participantSid))
        sender = m_identities.value(data.participantSid);
    Q_EMIT dataReceived(sender, data.payload, data.topic);
}

// ---- the microphone

QCoro::Task<std::optional<RoomError>> RoomSession::setMicrophoneEnabled(bool enabled)
{
    // Stays true once set. Enabling and then disabling leaves the microphone wanted but muted, so
    // a rejoin publishes it muted; disabling one that was never enabled publishes nothing.
    m_settings.microphoneWanted = m_settings.microphoneWanted || enabled;
    m_settings.microphoneMuted = !enabled;
    if (!m_attempt || !m_attempt->hasJoined())
        co_return std::nullopt; // applied when an attempt joins
    // Muting needs no publication, and a track already being published only needs its mute state
    // changed.
    if (!enabled || m_attempt->publishing()) {
        m_attempt->setMicrophoneMuted(!enabled);
        co_return std::nullopt;
    }
    // Clears the outcome of an earlier publication, and the wait is set up before publishing so
    // that the new outcome is not missed.
    m_microphonePublished.reset();
    auto outcome = m_microphonePublished.wait();
    if (const auto published = m_attempt->publishMicrophone(m_settings.microphoneMuted); !published)
        co_return published.error();
    m_microphonePublished.settleAfter(
        publishTimeout,
        RoomError{RoomError::Type::connectionFailed, QStringLiteral("The microphone track was not published in time")});
    // The session may be destroyed while this is suspended; after that no member may be touched.
    QPointer<RoomSession> guard(this);
    const auto result = co_await outcome;
    if (!guard)
        co_return RoomError{RoomError::Type::cancelled, QStringLiteral("The room was destroyed")};
    co_return result;
}

// ---- the end

QCoro::Task<void> RoomSession::leave(RoomError reason)
{
    // Neither a timeout nor a retry may start a new attempt while the leave is under way.
    m_attemptTimer.stop();
    m_retryTimer.stop();
    if (auto *attempt = std::exchange(m_attempt, nullptr)) {
        // Nothing it receives from now on changes the session.
        QObject::disconnect(attempt, nullptr, this, nullptr);
        // The attempt is a child of the session, so both can be gone after the wait and each needs
        // its own guard.
        QPointer<JoinAttempt> leaving(attempt);
        QPointer<RoomSession> guard(this);
        QCoro::Task<void> left = attempt->leave(leaveWait);
        co_await std::move(left);
        if (leaving)
            leaving->deleteLater();
        if (!guard)
            co_return;
    }
    // Has no effect if the session was ended or abandoned during the wait.
    end(reason);
}

void RoomSession::end(const RoomError &reason)
{
    if (m_ended)
        return;
    qCInfo(roomLog) << "room ended:" << reason.description;
    // Everything is released before ended() goes out, so a slot sees a finished session.
    // Disconnecting afterwards keeps later signals from reaching listeners.
    finish(reason);
    Q_EMIT ended(reason);
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

void RoomSession::abandon(const RoomError &reason)
{
    if (m_ended)
        return;
    // Disconnected before finish(), the reverse of end(), so that nothing is reported while
    // closing.
    QObject::disconnect(this, nullptr, nullptr, nullptr);
    finish(reason);
}

void RoomSession::finish(const RoomError &reason)
{
    // Set first, so that calls arriving while things close below return early.
    m_ended = true;
    m_state = ConnectionState::disconnected;
    m_attemptTimer.stop();
    m_statsTimer.stop();
    m_retryTimer.stop();
    dropAttempt();
    // There is no bridge if start() never ran. It is detached before the devices and the speaker
    // go, so what their threads still post no longer reaches the session.
    if (m_bridge)
        m_bridge->detach();
    m_devices.reset();
    if (m_speaker) {
        m_speaker->close();
        m_speaker.reset();
    }
    m_identity.clear();
    m_sid.clear();
    m_identities.clear();
    // Releases whoever still waits in start() or setMicrophoneEnabled(), after the resources are
    // gone.
    m_connected.settle(reason);
    m_microphonePublished.settle(reason);
}

} // namespace Kelvra::LiveKit
