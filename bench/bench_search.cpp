// The main thread's cost of one keystroke in a list's search field: the
// filter over the Store's list (10,000 agents, 10,000 LLM configurations or
// 1,000 calls with their transcripts), the list view's relayout and the
// repaint of the rows in sight, drawn by the sidebar's row delegates. The
// query is typed a letter at a time, then erased a letter at a time, so
// every keystroke, narrowing and widening, is counted. Meant to run under
// callgrind (scripts/bench-search), which counts instructions only while a
// keystroke runs and writes each keystroke's count apart; it also prints
// their time on the clock.

#include "calls/CallViewModel.h"
#include "core/APIKeyManager.h"
#include "core/ImageLoader.h"
#include "core/RecordFilterModel.h"
#include "core/Store.h"
#include "main_window/RowDelegates.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QListView>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTextStream>

#include <valgrind/callgrind.h>

using namespace Quillet;
using namespace Qt::StringLiterals;

namespace {

// No key: the Store's own reads fail at once and leave the lists to the
// benchmark.
class NoSecret final : public SecretStore {
public:
    QCoro::Task<Kelvra::Result<std::optional<QString>, QString>> read() override { co_return std::optional<QString>(); }
    QCoro::Task<Kelvra::Result<void, QString>> write(QString /*text*/) override { co_return {}; }
};

const QStringList firstNames{u"Ava"_s, u"Sam"_s, u"Noah"_s, u"Mia"_s, u"Liam"_s,
                             u"Zoe"_s, u"Ivy"_s, u"Leo"_s,  u"Ada"_s, u"Max"_s};
const QStringList roles{u"Support"_s, u"Front Desk"_s, u"Sales"_s,   u"Booking"_s,
                        u"Helper"_s,  u"Concierge"_s,  u"Billing"_s, u"Survey"_s};
const QStringList voices{u"11labs-Amy"_s, u"openai-Nova"_s, u"deepgram-Orion"_s, u"deepgram-Luna"_s, u"openai-Onyx"_s};
const QStringList lines{
    u"Agent: Hi, thanks for calling Northwind Internet support. What can I help you with today?"_s,
    u"User: My internet keeps dropping every few minutes since this morning."_s,
    u"Agent: I'm sorry to hear that. Could you tell me which lights are on at the front of your router?"_s,
    u"User: The power light is green and the internet light keeps blinking orange."_s,
    u"Agent: Thanks. Let's restart the router: unplug it, wait thirty seconds, and plug it back in."_s,
    u"User: Okay, it's back on now. The internet light is solid green."_s,
    u"Agent: Great. Is the connection stable for you now?"_s,
    u"User: It looks fine, I'll try that, thanks."_s,
};

QList<Kelvra::AgentDetail> makeAgents(int count)
{
    QList<Kelvra::AgentDetail> agents;
    agents.reserve(count);
    for (int i = 0; i < count; ++i) {
        Kelvra::AgentDetail agent;
        agent.agentId = QStringLiteral("agent_%1").arg(i, 32, 16, QLatin1Char('0'));
        agent.agentName =
            QStringLiteral("%1 %2 %3").arg(firstNames[i % firstNames.size()], roles[i % roles.size()]).arg(i);
        agent.voiceId = voices[i % voices.size()];
        agent.lastModificationTimestamp = 1'767'225'600'000 - i;
        agents.append(agent);
    }
    return agents;
}

QList<Kelvra::Llm> makeLlms(int count)
{
    QList<Kelvra::Llm> llms;
    llms.reserve(count);
    for (int i = 0; i < count; ++i) {
        Kelvra::Llm llm;
        llm.llmId = QStringLiteral("llm_%1").arg(i, 32, 16, QLatin1Char('0'));
        llm.generalPrompt = QStringLiteral("You are %1, the friendly %2 agent of Northwind Internet. Help callers get "
                                           "back online: ask what they see, walk them through one step at a time, "
                                           "and end the call once they are connected. Configuration %3.")
                                .arg(firstNames[i % firstNames.size()], roles[i % roles.size()])
                                .arg(i);
        llm.model = i % 3 ? QStringLiteral("gpt-4o") : QStringLiteral("gpt-4o-mini");
        llms.append(llm);
    }
    return llms;
}

// Calls of the listed agents with transcripts of eight lines; the newest
// has 500 entries, as the scale data's newest call.
QList<Kelvra::CallDetails> makeCalls(int count, const QList<Kelvra::AgentDetail> &agents)
{
    QList<Kelvra::CallDetails> calls;
    calls.reserve(count);
    for (int i = 0; i < count; ++i) {
        Kelvra::CallDetails call;
        call.callId = QStringLiteral("call_%1").arg(i, 32, 16, QLatin1Char('0'));
        call.agentId = agents.at(i % agents.size()).agentId;
        call.callType = i % 4 ? QStringLiteral("web_call") : QStringLiteral("phone_call");
        call.callStatus = QStringLiteral("ended");
        call.startTimestamp = 1'767'225'600'000 - qint64(i) * 60'000;
        QStringList transcript;
        const int entries = i == 0 ? 500 : int(lines.size());
        for (int line = 0; line < entries; ++line)
            transcript.append(lines[line % lines.size()]);
        call.transcript = transcript.join(QLatin1Char('\n'));
        calls.append(call);
    }
    return calls;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Cost of one keystroke in a list's search field"));
    parser.addHelpOption();
    const QCommandLineOption listOption(QStringLiteral("list"), QStringLiteral("agents, llms or calls."),
                                        QStringLiteral("list"), QStringLiteral("agents"));
    const QCommandLineOption queryOption(QStringLiteral("query"), QStringLiteral("What is typed."),
                                         QStringLiteral("text"), QStringLiteral("northwind"));
    const QCommandLineOption countOption(QStringLiteral("count"), QStringLiteral("Agents and LLM configurations."),
                                         QStringLiteral("count"), QStringLiteral("10000"));
    const QCommandLineOption callsOption(QStringLiteral("calls"), QStringLiteral("Calls."), QStringLiteral("count"),
                                         QStringLiteral("1000"));
    parser.addOptions({listOption, queryOption, countOption, callsOption});
    parser.process(app);
    const QString list = parser.value(listOption);
    const QString query = parser.value(queryOption);

    QTemporaryDir cache;
    QNetworkAccessManager network;
    APIKeyManager keys(std::make_unique<NoSecret>());
    const Kelvra::ServiceEndpoints endpoints{QStringLiteral("http://127.0.0.1:9/"), QStringLiteral("ws://127.0.0.1:9"),
                                             QStringLiteral("bench")};
    Store store(keys, endpoints);
    CallViewModel callModel(keys, endpoints);
    ImageLoader images(network, cache.path());
    const QList<Kelvra::AgentDetail> agents = makeAgents(std::max(1, parser.value(countOption).toInt()));
    store.agents()->setItems(agents);
    store.llms()->setItems(makeLlms(std::max(1, parser.value(countOption).toInt())));
    store.calls()->setItems(makeCalls(std::max(1, parser.value(callsOption).toInt()), agents));

    QListView view;
    view.setUniformItemSizes(true);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    RecordListModelBase *records = list == QLatin1String("llms") ? static_cast<RecordListModelBase *>(store.llms())
        : list == QLatin1String("calls")                         ? static_cast<RecordListModelBase *>(store.calls())
                                                                 : store.agents();
    RecordFilterModel rows(records);
    view.setModel(&rows);
    if (list == QLatin1String("llms"))
        view.setItemDelegate(new LlmRowDelegate(store, images, &view));
    else if (list == QLatin1String("calls"))
        view.setItemDelegate(new CallRowDelegate(store, images, &view));
    else
        view.setItemDelegate(new AgentRowDelegate(store, callModel, images, &view));
    view.resize(320, 800);
    view.show();
    view.setCurrentIndex(rows.index(0, 0));
    QCoreApplication::processEvents();

    // Every prefix of the query, then back down to nothing.
    QStringList keystrokes;
    for (qsizetype length = 1; length <= query.size(); ++length)
        keystrokes.append(query.left(length));
    for (qsizetype length = query.size() - 1; length >= 0; --length)
        keystrokes.append(query.left(length));

    // The first paint warmed the font, glyph and symbol caches. The rows'
    // texts are read ahead in turns of the event loop once the list has
    // arrived: that is timed on its own, the keystrokes after it.
    view.repaint();
    QElapsedTimer reading;
    reading.start();
    int turns = 0;
    while (rows.isReadingTexts()) {
        QCoreApplication::processEvents();
        ++turns;
    }
    const qint64 readingNs = reading.nsecsElapsed();

    QTextStream out(stdout);
    qint64 slowest = 0;
    QElapsedTimer total;
    total.start();
    for (const QString &typed : std::as_const(keystrokes)) {
        QElapsedTimer one;
        one.start();
        // Under callgrind each keystroke is counted and written on its own.
        CALLGRIND_TOGGLE_COLLECT;
        rows.setQuery(typed);
        view.repaint();
        QCoreApplication::processEvents();
        CALLGRIND_TOGGLE_COLLECT;
        CALLGRIND_DUMP_STATS;
        slowest = std::max(slowest, one.nsecsElapsed());
        if (qEnvironmentVariableIsSet("BENCH_SEARCH_EACH"))
            out << typed << ": " << rows.rowCount() << " rows, " << double(one.nsecsElapsed()) / 1e6 << " ms\n";
    }
    const qint64 elapsed = total.nsecsElapsed();
    out << list << ": " << records->rowCount() << " rows, " << keystrokes.size() << " keystrokes of \"" << query
        << "\", slowest " << QString::number(double(slowest) / 1e6, 'f', 2) << " ms, mean "
        << QString::number(double(elapsed) / 1e6 / double(keystrokes.size()), 'f', 2) << " ms"
        << " (texts read ahead in " << turns << " turns, " << QString::number(double(readingNs) / 1e6, 'f', 1)
        << " ms in all)\n";
    return 0;
}
