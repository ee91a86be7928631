#pragma once

#include <QString>

#include <functional>

namespace Quillet {

// An editor whose changes may not have reached the platform yet, as the
// window sees it before it takes the editor away (another row, another
// segment, a new record, quitting).
class EditingSession {
public:
    virtual ~EditingSession() = default;

    // Whether taking the editor away now would lose edits: changes that are
    // neither saved nor on their way.
    virtual bool hasUnsavedChanges() const = 0;
    // The record's name as the user knows it.
    virtual QString recordTitle() const = 0;
    // Saves every change; `saved` runs once the platform has them all, not
    // after a failure, which the editor reports itself.
    virtual void saveChanges(std::function<void()> saved) = 0;
    // Drops the changes at once, a pending automatic save included.
    virtual void discardUnsavedChanges() = 0;
};

} // namespace Quillet
