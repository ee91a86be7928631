/*
 * Builds a busy bar and label that start hidden and puts a single-shot timer between
 * setSaving(true) and their appearance; setSaving(false) stops that timer, so a save that ends
 * first is never seen.
 */
#include "SavingIndicator.h"

#include "Appearance.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>

namespace Quillet {

SavingIndicator::SavingIndicator(QWidget *parent)
    : QWidget(parent)
    , m_delay(new QTimer(this))
{
    setObjectName(QStringLiteral("savingIndicator"));
    auto *busy = new QProgressBar(this);
    // An equal minimum and maximum of 0 puts QProgressBar in its busy state, without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(48, 4);
    busy->setAccessibleName(QStringLiteral("Saving"));
    auto *label = new QLabel(QStringLiteral("Saving…"), this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(busy);
    layout->addWidget(label);
    m_delay->setSingleShot(true);
    m_delay->setInterval(busyIndicatorDelay);
    connect(m_delay, &QTimer::timeout, this, [this] { setVisible(m_saving); });
    hide();
}

void SavingIndicator::setSaving(bool saving)
{
    // A repeated true would otherwise restart the timer and postpone the appearance.
    if (saving == m_saving)
        return;
    m_saving = saving;
    if (saving) {
        m_delay->start();
    } else {
        m_delay->stop();
        hide();
    }
}

} // namespace Quillet
