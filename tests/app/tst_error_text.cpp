// What a failure says to the user: for every kind of error a sentence of
// what happened and what to do, and details that keep the technical words,
// cut to a readable length.

#include "core/ErrorText.h"

#include <QTest>

using namespace Quillet;
using Kind = Kelvra::Error::Kind;

class ErrorTextTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyKindSaysWhatToDo_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("whatToDo");
        QTest::newRow("invalid address") << int(Kind::InvalidUrl) << "check the address Quillet was started with.";
        QTest::newRow("request not written") << int(Kind::Encoding) << "please report this with the details below.";
        QTest::newRow("network") << int(Kind::Transport) << "check your network connection and try again.";
        QTest::newRow("not data") << int(Kind::Decoding) << "try again later.";
        QTest::newRow("platform's message") << int(Kind::PlatformMessage) << "its reason is in the details.";
        QTest::newRow("unexpected response") << int(Kind::BadServerResponse) << "try again later.";
    }

    void everyKindSaysWhatToDo()
    {
        QFETCH(int, kind);
        QFETCH(QString, whatToDo);
        const Kelvra::Error error{Kind(kind), QStringLiteral("connection refused <b>here</b>")};
        const QString sentence = errorSentence(error);
        QVERIFY2(sentence.endsWith(QStringLiteral(" — ") + whatToDo), qPrintable(sentence));
        // The parser's or the network's words stay out of the sentence.
        QVERIFY(!sentence.contains(QStringLiteral("connection refused")));
        QVERIFY(errorDetails(error).endsWith(QStringLiteral(": connection refused <b>here</b>")));
    }

    void longDetailsAreCut()
    {
        const QString page = QString(10000, QLatin1Char('x'));
        const QString details = errorDetails({Kind::PlatformMessage, page});
        QVERIFY(details.size() < 2100);
        QVERIFY(details.endsWith(QStringLiteral("…")));
    }
};

QTEST_GUILESS_MAIN(ErrorTextTest)
#include "tst_error_text.moc"
