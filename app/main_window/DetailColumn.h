#pragma once

#include "core/SegmentIndex.h"

#include <QStackedWidget>

#include <optional>

class QLabel;

namespace Quillet {

// The narrowest the detail column gets, whatever it shows.
inline constexpr int minimumDetailWidth = 320;

class CallViewModel;
class ImageLoader;
class KeyPresence;
class VoicePreviewPlayer;
class Store;
class UnsavedChangesPrompt;

// The main window's right column: what the selection of the shown segment
// holds, the running call's screen, or a placeholder. A screen is built
// afresh only when what it shows changes identity (another agent, another
// call, another LLM configuration, a call starting or ending), from the
// selection, which holds the Store's newest copy of its record. During a
// call the calling agent's row shows the call; any other agent shows its
// editor, once the Store has read the agent's detail (a placeholder says so
// until then, or why it could not be read). The editor shown is the one
// `prompt` asks about. While no API key is stored, the column welcomes the
// user instead of a placeholder and leads to Settings.
class DetailColumn : public QStackedWidget {
    Q_OBJECT
public:
    DetailColumn(Store &store, CallViewModel &calls, ImageLoader &images, VoicePreviewPlayer &previews,
                 KeyPresence &keyPresence, UnsavedChangesPrompt &prompt, QWidget *parent = nullptr);

    // The screen shown now, the placeholder label included.
    QWidget *currentScreen() const { return currentWidget(); }

Q_SIGNALS:
    // The welcome's "Open Settings".
    void settingsRequested();

private:
    // What the column shows, compared to decide whether to rebuild.
    struct Content {
        enum class Kind { welcome, placeholder, agentUnread, agent, callScreen, callDetails, llm };
        Kind kind = Kind::placeholder;
        SegmentIndex segment = SegmentIndex::llm;
        QString id;
        QString note; // why an agent's detail could not be read
        bool operator==(const Content &) const = default;
    };

    QWidget *makeWelcome();
    Content wanted() const;
    void refresh();
    QWidget *build(const Content &content);

    Store &m_store;
    CallViewModel &m_calls;
    ImageLoader &m_images;
    VoicePreviewPlayer &m_previews;
    KeyPresence &m_keyPresence;
    UnsavedChangesPrompt &m_prompt;
    QLabel *m_placeholder;
    QWidget *m_welcome;
    QWidget *m_screen = nullptr;
    std::optional<Content> m_shown;
};

} // namespace Quillet
