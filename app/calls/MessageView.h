#pragma once

#include "call/CallEvents.h"

#include <QWidget>

class QLabel;

namespace Quillet {

class ChatBubble;

// One transcript entry: the speaker's label ("Assistant" for the agent,
// "You" for the user, none for any other role) above the entry's bubble.
class MessageView : public QWidget {
    Q_OBJECT
public:
    explicit MessageView(QWidget *parent = nullptr);

    void setMessage(const Kelvra::TranscriptEntry &message);
    ChatBubble *bubble() const { return m_bubble; }
    QLabel *roleLabel() const { return m_roleLabel; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    // The label shown above a message of `role`; empty for none.
    static QString roleText(const QString &role);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    int headerHeight() const;
    void layoutChildren();

    QLabel *m_roleLabel;
    ChatBubble *m_bubble;
};

} // namespace Quillet
