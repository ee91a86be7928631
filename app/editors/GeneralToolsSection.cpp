/*
 * Shows a row with name, description and check box for each tool in the catalogue and keeps the
 * boxes in step with the model. The constructor builds the rows once; a flip goes to the model
 * through setToolEnabled, and editableLlmChanged leads back to refresh. The model has the last
 * word, because refresh overwrites the boxes from it. m_switches and the catalogue share one
 * order, which is how refresh pairs them.
 */
#include "GeneralToolsSection.h"

#include "LlmEditRules.h"
#include "LlmEditorParts.h"
#include "LlmViewModel.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace Quillet {

GeneralToolsSection::GeneralToolsSection(LlmViewModel &model, QWidget *parent)
    : QWidget(parent)
    , m_model(model)
{
    setObjectName(QStringLiteral("generalToolsSection"));
    auto *list = new QFrame(this);
    list->setObjectName(QStringLiteral("generalToolsList"));
    // The id selector keeps the style on this frame; a bare rule would also reach the labels and
    // boxes inside.
    list->setStyleSheet(QStringLiteral("#generalToolsList { background: palette(base); border-radius: 5px; }"));
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(10, 4, 10, 4);

    for (const Kelvra::GeneralTool &tool : LlmEditRules::generalToolCatalogue()) {
        auto *name = new QLabel(tool.name, list);
        QFont headline = name->font();
        headline.setWeight(QFont::DemiBold);
        name->setFont(headline);
        auto *description = new QLabel(tool.description.value_or(QString()), list);
        QFont subheadline = description->font();
        subheadline.setPointSizeF(subheadline.pointSizeF() * 0.9);
        description->setFont(subheadline);

        auto *toggle = new QCheckBox(list);
        toggle->setObjectName(QStringLiteral("toolSwitch_") + tool.name);
        toggle->setAccessibleName(tool.name);
        toggle->setAccessibleDescription(tool.description.value_or(QString()));
        name->setBuddy(toggle);
        // The state, not the click: a screen reader's "toggle" does what a click does.
        connect(toggle, &QCheckBox::toggled, this, [this, tool](bool on) { m_model.setToolEnabled(tool, on); });
        // refresh finds a box by its catalogue index, so each pass must append exactly one.
        m_switches.append(toggle);

        auto *text = new QVBoxLayout;
        text->setSpacing(0);
        text->addWidget(name);
        text->addWidget(description);
        auto *row = new QHBoxLayout;
        row->addLayout(text, 1);
        row->addWidget(toggle);
        auto *rowWidget = new QWidget(list);
        rowWidget->setMinimumHeight(50);
        rowWidget->setLayout(row);
        row->setContentsMargins(0, 0, 0, 0);
        rows->addWidget(rowWidget);
    }

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    layout->addWidget(LlmEditorParts::secondaryLabel(QStringLiteral("General Tools"), this));
    layout->addWidget(list);

    connect(&model, &LlmViewModel::editableLlmChanged, this, &GeneralToolsSection::refresh);
    refresh();
}

void GeneralToolsSection::refresh()
{
    const QList<Kelvra::GeneralTool> &catalogue = LlmEditRules::generalToolCatalogue();
    for (qsizetype index = 0; index < catalogue.size(); ++index) {
        // toggled also fires for setChecked, so without the blocker a refresh would call
        // setToolEnabled as if the user had flipped the switch.
        const QSignalBlocker blocker(m_switches[index]);
        m_switches[index]->setChecked(m_model.isToolEnabled(catalogue[index]));
    }
}

} // namespace Quillet
