#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace Quillet {

class AudioSettings;

// The process's one voice preview: each play replaces the player (which
// stops the previous preview) and streams the new address from its start,
// downloaded by the application's network stack (redirects only to https
// or to this computer, bounded in size and time). Its end is not tracked.
// A preview that cannot play (no usable address, no player, a failed or
// refused download, a file the player refuses) leaves its reason in
// `problem`, for the view to show beside its button; the next play clears
// it. The player is Qt Multimedia's, from the voice preview library, which
// is loaded on the first preview so that a run that plays none never maps
// Qt Multimedia.
class VoicePreviewPlayer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString problem READ problem NOTIFY problemChanged)
public:
    static VoicePreviewPlayer &shared();
    ~VoicePreviewPlayer() override;

    // Previews play on the speaker these settings choose (not owned; null:
    // the system's default).
    void setAudioSettings(const AudioSettings *settings) { m_audioSettings = settings; }

    // Nothing plays when `url` is not a valid URL; `problem` says so.
    void play(const QString &url);

    // Why the latest preview does not play; empty while nothing is wrong.
    const QString &problem() const { return m_problem; }

    // The QMediaPlayer of the latest preview; nullptr before the first one.
    QObject *player() const { return m_player.get(); }

Q_SIGNALS:
    void playerReplaced();
    void problemChanged();

private:
    explicit VoicePreviewPlayer(QObject *parent = nullptr);
    void setProblem(const QString &problem);

    std::unique_ptr<QObject> m_player;
    QString m_problem;
    const AudioSettings *m_audioSettings = nullptr;
};

} // namespace Quillet
