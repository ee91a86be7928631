/*
 * Builds the application's message boxes and file dialogs and hands their answers to callbacks.
 * Alerts, questions and file choices alike first record what they would show, then look for an
 * answer queued beforehand. If one waits, it is used up, the callback runs before the call returns
 * and no window opens; otherwise a dialog is built and opened, and a signal brings its answer
 * later. Message boxes and file dialogs take answers from separate queues but share one record.
 * These lists last as long as the process, so an answer left unused goes to the next dialog of its
 * kind.
 */
#include "Dialogs.h"

#include "Appearance.h"
#include "OutsideText.h"

#include <QFileDialog>
#include <QList>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>

#include <optional>

namespace Quillet {

namespace {

// Returned by reference, so that adding and taking work on the same list, which is created on
// first use.
QList<Dialogs::Answer> &pendingAnswers()
{
    static QList<Dialogs::Answer> answers;
    return answers;
}

// Holds titles and messages at full length, in the order asked; only the box itself shows the cut
// ones.
QList<Dialogs::Shown> &shownDialogs()
{
    static QList<Dialogs::Shown> shown;
    return shown;
}

// How much of a title and a message a dialog shows: a long text from
// outside (a 5 MB error body, a release's notes) is cut with a marker
// instead of laid out whole, which froze the window for minutes.
constexpr qsizetype titleLength = 200;
constexpr qsizetype messageLength = 2000;

// The box deletes itself once answered; `finish` receives the answer.
QMessageBox *makeBox(QWidget *parent, const QString &title, const QString &message)
{
    const QString shownTitle = boundedForDisplay(title, titleLength);
    const QString shownMessage = boundedForDisplay(message, messageLength);
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setWindowTitle(shownTitle);
    // Titles name what came from outside too (a release's version), and
    // messages carry the platform's own words.
    box->setTextFormat(Qt::PlainText);
    box->setText(shownTitle);
    // The plain text format set above covers the main text alone. Qt works out the informative
    // text's format by itself, so markup in a message has to be escaped here, while the accessible
    // description takes the message unescaped.
    box->setInformativeText(escapedForRichText(shownMessage));
    box->setAccessibleName(shownTitle);
    box->setAccessibleDescription(shownMessage);
    return box;
}

// Whether a test answered this dialog in advance; the answer, if so.
std::optional<Dialogs::Answer> answeredInAdvance()
{
    if (pendingAnswers().isEmpty())
        return std::nullopt;
    // Taking removes the answer, so each serves one dialog: with cancel and then ok queued, the
    // first box gets cancel and the second ok.
    return pendingAnswers().takeFirst();
}

struct FileAnswer {
    QString path;
    QString filter;
};

QList<FileAnswer> &pendingFileAnswers()
{
    static QList<FileAnswer> answers;
    return answers;
}

// Records a file dialog as shown; the answer a test gave it, if any.
std::optional<FileAnswer> fileAnsweredInAdvance(const QString &title, const QString &suggestedName)
{
    // The suggested name goes where a message box has its message; a dialog to open a file records
    // an empty one.
    shownDialogs().append({title, suggestedName});
    if (pendingFileAnswers().isEmpty())
        return std::nullopt;
    return pendingFileAnswers().takeFirst();
}

// The file dialog deletes itself once answered.
QFileDialog *makeFileDialog(QWidget *parent, const QString &title, const QStringList &filters)
{
    auto *dialog = new QFileDialog(parent, title);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    dialog->setNameFilters(filters);
    dialog->setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
    return dialog;
}

// The suffix a filter's first pattern names: "md" for "Markdown (*.md)";
// empty for one that names none.
QString suffixOf(const QString &filter)
{
    // Only the first match counts: "Images (*.png *.jpg)" gives "png". "All files (*)" has no dot
    // and suffix, so nothing matches and the captured text is empty.
    static const QRegularExpression pattern(QStringLiteral(R"(\*\.(\w+))"));
    return pattern.match(filter).captured(1);
}

} // namespace

void Dialogs::alert(QWidget *parent, const QString &title, const QString &message, std::function<void()> done,
                    const QString &details, AlertAction action)
{
    // A label without a function, or a function without a label, adds no button and is recorded as
    // no action.
    const bool offersAction = !action.label.isEmpty() && action.run;
    shownDialogs().append({title, message, details, true, offersAction ? action.label : QString()});
    if (const std::optional<Answer> answer = answeredInAdvance()) {
        // The same order as in the shown box: the action first, then `done`. Any other queued
        // answer counts as a plain dismissal.
        if (offersAction && answer == Answer::action)
            action.run();
        if (done)
            done();
        return;
    }
    QMessageBox *box = makeBox(parent, title, message);
    box->setIcon(QMessageBox::Warning);
    box->setStandardButtons(QMessageBox::Ok);
    box->setDefaultButton(QMessageBox::Ok);
    QPushButton *actionButton = offersAction ? box->addButton(action.label, QMessageBox::AcceptRole) : nullptr;
    // Plain text, shown as written.
    box->setDetailedText(details);
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, actionButton, run = std::move(action.run), done = std::move(done)](int) {
                         // The signal's number does not identify a button added with its own
                         // label, so the clicked button is compared instead.
                         if (actionButton && box->clickedButton() == actionButton)
                             run();
                         if (done)
                             done();
                     });
    box->open();
}

void Dialogs::inform(QWidget *parent, const QString &title, const QString &message)
{
    shownDialogs().append({title, message});
    // The answer's value does not matter here, but one is still taken from the queue, so a test
    // has to count this box too.
    if (answeredInAdvance())
        return;
    QMessageBox *box = makeBox(parent, title, message);
    box->setIcon(QMessageBox::Information);
    box->setStandardButtons(QMessageBox::Ok);
    box->open();
}

void Dialogs::confirm(QWidget *parent, const QString &title, const QString &message, const QString &destructiveLabel,
                      std::function<void(Answer)> done)
{
    shownDialogs().append({title, message});
    if (const std::optional<Answer> answer = answeredInAdvance()) {
        // Any queued answer but cancel confirms, so ok works as well as destructive.
        done(answer == Answer::cancel ? Answer::cancel : Answer::destructive);
        return;
    }
    QMessageBox *box = makeBox(parent, title, message);
    box->setIcon(QMessageBox::Question);
    QPushButton *destructive = box->addButton(destructiveLabel, QMessageBox::DestructiveRole);
    makeDestructive(destructive);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, box, [box, destructive, done = std::move(done)](int) {
        // Here it is the other way round: only a click on the destructive button confirms, and
        // Escape or closing the box cancels.
        done(box->clickedButton() == destructive ? Answer::destructive : Answer::cancel);
    });
    box->open();
}

void Dialogs::askToSave(QWidget *parent, const QString &title, const QString &message, std::function<void(Answer)> done)
{
    shownDialogs().append({title, message});
    if (const std::optional<Answer> answer = answeredInAdvance()) {
        // A queued ok stands for "Save"; the others pass unchanged. `done` runs inside this call,
        // so the caller must have its state ready before asking.
        done(*answer == Answer::ok ? Answer::save : *answer);
        return;
    }
    QMessageBox *box = makeBox(parent, title, message);
    box->setIcon(QMessageBox::Question);
    QPushButton *save = box->addButton(QStringLiteral("Save"), QMessageBox::AcceptRole);
    QPushButton *discard = box->addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    makeDestructive(discard);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, box, [box, save, discard, done = std::move(done)](int) {
        const QAbstractButton *clicked = box->clickedButton();
        // Whatever is neither "Save" nor "Discard" counts as cancel, so nothing is saved or
        // dropped without a click on its button.
        done(clicked == save ? Answer::save : clicked == discard ? Answer::destructive : Answer::cancel);
    });
    box->open();
}

void Dialogs::chooseFileToSave(QWidget *parent, const QString &title, const QString &suggestedName,
                               const QStringList &filters,
                               std::function<void(const QString &path, const QString &filter)> done)
{
    if (const std::optional<FileAnswer> answer = fileAnsweredInAdvance(title, suggestedName)) {
        // An empty path plays the user cancelling: `done` does not run, just as the real dialog
        // sends no fileSelected then.
        if (!answer->path.isEmpty())
            done(answer->path, answer->filter);
        return;
    }
    QFileDialog *dialog = makeFileDialog(parent, title, filters);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // value(0) gives an empty string for an empty filter list, where indexing would be out of
    // range; the default suffix is then empty. The connection below keeps the suffix in step when
    // the user picks another filter.
    dialog->setDefaultSuffix(suffixOf(filters.value(0)));
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog,
                     [dialog](const QString &filter) { dialog->setDefaultSuffix(suffixOf(filter)); });
    dialog->selectFile(suggestedName);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [dialog, done = std::move(done)](const QString &path) {
        done(path, dialog->selectedNameFilter());
    });
    dialog->open();
}

void Dialogs::chooseFileToOpen(QWidget *parent, const QString &title, const QStringList &filters,
                               std::function<void(const QString &path)> done)
{
    // Takes from the same queue as saving; only the path is used and a queued filter is ignored.
    if (const std::optional<FileAnswer> answer = fileAnsweredInAdvance(title, {})) {
        if (!answer->path.isEmpty())
            done(answer->path);
        return;
    }
    QFileDialog *dialog = makeFileDialog(parent, title, filters);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::ExistingFile);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done = std::move(done)](const QString &path) {
        if (!path.isEmpty())
            done(path);
    });
    dialog->open();
}

void Dialogs::answerNextFile(const QString &path, const QString &filter)
{
    pendingFileAnswers().append({path, filter});
}

void Dialogs::answerNext(Answer answer)
{
    pendingAnswers().append(answer);
}

QList<Dialogs::Shown> Dialogs::takeShown()
{
    // Hands over the record and leaves it empty, so the next call returns only the dialogs asked
    // for since this one.
    return std::exchange(shownDialogs(), {});
}

} // namespace Quillet
