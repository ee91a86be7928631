/*
 * Lists call events in a panel that a button opens, with a choice of kind and the JSON of the
 * current event. Events pass from the event model through the filter model to the list, and a new
 * current row or a reset of the filter leads to showChosenEvent(). The JSON box holds a bounded
 * text, whereas Copy reads the whole JSON from the model. Save writes the lines of the event model
 * itself, whatever kind is chosen.
 */
#include "CallEventInspector.h"

#include "CallEventModel.h"
#include "CallExportAction.h"
#include "core/PerceivedText.h"
#include "widgets/Dialogs.h"

#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace Quillet {

namespace {

// An event's JSON as shown; Copy copies all of it.
constexpr qsizetype shownJsonCharacters = 100'000;

} // namespace

// Members are initialised in the order the class declares them, not in the order written here, so
// m_panel has to be declared ahead of the widgets that take it as their parent.
CallEventInspector::CallEventInspector(CallEventModel &events, QWidget *parent)
    : QWidget(parent)
    , m_events(events)
    , m_filter(new CallEventFilterModel(events, this))
    , m_toggle(new QPushButton(tr("Event Inspector"), this))
    , m_panel(new QWidget(this))
    , m_kind(new QComboBox(m_panel))
    , m_dropped(new QLabel(m_panel))
    , m_save(new QPushButton(tr("Save…"), m_panel))
    , m_list(new QListView(m_panel))
    , m_details(new QPlainTextEdit(m_panel))
    , m_copy(new QPushButton(tr("Copy"), m_panel))
{
    setObjectName(QStringLiteral("eventInspector"));
    m_toggle->setObjectName(QStringLiteral("eventInspectorButton"));
    m_toggle->setCheckable(true);
    m_panel->setObjectName(QStringLiteral("eventInspectorPanel"));
    // The button starts unchecked and the panel hidden; from then on toggled keeps the two in
    // step.
    m_panel->setVisible(false);
    connect(m_toggle, &QAbstractButton::toggled, m_panel, &QWidget::setVisible);

    auto *kindLabel = new QLabel(tr("Kind"), m_panel);
    kindLabel->setBuddy(m_kind);
    m_kind->setObjectName(QStringLiteral("eventKindBox"));
    m_kind->addItem(tr("All kinds"), QString());
    for (const QString &kind : Kelvra::callEventKinds())
        m_kind->addItem(kind, kind);
    // The filter gets the item's data, not its text, so the translated "All kinds" never reaches
    // it as a kind. Connecting after the items are added keeps the first one, which becomes
    // current by itself, from calling setKind().
    connect(m_kind, &QComboBox::currentIndexChanged, this,
            [this] { m_filter->setKind(m_kind->currentData().toString()); });
    m_dropped->setObjectName(QStringLiteral("droppedEvents"));
    const auto showDropped = [this] { m_dropped->setText(m_events.droppedText()); };
    showDropped();
    connect(&m_events, &CallEventModel::droppedCountChanged, m_dropped, showDropped);
    m_save->setObjectName(QStringLiteral("saveEventsButton"));
    connect(m_save, &QAbstractButton::clicked, this, &CallEventInspector::save);

    m_list->setObjectName(QStringLiteral("eventList"));
    m_list->setAccessibleName(tr("Events"));
    m_list->setModel(m_filter);
    m_list->setUniformItemSizes(true);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setMinimumHeight(120);
    // Follows the newest events while the list is scrolled to its end.
    connect(m_filter, &QAbstractItemModel::rowsAboutToBeInserted, m_list, [this] {
        // The position has to be read before the rows go in. A list at 40 of 40 may stand at 40 of
        // 41 afterwards and would look scrolled up. A list too short to scroll is at 0 of 0 and
        // counts as being at its end.
        const QScrollBar *bar = m_list->verticalScrollBar();
        m_following = bar->value() == bar->maximum();
    });
    // This is connected after setModel(), so the view's own handler has taken in the new rows
    // before the list scrolls.
    connect(m_filter, &QAbstractItemModel::rowsInserted, m_list, [this] {
        if (m_following)
            m_list->scrollToBottom();
    });
    // setModel() creates the selection model, so this connection must come after it, and setting
    // another model would need it made again.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, &CallEventInspector::showChosenEvent);
    // A reset clears the current index without sending currentChanged; without this connection the
    // box would keep the JSON of an event no longer chosen.
    connect(m_filter, &QAbstractItemModel::modelReset, this, &CallEventInspector::showChosenEvent);

    m_details->setObjectName(QStringLiteral("eventJson"));
    m_details->setAccessibleName(tr("Event JSON"));
    m_details->setReadOnly(true);
    m_details->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_details->setTabChangesFocus(true);
    m_details->setMinimumHeight(100);
    m_copy->setObjectName(QStringLiteral("copyEventButton"));
    m_copy->setEnabled(false);
    connect(m_copy, &QAbstractButton::clicked, this, [this] {
        // The text comes from the model because the box may hold a shortened one.
        QGuiApplication::clipboard()->setText(m_list->currentIndex().data(CallEventModel::PrettyJsonRole).toString());
    });

    auto *controls = new QHBoxLayout;
    controls->addWidget(kindLabel);
    controls->addWidget(m_kind);
    controls->addWidget(m_dropped, 1);
    controls->addWidget(m_save);
    auto *jsonRow = new QHBoxLayout;
    jsonRow->addWidget(m_details, 1);
    jsonRow->addWidget(m_copy, 0, Qt::AlignTop);
    auto *panel = new QVBoxLayout(m_panel);
    panel->setContentsMargins(0, 4, 0, 0);
    panel->addLayout(controls);
    panel->addWidget(m_list, 1);
    panel->addLayout(jsonRow);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 4, 16, 4);
    column->addWidget(m_toggle, 0, Qt::AlignLeft);
    column->addWidget(m_panel, 1);
}

void CallEventInspector::showChosenEvent()
{
    const QModelIndex current = m_list->currentIndex();
    // With no current event there is nothing to copy, and the box is emptied below.
    m_copy->setEnabled(current.isValid());
    m_details->setPlainText(
        current.isValid()
            ? boundedForDisplay(current.data(CallEventModel::PrettyJsonRole).toString(), shownJsonCharacters)
            : QString());
}

void CallEventInspector::save()
{
    // The callback keeps the window and the event model, not the inspector. It asks for the lines
    // once a path is chosen, so the file holds the events as they are at that moment, not as they
    // were when the dialog opened.
    Dialogs::chooseFileToSave(window(), tr("Save Event Log"), QStringLiteral("call-events.jsonl"),
                              {tr("JSON lines (*.jsonl)")},
                              [parent = window(), events = &m_events](const QString &path, const QString &) {
                                  writeExport(parent, path, events->jsonLines());
                              });
}

} // namespace Quillet
