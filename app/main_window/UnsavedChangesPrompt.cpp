#include "UnsavedChangesPrompt.h"

#include "core/PerceivedText.h"
#include "editors/EditingSession.h"
#include "widgets/Dialogs.h"

namespace Quillet {

namespace {

// A title long enough to recognise, short enough for the question.
constexpr qsizetype titleLength = 60;

} // namespace

void UnsavedChangesPrompt::setSession(EditingSession *session, QObject *owner)
{
    m_session = session;
    m_owner = owner;
}

EditingSession *UnsavedChangesPrompt::session() const
{
    return m_owner ? m_session : nullptr;
}

void UnsavedChangesPrompt::leave(QWidget *parent, std::function<void()> proceed, std::function<void()> stay)
{
    if (m_asked) {
        Move before = std::exchange(*m_asked, Move{std::move(proceed), std::move(stay)});
        if (before.stay)
            before.stay();
        return;
    }
    EditingSession *editing = session();
    if (!editing || !editing->hasUnsavedChanges()) {
        proceed();
        return;
    }
    const QString question =
        QStringLiteral("Save changes to \u201c%1\u201d?")
            .arg(isolatedText(elidedUserPerceived(editing->recordTitle().simplified(), titleLength)));
    // While the question is open the window shows where the user still is
    // (a row clicked in the list goes back to the record on screen).
    if (stay)
        stay();
    m_asked = Move{std::move(proceed), std::move(stay)};
    Dialogs::askToSave(parent, question, QStringLiteral("Your changes are lost if you don't save them."),
                       [this, owner = m_owner](Dialogs::Answer answer) {
                           Move latest = std::move(*m_asked);
                           m_asked.reset();
                           EditingSession *asked = owner ? session() : nullptr;
                           if (!asked) {
                               latest.proceed();
                               return;
                           }
                           switch (answer) {
                           case Dialogs::Answer::save:
                               // The user stays while the save is on its way
                               // and where they were when it fails.
                               if (latest.stay)
                                   latest.stay();
                               asked->saveChanges(std::move(latest.proceed));
                               return;
                           case Dialogs::Answer::destructive:
                               asked->discardUnsavedChanges();
                               latest.proceed();
                               return;
                           case Dialogs::Answer::ok:
                           case Dialogs::Answer::action:
                           case Dialogs::Answer::cancel:
                               if (latest.stay)
                                   latest.stay();
                               return;
                           }
                       });
}

} // namespace Quillet
