#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

namespace Quillet {

// "Saving…" with a busy bar, beside an editor's Save while a save is on its
// way. It appears only once a save has taken longer than a moment, so a
// fast save shows nothing and nothing flickers; it takes no room while
// hidden. A screen reader finds it by its text.
class SavingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit SavingIndicator(QWidget *parent = nullptr);

    void setSaving(bool saving);
    bool isSaving() const { return m_saving; }

private:
    bool m_saving = false;
    QTimer *m_delay;
};

} // namespace Quillet
