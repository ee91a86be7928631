#pragma once

#include "call/CallEvents.h"

#include <QWidget>

#include <optional>

class QLabel;

namespace Quillet {

class ChatBubble;

// One transcript entry: the speaker's label ("Assistant" for the agent,
// "You" for the user, none for any other role) above the entry's bubble, and
// under a reply the latency the caller felt before it, once measured.
class MessageView : public QWidget {
    Q_OBJECT
public:
    explicit MessageView(QWidget *parent = nullptr);

    void setMessage(const Kelvra::TranscriptEntry &message, std::optional<double> latencyMs = std::nullopt);
    ChatBubble *bubble() const { return m_bubble; }
    QLabel *roleLabel() const { return m_roleLabel; }
    QLabel *latencyLabel() const { return m_latencyLabel; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The label shown above a message of `role`; empty for none.
    static QString roleText(const QString &role);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int headerHeight() const;
    int footerHeight() const;
    void layoutChildren();

    QLabel *m_roleLabel;
    ChatBubble *m_bubble;
    QLabel *m_latencyLabel;
};

} // namespace Quillet
