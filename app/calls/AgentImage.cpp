/*
 * Paints one agent's avatar, keeping just its address and asking the image loader for the picture
 * at each paint. A new agent id or a replaced agents or voices list leads to findAvatar(), which
 * goes from agent to voice to address and repaints when the address changed.
 */
#include "AgentImage.h"

#include "core/ImageLoader.h"
#include "core/Store.h"
#include "widgets/Icons.h"

#include <QPainter>
#include <QPainterPath>

namespace Quillet {

AgentImage::AgentImage(Store &store, ImageLoader &images, QWidget *parent)
    : QWidget(parent)
    , m_store(store)
    , m_images(images)
{
    setObjectName(QStringLiteral("agentImage"));
    setFixedSize(sizeHint());
    connect(m_store.agents(), &RecordListModelBase::itemsReplaced, this, &AgentImage::findAvatar);
    connect(m_store.voices(), &RecordListModelBase::itemsReplaced, this, &AgentImage::findAvatar);
}

void AgentImage::setAgentId(std::optional<QString> agentId)
{
    m_agentId = std::move(agentId);
    findAvatar();
}

void AgentImage::findAvatar()
{
    const int row = m_agentId ? m_store.agents()->rowOf(*m_agentId) : -1;
    const QUrl url = row >= 0 ? m_store.voices()->avatarUrl(m_store.agents()->items().at(row).voiceId) : QUrl();
    if (url == m_avatarUrl)
        return;
    m_avatarUrl = url;
    // One connection serves later addresses too, since the lambda compares with m_avatarUrl as it
    // is when the signal arrives. The flag prevents a second connection and with it doubled
    // updates.
    if (!m_avatarUrl.isEmpty() && !m_listeningToLoader) {
        m_listeningToLoader = true;
        connect(&m_images, &ImageLoader::imageReady, this, [this](const QUrl &ready) {
            if (ready == m_avatarUrl)
                update();
        });
    }
    update();
}

void AgentImage::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (m_avatarUrl.isEmpty()) {
        painter.drawPixmap(0, 0, symbolPixmap(QStringLiteral("person.crop.circle"), size(), this));
        return;
    }
    const QImage image = m_images.image(m_avatarUrl);
    if (image.isNull())
        return;
    // The avatar fills the circle; what sticks out of it is cut off.
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    painter.setClipPath(circle);
    // A 200 × 100 image stays 200 × 100 in the 100 × 100 widget, and its target starts at x = (100
    // - 200) / 2 = -50, so the middle of the image shows.
    const QSize scaled = image.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    const QRect target(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
    painter.drawImage(target, image);
}

} // namespace Quillet
