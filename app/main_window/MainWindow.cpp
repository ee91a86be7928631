/*
 * Assembles the main window and takes its closing through several steps. The sidebar and the
 * detail column share the Store, the call model and one unsaved-changes prompt, and the menus
 * gather actions from the sidebar, the update command and the window itself. A first close is
 * refused: closeEvent() has the prompt ask about edits, askToEndCall() asks about a running call,
 * hangUpThenClose() ends it, and closeNow() closes again with m_closing at agreed, the one state
 * in which the event is accepted.
 */
#include "MainWindow.h"

#include "DetailColumn.h"
#include "SettingsWindow.h"
#include "Shortcuts.h"
#include "Sidebar.h"
#include "UpdateCommand.h"
#include "calls/CallViewModel.h"
#include "common/Logging.h"
#include "core/SessionMemory.h"
#include "core/Store.h"
#include "widgets/Dialogs.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QTimer>

#include <chrono>

namespace Quillet {

using Kelvra::printLine;
using namespace std::chrono_literals;

namespace {

// How long quitting waits for a call to hang up before it closes anyway.
constexpr auto hangUpLimit = 5s;

} // namespace

// m_prompt is missing from the list but is declared before m_sidebar and m_detail, so it is
// constructed by the time both are given a reference to it. Keep that order in the class.
MainWindow::MainWindow(Store &store, SessionMemory &session, CallViewModel &calls, ImageLoader &images,
                       VoicePreviewPlayer &previews, KeyPresence &keyPresence, SettingsWindowController &settings,
                       Updater &updater, CheckForUpdatesViewModel &updates, QWidget *parent)
    : QMainWindow(parent)
    , m_store(store)
    , m_session(session)
    , m_calls(calls)
    , m_sidebar(new Sidebar(store, calls, images, keyPresence, m_prompt, this))
    , m_detail(new DetailColumn(store, calls, images, previews, keyPresence, m_prompt, this))
    , m_updateCommand(new UpdateCommand(updater, updates, this))
    , m_refreshAction(new QAction(QStringLiteral("Refresh"), this))
    , m_quitAction(new QAction(QStringLiteral("Quit"), this))
{
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(session.workspace().windowTitle());
    resize(1100, 720);

    // The sidebar keeps its width when the window grows; the user may drag
    // it between its limits, never collapse it.
    m_split = new QSplitter(Qt::Horizontal, this);
    m_split->setObjectName(QStringLiteral("split"));
    m_split->addWidget(m_sidebar);
    m_split->addWidget(m_detail);
    m_split->setCollapsible(0, false);
    m_split->setCollapsible(1, false);
    m_split->setStretchFactor(0, 0);
    m_split->setStretchFactor(1, 1);
    // Together 1100, the default width set above.
    m_split->setSizes({260, 840});
    setCentralWidget(m_split);
    // The window's place and the sidebar's width as the workspace's last run left them.
    const WindowPlace place = session.windowPlace();
    // Comes after the defaults, which stay in force if nothing usable was saved: given an empty
    // array, restoreGeometry() and restoreState() return false and change nothing.
    restoreGeometry(place.geometry);
    m_split->restoreState(place.split);

    m_refreshAction->setObjectName(QStringLiteral("refreshAction"));
    m_refreshAction->setShortcut(QKeySequence::Refresh);
    connect(m_refreshAction, &QAction::triggered, this, [this] { m_store.fetchAll(); });
    m_quitAction->setObjectName(QStringLiteral("quitAction"));
    m_quitAction->setShortcuts(shortcutsFor(QKeySequence::Quit, QKeySequence(Qt::CTRL | Qt::Key_Q)));
    m_quitAction->setMenuRole(QAction::QuitRole);
    // Ctrl+Q quits from the settings window too.
    m_quitAction->setShortcutContext(Qt::ApplicationShortcut);
    // Goes through close(), so quitting by menu or key meets the same questions in closeEvent() as
    // the window's close button.
    connect(m_quitAction, &QAction::triggered, this, &QWidget::close);
    connect(m_sidebar, &Sidebar::settingsRequested, &settings, &SettingsWindowController::showWindow);
    connect(m_detail, &DetailColumn::settingsRequested, &settings, &SettingsWindowController::showWindow);
    // Needs the sidebar, the update command and the actions above to exist. A menu does not take
    // ownership of an action added to it; each stays with its own parent.
    buildMenus();

    connect(&store, &Store::showingAlertChanged, this, &MainWindow::showAlertWhenAsked);
    connect(&store, &Store::agentSelectionChanged, this,
            [this] { printLine(QStringLiteral("agentSelection: ") + describeSelection(m_store.agentSelection())); });
    connect(qApp, &QGuiApplication::applicationStateChanged, this, &MainWindow::reportApplicationState);
}

QAction *MainWindow::checkForUpdatesAction() const
{
    return m_updateCommand->action();
}

void MainWindow::buildMenus()
{
    QMenu *application = menuBar()->addMenu(QStringLiteral("&Quillet"));
    QAction *about = application->addAction(QStringLiteral("About Quillet"));
    about->setObjectName(QStringLiteral("aboutAction"));
    about->setMenuRole(QAction::AboutRole);
    connect(about, &QAction::triggered, this, [this] {
        Dialogs::inform(this, QStringLiteral("About Quillet"),
                        QStringLiteral("Quillet %1\nThe desktop client of the Kelvra voice-agent platform.")
                            .arg(QCoreApplication::applicationVersion()));
    });
    application->addAction(m_updateCommand->action());
    application->addSeparator();
    application->addAction(m_sidebar->settingsAction());
    application->addSeparator();
    application->addAction(m_quitAction);

    QMenu *list = menuBar()->addMenu(QStringLiteral("&List"));
    list->addAction(m_sidebar->newAction());
    list->addAction(m_sidebar->importAction());
    list->addAction(m_sidebar->deleteAction());
    list->addSeparator();
    list->addAction(m_sidebar->findAction());
    list->addAction(m_refreshAction);
}

void MainWindow::showAlertWhenAsked()
{
    // The signal also comes when the flag is lowered, which needs no dialog, and one alert is open
    // at a time.
    if (!m_store.showingAlert() || m_alertOpen)
        return;
    m_alertOpen = true;
    Dialogs::alert(
        this, QStringLiteral("Error"), m_store.alertMessage(),
        [this] {
            // Cleared before the Store's flag, so a new alert raised in answer to
            // setShowingAlert() is not turned away.
            m_alertOpen = false;
            m_store.setShowingAlert(false);
        },
        m_store.alertDetails());
}

void MainWindow::reportApplicationState(Qt::ApplicationState state)
{
    switch (state) {
    case Qt::ApplicationActive:
        printLine(QStringLiteral("Active"));
        // event() asks for the same on WindowActivate, so one return to the window can reach the
        // Store twice.
        m_store.refreshOnActivation();
        break;
    case Qt::ApplicationInactive: printLine(QStringLiteral("Inactive")); break;
    case Qt::ApplicationHidden:
    case Qt::ApplicationSuspended: printLine(QStringLiteral("Background")); break;
    }
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // exchange() gives the old value, false on the first show only, so a window shown again stays
    // where the user put it.
    if (std::exchange(m_placed, true))
        return;
    // A saved or default size may not fit this screen (a smaller one, or a
    // larger scale factor): the whole frame goes within its free area.
    if (const QScreen *screen = this->screen()) {
        const QRect frame = frameGeometry();
        // setGeometry() takes the area inside the frame, so the borders are measured here and
        // taken off the fitted rectangle. With a 30 pixel title bar and no other border, a frame
        // top of 100 and an inner top of 130 give the margins (0, 30, 0, 0).
        const QMargins decoration(geometry().left() - frame.left(), geometry().top() - frame.top(),
                                  frame.right() - geometry().right(), frame.bottom() - geometry().bottom());
        const QRect fitted = fittedToArea(frame, screen->availableGeometry());
        if (fitted != frame)
            setGeometry(fitted.marginsRemoved(decoration));
    }
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (m_closing == Closing::agreed) {
        // Saved only on the close that goes through, so one the user calls off stores nothing.
        m_session.rememberWindowPlace({saveGeometry(), m_split->saveState()});
        QMainWindow::closeEvent(event);
        return;
    }
    // Refused for now, as the answers come through callbacks; closeNow() asks for the close again.
    event->ignore();
    // Another close while a question is open, or while the call hangs up, must not start a second
    // round.
    if (m_closing == Closing::asking)
        return;
    m_closing = Closing::asking;
    m_prompt.leave(this, [this] { askToEndCall(); }, [this] { m_closing = Closing::no; });
}

void MainWindow::askToEndCall()
{
    m_closing = Closing::asking;
    // Read only after the editor's question, so a call that ended in the meantime is not asked
    // about.
    if (!m_calls.isCalling()) {
        closeNow();
        return;
    }
    Dialogs::confirm(this, QStringLiteral("End the call and quit?"),
                     QStringLiteral("Quitting hangs up the call that is running."), QStringLiteral("End Call and Quit"),
                     [this](Dialogs::Answer answer) {
                         // Any other answer goes back to no, and a later close starts again from
                         // the first question.
                         if (answer == Dialogs::Answer::destructive)
                             hangUpThenClose();
                         else
                             m_closing = Closing::no;
                     });
}

void MainWindow::hangUpThenClose()
{
    // The platform should see the caller leave, not a dropped connection
    // it waits on to rejoin.
    connect(&m_calls, &CallViewModel::isCallingChanged, this, [this] {
        if (!m_calls.isCalling())
            closeNow();
    });
    QTimer::singleShot(hangUpLimit, this, &MainWindow::closeNow);
    // Comes last, so that the connection and the timer are both in place even if the call ends
    // inside endCall().
    m_calls.endCall();
}

void MainWindow::closeNow()
{
    // The call's end and the time limit can both arrive here. If the hang-up takes 2 s, the window
    // closes then, and the timer at 5 s finds agreed and does nothing.
    if (m_closing == Closing::agreed)
        return;
    // Set before close() is queued, so that closeEvent() accepts it instead of asking again.
    m_closing = Closing::agreed;
    // Not from inside the close event that asked.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

bool MainWindow::event(QEvent *event)
{
    // Linux desktops do not tell us when another application is activated;
    // the window's own activation stands in for it.
    if (event->type() == QEvent::WindowActivate)
        m_store.refreshOnActivation();
    return QMainWindow::event(event);
}

} // namespace Quillet
