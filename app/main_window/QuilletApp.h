#pragma once

#include "LaunchOptions.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPalette>

#include <memory>

namespace Quillet {

class AudioSettings;
class CallViewModel;
class CheckForUpdatesViewModel;
class DesktopColorScheme;
class KeyPresence;
class MainWindow;
class SessionMemory;
class SettingsWindowController;
class Store;
class Updater;

// The application entry: makes the process's objects in their order (the
// key manager on the system keyring, the Store, the one call view model, the
// updater), then the main window, and shows it.
class QuilletApp : public QObject {
    Q_OBJECT
public:
    explicit QuilletApp(LaunchOptions options, QObject *parent = nullptr);
    ~QuilletApp() override;

    void start();

    // Null until start() has made them.
    MainWindow *mainWindow() const { return m_window.get(); }
    CallViewModel *callViewModel() const { return m_calls.get(); }

Q_SIGNALS:
    // Every one of the four lists has been filled (or re-read) once since start.
    void listsLoaded();

private:
    void watchLists(Store &store);
    // Dark or light as the desktop prefers, unless --appearance chose.
    void followDesktopColorScheme();
    void saveScreenshot();
    void printStartMarks(Store &store);

    LaunchOptions m_options;
    QElapsedTimer m_sinceCreated;
    std::unique_ptr<AudioSettings> m_audio;
    std::unique_ptr<CallViewModel> m_calls;
    std::unique_ptr<Updater> m_updater;
    std::unique_ptr<CheckForUpdatesViewModel> m_updates;
    std::unique_ptr<SettingsWindowController> m_settings;
    std::unique_ptr<KeyPresence> m_keyPresence;
    std::unique_ptr<SessionMemory> m_session;
    std::unique_ptr<DesktopColorScheme> m_colorScheme;
    std::unique_ptr<MainWindow> m_window;
    int m_listsToLoad = 4;
};

// The application's names and version, for settings, the keyring and --version.
void describeApplication();

// The light or the dark palette ("light", "dark"), with text at least 4.5
// times as bright as its background or the other way round.
QPalette appearancePalette(const QString &appearance);
// Applies the light or the dark palette to the whole application.
void applyAppearance(const QString &appearance);

} // namespace Quillet
