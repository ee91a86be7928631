#pragma once

#include "rest/VoiceRecords.h"

#include <QAbstractButton>
#include <QPointer>
#include <QScrollArea>

class QComboBox;
class QLabel;
class QPushButton;

namespace Quillet {

class ImageLoader;
class VoicePreviewPlayer;

// One voice of the grid: its avatar, name and id, a blue mark while it is
// the chosen voice, drawn fainter unless the pointer is over it. Screen
// readers name it by the voice's name and read it as checked when chosen.
class VoiceTile : public QAbstractButton {
    Q_OBJECT
public:
    VoiceTile(Kelvra::Voice voice, ImageLoader &images, QWidget *parent = nullptr);

    const Kelvra::Voice &voice() const { return m_voice; }
    bool isHovering() const { return m_hovering; }

Q_SIGNALS:
    // An arrow key: the neighbour in that direction should take the focus.
    void moveRequested(Qt::Key direction);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    Kelvra::Voice m_voice;
    ImageLoader &m_images;
    bool m_hovering = false;
};

// The voices of one provider in five flexible columns, in sections by
// gender. Tiles are made only when they come near the visible part, so a
// catalogue of a thousand voices opens as fast as one of ten.
class VoiceGridView : public QScrollArea {
    Q_OBJECT
public:
    explicit VoiceGridView(ImageLoader &images, QWidget *parent = nullptr);

    // The voices as the picker sorts them (by gender, then name).
    void setVoices(const QList<Kelvra::Voice> &sortedVoices);
    void setSelectedVoiceId(const QString &voiceId);

    // The section headers as shown, in order.
    QStringList sectionTitles() const;
    // The tile of `voiceId`, made and scrolled into view if need be; nullptr
    // when the grid does not show that voice.
    VoiceTile *revealTile(const QString &voiceId);
    // How many tiles exist now.
    int builtTileCount() const;

Q_SIGNALS:
    void voiceChosen(const QString &voiceId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    struct Entry {
        Kelvra::Voice voice;
        QRect rect;
        QPointer<VoiceTile> tile;
    };
    struct Header {
        QPointer<QLabel> label;
        int y = 0;
    };

    void relayout();
    void scheduleBuild();
    void buildNearbyTiles();
    VoiceTile *build(Entry &entry);
    void moveFocus(const VoiceTile *from, Qt::Key direction);

    ImageLoader &m_images;
    QWidget *m_content;
    QList<Entry> m_entries;
    QList<Header> m_headers;
    QString m_selectedVoiceId;
    bool m_buildScheduled = false;
};

// The voice chooser of the agent editor: a provider picker, "Play Voice",
// "Done" and the grid of that provider's voices. Choosing a tile sets the
// selected voice at once; "Done" only asks to be closed. A preview that
// cannot play says "Preview unavailable" beside its button, with the reason
// as its tooltip, until another voice is chosen or played.
class VoicePicker : public QWidget {
    Q_OBJECT
public:
    // `readProblem`: why the voice list's last read failed
    // (Store::voicesReadProblem), said over the voices with a "Retry".
    VoicePicker(QList<Kelvra::Voice> voices, const QString &readProblem, ImageLoader &images,
                VoicePreviewPlayer &previews, QString selectedVoiceId, QWidget *parent = nullptr);

    // The voice list as read again, and what its read said.
    void showVoices(QList<Kelvra::Voice> voices, const QString &readProblem);

    const QString &selectedVoiceId() const { return m_selectedVoiceId; }
    const QString &selectedProvider() const { return m_selectedProvider; }
    void setSelectedProvider(const QString &provider);

    QComboBox *providerPicker() const { return m_providers; }
    QPushButton *playButton() const { return m_play; }
    QLabel *previewProblem() const { return m_previewProblem; }
    QPushButton *doneButton() const { return m_done; }
    QLabel *readProblem() const { return m_readProblem; }
    QPushButton *retryButton() const { return m_retry; }
    VoiceGridView *grid() const { return m_grid; }

Q_SIGNALS:
    void selectedVoiceIdChanged(const QString &voiceId);
    void doneRequested();
    // "Retry" after a failed read of the voice list.
    void retryRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void choose(const QString &voiceId);
    void playPreview();
    void showPreviewProblem();
    void showReadProblem(const QString &problem);

    QList<Kelvra::Voice> m_voices;
    VoicePreviewPlayer &m_previews;
    QString m_selectedVoiceId;
    QString m_selectedProvider = QStringLiteral("openai");
    QComboBox *m_providers;
    QPushButton *m_play;
    QLabel *m_previewProblem;
    QPushButton *m_done;
    QWidget *m_problemRow;
    QLabel *m_readProblem;
    QPushButton *m_retry;
    VoiceGridView *m_grid;
    bool m_shownBefore = false;
    // Whether the player's preview is one this picker started.
    bool m_playedHere = false;
};

} // namespace Quillet
