#pragma once

#include <QAbstractButton>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace Quillet {

// The bubble's copy button: a symbol drawn with a soft shadow, shown while
// the pointer is over the bubble or the button has the keyboard focus, so
// it stays out of the way of reading yet is there for a click or a Tab.
class CopyButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CopyButton(QWidget *parent = nullptr);

    void setSymbolShown(bool shown);
    bool isSymbolShown() const { return m_symbolShown; }
    void setCopied(bool copied);
    // The symbol drawn now: "doc.on.doc", or "checkmark" after a copy.
    QString symbolName() const;

    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool m_symbolShown = false;
    bool m_copied = false;
};

// One utterance: its content rendered as Markdown in a rounded bubble,
// left-aligned with at least 24 pixels free on its right, with a copy button
// at the bubble's top-trailing corner. The text is selectable; the bubble
// takes the width its text wants, up to the row's width.
class ChatBubble : public QWidget {
    Q_OBJECT
public:
    explicit ChatBubble(QWidget *parent = nullptr);

    // Renders and measures anew only when the content differs.
    void setContent(const QString &content);
    const QString &content() const { return m_content; }
    bool isCopied() const { return m_copied; }
    CopyButton *copyButton() const { return m_copyButton; }
    // Drawn with an outline in the accent colour: the utterance a playing
    // recording is speaking.
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    // Takes the keyboard focus on Tab, before its copy button, and answers
    // Return, Enter and Space with `activated`: what a click on a bubble of
    // a transcript with a recording does (it plays from there).
    void setActivatable(bool activatable);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

Q_SIGNALS:
    void copiedChanged(bool copied);
    void activated();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void copyContent();
    void setCopied(bool copied);
    void setHovered(bool hovered);
    void applyAppearance();
    void layoutChildren();
    // The bubble's text area for a row `width` wide.
    QSize textSize(int width) const;

    QString m_content;
    bool m_highlighted = false;
    // The text's natural width; the label renders it.
    int m_idealTextWidth = 0;
    mutable int m_measuredWidth = -1;
    mutable QSize m_measuredText;
    QLabel *m_text;
    CopyButton *m_copyButton;
    QTimer m_copiedReset;
    bool m_copied = false;
};

} // namespace Quillet
