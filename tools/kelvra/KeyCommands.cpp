#include "KeyCommands.h"

#include "common/ApiKeyRule.h"
#include "common/ApiKeyStore.h"

#include <QFile>
#include <QTextStream>

#include <csignal>
#include <termios.h>
#include <unistd.h>

using namespace Kelvra;

namespace {

// Keeps a terminal on standard input from echoing while this lives. Ctrl-C
// meanwhile puts the echo back before the process ends.
class EchoOff {
public:
    EchoOff()
    {
        m_active = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &s_saved) == 0;
        if (!m_active)
            return;
        std::signal(SIGINT, [](int signal) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &s_saved);
            std::signal(signal, SIG_DFL);
            std::raise(signal);
        });
        termios quiet = s_saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    ~EchoOff()
    {
        if (!m_active)
            return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &s_saved);
        std::signal(SIGINT, SIG_DFL);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;

    bool isActive() const { return m_active; }

private:
    static inline termios s_saved{};
    bool m_active = false;
};

// The first line of standard input, without its line end and surrounding
// white space, as bytes: whether they are UTF-8 is for the key rule to say.
QByteArray readKeyLine()
{
    const EchoOff echoOff;
    QTextStream prompt(stderr);
    if (echoOff.isActive())
        prompt << "API key: " << Qt::flush;
    QFile in;
    const QByteArray line = in.open(stdin, QIODevice::ReadOnly) ? in.readLine() : QByteArray();
    if (echoOff.isActive())
        prompt << Qt::endl; // the Enter that was not echoed
    return line.trimmed();
}

Failure keyringFailure(const QString &what, const QString &problem)
{
    return Failure{ExitCode::Keyring, QStringLiteral("the keyring could not %1: %2").arg(what, problem)};
}

} // namespace

QCoro::Task<Outcome> runLogin(Invocation invocation)
{
    const QByteArray key = readKeyLine();
    if (key.isEmpty())
        co_return usageFailure(QStringLiteral("no API key on standard input"));
    if (const std::optional<QString> problem = apiKeyProblem(key))
        co_return usageFailure(QStringLiteral("the key on standard input cannot be used: %1").arg(*problem));
    const ApiKeyStore store(invocation.endpoints.apiKeyItem);
    auto writing = store.write(QString::fromUtf8(key));
    const Result<void, QString> written = co_await std::move(writing);
    if (!written)
        co_return keyringFailure(QStringLiteral("store the key"), written.error());
    co_return Outcome();
}

QCoro::Task<Outcome> runLogout(Invocation invocation)
{
    const ApiKeyStore store(invocation.endpoints.apiKeyItem, invocation.endpoints.formerApiKeyItem);
    auto removing = store.remove();
    const Result<void, QString> removed = co_await std::move(removing);
    if (!removed)
        co_return keyringFailure(QStringLiteral("delete the key"), removed.error());
    co_return Outcome();
}
