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
    EditingSession *editing = session();
    if (!editing || !editing->hasUnsavedChanges()) {
        proceed();
        return;
    }
    const QString question =
        QStringLiteral("Save changes to \u201c%1\u201d?")
            .arg(isolatedText(elidedUserPerceived(editing->recordTitle().simplified(), titleLength)));
    Dialogs::askToSave(
        parent, question, QStringLiteral("Your changes are lost if you don't save them."),
        [this, owner = m_owner, proceed = std::move(proceed), stay = std::move(stay)](Dialogs::Answer answer) mutable {
            EditingSession *asked = owner ? session() : nullptr;
            if (!asked) {
                proceed();
                return;
            }
            switch (answer) {
            case Dialogs::Answer::save:
                // The user stays while the save is on its way
                // and where they were when it fails.
                if (stay)
                    stay();
                asked->saveChanges(std::move(proceed));
                return;
            case Dialogs::Answer::destructive:
                asked->discardUnsavedChanges();
                proceed();
                return;
            case Dialogs::Answer::ok:
            case Dialogs::Answer::action:
            case Dialogs::Answer::cancel:
                if (stay)
                    stay();
                return;
            }
        });
}

} // namespace Quillet
