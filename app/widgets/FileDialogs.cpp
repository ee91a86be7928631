/*
 * Shows choosers for saving and opening a file and passes the chosen path to a callback. Both
 * public choosers end in choose(), which records the title, then either answers from the queue of
 * test paths or opens a real dialog and returns at once. The queue and the record are static lists
 * that last as long as the process and are separate from those of `Dialogs`.
 */
#include "FileDialogs.h"

#include <QFileDialog>
#include <QStandardPaths>
#include <QStringList>

#include <utility>

namespace Quillet {

namespace {

QStringList &pendingPaths()
{
    static QStringList paths;
    return paths;
}

QStringList &shownTitles()
{
    static QStringList titles;
    return titles;
}

void choose(QWidget *parent, const QString &title, QFileDialog::AcceptMode mode, const QString &suggestedName,
            const QString &nameFilter, std::function<void(const QString &)> done)
{
    shownTitles().append(title);
    if (!pendingPaths().isEmpty()) {
        // Copied out of the queue before `done` runs, so a callback may open another chooser,
        // which then takes the next path.
        const QString path = pendingPaths().takeFirst();
        if (!path.isEmpty())
            done(path);
        return;
    }
    auto *dialog =
        new QFileDialog(parent, title, QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), nameFilter);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setAcceptMode(mode);
    if (mode == QFileDialog::AcceptSave) {
        dialog->setFileMode(QFileDialog::AnyFile);
        // Set whatever `nameFilter` says: "agent" typed without a suffix comes back as
        // "agent.json".
        dialog->setDefaultSuffix(QStringLiteral("json"));
        dialog->selectFile(suggestedName);
    } else {
        dialog->setFileMode(QFileDialog::ExistingFile);
    }
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done = std::move(done)](const QString &path) {
        if (!path.isEmpty())
            done(path);
    });
    dialog->open();
}

} // namespace

void FileDialogs::chooseFileToSave(QWidget *parent, const QString &title, const QString &suggestedName,
                                   const QString &nameFilter, std::function<void(const QString &)> done)
{
    choose(parent, title, QFileDialog::AcceptSave, suggestedName, nameFilter, std::move(done));
}

void FileDialogs::chooseFileToOpen(QWidget *parent, const QString &title, const QString &nameFilter,
                                   std::function<void(const QString &)> done)
{
    choose(parent, title, QFileDialog::AcceptOpen, {}, nameFilter, std::move(done));
}

void FileDialogs::answerNext(const QString &path)
{
    pendingPaths().append(path);
}

QStringList FileDialogs::takeShown()
{
    return std::exchange(shownTitles(), {});
}

} // namespace Quillet
