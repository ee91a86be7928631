// The transcript as bubbles: scrolling when the last entry changes, row-level
// updates that leave the other bubbles alone, role labels, Markdown bubbles
// with their copy button, light and dark colours, and what a screen reader
// finds in them.

#include "AccessibleTree.h"
#include "OutsideWords.h"
#include "calls/ChatBubble.h"
#include "calls/MessageView.h"
#include "calls/TranscriptModel.h"
#include "calls/TranscriptView.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMap>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using Kelvra::TranscriptEntry;
using namespace Quillet;

namespace {

QList<TranscriptEntry> conversation(int count)
{
    QList<TranscriptEntry> entries;
    for (int i = 0; i < count; ++i)
        entries.append({i % 2 ? "user" : "agent", QStringLiteral("Sentence number %1 of the conversation.").arg(i)});
    return entries;
}

// Counts the geometry work a widget is asked to do.
class LayoutCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::LayoutRequest:
        case QEvent::Resize:
        case QEvent::Move: ++count; break;
        default: break;
        }
        return false;
    }
};

QPalette paletteWithWindow(const QColor &window, const QColor &text)
{
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Text, text);
    return palette;
}

// The runs of bold text the label draws.
QStringList boldWords(const QLabel *label)
{
    const std::unique_ptr<QTextDocument> drawn = drawnDocument(label->text(), label->textFormat());
    QStringList bold;
    for (QTextBlock block = drawn->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().charFormat().fontWeight() >= QFont::Bold)
                bold.append(it.fragment().text());
        }
    }
    return bold;
}

} // namespace

class TranscriptViewTest : public QObject {
    Q_OBJECT

    TranscriptModel *m_model = nullptr;
    TranscriptView *m_view = nullptr;

    void show(const QList<TranscriptEntry> &entries)
    {
        m_model->setEntries(entries);
        m_view->resize(420, 300);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view));
    }

    ChatBubble *bubble(int row) const { return m_view->messageView(row)->bubble(); }

    // The rows that have views, in order.
    QList<int> madeRows() const
    {
        QList<int> made;
        for (int row = 0; row < m_view->count(); ++row) {
            if (m_view->messageView(row))
                made.append(row);
        }
        return made;
    }

    // Where the views are wrong, or nothing: each sits right under the one
    // before at the height a view of its own takes at the view's width, the
    // first row at the top.
    QString viewsMisplaced() const
    {
        const int width = m_view->viewport()->width() - 24;
        const QList<int> made = madeRows();
        for (int row : made) {
            MessageView *view = m_view->messageView(row);
            if (view->height() != view->heightForWidth(width))
                return QStringLiteral("row %1 is %2 high, not %3")
                    .arg(row)
                    .arg(view->height())
                    .arg(view->heightForWidth(width));
            if (row > made.first() && view->y() != m_view->messageView(row - 1)->geometry().bottom() + 1)
                return QStringLiteral("row %1 is not right under the row before").arg(row);
            if (row == 0 && view->y() != 0)
                return QStringLiteral("the first row is not at the top");
        }
        return {};
    }

    // The height of all rows, each measured on its own at the view's width.
    int measuredRowsHeight() const
    {
        MessageView measurer;
        const int width = m_view->viewport()->width() - 24;
        int height = 0;
        for (const TranscriptEntry &entry : m_model->entries()) {
            measurer.setMessage(entry);
            height += measurer.heightForWidth(width);
        }
        return height;
    }

    int contentHeight() const { return m_view->findChild<QWidget *>(QStringLiteral("transcriptContent"))->height(); }

    // The first row whose view is in sight, and its view's top in the viewport.
    std::pair<int, int> rowInSight() const
    {
        for (int row : madeRows()) {
            const QRect placed(m_view->messageView(row)->mapTo(m_view->viewport(), QPoint()),
                               m_view->messageView(row)->size());
            if (placed.bottom() >= 0)
                return {row, placed.top()};
        }
        return {-1, 0};
    }

private Q_SLOTS:
    void init()
    {
        m_model = new TranscriptModel(this);
        m_view = new TranscriptView(*m_model);
    }

    void cleanup()
    {
        delete m_view;
        delete m_model;
        QApplication::setPalette(QPalette());
    }

    void scrollsToTheBottomWhenTheLastEntryChanges_data()
    {
        QTest::addColumn<QList<TranscriptEntry>>("update");
        QTest::addColumn<bool>("scrolls");

        QList<TranscriptEntry> grown = conversation(30);
        grown.last().content += " And a few more words.";
        QTest::newRow("last entry grows") << grown << true;
        QTest::newRow("new last entry") << conversation(31) << true;
        QTest::newRow("last entry removed") << conversation(29) << true;
        QList<TranscriptEntry> middle = conversation(30);
        middle[10].content += " Corrected.";
        QTest::newRow("middle entry changes") << middle << false;
        QTest::newRow("same entries again") << conversation(30) << false;
    }

    void scrollsToTheBottomWhenTheLastEntryChanges()
    {
        QFETCH(QList<TranscriptEntry>, update);
        QFETCH(bool, scrolls);
        show(conversation(30));
        QScrollBar *bar = m_view->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        bar->setValue(0);

        m_model->setEntries(update);

        QCOMPARE(m_view->count(), update.size());
        QCOMPARE(bar->value(), scrolls ? bar->maximum() : 0);
        if (scrolls) {
            const QRect lastBubble(m_view->messageView(m_view->count() - 1)->mapTo(m_view->viewport(), QPoint()),
                                   m_view->messageView(m_view->count() - 1)->size());
            QVERIFY(m_view->viewport()->rect().contains(lastBubble));
        }
    }

    void aTranscriptShownAtFirstIsNotScrolled()
    {
        m_model->setEntries(conversation(30));
        delete m_view;
        m_view = new TranscriptView(*m_model);
        show(conversation(30));
        QCOMPARE(m_view->verticalScrollBar()->value(), 0);
    }

    void growingTheLastEntryLeavesTheOtherBubblesAlone()
    {
        show(conversation(20));
        QCOMPARE(m_view->verticalScrollBar()->value(), m_view->verticalScrollBar()->maximum());
        QMap<int, MessageView *> views;
        QMap<int, LayoutCounter *> counters;
        for (int row = 0; row < m_view->count(); ++row) {
            MessageView *view = m_view->messageView(row);
            if (!view)
                continue;
            views.insert(row, view);
            auto *counter = new LayoutCounter;
            counter->setParent(m_view);
            for (QWidget *widget : {static_cast<QWidget *>(view), static_cast<QWidget *>(bubble(row)),
                                    static_cast<QWidget *>(bubble(row)->findChild<QLabel *>("bubbleText"))})
                widget->installEventFilter(counter);
            counters.insert(row, counter);
        }
        QVERIFY(views.contains(19));
        QVERIFY(views.size() > 2);
        const int lastHeight = views.value(19)->height();

        QList<TranscriptEntry> grown = conversation(20);
        grown.last().content += " It goes on and on, long enough to need a second and a third line in the bubble.";
        m_model->setEntries(grown);
        QCoreApplication::processEvents();

        // The transcript scrolled down by the growth; the views still made
        // are the same and were not laid out again, the last one grew.
        for (auto it = views.cbegin(); it != views.cend(); ++it) {
            if (it.key() == 19 || !m_view->messageView(it.key()))
                continue;
            QCOMPARE(m_view->messageView(it.key()), it.value());
            QVERIFY2(counters.value(it.key())->count == 0,
                     qPrintable(QStringLiteral("row %1 was laid out again").arg(it.key())));
        }
        QCOMPARE(m_view->messageView(19), views.value(19));
        QVERIFY(counters.value(19)->count > 0);
        QVERIFY(views.value(19)->height() > lastHeight);
        QCOMPARE(bubble(19)->content(), grown.last().content);
    }

    // Views exist only around the visible part; each sits right under the
    // one before at the height a view of its own would take, so nothing is
    // clipped or overlaps, wherever the transcript is scrolled.
    void aLongTranscriptMakesViewsOnlyAroundTheVisiblePart()
    {
        show(conversation(500));
        // The view with the keyboard focus stays made wherever it is.
        m_view->setFocus();
        QCOMPARE(m_view->count(), 500);
        QScrollBar *bar = m_view->verticalScrollBar();
        for (const int scrolled : {bar->maximum(), 0, bar->maximum() / 2}) {
            bar->setValue(scrolled);
            const QList<int> made = madeRows();
            QVERIFY2(!made.isEmpty() && made.size() < 40, qPrintable(QString::number(made.size())));
            QCOMPARE(made.last() - made.first() + 1, made.size());
            const QString misplaced = viewsMisplaced();
            QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
            // The visible part is covered.
            const QPoint top = m_view->messageView(made.first())->mapTo(m_view->viewport(), QPoint());
            const QPoint bottom =
                m_view->messageView(made.last())
                    ->mapTo(m_view->viewport(), QPoint(0, m_view->messageView(made.last())->height()));
            QVERIFY(top.y() <= 0);
            QVERIFY(bottom.y() >= m_view->viewport()->height() || made.last() == 499);
        }
        bar->setValue(bar->maximum());
        QVERIFY(m_view->messageView(499));
        QVERIFY(!m_view->messageView(0));
    }

    // A width change measures the rows in sight at once and the others
    // soon after; the first row in sight keeps its place on screen, or the
    // end stays in sight when the transcript was followed there. Rows
    // reached by a scroll before they were measured anew are measured then.
    void aWidthChangeKeepsTheRowInSightInPlace_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("wider, scrolled to the middle") << 640 << false;
        QTest::newRow("narrower, scrolled to the middle") << 280 << false;
        QTest::newRow("wider, at the end") << 640 << true;
        QTest::newRow("narrower, at the end") << 280 << true;
    }

    void aWidthChangeKeepsTheRowInSightInPlace()
    {
        QFETCH(int, width);
        QFETCH(bool, atEnd);
        m_view->resize(420, 300);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view));
        // Set at the view's width, every row is measured at once.
        m_model->setEntries(conversation(300));
        const int belowRows = contentHeight() - measuredRowsHeight();
        QScrollBar *bar = m_view->verticalScrollBar();
        bar->setValue(atEnd ? bar->maximum() : bar->maximum() / 2);
        const auto [row, top] = rowInSight();
        QVERIFY(row > 0);

        m_view->resize(width, 300);
        const auto stays = [&] {
            QString misplaced = viewsMisplaced();
            QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
            if (atEnd)
                QCOMPARE(bar->value(), bar->maximum());
            else
                QCOMPARE(rowInSight(), std::pair(row, top));
        };
        stays();
        QTRY_COMPARE(contentHeight() - belowRows, measuredRowsHeight());
        stays();

        // A scroll right after another change reaches rows not measured
        // anew yet: they are measured before they are shown.
        m_view->resize(420, 300);
        bar->setValue(0);
        const QString misplaced = viewsMisplaced();
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
        QCOMPARE(rowInSight(), std::pair(0, 0));
        QTRY_COMPARE(contentHeight() - belowRows, measuredRowsHeight());
    }

    // A whole transcript given to a view not on screen yet (a past call
    // being opened) waits for the view's width: once shown, the rows in
    // sight are exact at once and the others soon after.
    void aWholeTranscriptIsMeasuredOnceShown()
    {
        const int belowRows = contentHeight();
        m_model->setEntries(conversation(300));
        delete m_view;
        m_view = new TranscriptView(*m_model);
        QCOMPARE(m_view->count(), 300);
        QVERIFY(m_view->hasStaleRows());

        m_view->resize(420, 300);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view));
        const QString misplaced = viewsMisplaced();
        QVERIFY2(misplaced.isEmpty(), qPrintable(misplaced));
        QCOMPARE(rowInSight(), std::pair(0, 0));
        QTRY_VERIFY(!m_view->hasStaleRows());
        QCOMPARE(contentHeight() - belowRows, measuredRowsHeight());
        QCOMPARE(rowInSight(), std::pair(0, 0));
    }

    // Tab and Shift+Tab walk the copy buttons in the order of the
    // transcript, past the views made at first, and each focused bubble is
    // scrolled into view.
    void tabWalksTheCopyButtonsInOrderAndRevealsEach_data()
    {
        QTest::addColumn<bool>("forward");
        QTest::newRow("Tab from the top") << true;
        QTest::newRow("Shift+Tab from the bottom") << false;
    }

    void tabWalksTheCopyButtonsInOrderAndRevealsEach()
    {
        QFETCH(bool, forward);
        show(conversation(60));
        QScrollBar *bar = m_view->verticalScrollBar();
        bar->setValue(forward ? 0 : bar->maximum());
        m_view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_view));
        const int first = forward ? 0 : 59;
        bubble(first)->copyButton()->setFocus();
        QCOMPARE(QApplication::focusWidget(), bubble(first)->copyButton());
        for (int step = 1; step < 40; ++step) {
            const int row = forward ? step : 59 - step;
            QTest::keyClick(QApplication::focusWidget(), forward ? Qt::Key_Tab : Qt::Key_Backtab,
                            forward ? Qt::NoModifier : Qt::ShiftModifier);
            QVERIFY2(m_view->messageView(row), qPrintable(QString::number(row)));
            QCOMPARE(QApplication::focusWidget(), bubble(row)->copyButton());
            const QRect shown(m_view->messageView(row)->mapTo(m_view->viewport(), QPoint()),
                              m_view->messageView(row)->size());
            QVERIFY2(m_view->viewport()->rect().contains(shown), qPrintable(QString::number(row)));
        }
    }

    void roleLabels_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("label");

        QTest::newRow("agent") << "agent" << "Assistant";
        QTest::newRow("user") << "user" << "You";
        QTest::newRow("unknown role") << "system" << "";
        QTest::newRow("role in capitals") << "Agent" << "";
    }

    void roleLabels()
    {
        QFETCH(QString, role);
        QFETCH(QString, label);
        show({{role, "Hello there"}});

        MessageView *message = m_view->messageView(0);
        QCOMPARE(message->roleLabel()->isVisibleTo(m_view), !label.isEmpty());
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(m_view);
        QCOMPARE(findAccessible(root, QAccessible::StaticText, "Hello there") != nullptr, true);
        if (!label.isEmpty()) {
            QCOMPARE(message->roleLabel()->text(), label);
            QVERIFY(findAccessible(root, QAccessible::StaticText, label));
            QVERIFY(message->roleLabel()->accessibleName().isEmpty());
            QVERIFY(message->bubble()->y() > message->roleLabel()->geometry().bottom());
        } else {
            QVERIFY(!findAccessible(root, QAccessible::StaticText, "Assistant"));
            QVERIFY(!findAccessible(root, QAccessible::StaticText, "You"));
            QCOMPARE(message->bubble()->y(), 0);
        }
    }

    // An utterance of 200 KB shows a bounded part and says how much is left
    // out, instead of laying out all of it; Copy copies every character.
    void aLongUtteranceShowsABoundedPart()
    {
        const QString word = QStringLiteral("word ");
        const QString content = word.repeated(40000);
        show({{"agent", content}});
        const QLabel *text = bubble(0)->findChild<QLabel *>();
        QVERIFY(text);
        const QString shown = text->accessibleName();
        QVERIFY2(shown.size() < 5000, qPrintable(QString::number(shown.size())));
        QVERIFY2(shown.contains(QStringLiteral("more characters not shown")), qPrintable(shown.right(80)));
        QVERIFY(bubble(0)->height() < 5000);
        bubble(0)->copyButton()->click();
        QCOMPARE(QApplication::clipboard()->text(), content);
    }

    void emptyContentShowsAnEmptyBubbleWithoutCopyButton()
    {
        QApplication::clipboard()->setText("kept");
        show({{"agent", ""}, {"user", "Hi"}});

        ChatBubble *empty = bubble(0);
        QCOMPARE(empty->heightForWidth(400), 24);
        QVERIFY(!empty->copyButton()->isVisibleTo(m_view));
        QVERIFY(bubble(1)->copyButton()->isVisibleTo(m_view));
        empty->copyButton()->click();
        QCOMPARE(QApplication::clipboard()->text(), QString("kept"));
        QVERIFY(!empty->isCopied());

        m_view->setFocus();
        QTest::keyClick(m_view, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), bubble(1)->copyButton());
    }

    void copyPutsTheContentOnTheClipboardAndShowsTheCheckmarkForTwoSeconds()
    {
        const QString content = "**Bold** words and a [link](https://example.invalid)";
        show({{"agent", content}});
        ChatBubble *chat = bubble(0);
        CopyButton *copy = chat->copyButton();
        QCOMPARE(copy->symbolName(), QString("doc.on.doc"));
        QSignalSpy copied(chat, &ChatBubble::copiedChanged);

        QElapsedTimer sinceFirstCopy;
        connect(chat, &ChatBubble::copiedChanged, this, [&](bool isCopied) {
            if (isCopied)
                sinceFirstCopy.start();
        });
        // A screen reader presses the button through its action; the press
        // arrives as a short animated click.
        QAccessibleInterface *button = QAccessible::queryAccessibleInterface(copy);
        QVERIFY(button->actionInterface());
        button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(chat->isCopied());
        QCOMPARE(QApplication::clipboard()->text(), content);
        QCOMPARE(copy->symbolName(), QString("checkmark"));

        // A second copy a second later does not push the reset back.
        QTRY_VERIFY_WITH_TIMEOUT(sinceFirstCopy.elapsed() >= 1000, 1500);
        QApplication::clipboard()->setText("something else");
        copy->click();
        QCOMPARE(QApplication::clipboard()->text(), content);
        QCOMPARE(copied.size(), 1);

        QVERIFY(copied.wait(2500));
        const qint64 shownFor = sinceFirstCopy.elapsed();
        QVERIFY2(shownFor >= 1950 && shownFor < 2900, qPrintable(QString::number(shownFor)));
        QCOMPARE(copied.last().at(0).toBool(), false);
        QCOMPARE(copy->symbolName(), QString("doc.on.doc"));
    }

    void aScreenReaderFindsBubblesByTheirTextAndTheCopyButtonByItsMeaning()
    {
        show({{"agent", "Your order **has shipped**."}, {"user", "Thanks"}});
        QAccessibleInterface *root = QAccessible::queryAccessibleInterface(m_view);

        QAccessibleInterface *text = findAccessible(root, QAccessible::StaticText, "Your order has shipped.");
        QVERIFY(text);
        QCOMPARE(text->object(), bubble(0)->findChild<QLabel *>("bubbleText"));
        QAccessibleInterface *copy = findAccessible(root, QAccessible::Button, "Copy");
        QVERIFY(copy);
        QCOMPARE(copy->object(), bubble(0)->copyButton());
        QCOMPARE(bubble(0)->copyButton()->toolTip(), QString("Copy"));

        // The name follows the words as they grow.
        m_model->setEntries({{"agent", "Your order **has shipped** today."}, {"user", "Thanks"}});
        QVERIFY(findAccessible(root, QAccessible::StaticText, "Your order has shipped today."));
    }

    // A transcript comes from the other side of the call: an image in its
    // Markdown names a path on this machine, which is never read (a FIFO
    // or /dev/zero there would hang the window).
    void imagesInTheMarkdownAreNotReadFromThisMachine()
    {
        QTemporaryDir folder;
        const QString path = savedBigPicture(folder);
        QVERIFY(!path.isEmpty());
        const QString url = QUrl::fromLocalFile(path).toString();
        const QString inlineHtml = QStringLiteral("Look: <img src=\"%1\"> **here**").arg(path);
        const QList<std::pair<QString, QString>> contents{
            {QStringLiteral("Look: ![secret](%1) **here**").arg(path), "Look:  here"},
            {QStringLiteral("Look: ![secret](%1) **here**").arg(url), "Look:  here"},
            {inlineHtml, QStringLiteral("Look: <img src=\"%1\"> here").arg(path)}};
        for (const auto &[content, words] : contents) {
            show({{"agent", content}});
            QVERIFY2(bubble(0)->height() < 100, qPrintable(content));
            QVERIFY2(m_view->messageView(0)->height() < 150, qPrintable(content));
            // The words around it stay, and so does the Markdown.
            const QLabel *text = bubble(0)->findChild<QLabel *>("bubbleText");
            QCOMPARE(text->accessibleName(), words);
            QCOMPARE(shownWords(text), words);
            QCOMPARE(boldWords(text), QStringList{"here"});
        }
    }

    // What the speaker said is shown as said: what looks like an HTML tag is
    // text, and Markdown still formats.
    void wordsThatLookLikeTagsAreShownAsWritten_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("bold");

        QTest::newRow("key name") << "Press <Enter> to continue, then wait."
                                  << "Press <Enter> to continue, then wait." << QStringList();
        QTest::newRow("tags") << "Use a <b>bold</b> word<br>and go on."
                              << "Use a <b>bold</b> word<br>and go on." << QStringList();
        QTest::newRow("comparison") << "a < b and c > d" << "a < b and c > d" << QStringList();
        QTest::newRow("markdown") << "Your order **has shipped** to <Home>."
                                  << "Your order has shipped to <Home>." << QStringList{"has shipped"};
    }

    void wordsThatLookLikeTagsAreShownAsWritten()
    {
        QFETCH(QString, content);
        QFETCH(QString, shown);
        QFETCH(QStringList, bold);
        show({{"agent", content}});
        const QLabel *text = bubble(0)->findChild<QLabel *>("bubbleText");
        QCOMPARE(shownWords(text), shown);
        QCOMPARE(boldWords(text), bold);
        QCOMPARE(text->accessibleName(), shown);
        // The copy is the speaker's own text.
        QCOMPARE(bubble(0)->content(), content);
    }

    // Without Sohne-Buch installed, bubbles speak the desktop's own UI
    // typeface, as the rest of the window does.
    void bubblesUseTheDesktopTypeface()
    {
        if (QFontDatabase::hasFamily("Sohne-Buch"))
            QSKIP("Sohne-Buch is installed here");
        show({{"agent", "Plain, **bold** and *italic*."}});
        const QFont font = bubble(0)->findChild<QLabel *>("bubbleText")->font();
        QCOMPARE(QFontInfo(font).family(), QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family());
    }

    void bubbleColoursFollowTheAppearance_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<QColor>("text");

        QTest::newRow("light") << paletteWithWindow(QColor(236, 236, 236), Qt::black) << QColor(58, 65, 80);
        QTest::newRow("dark") << paletteWithWindow(QColor(40, 40, 40), Qt::white) << QColor(185, 192, 200);
    }

    void bubbleColoursFollowTheAppearance()
    {
        QFETCH(QPalette, palette);
        QFETCH(QColor, text);
        show({{"agent", "Hello"}});
        QApplication::setPalette(palette);
        QTRY_COMPARE(bubble(0)->findChild<QLabel *>("bubbleText")->palette().color(QPalette::WindowText), text);
    }
};

QTEST_MAIN(TranscriptViewTest)
#include "tst_transcript_view.moc"
