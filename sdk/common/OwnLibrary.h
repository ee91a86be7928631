#pragma once

#include "Result.h"

#include <QString>

namespace Kelvra {

// Loads a library of this program's own that only some of its work needs
// (the call engine with GStreamer and protobuf, the voice preview with Qt
// Multimedia), so that a run that never does that work never maps them.
// Looks in the directories the program searches for its own libraries, its
// run path first, and keeps the library for the rest of the process.
// Answers the address of `entry`, an extern "C" function of the library, or
// why the library could not be loaded.
Result<void *, QString> loadOwnLibraryEntry(const QString &fileName, const char *entry);

// Loads the library as above and calls its `entry`, which takes nothing and
// answers the library's ways in, a `Library` of function pointers.
template <typename Library>
Result<const Library *, QString> loadOwnLibrary(const QString &fileName, const char *entry)
{
    const Result<void *, QString> address = loadOwnLibraryEntry(fileName, entry);
    if (!address)
        return address.error();
    return reinterpret_cast<const Library *(*)()>(*address)();
}

} // namespace Kelvra
