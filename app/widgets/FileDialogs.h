#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace Quillet {

// Every file chooser of the application goes through here, shown
// window-modal without a nested event loop. Tests answer the next ones in
// advance with a path (or an empty one for Cancel); an answered chooser is
// not shown and its answer arrives at once.
class FileDialogs {
public:
    // `done` gets the chosen path; it is not called when the user cancels.
    // `nameFilter` is Qt's form: "Agent files (*.json)".
    static void chooseFileToSave(QWidget *parent, const QString &title, const QString &suggestedName,
                                 const QString &nameFilter, std::function<void(const QString &)> done);
    static void chooseFileToOpen(QWidget *parent, const QString &title, const QString &nameFilter,
                                 std::function<void(const QString &)> done);

    // For tests: the paths the next choosers answer, in order.
    static void answerNext(const QString &path);
    // For tests: the titles of the choosers asked for since the last call.
    static QStringList takeShown();
};

} // namespace Quillet
