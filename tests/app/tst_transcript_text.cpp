// A past call's transcript text as entries, and the two lines it prints.

#include "OutputCapture.h"
#include "calls/TranscriptText.h"

#include <QTest>

using Kelvra::TranscriptEntry;
using Entries = QList<TranscriptEntry>;

// The table rows set out the parsing rules one by one, and parse() compares whole entry lists, so
// a wrong role, text or count fails the row that names the rule.
class TranscriptTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<Entries>("entries");
        // Entries are expected with the role in lower case, although a line opens one only when it
        // is written as "Agent:" or "User:".
        const auto agent = [](const char *content) { return TranscriptEntry{"agent", content}; };
        const auto user = [](const char *content) { return TranscriptEntry{"user", content}; };

        QTest::newRow("empty") << "" << Entries{};
        QTest::newRow("no role line") << "hello\nthere" << Entries{};
        QTest::newRow("agent, user and a continued line")
            << "Agent: Hello\nUser: Hi there\nthanks" << Entries{agent("Hello"), user("Hi there\nthanks")};
        QTest::newRow("spaces around the words are trimmed") << "Agent:    Hello   " << Entries{agent("Hello")};
        QTest::newRow("lines before the first role are dropped") << "call started\n\nUser: Hi" << Entries{user("Hi")};
        QTest::newRow("lower-case role word continues the entry")
            << "User: Hi\nagent: not a role" << Entries{user("Hi\nagent: not a role")};
        QTest::newRow("lower-case role word before any entry is dropped") << "user: Hi" << Entries{};
        // Continuation lines are joined by line feeds and not trimmed. Here "One", "  indented "
        // and an empty line give "One\n  indented \n", and the line feed before "User:" only ends
        // the last of them.
        QTest::newRow("continuation keeps its spaces and empty lines")
            << "Agent: One\n  indented \n\nUser: Two" << Entries{agent("One\n  indented \n"), user("Two")};
        QTest::newRow("only the first colon splits") << "Agent: at 10:30: fine" << Entries{agent("at 10:30: fine")};
        QTest::newRow("role word must start the line") << "Agent: A\n User: B" << Entries{agent("A\n User: B")};
        QTest::newRow("empty role line") << "User:\nAgent:" << Entries{user(""), agent("")};
        QTest::newRow("trailing line feed continues with an empty line") << "Agent: Bye\n" << Entries{agent("Bye\n")};
        QTest::newRow("carriage returns are white space of role lines")
            << "Agent: Hi\r\nUser: Yo\r" << Entries{agent("Hi"), user("Yo")};
        QTest::newRow("words around Markdown stay")
            << "Agent: **bold** and `code`" << Entries{agent("**bold** and `code`")};
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(Entries, entries);
        QCOMPARE(Quillet::parseTranscriptText(text), entries);
    }

    // Parsing prints as a side effect, so the capture has to exist before the call, and the
    // returned entries are not needed. The text contains a line feed and therefore fills two of
    // the three captured lines; the entries follow as one line of compact JSON, with "content"
    // before "role".
    void printsTheTextThenTheEntries()
    {
        OutputCapture output;
        Quillet::parseTranscriptText(QStringLiteral("Agent: Hello\nUser: Hi"));
        QCOMPARE(output.lines(),
                 (QStringList{"Agent: Hello", "User: Hi",
                              R"([{"content":"Hello","role":"agent"},{"content":"Hi","role":"user"}])"}));
    }
};

QTEST_GUILESS_MAIN(TranscriptTextTest)
#include "tst_transcript_text.moc"
