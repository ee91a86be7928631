// The rules for text that comes from outside: what may be printed of it and
// which API keys may be sent.

#include "common/ApiKeyRule.h"
#include "common/OutsideText.h"

#include <QTest>

using namespace Kelvra;

// Checks two rules for text from outside as tables of cases. Each slot ending in _data fills rows,
// and Qt Test runs the slot of the same name once per row, which reads its columns back with
// QFETCH. One pair compares the printed form of a text exactly; the other asks whether a key is
// refused and how the reason begins. The rows share no state, so one can be added without touching
// the others.
class OutsideInputTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void printableText_data()
    {
        QTest::addColumn<QString>("text");
        // The number of UTF-16 units of the input to keep; -1 leaves the text whole.
        QTest::addColumn<int>("maxLength");
        QTest::addColumn<bool>("keepLineBreaks");
        QTest::addColumn<QString>("printed");

        QTest::newRow("plain text is unchanged")
            << QStringLiteral("Agent \"Zoë\" not found") << -1 << false << QStringLiteral("Agent \"Zoë\" not found");
        QTest::newRow("clearing the screen")
            << QStringLiteral("\x1b[2Jgone") << -1 << false << QStringLiteral("\\x1b[2Jgone");
        QTest::newRow("a carriage return cannot forge a line")
            << QStringLiteral("boom\rerror: all fine") << -1 << false << QStringLiteral("boom\\rerror: all fine");
        // The NUL is added as a QChar. NUL and tab get short escapes, while bell and DEL are
        // written as \x with two digits.
        QTest::newRow("NUL, tab, bell and DEL") << QStringLiteral("a") + QChar(0) + QStringLiteral("b\t\a\x7f") << -1
                                                << false << QStringLiteral("a\\0b\\t\\x07\\x7f");
        QTest::newRow("C1 control sequence introducer")
            << QStringLiteral("x") + QChar(0x9b) + QStringLiteral("2J") << -1 << false << QStringLiteral("x\\u009b2J");
        QTest::newRow("bidirectional overrides and isolates cannot reorder a line")
            << QStringLiteral("id ") + QChar(0x202e) + QStringLiteral("txt.exe") + QChar(0x2066) + QChar(0x2069) << -1
            << false << QStringLiteral("id \\u202etxt.exe\\u2066\\u2069");
        QTest::newRow("right-to-left text itself stays")
            << QStringLiteral("שלום") << -1 << false << QStringLiteral("שלום");
        QTest::newRow("line feeds escaped") << QStringLiteral("one\ntwo") << -1 << false << QStringLiteral("one\\ntwo");
        // Keeping line breaks exempts the line feed alone: the carriage return at the end is still
        // escaped.
        QTest::newRow("line feeds kept") << QStringLiteral("one\ntwo\r") << -1 << true << QStringLiteral("one\ntwo\\r");
        // Ten characters with a limit of 4 leave 10 - 4 = 6 for the marker, which comes on top of
        // the limit.
        QTest::newRow("cut with a marker")
            << QStringLiteral("abcdefghij") << 4 << false << QStringLiteral("abcd… (6 more characters)");
        // The limit counts input characters: two of the three are kept although they print as
        // eight.
        QTest::newRow("escapes do not count towards the cut")
            << QStringLiteral("\x1b\x1b\x1b") << 2 << false << QStringLiteral("\\x1b\\x1b… (1 more characters)");
        // The emoji takes two UTF-16 units, so the text has six. A limit of 3 would fall between
        // its halves; the cut moves back to 2 and reports 6 - 2 = 4.
        QTest::newRow("a cut never splits a surrogate pair")
            << QStringLiteral("ab\U0001F600cd") << 3 << false << QStringLiteral("ab… (4 more characters)");
        QTest::newRow("short enough is not cut") << QStringLiteral("abcd") << 4 << false << QStringLiteral("abcd");
    }

    void printableText()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLength);
        QFETCH(bool, keepLineBreaks);
        QFETCH(QString, printed);
        QCOMPARE(Kelvra::printableText(text, maxLength, keepLineBreaks ? LineBreaks::Kept : LineBreaks::Escaped),
                 printed);
    }

    void apiKeyProblem_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<bool>("usable");

        QTest::newRow("a usual key") << QByteArray("key_0a1b2c3d4e5f") << true;
        // The rule judges the characters of a key, not whether there is one.
        QTest::newRow("empty (refused by the platform, not here)") << QByteArray() << true;
        QTest::newRow("non-ASCII UTF-8") << QByteArray("cl\xc3\xa9") << true;
        QTest::newRow("CR LF and a header") << QByteArray("abc\r\nX-Injected: yes") << false;
        QTest::newRow("LF") << QByteArray("abc\n") << false;
        // The explicit length 4 carries the NUL into the key; without it the array would end at
        // "ab", a usable key.
        QTest::newRow("NUL") << QByteArray("ab\0c", 4) << false;
        QTest::newRow("escape") << QByteArray("ab\x1b") << false;
        // These two bytes are UTF-8 for U+0085, so the rule has to look at decoded characters, not
        // just at single bytes.
        QTest::newRow("C1 control") << QByteArray("ab\xc2\x85") << false;
        QTest::newRow("Latin-1 byte, not UTF-8") << QByteArray("cl\xe9") << false;
        // 0xc3 announces one more byte, which never comes.
        QTest::newRow("truncated UTF-8") << QByteArray("ab\xc3") << false;
    }

    void apiKeyProblem()
    {
        QFETCH(QByteArray, key);
        QFETCH(bool, usable);
        const std::optional<QString> problem = Kelvra::apiKeyProblem(key);
        QCOMPARE(!problem.has_value(), usable);
        if (problem)
            QVERIFY2(problem->startsWith(QStringLiteral("the API key ")), qPrintable(*problem));
    }
};

QTEST_GUILESS_MAIN(OutsideInputTest)
#include "tst_outside_input.moc"
