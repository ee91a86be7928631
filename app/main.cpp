/*
 * Answers a help or version request as text and returns 0, or parses the options and runs the
 * window until the event loop ends. Rejected options go to stderr and return 2.
 */
#include "common/ProcessMemory.h"
#include "main_window/LaunchOptions.h"
#include "main_window/QuilletApp.h"

#include <QApplication>
#include <QTextStream>

namespace {

constexpr int usageExitCode = 2;

} // namespace

int main(int argc, char *argv[])
{
    Kelvra::keepFreedMemoryReturned();
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    // Help and the version need no display.
    if (Quillet::asksForHelpOrVersion(arguments)) {
        QCoreApplication application(argc, argv);
        Quillet::describeApplication();
        QTextStream(stdout) << Quillet::helpOrVersionText(arguments);
        return 0;
    }

    // Made before parsing, since it takes Qt's own options, such as -platform, out of argv.
    QApplication application(argc, argv);
    Quillet::describeApplication();
    const Kelvra::Result<Quillet::LaunchOptions, QString> options =
        Quillet::parseLaunchOptions(QCoreApplication::arguments());
    if (!options) {
        QTextStream(stderr) << "quillet: " << options.error() << Qt::endl;
        return usageExitCode;
    }
    if (options->appearance)
        Quillet::applyAppearance(*options->appearance);

    // Declared after `application`, so it is destroyed while that still exists.
    Quillet::QuilletApp quillet(*options);
    quillet.start();
    return QApplication::exec();
}
