// The versions kept on this machine: numbering, content deduplication,
// summaries of what changed, thinning past the newest, owner-only files,
// and files that cannot be used set aside and started afresh.

#include "OutputCapture.h"
#include "local/VersionHistory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace Kelvra;

namespace {

// Builds a record as compact JSON. QJsonObject keeps its keys sorted, so equal arguments give
// equal bytes, and a test can compare a stored record with a second call of this helper.
QByteArray llm(const QString &prompt, qint64 modified, const QString &model = QStringLiteral("gpt-4o"))
{
    return QJsonDocument(QJsonObject{{"llm_id", "l1"},
                                     {"llm_websocket_url", "wss://x"},
                                     {"general_prompt", prompt},
                                     {"model", model},
                                     {"last_modification_timestamp", double(modified)}})
        .toJson(QJsonDocument::Compact);
}

// JSON written with ' for " (which moc cannot read in raw strings here).
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json).replace('\'', '"')).object();
}

} // namespace

// All tests share one temporary folder and one database path. QtTest calls the private slots in
// the order they are declared, and init() before each of them, so a test starts without a history
// file, though the folder and files set aside by an earlier test stay.
class VersionHistoryTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    QString path() const { return m_dir.filePath(QStringLiteral("workspace/history.sqlite")); }

private Q_SLOTS:
    // Runs before each data row as well. The result is ignored because the file does not exist the
    // first time.
    void init() { QFile::remove(path()); }

    void versionsAreNumberedAndRepeatsAreNotKept()
    {
        VersionHistory history(path());
        // The value is the number given to the new version, or nullopt when nothing was kept.
        QCOMPARE(history.record(RecordKind::Llm, "l1", llm("Be kind.", 1), VersionSource::Platform, 1).value(), 1);
        // The same content with another modification time is no new version.
        QCOMPARE(history.record(RecordKind::Llm, "l1", llm("Be kind.", 2), VersionSource::Platform, 2).value(),
                 std::nullopt);
        // The repeat used up no number, so this is 2 and not 3.
        QCOMPARE(history.record(RecordKind::Llm, "l1", llm("Be brief.", 3), VersionSource::Saved, 3).value(), 2);
        // Back to an older content is a version of its own.
        QCOMPARE(history.record(RecordKind::Llm, "l1", llm("Be kind.", 4), VersionSource::Restored, 4).value(), 3);
        // Another record, and another kind with the same id, count apart.
        QCOMPARE(history.record(RecordKind::Llm, "l2", llm("Hi.", 1), VersionSource::Platform, 1).value(), 1);
        QCOMPARE(history.record(RecordKind::Agent, "l1", llm("Hi.", 1), VersionSource::Platform, 1).value(), 1);

        // The list comes newest first: index 0 is version 3, index 2 is version 1.
        const QList<RecordVersion> versions = history.versions(RecordKind::Llm, "l1").value();
        QCOMPARE(versions.size(), 3);
        QCOMPARE(versions[0].version, 3);
        QCOMPARE(versions[0].source, VersionSource::Restored);
        QCOMPARE(versions[1].source, VersionSource::Saved);
        QCOMPARE(versions[1].platformModifiedMs, 3);
        QCOMPARE(versions[2].summary, "First version seen here");
        // A summary compares a version with the one just before it, here version 1 with version 2.
        // The first has nothing to compare with and gets a fixed text.
        QCOMPARE(versions[1].summary, "General prompt: Be kind. → Be brief.");
        // The record comes back byte for byte, with the modification time that was ignored when
        // looking for repeats.
        QCOMPARE(history.version(RecordKind::Llm, "l1", 2).value()->record, llm("Be brief.", 3));
        // An unknown number is a successful lookup that finds nothing, not an error.
        QCOMPARE(history.version(RecordKind::Llm, "l1", 9).value(), std::nullopt);

        // Another program's history on the same file sees them.
        VersionHistory reopened(path());
        // The first history is still open here, so two objects use the file at once.
        QCOMPARE(reopened.versions(RecordKind::Llm, "l1").value().size(), 3);
    }

    void summariesSayWhatChanged_data()
    {
        // Column names and types must match the QFETCH and QTEST calls in the test function.
        QTest::addColumn<QJsonObject>("before");
        QTest::addColumn<QJsonObject>("after");
        QTest::addColumn<QString>("summary");

        QTest::newRow("model") << object("{'model':'gpt-4o'}") << object("{'model':'gpt-4o-mini'}")
                               << "Model: gpt-4o → gpt-4o-mini";
        QTest::newRow("prompt lines and model")
            << object("{'general_prompt':'One.\\nTwo.\\nThree.\\nFour.','model':'gpt-4o'}")
            << object("{'general_prompt':'One.\\n2.\\nThree.\\n4.\\nFive.','model':'gpt-4o-mini'}")
            << "General prompt: 3 lines changed · Model: gpt-4o → gpt-4o-mini";
        // States are matched by name: c is added, b is removed, and a counts as changed because it
        // gained an edge.
        QTest::newRow("states") << object("{'states':[{'name':'a','edges':[]},{'name':'b','edges':[]}]}")
                                << object("{'states':[{'name':'a','edges':[{'destination_state_name':'c'}]},"
                                          "{'name':'c','edges':[]}]}")
                                << "States: 1 added, 1 removed, 1 changed";
        // Both states are equal by name and content, so their order is all that is left to report.
        QTest::newRow("reordered states") << object("{'states':[{'name':'a'},{'name':'b'}]}")
                                          << object("{'states':[{'name':'b'},{'name':'a'}]}") << "States: reordered";
        QTest::newRow("begin message added")
            << object("{}") << object("{'begin_message':'Hello!'}") << "Begin message: none → Hello!";
        QTest::newRow("switch") << object("{'enable_backchannel':true}") << object("{'enable_backchannel':false}")
                                << "Backchannel: on → off";
        // Outside text is shown printable and bounded.
        QTest::newRow("outside text") << object("{'agent_name':'Ada'}") << object("{'agent_name':'A\\u001b[2Jda'}")
                                      << "Name: Ada → A\\x1b[2Jda";
        QTest::newRow("modification time alone") << object("{'last_modification_timestamp':1}")
                                                 << object("{'last_modification_timestamp':2}") << "No change";
    }

    void summariesSayWhatChanged()
    {
        QFETCH(QJsonObject, before);
        QFETCH(QJsonObject, after);
        // QTEST reads the expected text from the "summary" column itself, so it needs no QFETCH.
        QTEST(summaryOfChange(before, after), "summary");
    }

    // The difference of two versions names the changed words, an added
    // state and a changed edge.
    void differencesNameWordsStatesAndEdges()
    {
        const QJsonObject before =
            object("{'general_prompt':'You book tables for two at the Northwind bistro, kindly.','model':'gpt-4o',"
                   "'states':[{'name':'start','state_prompt':'Greet the guest.',"
                   "'edges':[{'destination_state_name':'menu'}]},{'name':'menu'}]}");
        const QJsonObject after = object(
            "{'general_prompt':'You book tables for four at the Northwind bistro, kindly.','model':'gpt-4o-mini',"
            "'states':[{'name':'start','state_prompt':'Greet the guest warmly.',"
            "'edges':[{'destination_state_name':'booking'}]},{'name':'menu'},"
            "{'name':'booking'}]}");
        // Words are split at spaces and keep their punctuation, so "guest." is replaced by "guest
        // warmly." as a whole. The state menu is the same on both sides and is not listed, though
        // the edge to it is reported as removed under start.
        QCOMPARE(
            recordDifference(before, after, DiffMarks::plain),
            (QStringList{"General prompt:", "  You book tables for [-two-] {+four+} at the Northwind bistro, kindly.",
                         "Model: gpt-4o → gpt-4o-mini", "States:", "  changed: start",
                         "      Greet the [-guest.-] {+guest warmly.+}", "      edges: +booking, −menu",
                         "  added: booking"}));
        // Equal records give one line of text, not an empty list.
        QCOMPARE(recordDifference(before, before, DiffMarks::plain), QStringList{"No change"});
    }

    void pastTheNewestOneADayIsKept()
    {
        VersionHistory history(path(), StatusOutput::standardOutput, 3);
        // Each prompt is different, otherwise the later records would be dropped as repeats.
        for (int i = 1; i <= 6; ++i)
            QVERIFY(history.record(RecordKind::Llm, "l1", llm(QString::number(i), i), VersionSource::Saved, i));
        // All six were seen today: of the three past the newest three, the
        // last of the day stays, with its number.
        QList<int> numbers;
        const QList<RecordVersion> versions = history.versions(RecordKind::Llm, "l1").value();
        for (const RecordVersion &version : versions)
            numbers << version.version;
        // 6, 5 and 4 are the newest three. Of 3, 2 and 1, 3 stays.
        QCOMPARE(numbers, (QList<int>{6, 5, 4, 3}));
    }

    void filesAreTheOwnersAlone()
    {
        VersionHistory history(path());
        QVERIFY(history.record(RecordKind::Llm, "l1", llm("x", 1), VersionSource::Saved, 1));
        const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
            | QFile::WriteOther | QFile::ExeOther;
        const QFile::Permissions file = QFileInfo(path()).permissions();
        const QFile::Permissions folder = QFileInfo(QFileInfo(path()).absolutePath()).permissions();
        // The file must not be executable even for its owner. The folder check below leaves that
        // flag out, since a folder needs it to be entered.
        QCOMPARE(file & (others | QFile::ExeOwner), QFile::Permissions());
        QCOMPARE(folder & others, QFile::Permissions());
        // testFlags holds when all the given flags are set, not just one.
        QVERIFY(file.testFlags(QFile::ReadOwner | QFile::WriteOwner));
        QVERIFY(folder.testFlags(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void unusableFilesAreSetAsideAndStartedAfresh_data()
    {
        QTest::addColumn<QByteArray>("contents");
        QTest::addColumn<int>("schemaVersion");
        // A schema version of 0 selects plain contents. These bytes lack the header that a SQLite
        // file starts with.
        QTest::newRow("not a database") << QByteArray(8192, 'x') << 0;
        QTest::newRow("a newer version") << QByteArray() << 99;
    }

    void unusableFilesAreSetAsideAndStartedAfresh()
    {
        QFETCH(QByteArray, contents);
        QFETCH(int, schemaVersion);
        // Needed when this test runs alone, as no history has made the folder yet.
        QDir(m_dir.path()).mkpath(QStringLiteral("workspace"));
        // init() leaves files set aside by the previous row, which would spoil the count of one
        // below.
        for (const QString &old : QDir(m_dir.filePath("workspace")).entryList({"*.broken-*"}))
            QFile::remove(m_dir.filePath("workspace/" + old));
        if (schemaVersion) {
            QSqlDatabase database = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("newer"));
            database.setDatabaseName(path());
            QVERIFY(database.open());
            QVERIFY(QSqlQuery(database).exec(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion)));
            database.close();
            // The handle must be dropped before removeDatabase, or Qt warns that the connection is
            // still in use. The query above was a temporary and is already gone.
            database = {};
            QSqlDatabase::removeDatabase(QStringLiteral("newer"));
        } else {
            // The file is closed at the end of this block, so the bytes are on disk before the
            // history opens it.
            QFile file(path());
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(contents);
        }
        // Capturing starts before the history is made, so a message printed while opening is
        // caught too.
        OutputCapture output;
        VersionHistory history(path());
        // Number 1 shows that the history started empty.
        QCOMPARE(history.record(RecordKind::Llm, "l1", llm("x", 1), VersionSource::Saved, 1).value(), 1);
        QCOMPARE(QDir(m_dir.filePath("workspace")).entryList({"history.sqlite.broken-*"}).size(), 1);
        QCOMPARE(output.linesStartingWith(QStringLiteral("Set ")).size(), 1);
    }

    // A workspace is its base URL with one key; the folder name says neither.
    void workspacesAreKeptApart()
    {
        // The same URL and key must give the same id each time, or a later run would not find its
        // folder. A different key or just a different port gives another.
        const QString one = workspaceId(QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("key_one"));
        QCOMPARE(one, workspaceId(QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("key_one")));
        QVERIFY(one != workspaceId(QStringLiteral("http://127.0.0.1:1/"), QStringLiteral("key_two")));
        QVERIFY(one != workspaceId(QStringLiteral("http://127.0.0.1:2/"), QStringLiteral("key_one")));
        QVERIFY(!one.contains(QStringLiteral("key")));
        QCOMPARE(one.size(), 32);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(VersionHistoryTest)
#include "tst_version_history.moc"
