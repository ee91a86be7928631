#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace Quillet {

// Every alert and confirmation of the application goes through here, shown
// window-modal without a nested event loop. Tests answer the next ones in
// advance; an answered dialog is not shown and its answer arrives at once.
class Dialogs {
public:
    // `action`: an alert's own button besides "OK".
    enum class Answer { ok, save, destructive, cancel, action };

    // What an alert offers to do besides "OK" ("Open Call Record").
    struct AlertAction {
        QString label;
        std::function<void()> run;
    };

    // One "OK" button. `done` runs when it is dismissed. Non-empty `details`
    // (the technical side of a failure) wait behind a "Show Details…" button.
    // An `action` with a label adds its button; choosing it runs it, then
    // `done`.
    static void alert(QWidget *parent, const QString &title, const QString &message, std::function<void()> done = {},
                      const QString &details = {}, AlertAction action = {});
    // One "OK" button under an information symbol, for news that is not a
    // failure (About).
    static void inform(QWidget *parent, const QString &title, const QString &message);
    // A destructive button labelled `destructiveLabel` and "Cancel", the
    // default (Return and Escape answer it).
    static void confirm(QWidget *parent, const QString &title, const QString &message, const QString &destructiveLabel,
                        std::function<void(Answer)> done);
    // "Save", "Discard" (destructive) and "Cancel", the default: answers
    // save, destructive or cancel.
    static void askToSave(QWidget *parent, const QString &title, const QString &message,
                          std::function<void(Answer)> done);

    // A save dialog offering `filters` ("Markdown (*.md)"), opening on
    // `suggestedName` in the documents folder; a name typed without a suffix
    // gets the chosen filter's. `done` gets the chosen path and filter; it
    // does not run when the user cancels.
    static void chooseFileToSave(QWidget *parent, const QString &title, const QString &suggestedName,
                                 const QStringList &filters,
                                 std::function<void(const QString &path, const QString &filter)> done);
    // An open dialog for one existing file matching `filters`, in the
    // documents folder. `done` gets the chosen path; it does not run when
    // the user cancels.
    static void chooseFileToOpen(QWidget *parent, const QString &title, const QStringList &filters,
                                 std::function<void(const QString &path)> done);

    // For tests: the answers the next dialogs get, in order; each shown
    // dialog's title and message are recorded.
    struct Shown {
        QString title;
        QString message;
        QString details;
        // Shown under the warning symbol (an alert).
        bool warns = false;
        // The label of an alert's own button; empty when it has none.
        QString action;
    };
    static void answerNext(Answer answer);
    // The next file dialog, to save or to open, answers this path and
    // filter (an empty path cancels), without being shown; its title and
    // suggested name are recorded.
    static void answerNextFile(const QString &path, const QString &filter);
    static QList<Shown> takeShown();
};

} // namespace Quillet
