#include "DetailPanes.h"

#include "calls/CallButtonRow.h"
#include "core/ImageLoader.h"
#include "core/Store.h"
#include "widgets/Icons.h"

#include <QFormLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace Quillet {

namespace {

constexpr int avatarSide = 96;

QLabel *valueLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setWordWrap(true);
    return label;
}

} // namespace

AgentPane::AgentPane(const Kelvra::AgentDetail &agent, Store &store, CallViewModel &calls, ImageLoader &images,
                     QWidget *parent)
    : QWidget(parent), m_agent(agent), m_store(store), m_images(images), m_avatar(new QLabel(this))
{
    setObjectName(QStringLiteral("agentPane"));
    m_avatar->setObjectName(QStringLiteral("agentAvatar"));
    m_avatar->setFixedSize(avatarSide, avatarSide);
    m_avatar->setAlignment(Qt::AlignCenter);

    auto *name = new QLabel(agent.agentName, this);
    name->setObjectName(QStringLiteral("agentName"));
    name->setAlignment(Qt::AlignCenter);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont title = name->font();
    title.setPointSizeF(title.pointSizeF() * 1.6);
    title.setWeight(QFont::DemiBold);
    name->setFont(title);

    auto *layout = new QVBoxLayout(this);
    layout->addStretch();
    layout->addWidget(m_avatar, 0, Qt::AlignHCenter);
    layout->addWidget(name);
    layout->addStretch();
    layout->addWidget(new CallButtonRow(agent.agentId, calls, store, this));

    showAvatar();
    connect(store.voices(), &RecordListModelBase::itemsReplaced, this, &AgentPane::showAvatar);
    connect(&images, &ImageLoader::imageReady, this, &AgentPane::showAvatar);
}

void AgentPane::showAvatar()
{
    const Kelvra::Voice *voice = m_store.voices()->findVoice(m_agent.voiceId);
    const QUrl url = voice ? QUrl(voice->avatarUrl, QUrl::StrictMode) : QUrl();
    const QImage image = url.isValid() && !url.isRelative() ? m_images.image(url) : QImage();
    if (image.isNull()) {
        m_avatar->setPixmap(symbolPixmap(QStringLiteral("person.crop.circle"), QSize(avatarSide, avatarSide), this));
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(image.scaled(QSize(avatarSide, avatarSide) * devicePixelRatioF(),
                                                     Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    m_avatar->setPixmap(pixmap);
}

LlmPane::LlmPane(const Kelvra::Llm &llm, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("llmPane"));
    auto *title = valueLabel(llm.displayName(), this);
    title->setObjectName(QStringLiteral("llmTitle"));
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setWeight(QFont::DemiBold);
    title->setFont(font);

    auto *form = new QFormLayout;
    auto *id = valueLabel(llm.llmId, this);
    id->setObjectName(QStringLiteral("llmId"));
    auto *model = valueLabel(llm.model, this);
    model->setObjectName(QStringLiteral("llmModel"));
    form->addRow(QStringLiteral("ID"), id);
    form->addRow(QStringLiteral("Model"), model);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(title);
    layout->addLayout(form);
    layout->addStretch();
}

} // namespace Quillet
