#pragma once

#include <QUrl>
#include <QWidget>

#include <optional>

namespace Quillet {

class ImageLoader;
class Store;

// An agent's face: the avatar of the agent's voice as a 100 × 100 circle,
// loaded through the image loader, or the "person.crop.circle" symbol when
// there is no agent, no voice or no usable avatar address.
class AgentImage : public QWidget {
    Q_OBJECT
public:
    AgentImage(Store &store, ImageLoader &images, QWidget *parent = nullptr);

    void setAgentId(std::optional<QString> agentId);
    // The avatar address shown, empty when the symbol is.
    const QUrl &avatarUrl() const { return m_avatarUrl; }

    QSize sizeHint() const override { return {100, 100}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void findAvatar();

    Store &m_store;
    ImageLoader &m_images;
    std::optional<QString> m_agentId;
    QUrl m_avatarUrl;
    bool m_listeningToLoader = false;
};

} // namespace Quillet
