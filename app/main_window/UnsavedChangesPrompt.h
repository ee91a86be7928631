#pragma once

#include <QPointer>

#include <functional>
#include <optional>

class QWidget;

namespace Quillet {

class EditingSession;

// Asks before the window takes away an editor that holds unsaved changes:
// "Save changes to “…”?" with Save, Discard and Cancel, through Dialogs.
// The detail column tells it which editor it shows; the sidebar and the
// main window ask it before they change what is shown or quit.
class UnsavedChangesPrompt {
public:
    // The editor shown now, whose lifetime `owner` (its view) bounds; null
    // when none is shown.
    void setSession(EditingSession *session, QObject *owner);

    // Runs `proceed` once nothing unsaved would be lost: at once when the
    // editor has nothing unsaved, after dropping the changes for Discard,
    // and for Save once the save has succeeded (`stay` runs while it is on
    // its way, so a failure, which the editor reports, leaves the user where
    // they were). `stay` also runs as the question opens, so the window shows
    // where the user still is while it is asked; Cancel runs it again. One question is open at a time, and
    // its answer acts on what was asked last: a move asked for while it is
    // open (a screen reader's action reaches a window behind a modal
    // question) takes the place of the one asked before, whose `stay` runs.
    void leave(QWidget *parent, std::function<void()> proceed, std::function<void()> stay = {});

private:
    struct Move {
        std::function<void()> proceed;
        std::function<void()> stay;
    };

    EditingSession *session() const;

    EditingSession *m_session = nullptr;
    QPointer<QObject> m_owner;
    // The move the open question is about; empty while none is open.
    std::optional<Move> m_asked;
};

} // namespace Quillet
