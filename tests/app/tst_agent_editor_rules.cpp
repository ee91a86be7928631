// The agent editor's rules without widgets: which languages a voice's
// provider offers, and how the voice picker lists a catalogue (providers,
// order, sections by gender, capitalised titles).

#include "calls/VoicePickerRules.h"
#include "editors/AgentLanguages.h"

#include <QTest>

using namespace Quillet;

namespace {

// Builds the id as provider, dash, name, the shape the language lookup takes apart again: "openai"
// and "Nova" give "openai-Nova".
Kelvra::Voice voice(const QString &provider, const QString &name, const QString &gender)
{
    Kelvra::Voice voice;
    voice.provider = provider;
    voice.voiceName = name;
    voice.voiceId = provider + '-' + name;
    voice.gender = gender;
    return voice;
}

// Reduces voices to their names in list order, so a comparison checks the sorting as well as the
// selection.
QStringList names(const QList<Kelvra::Voice> &voices)
{
    QStringList result;
    for (const Kelvra::Voice &each : voices)
        result.append(each.voiceName);
    return result;
}

} // namespace

class AgentEditorRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void languagesOfTheVoicesProvider_data()
    {
        QTest::addColumn<QString>("voiceId");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QStringList>("titles");
        // Whole lists are compared, so the order of these titles is part of the expectation, not
        // just their presence.
        const QStringList elevenLabs{"German - DE (de-DE)",          "English - India (en-IN)",
                                     "English - US (en-US)",         "Spanish - Spain (es-ES)",
                                     "Hindi - IN (hi-IN)",           "Portuguese - Brazil (pt-BR)",
                                     "Portuguese - Portugal (pt-PT)"};
        // The two providers differ in one language. Inserting at index 5 puts Japanese after Hindi
        // (index 4) and pushes both Portuguese entries back by one.
        QStringList openai = elevenLabs;
        openai.insert(5, "Japanese - JP (ja-JP)");
        QTest::newRow("deepgram") << "deepgram-Orion" << "deepgram" << QStringList{"English - US (en-US)"};
        QTest::newRow("openai, by code") << "openai-Nova" << "openai" << openai;
        QTest::newRow("11labs has no Japanese") << "11labs-Amy" << "11labs" << elevenLabs;
        // Empty parts before the provider are passed over, so the first non-empty part counts. An
        // id without a dash is taken whole as the provider.
        QTest::newRow("leading dash skipped") << "-openai-x" << "openai" << openai;
        QTest::newRow("no dash") << "openai" << "openai" << openai;
        // The provider is still read from the id, but a provider without known languages gives an
        // empty list rather than a default one.
        QTest::newRow("provider outside the table") << "playht-Will" << "playht" << QStringList{};
        QTest::newRow("only dashes") << "--" << "" << QStringList{};
    }

    void languagesOfTheVoicesProvider()
    {
        QFETCH(QString, voiceId);
        // QTEST compares with the named column of the current row and leaves the function on a
        // mismatch, so languages are only compared once the provider is right.
        QTEST(voiceProvider(voiceId), "provider");
        QStringList shown;
        for (const AgentLanguage &language : languagesForVoice(voiceId))
            shown.append(language.title());
        QTEST(shown, "titles");
    }

    void providersAreDistinctAndSorted()
    {
        const QList<Kelvra::Voice> voices{voice("openai", "Nova", "female"), voice("11labs", "Amy", "female"),
                                          voice("openai", "Onyx", "male")};
        // The parentheses keep the commas inside the braces from splitting the macro's arguments.
        QCOMPARE(voiceProviders(voices), (QStringList{"11labs", "openai"}));
        QCOMPARE(voiceProviders({}), QStringList{});
    }

    void voicesByGenderThenName()
    {
        // The input is out of order and mixes in another provider's voice. Alloy has no gender,
        // and the empty gender sorts before "female" and "male".
        const QList<Kelvra::Voice> voices{voice("openai", "Onyx", "male"),  voice("openai", "Nova", "female"),
                                          voice("11labs", "Amy", "female"), voice("openai", "Echo", "male"),
                                          voice("openai", "Alloy", ""),     voice("openai", "Ash", "female")};
        const QList<Kelvra::Voice> shown = voicesOfProvider(voices, "openai");
        QCOMPARE(names(shown), (QStringList{"Alloy", "Ash", "Nova", "Echo", "Onyx"}));
        // Sections are cut from the list already sorted by gender, so each keeps that list's name
        // order.
        const QList<VoiceSection> sections = voiceSections(shown);
        QCOMPARE(sections.size(), 3);
        // A null QString compares equal to an empty one, so this matches the "" given to Alloy.
        QCOMPARE(sections[0].gender, QString());
        QCOMPARE(names(sections[0].voices), QStringList{"Alloy"});
        QCOMPARE(sections[1].gender, QStringLiteral("female"));
        QCOMPARE(names(sections[1].voices), (QStringList{"Ash", "Nova"}));
        QCOMPARE(sections[2].gender, QStringLiteral("male"));
        QVERIFY(voicesOfProvider(voices, "deepgram").isEmpty());
    }

    // The two voices differ only in their id. Both input orders are tried because a sort that fell
    // back on the id would pass one and fail the other.
    void equalVoicesKeepTheirOrder()
    {
        Kelvra::Voice first = voice("openai", "Nova", "female");
        Kelvra::Voice second = first;
        second.voiceId = "openai-Nova-2";
        QCOMPARE(voicesOfProvider({first, second}, "openai"), (QList{first, second}));
        QCOMPARE(voicesOfProvider({second, first}, "openai"), (QList{second, first}));
    }

    void titlesAreCapitalised_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("title");
        QTest::newRow("one word") << "female" << "Female";
        QTest::newRow("two words") << "non binary" << "Non Binary";
        // Letters after the first are lowered, not left as they came.
        QTest::newRow("shouting") << "MALE" << "Male";
        // A word that starts with a digit has nothing to raise, and the letter after the digits
        // stays small.
        QTest::newRow("digits first") << "11labs" << "11labs";
        QTest::newRow("empty") << "" << "";
    }

    void titlesAreCapitalised()
    {
        QFETCH(QString, text);
        QTEST(capitalisedWords(text), "title");
    }
};

// Runs without an application object, so the rules under test must not need an event loop.
QTEST_APPLESS_MAIN(AgentEditorRulesTest)
#include "tst_agent_editor_rules.moc"
