#include "Dialogs.h"

#include "OutsideText.h"

#include <QList>
#include <QMessageBox>
#include <QPushButton>

namespace Quillet {

namespace {

QList<Dialogs::Answer> &pendingAnswers()
{
    static QList<Dialogs::Answer> answers;
    return answers;
}

QList<Dialogs::Shown> &shownDialogs()
{
    static QList<Dialogs::Shown> shown;
    return shown;
}

// The box deletes itself once answered; `finish` receives the answer.
QMessageBox *makeBox(QWidget *parent, const QString &title, const QString &message)
{
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box->setWindowTitle(title);
    // Titles name what came from outside too (a release's version), and
    // messages carry the platform's own words.
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(escapedForRichText(message));
    box->setAccessibleName(title);
    box->setAccessibleDescription(message);
    return box;
}

} // namespace

void Dialogs::alert(QWidget *parent, const QString &title, const QString &message, std::function<void()> done)
{
    shownDialogs().append({title, message});
    if (!pendingAnswers().isEmpty()) {
        pendingAnswers().removeFirst();
        if (done)
            done();
        return;
    }
    QMessageBox *box = makeBox(parent, title, message);
    box->setIcon(QMessageBox::Warning);
    box->setStandardButtons(QMessageBox::Ok);
    QObject::connect(box, &QMessageBox::finished, box, [done = std::move(done)](int) {
        if (done)
            done();
    });
    box->open();
}

void Dialogs::confirm(QWidget *parent, const QString &title, const QString &message, const QString &destructiveLabel,
                      std::function<void(Answer)> done)
{
    shownDialogs().append({title, message});
    if (!pendingAnswers().isEmpty()) {
        const Answer answer = pendingAnswers().takeFirst();
        done(answer == Answer::cancel ? Answer::cancel : Answer::destructive);
        return;
    }
    QMessageBox *box = makeBox(parent, title, message);
    box->setIcon(QMessageBox::Question);
    QPushButton *destructive = box->addButton(destructiveLabel, QMessageBox::DestructiveRole);
    QPushButton *cancel = box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, box, [box, destructive, done = std::move(done)](int) {
        done(box->clickedButton() == destructive ? Answer::destructive : Answer::cancel);
    });
    box->open();
}

void Dialogs::answerNext(Answer answer)
{
    pendingAnswers().append(answer);
}

QList<Dialogs::Shown> Dialogs::takeShown()
{
    return std::exchange(shownDialogs(), {});
}

} // namespace Quillet
