#include "OwnLibrary.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <dlfcn.h>

#include <memory>

namespace Kelvra {

namespace {

// The directories the dynamic loader searches for the program's libraries,
// in its order. Asked of the loader rather than left to dlopen: dlopen
// honours the run path of the object that calls it, and a sanitizer's
// interceptor standing in between would hide the program's.
QStringList programLibraryDirectories()
{
    void *program = dlopen(nullptr, RTLD_NOW);
    Dl_serinfo sizes{};
    if (!program || dlinfo(program, RTLD_DI_SERINFOSIZE, &sizes) != 0)
        return {};
    const auto storage = std::make_unique<std::max_align_t[]>(sizes.dls_size / sizeof(std::max_align_t) + 1);
    auto *info = reinterpret_cast<Dl_serinfo *>(storage.get());
    if (dlinfo(program, RTLD_DI_SERINFOSIZE, info) != 0 || dlinfo(program, RTLD_DI_SERINFO, info) != 0)
        return {};
    QStringList directories;
    for (unsigned int i = 0; i < info->dls_cnt; ++i)
        directories.append(QFile::decodeName(info->dls_serpath[i].dls_name));
    return directories;
}

} // namespace

Result<void *, QString> loadOwnLibraryEntry(const QString &fileName, const char *entry)
{
    const QStringList directories = programLibraryDirectories();
    for (const QString &directory : directories) {
        const QString path = directory + QLatin1Char('/') + fileName;
        if (!QFileInfo(path).isFile())
            continue;
        void *library = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return QStringLiteral("%1 could not be loaded: %2").arg(path, QString::fromLocal8Bit(dlerror()));
        void *address = dlsym(library, entry);
        if (!address)
            return QStringLiteral("%1 is not a library of this program").arg(path);
        return address;
    }
    return QStringLiteral("%1 is not installed with this program").arg(fileName);
}

} // namespace Kelvra
