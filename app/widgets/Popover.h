#pragma once

#include <QDialog>
#include <QPointer>

namespace Quillet {

// A small window below the control that opened it, holding one widget:
// the voice picker, the language help. It is a frameless dialog rather
// than a Qt::Popup window, because Qt leaves popup windows out of the
// accessibility tree and a screen reader could not reach anything in it.
// It closes as a popup does: on Escape, on a click anywhere outside it
// (a click on its own control closes it without opening it again). It is
// deleted once closed, or with its control, and always lies within the
// available area of its control's screen.
class Popover : public QDialog {
    Q_OBJECT
public:
    // Shows `content` (which it takes) in a popover of `size` below `anchor`,
    // named `title` for screen readers, and gives it the focus.
    static Popover *open(QWidget *anchor, QWidget *content, QSize size, const QString &title);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Popover(QWidget *anchor, QWidget *content, QSize size, const QString &title);
    bool contains(const QObject *object) const;
    void place(QSize size);

    QPointer<QWidget> m_anchor;
};

} // namespace Quillet
