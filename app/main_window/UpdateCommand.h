#pragma once

#include <QObject>

#include <QCoroTask>

class QAction;
class QWidget;

namespace Quillet {

class CheckForUpdatesViewModel;
class Updater;

// The menu command "Check for Updates…": enabled while the updater can start
// a check; shows the outcome in a dialog (up to date, a newer version with
// its notes and a download button, or why the feed could not be read).
class UpdateCommand : public QObject {
    Q_OBJECT
public:
    UpdateCommand(Updater &updater, CheckForUpdatesViewModel &viewModel, QWidget *dialogParent);

    QAction *action() const { return m_action; }

private:
    QCoro::Task<void> check();

    Updater &m_updater;
    QWidget *m_dialogParent;
    QAction *m_action;
};

} // namespace Quillet
