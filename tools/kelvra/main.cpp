/*
 * Passes the command line, without the program name, to runKelvra and waits for the exit code it
 * returns.
 */
#include "KelvraTool.h"
#include "common/SyncWait.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kelvra"));
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return Kelvra::syncWait(runKelvra(arguments));
}
