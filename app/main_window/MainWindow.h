#pragma once

#include "UnsavedChangesPrompt.h"

#include <QMainWindow>

class QAction;
class QSplitter;

namespace Quillet {

class CallViewModel;
class CheckForUpdatesViewModel;
class DetailColumn;
class ImageLoader;
class KeyPresence;
class SessionMemory;
class VoicePreviewPlayer;
class SettingsWindowController;
class Sidebar;
class Store;
class UpdateCommand;
class Updater;

// The main window, titled by its workspace and placed where its last run
// left it: the sidebar beside the detail column, the application
// menu ("About Quillet", "Check for Updates…"), the Store's "Error" alert and
// the refreshes on activation. Closing it ends the application, after
// asking about unsaved changes and a running call; a call the user agrees
// to end is hung up before the window closes.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(Store &store, SessionMemory &session, CallViewModel &calls, ImageLoader &images,
               VoicePreviewPlayer &previews, KeyPresence &keyPresence, SettingsWindowController &settings,
               Updater &updater, CheckForUpdatesViewModel &updates, QWidget *parent = nullptr);

    Sidebar *sidebar() const { return m_sidebar; }
    DetailColumn *detailColumn() const { return m_detail; }
    // F5: fetch every list again.
    QAction *refreshAction() const { return m_refreshAction; }
    QAction *checkForUpdatesAction() const;

protected:
    bool event(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void buildMenus();
    // The steps of closing after the editor's question: the call's, then
    // hanging up, then the close itself.
    void askToEndCall();
    void hangUpThenClose();
    void closeNow();
    void showAlertWhenAsked();
    void reportApplicationState(Qt::ApplicationState state);

    Store &m_store;
    SessionMemory &m_session;
    CallViewModel &m_calls;
    UnsavedChangesPrompt m_prompt;
    Sidebar *m_sidebar;
    DetailColumn *m_detail;
    QSplitter *m_split;
    bool m_placed = false;
    UpdateCommand *m_updateCommand;
    QAction *m_refreshAction;
    QAction *m_quitAction;
    bool m_alertOpen = false;
    enum class Closing { no, asking, agreed };
    Closing m_closing = Closing::no;
};

} // namespace Quillet
