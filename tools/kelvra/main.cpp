/*
 * Sets up a Qt application without a GUI, drops the program's own name from the arguments and
 * blocks until runKelvra yields the exit code.
 */
#include "KelvraTool.h"
#include "common/ProcessMemory.h"
#include "common/SyncWait.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    Kelvra::keepFreedMemoryReturned();
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvra"));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return Kelvra::syncWait(runKelvra(arguments));
}
