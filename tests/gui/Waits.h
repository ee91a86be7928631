#pragma once

#include "widgets/Dialogs.h"

#include <QTest>

// Waits, as QTRY_* does (events processed, the default five seconds), for
// what `find` answers to be non-null, and returns it; null on time-out.
template <typename Find>
auto waitFor(Find find, int timeoutMs = 5000) -> decltype(find())
{
    decltype(find()) found = nullptr;
    (void)QTest::qWaitFor(
        [&] {
            found = find();
            return found != nullptr;
        },
        timeoutMs);
    return found;
}

// Waits for at least one dialog to go through the dialog seam and returns
// all shown so far; empty on time-out.
inline QList<Quillet::Dialogs::Shown> waitForDialogs(int timeoutMs = 5000)
{
    QList<Quillet::Dialogs::Shown> shown;
    (void)QTest::qWaitFor(
        [&] {
            shown += Quillet::Dialogs::takeShown();
            return !shown.isEmpty();
        },
        timeoutMs);
    return shown;
}
