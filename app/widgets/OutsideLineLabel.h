#pragma once

#include <QLabel>

namespace Quillet {

// A label of one line of outside text (an agent's name over a call): it
// holds the text as `outsideLine` bounds and isolates it, shows it elided
// to its width, and asks for no width of its own, so a long name neither
// lays out megabytes nor widens the window. Screen readers hear the line
// whole.
class OutsideLineLabel : public QLabel {
    Q_OBJECT
public:
    explicit OutsideLineLabel(QWidget *parent = nullptr);

    void setOutsideText(const QString &text);
    // The bounded, isolated line the label elides.
    const QString &line() const { return m_line; }

    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showElided();

    QString m_line;
};

} // namespace Quillet
