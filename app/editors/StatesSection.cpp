/*
 * Lists the states of the editable copy as rows and turns clicks, Alt+Up, Alt+Down and drags into
 * requests to the model. The model's editableLlmChanged leads back to refresh(), which is what
 * changes the rows; the input handlers never reorder them. Row, m_shown entry and state share one
 * position, looked up from the row's button when an event comes. Moves name their destination as a
 * gap between rows, counted before the moved state is taken out, so it runs from 0 to the number
 * of rows.
 */
#include "StatesSection.h"

#include "LlmEditorParts.h"
#include "LlmViewModel.h"
#include "widgets/Appearance.h"
#include "widgets/Icons.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QLabel>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quillet {

using namespace LlmEditorParts;

namespace {

// Flat, left-aligned push buttons that read as list rows.
void makeRowButton(QPushButton *button)
{
    button->setFlat(true);
    // Without a border the button has no frame to show the focus, so the sheet colours the focused
    // row instead.
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 4px 6px; border: none; }"
                                         " QPushButton:focus { background: palette(highlight);"
                                         " color: palette(highlighted-text); border-radius: 4px; }"));
    // The button fills the row, so a click or drag works across its whole width.
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

} // namespace

StatesSection::StatesSection(LlmViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_list(new QFrame(this))
    , m_rows(new QVBoxLayout(m_list))
    , m_add(new QPushButton(symbolIcon(QStringLiteral("plus.circle.fill"), addGreen(this)),
                            QStringLiteral("Add New State"), m_list))
    , m_dropIndicator(new QFrame(m_list))
{
    setObjectName(QStringLiteral("statesSection"));
    // The section itself takes the drops, so their points are in its coordinates, which
    // dropDestination relies on.
    setAcceptDrops(true);
    m_list->setObjectName(QStringLiteral("statesList"));
    // The selector limits the style to the frame; a bare rule would reach the rows inside it too.
    m_list->setStyleSheet(QStringLiteral("#statesList { background: palette(base); border-radius: 5px; }"));
    m_rows->setContentsMargins(8, 4, 8, 4);
    m_rows->setSpacing(0);

    m_add->setObjectName(QStringLiteral("addStateButton"));
    m_add->setIconSize(QSize(22, 22));
    makeRowButton(m_add);
    connect(m_add, &QPushButton::clicked, this,
            [this] { Q_EMIT stateEditorRequested(LlmEditRules::StateSlot::newState()); });
    m_rows->addWidget(m_add);

    // The line belongs to no layout. showDropIndicator places it by hand, so showing it does not
    // push the rows apart.
    m_dropIndicator->setFixedHeight(2);
    m_dropIndicator->setStyleSheet(QStringLiteral("background: %1;").arg(accentBlue().name()));
    m_dropIndicator->hide();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(secondaryLabel(QStringLiteral("LLM States"), this));
    layout->addWidget(m_list);

    connect(&model, &LlmViewModel::editableLlmChanged, this, &StatesSection::refresh);
    refresh();
}

// The position travels as decimal text, 2 as "2", and dropEvent reads it back. The caller takes
// ownership; startDrag hands it to the QDrag.
QMimeData *StatesSection::dragData(qsizetype position)
{
    auto *data = new QMimeData;
    data->setData(dragMimeType, QByteArray::number(position));
    return data;
}

QList<QPushButton *> StatesSection::stateButtons() const
{
    QList<QPushButton *> buttons;
    for (const Row &row : m_shown)
        buttons.append(row.openButton);
    return buttons;
}

// A position outside the list is ignored.
void StatesSection::focusState(qsizetype position)
{
    if (position >= 0 && position < m_shown.size())
        m_shown[position].openButton->setFocus(Qt::OtherFocusReason);
}

// Rows stay where they are and take new names, so after a reorder the focus is still on the old
// position, not on the moved state. An unset list of states counts as empty.
void StatesSection::refresh()
{
    const QList<Kelvra::LlmState> states = m_model.editableLlm().states.value_or(QList<Kelvra::LlmState>());
    while (m_shown.size() < states.size())
        addRow();
    while (m_shown.size() > states.size()) {
        Row row = m_shown.takeLast();
        row.widget->hide();
        // Deletion waits for the event loop, since the row may still be handling an event; hiding
        // it takes it out of sight at once.
        row.widget->deleteLater();
    }
    for (qsizetype position = 0; position < states.size(); ++position)
        m_shown[position].openButton->setText(states[position].name);
    orderTabs();
}

void StatesSection::orderTabs()
{
    // Rows are made after "Add New State" and drawn above it. Qt orders
    // only focusable widgets, so the rows go after it first, then it after
    // the last row.
    QWidget *previous = m_add;
    // With states A and B the order becomes Add, delete A, open A, delete B, open B and back to
    // Add.
    for (const Row &row : std::as_const(m_shown)) {
        QWidget::setTabOrder(previous, row.deleteButton);
        QWidget::setTabOrder(row.deleteButton, row.openButton);
        previous = row.openButton;
    }
    QWidget::setTabOrder(previous, m_add);
}

void StatesSection::addRow()
{
    auto *widget = new QWidget(m_list);
    QToolButton *remove =
        symbolButton(QStringLiteral("minus.circle.fill"), removeRed(this), QStringLiteral("Delete State"), widget);
    remove->setObjectName(QStringLiteral("deleteStateButton"));
    auto *open = new QPushButton(widget);
    open->setObjectName(QStringLiteral("stateButton"));
    open->setToolTip(QStringLiteral("Edit the state; drag or press Alt+Up or Alt+Down to reorder"));
    makeRowButton(open);
    // The filter sees keys and mouse events before the button does, which is how reordering and
    // dragging are added to a plain push button.
    open->installEventFilter(this);

    auto *row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 2, 0, 2);
    row->addWidget(remove);
    row->addWidget(open, 1);
    // "Add New State" is the last item, so the row goes in just before it: with 3 rows the count
    // is 4 and the new row gets index 3. Appending to m_shown then gives it the same position.
    m_rows->insertWidget(m_rows->count() - 1, widget);
    m_shown.append({widget, remove, open});

    // The button is captured, not its position, and looked up at the click. A row already taken
    // out of m_shown gives -1 and the click does nothing.
    connect(remove, &QToolButton::clicked, this, [this, open] {
        const qsizetype position = positionOf(open);
        if (position >= 0)
            m_model.requestStateDeletion(position);
    });
    connect(open, &QPushButton::clicked, this, [this, open] {
        const qsizetype position = positionOf(open);
        if (position >= 0)
            Q_EMIT stateEditorRequested(LlmEditRules::StateSlot::at(position));
    });
}

qsizetype StatesSection::positionOf(QObject *openButton) const
{
    for (qsizetype position = 0; position < m_shown.size(); ++position) {
        if (m_shown[position].openButton == openButton)
            return position;
    }
    return -1;
}

bool StatesSection::eventFilter(QObject *watched, QEvent *event)
{
    const qsizetype position = positionOf(watched);
    if (position < 0)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto *key = static_cast<QKeyEvent *>(event);
        // The modifiers must be exactly Alt, so Alt+Shift+Up is left to the button. Returning true
        // keeps the button from also using the arrow key to move the focus.
        if (key->modifiers() == Qt::AltModifier && (key->key() == Qt::Key_Up || key->key() == Qt::Key_Down)) {
            moveWithKeyboard(position, key->key() == Qt::Key_Up ? -1 : 1);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton) {
            // The press is only remembered and still reaches the button, so a click without
            // movement opens the state as usual.
            m_pressed = watched;
            m_pressPoint = mouse->position().toPoint();
        }
        break;
    }
    case QEvent::MouseButtonRelease: m_pressed = nullptr; break;
    case QEvent::MouseMove: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // A drag begins once the pointer has gone the platform's distance, across and down added
        // up: were that 10, a move of 6 and 4 would be enough.
        if (m_pressed == watched && (mouse->buttons() & Qt::LeftButton)
            && (mouse->position().toPoint() - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
            // Cleared first because startDrag returns only after the drop, and the release that
            // would clear it may never reach the button.
            m_pressed = nullptr;
            startDrag(position);
            return true;
        }
        break;
    }
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

// Moving down passes position + 2, since the gap is counted with the state still in place: B in A,
// B, C goes from 1 to gap 3, giving A, C, B. The rows are refreshed within moveStates, so
// focusState then finds the moved state at its new position. At either end nothing happens.
void StatesSection::moveWithKeyboard(qsizetype position, int step)
{
    const qsizetype count = m_shown.size();
    if (step < 0 && position > 0) {
        m_model.moveStates({position}, position - 1);
        focusState(position - 1);
    } else if (step > 0 && position + 1 < count) {
        m_model.moveStates({position}, position + 2);
        focusState(position + 1);
    }
}

void StatesSection::startDrag(qsizetype position)
{
    // The drag runs an event loop in which a refresh may delete this row, hence the guarded
    // pointer.
    QPointer<QPushButton> button = m_shown[position].openButton;
    auto *drag = new QDrag(this);
    drag->setMimeData(dragData(position));
    drag->setPixmap(m_shown[position].widget->grab());
    // Qt runs the drag until the drop; nothing of ours waits on it.
    drag->exec(Qt::MoveAction);
    // The drag swallows the mouse release, so the button would go on looking pressed.
    if (button)
        button->setDown(false);
}

// The upper half of a row means the gap above it, the lower half the gap below. With rows 30 px
// high starting at 20 and 50, the centres are 34 and 64: a drop at 30 gives 0, at 40 gives 1 and
// at 70 gives 2, the end of the list.
qsizetype StatesSection::dropDestination(QPoint point) const
{
    for (qsizetype position = 0; position < m_shown.size(); ++position) {
        const QWidget *row = m_shown[position].widget;
        const QRect area(row->mapTo(this, QPoint(0, 0)), row->size());
        if (point.y() < area.center().y())
            return position;
    }
    return m_shown.size();
}

void StatesSection::showDropIndicator(qsizetype destination)
{
    if (m_shown.isEmpty())
        return;
    // The gap after the last row has no row of its own, so the line is drawn at the bottom edge of
    // the last one.
    const QWidget *row = m_shown[std::min(destination, m_shown.size() - 1)].widget;
    const int y = destination < m_shown.size() ? row->y() : row->geometry().bottom();
    // One pixel up centres the 2 px line on the edge between rows, and the lower bound of 0 keeps
    // it inside the list.
    m_dropIndicator->setGeometry(row->x(), std::max(0, y - 1), row->width(), 2);
    // Rows made after the indicator lie above it in the stacking order and could cover it.
    m_dropIndicator->raise();
    m_dropIndicator->show();
}

void StatesSection::dragEnterEvent(QDragEnterEvent *event)
{
    // Data of other kinds is left unaccepted, so it cannot be dropped here.
    if (event->mimeData()->hasFormat(dragMimeType)) {
        event->acceptProposedAction();
        showDropIndicator(dropDestination(event->position().toPoint()));
    }
}

void StatesSection::dragMoveEvent(QDragMoveEvent *event)
{
    if (event->mimeData()->hasFormat(dragMimeType)) {
        event->acceptProposedAction();
        showDropIndicator(dropDestination(event->position().toPoint()));
    }
}

void StatesSection::dragLeaveEvent(QDragLeaveEvent *)
{
    m_dropIndicator->hide();
}

void StatesSection::dropEvent(QDropEvent *event)
{
    // Hidden before the checks, so the line goes away even when the drop is turned down.
    m_dropIndicator->hide();
    if (!event->mimeData()->hasFormat(dragMimeType))
        return;
    // toLongLong answers 0 for text that is no number, and 0 is a real position, so the flag is
    // needed to tell the two apart.
    bool isNumber = false;
    const qsizetype source = event->mimeData()->data(dragMimeType).toLongLong(&isNumber);
    if (!isNumber)
        return;
    event->acceptProposedAction();
    m_model.moveStates({source}, dropDestination(event->position().toPoint()));
}

} // namespace Quillet
