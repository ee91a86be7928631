// What a failure says to the user: for every kind of error a sentence of
// what happened and what to do (a refused key, by its status, leads to
// Settings), and details that keep the technical words, cut to a readable
// length.

#include "core/ErrorText.h"
#include "core/PerceivedText.h"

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
        QVERIFY(errorDetails(error).endsWith(QStringLiteral(": ") + isolatedText("connection refused <b>here</b>")));
    }

    // The status says the key was refused whatever the kind and the
    // platform's words; other statuses keep their kind's sentence.
    void aRefusedKeyLeadsToSettings_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("refused");
        QTest::newRow("401 with a message") << int(Kind::PlatformMessage) << 401 << true;
        QTest::newRow("403 with a message") << int(Kind::PlatformMessage) << 403 << true;
        QTest::newRow("401 without one") << int(Kind::BadServerResponse) << 401 << true;
        QTest::newRow("404") << int(Kind::PlatformMessage) << 404 << false;
        QTest::newRow("503") << int(Kind::BadServerResponse) << 503 << false;
        QTest::newRow("401 with an error page") << int(Kind::Decoding) << 401 << true;
        QTest::newRow("no answer") << int(Kind::Transport) << 0 << false;
    }

    void aRefusedKeyLeadsToSettings()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(bool, refused);
        const Kelvra::Error error{Kind(kind), QStringLiteral("invalid API key"), status};
        const QString sentence = errorSentence(error);
        QCOMPARE(sentence == QStringLiteral("Your API key was refused — check it in Settings."), refused);
        QVERIFY(errorDetails(error).endsWith(QStringLiteral(": ") + isolatedText("invalid API key")));
    }

    // A failed answer whose body is no error object (a gateway's page) is an
    // error answer, not missing data.
    void anErrorPageIsAnErrorAnswer()
    {
        QCOMPARE(errorSentence({Kind::Decoding, QStringLiteral("HTTP status 502"), 502}),
                 QStringLiteral("The platform answered with an error — try again later."));
        QCOMPARE(errorSentence({Kind::Decoding, QStringLiteral("Cannot decode [0].agent_id")}),
                 QStringLiteral("The platform did not answer with data — try again later."));
    }

    void longDetailsAreCut()
    {
        const QString page = QString(10000, QLatin1Char('x'));
        const QString details = errorDetails({Kind::PlatformMessage, page});
        QVERIFY(details.size() < 2100);
        QVERIFY(details.endsWith(QStringLiteral("…\u2069")));
    }
};

QTEST_GUILESS_MAIN(ErrorTextTest)
#include "tst_error_text.moc"
