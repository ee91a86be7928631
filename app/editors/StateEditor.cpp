/*
 * Builds the form for one state and connects it to the shared LlmViewModel. Edge controls call the
 * model directly; its editableLlmChanged signal then leads to refresh, which brings the edge rows
 * in line with the editable copy. The name and prompt fields are filled once in the constructor
 * and read again only by the user's actions, so a refresh never overwrites typing. save validates,
 * applies and then points the editor at the state as written. The widget does not close itself but
 * emits closeRequested.
 */
#include "StateEditor.h"

#include "EdgeView.h"
#include "LlmEditorParts.h"
#include "LlmViewModel.h"
#include "widgets/Appearance.h"
#include "widgets/CancelKey.h"
#include "widgets/Dialogs.h"
#include "widgets/Icons.h"
#include "widgets/RoundedTextEditor.h"
#include "widgets/RoundedTextField.h"
#include "widgets/SavingIndicator.h"

#include <QAction>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace Quillet {

using namespace LlmEditorParts;

StateEditor::StateEditor(LlmViewModel &model, LlmEditRules::StateSlot slot, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
    , m_slot(slot)
    , m_name(new RoundedTextField(QString(), this))
    , m_prompt(new RoundedTextEditor(this))
    , m_edgeRows(new QVBoxLayout)
    , m_addEdge(new QPushButton(QStringLiteral("Add Edge"), this))
    , m_save(new QPushButton(QStringLiteral("Save"), this))
{
    setObjectName(QStringLiteral("stateEditor"));
    // A slot that yields no state opens the form with empty fields.
    const Kelvra::LlmState state = LlmEditRules::stateIn(model.editableLlm(), slot).value_or(Kelvra::LlmState{});
    // Validation gets this name beside the typed one, so a state can keep its own name without it
    // counting as taken.
    m_openingName = state.name;
    m_name->setObjectName(QStringLiteral("stateNameField"));
    m_name->setText(state.name);
    m_prompt->setObjectName(QStringLiteral("statePromptField"));
    m_prompt->setPlainText(state.statePrompt);
    m_prompt->setMinimumHeight(120);
    m_addEdge->setObjectName(QStringLiteral("addEdgeButton"));
    m_addEdge->setFlat(true);
    m_addEdge->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_save->setObjectName(QStringLiteral("stateSaveButton"));
    makeProminent(m_save);

    // The navigation bar: the way back, the title, the primary action.
    auto *back = new QPushButton(symbolIcon(QStringLiteral("chevron.left")), QStringLiteral("Back"), this);
    back->setObjectName(QStringLiteral("backButton"));
    back->setFlat(true);
    back->setToolTip(QStringLiteral("Back (Alt+Left, Esc)"));
    m_save->setToolTip(
        QStringLiteral("Save (%1)").arg(QKeySequence(QKeySequence::Save).toString(QKeySequence::NativeText)));
    auto *title = new QLabel(QStringLiteral("Edit State"), this);
    title->setObjectName(QStringLiteral("stateEditorTitle"));
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    // Scales with the user's font: 10 pt becomes 12 pt.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    title->setFont(titleFont);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(12, 6, 12, 6);
    bar->addWidget(back);
    bar->addStretch();
    bar->addWidget(title);
    bar->addStretch();
    auto *saving = new SavingIndicator(this);
    bar->addWidget(saving);
    bar->addWidget(m_save);

    auto *content = new QWidget(this);
    auto *form = new QVBoxLayout(content);
    form->setContentsMargins(20, 20, 20, 20);
    form->setSpacing(12);
    form->addLayout(labelled(QStringLiteral("Name"), m_name, content));
    form->addLayout(labelled(QStringLiteral("State Prompt"), m_prompt, content));
    form->addWidget(new QLabel(QStringLiteral("Edges"), content));
    m_edgeRows->setSpacing(8);
    form->addLayout(m_edgeRows);
    form->addWidget(m_addEdge);
    form->addStretch();
    auto *scroll = new QScrollArea(this);
    // Tab goes to the controls inside, which it scrolls into view, not to
    // the area itself.
    scroll->setFocusPolicy(Qt::NoFocus);
    // Lets the form follow the width of the viewport; otherwise it would keep its own size when
    // the window changes.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(bar);
    layout->addWidget(scroll, 1);

    auto *goBack = new QAction(QStringLiteral("Back"), this);
    goBack->setShortcut(QKeySequence(Qt::AltModifier | Qt::Key_Left));
    // The shortcut works while the focus is anywhere inside this editor, and not from other parts
    // of the window. The same goes for Save below.
    goBack->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // A shortcut with this context is tied to the widgets its action was added to, so without this
    // call it would not fire.
    addAction(goBack);
    connect(goBack, &QAction::triggered, this, &StateEditor::closeRequested);
    // Escape closing an edge's destination list only closes the list.
    connect(new CancelKey(this), &CancelKey::pressed, this, &StateEditor::closeRequested);
    auto *saveShortcut = new QAction(QStringLiteral("Save"), this);
    saveShortcut->setShortcut(QKeySequence::Save);
    saveShortcut->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(saveShortcut);
    connect(saveShortcut, &QAction::triggered, this, &StateEditor::save);
    connect(back, &QPushButton::clicked, this, &StateEditor::closeRequested);
    connect(m_save, &QPushButton::clicked, this, &StateEditor::save);
    // m_slot and the name field are read at the click, not when connecting, so a slot changed by
    // save is respected and the name passed on is the one now typed.
    connect(m_addEdge, &QPushButton::clicked, this, [this] { m_model.addEdge(m_slot, m_name->text()); });
    connect(&model, &LlmViewModel::editableLlmChanged, this, &StateEditor::refresh);
    const auto showSaving = [this, saving] {
        saving->setSaving(m_model.isSaving());
        m_save->setEnabled(!m_model.isSaving());
    };
    connect(&model, &LlmViewModel::savingChanged, this, showSaving);
    // The signal only reports changes, so the first state is set by hand: a save may already be
    // running when the editor opens.
    showSaving();
    refresh();
}

void StateEditor::refresh()
{
    const std::optional<Kelvra::LlmState> state = LlmEditRules::stateIn(m_model.editableLlm(), m_slot);
    if (!state) {
        // The state is gone (the configuration was read again without it).
        Q_EMIT closeRequested();
        return;
    }
    // Rows are added and removed only at the end, because each row's connections hold a fixed edge
    // index. Removing the first of three edges drops the last row, and rows 0 and 1 then show the
    // former edges 1 and 2.
    while (m_edgeViews.size() < state->edges.size())
        addEdgeRow();
    while (m_edgeViews.size() > state->edges.size()) {
        m_edgeViews.removeLast();
        QWidget *row = m_edgeRowWidgets.takeLast();
        row->hide();
        // The click on a row's own remove button can lead here, so the button may still be in the
        // middle of emitting its signal. Deletion waits for the event loop; hiding takes the row
        // out of the layout at once.
        row->deleteLater();
    }
    QStringList destinations;
    for (const Kelvra::LlmState &each : m_model.edgeDestinations(m_slot))
        destinations.append(each.name);
    // The loops above left exactly one view per edge, so both lists share this index.
    for (qsizetype edge = 0; edge < state->edges.size(); ++edge)
        m_edgeViews[edge]->showEdge(destinations, state->edges[edge]);

    const bool canAdd = m_model.canAddEdge(m_slot);
    m_addEdge->setEnabled(canAdd);
    // The rule sets the colour for the disabled button too, so the greyed look has to be chosen
    // here.
    m_addEdge->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; }")
            .arg(canAdd ? accentText(palette()).name() : palette().color(QPalette::PlaceholderText).name()));
}

void StateEditor::addEdgeRow()
{
    // Taken before the view is appended, so it is the new row's index: with two rows shown, the
    // third gets 2.
    const qsizetype edge = m_edgeViews.size();
    auto *row = new QWidget(this);
    auto *view = new EdgeView(row);
    QToolButton *remove =
        symbolButton(QStringLiteral("minus.circle.fill"), removeRed(this), QStringLiteral("Remove Edge"), row);
    remove->setObjectName(QStringLiteral("removeEdgeButton"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view, 1);
    layout->addWidget(remove, 0, Qt::AlignVCenter);
    m_edgeRows->addWidget(row);
    // The two lists stay parallel, and refresh shortens them together. The view is a child of its
    // row, so deleting the row deletes it as well.
    m_edgeViews.append(view);
    m_edgeRowWidgets.append(row);

    connect(view, &EdgeView::destinationPicked, this,
            [this, edge](const QString &name) { m_model.setEdgeDestination(m_slot, edge, name); });
    connect(view, &EdgeView::descriptionEdited, this,
            [this, edge](const QString &description) { m_model.setEdgeDescription(m_slot, edge, description); });
    // Changes only the model; the row goes when the resulting signal reaches refresh.
    connect(remove, &QToolButton::clicked, this, [this, edge] { m_model.removeEdge(m_slot, edge); });
}

void StateEditor::save()
{
    const QString name = m_name->text();
    // A refused name leaves the model untouched and the typed text in place.
    if (const std::optional<QString> problem = m_model.validateStateName(name, m_openingName)) {
        Dialogs::alert(this, QStringLiteral("Invalid Name"), *problem);
        return;
    }
    // The callback runs once the save has succeeded, and by then the user may have left the
    // editor. Applying the edit also sends signals at once, so the pointer is checked again after
    // the call.
    QPointer<StateEditor> self(this);
    const std::optional<qsizetype> written = m_model.applyStateEdit(m_slot, name, m_prompt->text(), [self] {
        if (self)
            Q_EMIT self->closeRequested();
    });
    // Should the save fail, the editor stays on the state as now applied,
    // so trying again neither adds it twice nor finds its own name taken.
    if (self && written) {
        // If a new state was written at position 2, the slot now means position 2, and the next
        // Save edits that state.
        m_slot = LlmEditRules::StateSlot::at(*written);
        m_openingName = LlmEditRules::trimmedStateName(name);
        // The refresh triggered while the edit was applied still used the old slot, so the edges
        // are shown again for the new one.
        refresh();
    }
}

} // namespace Quillet
