// The editing rules of an LLM configuration's state machine and tools, as
// tables of cases over the record: state names, renames and deletions with
// their repairs of edges and starting state, reordering, edges and tools.

#include "LlmNotation.h"
#include "core/PerceivedText.h"
#include "editors/LlmEditRules.h"

#include <QTest>

using namespace Quillet;
using namespace Quillet::LlmEditRules;

namespace {

// -1 stands for a new state in the tables.
StateSlot slotFor(int position)
{
    // Positions are passed on unchecked, so a table can name one beyond the list, such as 5 for
    // two states.
    return position < 0 ? StateSlot::newState() : StateSlot::at(position);
}

// Its name differs from end_call, so it shows that switching that tool leaves its neighbours and
// their order alone.
const Kelvra::GeneralTool otherTool{"transfer_call", "transfer_call", std::nullopt};

} // namespace

// Needed for the tables of setToolEnabled, where an absent list and an empty one are different
// values.
Q_DECLARE_METATYPE(std::optional<QList<Kelvra::GeneralTool>>)

class LlmEditRulesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Names are counted and cut as a reader sees them (the state-name rule,
    // the agent editor's LLM picker, the questions that quote a name).
    void textIsCutByUserPerceivedCharacters_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("leading");
        QTest::addColumn<QString>("elided");
        // Three emoji joined by two zero-width joiners: five code points and eight UTF-16 units
        // that a reader sees as one character. Cutting by units or code points would tear it
        // apart.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
        QTest::newRow("shorter") << "abc" << 5 << "abc" << "abc";
        QTest::newRow("exact") << "abcde" << 5 << "abcde" << "abcde";
        // The ellipsis counts towards the limit: of six characters with a limit of 5, the plain
        // cut keeps five, the elided one four and the ellipsis.
        QTest::newRow("longer") << "abcdef" << 5 << "abcde" << "abcd\u2026";
        // Six perceived characters, the family being the fifth. The plain cut keeps it whole, and
        // the elided cut drops it whole to make room for the ellipsis.
        QTest::newRow("emoji at the cut") << "abcd" + family + "x" << 5 << "abcd" + family << "abcd\u2026";
        // Each letter is followed by a separate accent, so three perceived characters are six code
        // points. A limit of 2 keeps two pairs, or one pair and the ellipsis.
        QTest::newRow("combining mark") << "e\u0301e\u0301e\u0301" << 2 << "e\u0301e\u0301" << "e\u0301\u2026";
        QTest::newRow("empty") << "" << 3 << "" << "";
    }

    void textIsCutByUserPerceivedCharacters()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QTEST(leadingUserPerceived(text, count), "leading");
        QTEST(elidedUserPerceived(text, count), "elided");
        QVERIFY(userPerceivedLength(elidedUserPerceived(text, count)) <= count);
    }

    // The opening name is the one name the taken check passes over, so a state may keep its own.
    // It is empty for a new state, for which every existing name is taken.
    void validateStateName_data()
    {
        QTest::addColumn<QString>("states");
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("openingName");
        QTest::addColumn<QString>("message"); // empty: accepted

        const QString rule = stateNameRuleMessage();
        const QString taken = stateNameTakenMessage();
        QTest::newRow("blanks and a line break around") << "a" << " greeting_1 \n" << "" << "";
        QTest::newRow("inner blank") << "a" << "greeting 1" << "" << rule;
        QTest::newRow("accented letter") << "a" << "café" << "" << rule;
        QTest::newRow("dash, digits, capitals") << "a" << "Qualify-2" << "" << "";
        QTest::newRow("64 characters") << "a" << QString(64, 'x') << "" << "";
        QTest::newRow("65 characters") << "a" << QString(65, 'x') << "" << rule;
        // Blanks around the name are removed before the length is measured, so these 67 characters
        // count as 64.
        QTest::newRow("64 characters with blanks around") << "a" << "  " + QString(64, 'x') + "\t" << "" << "";
        // The emoji is two code points but one perceived character, so the length is 63 + 1 = 64
        // and within the limit. The refusal comes from the kind of character.
        QTest::newRow("emoji of several code points counted as one, still refused")
            << "a" << QString(63, 'x') + QString::fromUtf8("👍🏽") << "" << rule;
        QTest::newRow("empty") << "a" << "" << "" << rule;
        QTest::newRow("blank") << "a" << " \n\t " << "" << rule;
        QTest::newRow("renamed onto another state") << "a | b" << "b" << "a" << taken;
        // The comparison also uses the trimmed name, otherwise " b " would slip past the existing
        // b.
        QTest::newRow("taken after trimming") << "a | b" << " b " << "a" << taken;
        QTest::newRow("unchanged name of the edited state") << "a | b" << "a" << "a" << "";
        QTest::newRow("new state with a taken name") << "a | b" << "a" << "" << taken;
        QTest::newRow("names compare with case") << "a | b" << "A" << "" << "";
        QTest::newRow("no states at all") << "(absent)" << "start" << "" << "";
    }

    void validateStateName()
    {
        QFETCH(QString, states);
        QFETCH(QString, candidate);
        QFETCH(QString, openingName);
        QFETCH(QString, message);
        // An accepted name gives no message, which value_or turns into the table's empty string.
        QCOMPARE(LlmEditRules::validateStateName(llmWith(states), candidate, openingName).value_or(QString()), message);
    }

    // States are written in order with a bar between them, and their edges' destinations after the
    // ">": "a>b,c | b" is a state a with edges to b and c, then b without edges. "(absent)" is a
    // missing value, while an empty string for the states is a list that exists and holds none.
    void applyStateEdit_data()
    {
        QTest::addColumn<QString>("states");
        QTest::addColumn<QString>("startingState");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expectedStates");
        QTest::addColumn<QString>("expectedStartingState");
        QTest::addColumn<int>("written"); // -1: nothing

        // Edges and the starting state refer to states by name, so a rename has to rewrite each
        // reference. Here intro is named by its own edge, by qualify's edge and by the starting
        // state, and all three become welcome; the edge from end to qualify stays.
        QTest::newRow("rename carries every edge, the state's own included, and the starting state")
            << "intro>intro,qualify | qualify>intro | end>qualify" << "intro" << 0 << "welcome"
            << "welcome>welcome,qualify | qualify>welcome | end>qualify" << "welcome" << 0;
        QTest::newRow("rename leaves another starting state")
            << "intro | qualify>intro" << "qualify" << 0 << "welcome" << "welcome | qualify>welcome" << "qualify" << 0;
        QTest::newRow("rename of a later state") << "a>b | b>a,b" << "a" << 1 << "c" << "a>c | c>a,c" << "a" << 1;
        QTest::newRow("the first state of a configuration without states starts")
            << "(absent)" << "(absent)" << -1 << "start" << "start" << "start" << 0;
        QTest::newRow("the first state of an empty list starts")
            << "" << "" << -1 << "start" << "start" << "start" << 0;
        // The new state is appended after the existing one, so it is written at position 1.
        QTest::newRow("a second new state leaves the starting state")
            << "start" << "start" << -1 << "qualify" << "start | qualify" << "start" << 1;
        QTest::newRow("a new state changes no edge")
            << "start>qualify | qualify" << "start" << -1 << "end" << "start>qualify | qualify | end" << "start" << 2;
        // The starting state takes the trimmed name too; with the blanks it would match no state.
        QTest::newRow("the name is stored trimmed") << "(absent)" << "(absent)" << -1 << "  greeting_1\n"
                                                    << "greeting_1" << "greeting_1" << 0;
        // The starting state is filled in with the new name b, not with the name a that the edit
        // replaces.
        QTest::newRow("a single state without starting state takes it")
            << "a" << "(absent)" << 0 << "b" << "b" << "b" << 0;
        // Two states occupy positions 0 and 1, so 2 is past the end. The edit returns no position,
        // shown as -1, and neither adds a state nor renames one.
        QTest::newRow("a position that no longer exists changes nothing")
            << "a>b | b" << "a" << 2 << "c" << "a>b | b" << "a" << -1;
    }

    void applyStateEdit()
    {
        QFETCH(QString, states);
        QFETCH(QString, startingState);
        QFETCH(int, position);
        QFETCH(QString, name);
        QFETCH(int, written);
        Kelvra::Llm llm = llmWith(states, startingState);
        const std::optional<qsizetype> at = LlmEditRules::applyStateEdit(llm, slotFor(position), name, "new prompt");
        QCOMPARE(at.value_or(-1), qsizetype(written));
        QTEST(notationOf(llm.states), "expectedStates");
        QTEST(textOf(llm.startingState), "expectedStartingState");
        // The prompt is looked up at the returned position, which exists only if something was
        // written.
        if (at)
            QCOMPARE(llm.states->at(*at).statePrompt, QStringLiteral("new prompt"));
    }

    void applyStateEditKeepsEdgeDescriptions()
    {
        Kelvra::Llm llm = llmWith("intro>qualify | qualify>intro", "intro");
        LlmEditRules::applyStateEdit(llm, StateSlot::at(0), "welcome", "p");
        // A rename rewrites the edge's destination but not its description, which is free text and
        // still says "to intro".
        QCOMPARE(llm.states->at(1).edges.first(), (Kelvra::LlmState::Edge{"welcome", "to intro"}));
    }

    // Deletion takes a position and the name expected there, and both must agree. If the list has
    // changed in between, the call returns false and leaves the record alone instead of deleting a
    // different state.
    void deleteState_data()
    {
        QTest::addColumn<QString>("states");
        QTest::addColumn<QString>("startingState");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("deleted");
        QTest::addColumn<QString>("expectedStates");
        QTest::addColumn<QString>("expectedStartingState");

        // Without a, the edge of b and the first edge of c would lead nowhere and are removed,
        // while c keeps its edge to b. The starting state was a and passes to b, now first in the
        // list.
        QTest::newRow("the starting state: the first remaining one takes over")
            << "a>b | b>a | c>a,b" << "a" << 0 << "a" << true << "b | c>b" << "b";
        // a loses its edge to b and keeps the one to c, and c loses its only edge. The starting
        // state is not the deleted one, so it stays.
        QTest::newRow("a state others point to: its edges go from every state")
            << "a>b,c | b>a | c>b" << "a" << 1 << "b" << true << "a>c | c" << "a";
        QTest::newRow("its own edges go with it") << "a>b | b>b,a" << "a" << 1 << "b" << true << "a" << "a";
        // The list is not left empty but becomes absent, together with the starting state, which
        // would have no state to name.
        QTest::newRow("the last state: states and starting state become absent")
            << "a>a" << "a" << 0 << "a" << true << "(absent)" << "(absent)";
        QTest::newRow("a starting state elsewhere stays") << "a | b | c" << "c" << 0 << "a" << true << "b | c" << "c";
        QTest::newRow("another state at the position changes nothing")
            << "a>b | b" << "a" << 0 << "b" << false << "a>b | b" << "a";
        QTest::newRow("a position out of range changes nothing")
            << "a | b" << "a" << 2 << "b" << false << "a | b" << "a";
        QTest::newRow("no states") << "(absent)" << "(absent)" << 0 << "a" << false << "(absent)" << "(absent)";
    }

    void deleteState()
    {
        QFETCH(QString, states);
        QFETCH(QString, startingState);
        QFETCH(int, position);
        QFETCH(QString, name);
        Kelvra::Llm llm = llmWith(states, startingState);
        QTEST(LlmEditRules::deleteState(llm, position, name), "deleted");
        QTEST(notationOf(llm.states), "expectedStates");
        QTEST(textOf(llm.startingState), "expectedStartingState");
    }

    // The destination is a gap in the list as it was before the move: 0 is before the first state
    // and 4 after the last of four. Taking out the sources first shifts the later positions, which
    // the insertion has to allow for.
    void moveStates_data()
    {
        QTest::addColumn<QList<qsizetype>>("sources");
        QTest::addColumn<qsizetype>("destination");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("expected");

        using Sources = QList<qsizetype>;
        // Gap 2 lies between b and c, so a ends up at position 1 once its old place is gone.
        QTest::newRow("down one") << Sources{0} << qsizetype(2) << true << "b | a>b | c>a | d";
        QTest::newRow("up one") << Sources{2} << qsizetype(1) << true << "a>b | c>a | b | d";
        QTest::newRow("to the end") << Sources{0} << qsizetype(4) << true << "b | c>a | d | a>b";
        QTest::newRow("to the top") << Sources{3} << qsizetype(0) << true << "d | a>b | b | c>a";
        // Nothing changes place, yet the move counts as done because its positions are valid.
        QTest::newRow("onto itself") << Sources{1} << qsizetype(1) << true << "a>b | b | c>a | d";
        // The sources are given as c, then a, but the moved states keep the order of the list: a
        // comes before c after b and d.
        QTest::newRow("several keep their order") << Sources{2, 0} << qsizetype(4) << true << "b | d | a>b | c>a";
        QTest::newRow("past the end goes to the end") << Sources{1} << qsizetype(9) << true << "a>b | c>a | d | b";
        // Position 1 is valid and 7 is not. The whole move is refused, so b does not move either.
        QTest::newRow("a source out of range moves nothing")
            << Sources{1, 7} << qsizetype(0) << false << "a>b | b | c>a | d";
    }

    void moveStates()
    {
        QFETCH(QList<qsizetype>, sources);
        QFETCH(qsizetype, destination);
        Kelvra::Llm llm = llmWith("a>b | b | c>a | d", "a");
        QTEST(LlmEditRules::moveStates(llm, sources, destination), "moved");
        QTEST(notationOf(llm.states), "expected");
        // The starting state is kept by name, so moving states does not alter it.
        QCOMPARE(textOf(llm.startingState), QStringLiteral("a"));
    }

    void edgeDestinations_data()
    {
        QTest::addColumn<QString>("states");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("destinations");
        QTest::addColumn<bool>("canAddEdge");

        QTest::newRow("the other states in order") << "a | b | c" << 1 << "a | c" << true;
        QTest::newRow("two states") << "a | b" << 0 << "b" << true;
        QTest::newRow("one state") << "a" << 0 << "" << false;
        // A new state is not in the list yet, so there is no own name to leave out and each state
        // is offered. An edge still cannot be added, having no stored state to belong to.
        QTest::newRow("a new state: every state, no edges yet") << "a | b" << -1 << "a | b" << false;
        QTest::newRow("no states") << "(absent)" << -1 << "" << false;
        QTest::newRow("a position out of range") << "a | b" << 5 << "" << false;
    }

    void edgeDestinations()
    {
        QFETCH(QString, states);
        QFETCH(int, position);
        const Kelvra::Llm llm = llmWith(states);
        QTEST(notationOf(LlmEditRules::edgeDestinations(llm, slotFor(position))), "destinations");
        QTEST(LlmEditRules::canAddEdge(llm, slotFor(position)), "canAddEdge");
    }

    // The name field holds what the user has typed, which may differ from the stored name. It
    // decides which destination counts as the state itself; the new edge goes to the first other
    // state without an edge from here.
    void addEdge_data()
    {
        QTest::addColumn<QString>("states");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("nameField");
        QTest::addColumn<bool>("added");
        QTest::addColumn<QString>("expected");

        // a is left out as the state's own name, and b is the first that remains.
        QTest::newRow("the first state not yet pointed to") << "a | b | c" << 0 << "a" << true << "a>b | b | c";
        QTest::newRow("destinations in use are skipped") << "a>b | b | c" << 0 << "a" << true << "a>b,c | b | c";
        QTest::newRow("none left") << "a>b,c | b | c" << 0 << "a" << false << "a>b,c | b | c";
        // The field says renamed, so the stored name a no longer counts as the state's own. b is
        // in use already, which leaves a.
        QTest::newRow("the name field is compared as typed") << "a>b | b" << 0 << "renamed" << true << "a>b,a | b";
        // Position 1 is b, but the field says a. a is therefore left out and b gets an edge to
        // itself.
        QTest::newRow("the name field's own name is left out") << "a | b" << 1 << "a" << true << "a | b>b";
        QTest::newRow("a new state gets no edge") << "a | b" << -1 << "" << false << "a | b";
    }

    void addEdge()
    {
        QFETCH(QString, states);
        QFETCH(int, position);
        QFETCH(QString, nameField);
        Kelvra::Llm llm = llmWith(states);
        QTEST(LlmEditRules::addEdge(llm, slotFor(position), nameField), "added");
        QTEST(notationOf(llm.states), "expected");
        QFETCH(bool, added);
        // A new edge starts with an empty description. The check stands behind added because the
        // position can be -1, which is no index into the list.
        if (added)
            QCOMPARE(llm.states->at(position).edges.last().description, QString());
    }

    void edgeEditsOutOfRangeChangeNothing()
    {
        const Kelvra::Llm before = llmWith("a>b | b", "a");
        Kelvra::Llm llm = before;
        // State a has one edge, so index 1 is past its end. The calls below fail on a position
        // past the last state, on b having no edges, and on a state not stored yet.
        QVERIFY(!LlmEditRules::removeEdge(llm, StateSlot::at(0), 1));
        QVERIFY(!LlmEditRules::removeEdge(llm, StateSlot::at(2), 0));
        QVERIFY(!LlmEditRules::setEdgeDestination(llm, StateSlot::at(1), 0, "a"));
        QVERIFY(!LlmEditRules::setEdgeDescription(llm, StateSlot::newState(), 0, "x"));
        QVERIFY(!LlmEditRules::replaceState(llm, 2, {"c", "", {}}));
        // Comparing the whole record shows that a refused edit leaves no partial change behind.
        QCOMPARE(llm, before);

        // Unlike the choice offered by edgeDestinations, setting a destination does not exclude
        // the state itself, so a may point to a.
        QVERIFY(LlmEditRules::setEdgeDestination(llm, StateSlot::at(0), 0, "a"));
        QVERIFY(LlmEditRules::setEdgeDescription(llm, StateSlot::at(0), 0, "loop"));
        QCOMPARE(llm.states->at(0).edges, (QList<Kelvra::LlmState::Edge>{{"a", "loop"}}));
        QVERIFY(LlmEditRules::removeEdge(llm, StateSlot::at(0), 0));
        QCOMPARE(notationOf(llm.states), QStringLiteral("a | b"));
    }

    void setToolEnabled_data()
    {
        using Tools = std::optional<QList<Kelvra::GeneralTool>>;
        const Kelvra::GeneralTool endCall = generalToolCatalogue().first();
        QTest::addColumn<Tools>("tools");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<Tools>("expected");

        // The tool is added with its description, not by name alone.
        QTest::newRow("on from absent: the whole catalogue entry") << Tools() << true << Tools({endCall});
        QTest::newRow("on from an empty list") << Tools(QList<Kelvra::GeneralTool>{}) << true << Tools({endCall});
        QTest::newRow("on when on: added once") << Tools({endCall}) << true << Tools({endCall});
        // A tool that is switched on goes to the end, behind those already there.
        QTest::newRow("on beside another tool") << Tools({otherTool}) << true << Tools({otherTool, endCall});
        // When the last tool goes, the list becomes absent instead of empty. Switching off an
        // empty list does the same.
        QTest::newRow("off to absent, not empty") << Tools({endCall}) << false << Tools();
        // Tools are matched by their second field, the name: the entry with "x" and "older" goes
        // as well, although its other fields differ from the catalogue's.
        QTest::newRow("off removes every entry of its name")
            << Tools({endCall, otherTool, Kelvra::GeneralTool{"x", "end_call", "older"}}) << false
            << Tools({otherTool});
        QTest::newRow("off from an empty list") << Tools(QList<Kelvra::GeneralTool>{}) << false << Tools();
        QTest::newRow("off when absent") << Tools() << false << Tools();
    }

    void setToolEnabled()
    {
        using Tools = std::optional<QList<Kelvra::GeneralTool>>;
        QFETCH(Tools, tools);
        QFETCH(bool, enabled);
        QFETCH(Tools, expected);
        Kelvra::Llm llm = llmWith("(absent)");
        llm.generalTools = tools;
        const Kelvra::GeneralTool endCall = generalToolCatalogue().first();
        LlmEditRules::setToolEnabled(llm, endCall, enabled);
        QCOMPARE(llm.generalTools, expected);
        // The query has to agree with the switch for each of the table's cases, including an
        // absent list, which counts as off.
        QCOMPARE(LlmEditRules::isToolEnabled(llm, endCall), enabled);
    }

    // Compares the complete catalogue, so an added or reworded entry must be entered here too. The
    // tool tests take its first entry as end_call and depend on this order.
    void catalogueHoldsEndCall()
    {
        QCOMPARE(generalToolCatalogue(),
                 (QList<Kelvra::GeneralTool>{{"end_call", "end_call", QStringLiteral("End the call with user.")}}));
    }
};

QTEST_GUILESS_MAIN(LlmEditRulesTest)
#include "tst_llm_edit_rules.moc"
