// The light and dark palettes keep text readable: at least 4.5:1 between
// each text colour and the background it is drawn on, the minimum for
// small text (white on the accent of a selected row or a prominent button
// included); a check box's boundary, as drawn, and the focus outline at
// least 3:1 against what is around them, the minimum for a control.

#include "main_window/QuilletApp.h"
#include "widgets/Appearance.h"
#include "widgets/ControlStyle.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTest>

#include <cmath>

using namespace Quillet;

namespace {

double luminance(const QColor &colour)
{
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

double contrast(const QColor &one, const QColor &other)
{
    const double a = luminance(one) + 0.05;
    const double b = luminance(other) + 0.05;
    return std::max(a, b) / std::min(a, b);
}

void addAppearances()
{
    QTest::addColumn<QString>("appearance");
    QTest::newRow("light") << "light";
    QTest::newRow("dark") << "dark";
}

} // namespace

class AppearanceTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void textIsReadable_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::addColumn<int>("text");
        QTest::addColumn<int>("background");
        const std::pair<const char *, std::pair<QPalette::ColorRole, QPalette::ColorRole>> pairs[] = {
            {"window text", {QPalette::WindowText, QPalette::Window}},
            {"field text", {QPalette::Text, QPalette::Base}},
            {"button text", {QPalette::ButtonText, QPalette::Button}},
            {"secondary label", {QPalette::PlaceholderText, QPalette::Window}},
            {"placeholder", {QPalette::PlaceholderText, QPalette::Base}},
            {"tooltip", {QPalette::ToolTipText, QPalette::ToolTipBase}},
            {"selected row", {QPalette::HighlightedText, QPalette::Highlight}},
        };
        for (const QString &appearance : {QStringLiteral("light"), QStringLiteral("dark")}) {
            for (const auto &[name, roles] : pairs)
                QTest::addRow("%s, %s", qPrintable(appearance), name)
                    << appearance << int(roles.first) << int(roles.second);
        }
    }

    void textIsReadable()
    {
        QFETCH(QString, appearance);
        QFETCH(int, text);
        QFETCH(int, background);
        const QPalette palette = appearancePalette(appearance);
        const double ratio =
            contrast(palette.color(QPalette::ColorRole(text)), palette.color(QPalette::ColorRole(background)));
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio, 'f', 2)));
    }

    // A prominent button's label, white, on its colour as drawn.
    void prominentButtonTextIsReadable_data() { addAppearances(); }
    void prominentButtonTextIsReadable()
    {
        QFETCH(QString, appearance);
        QPushButton button(QStringLiteral("Save"));
        button.setStyle(QApplication::style());
        button.setPalette(appearancePalette(appearance));
        makeProminent(&button);
        button.resize(button.sizeHint());
        const QImage drawn = button.grab().toImage();
        // Inside the rounded corner, left of the label.
        const QColor behind = drawn.pixelColor(QPoint(6, button.height() / 2) * drawn.devicePixelRatio());
        // The sample is the button's own colour, not the window around it.
        QCOMPARE(behind.name(), accentBehindText().name());
        const double ratio = contrast(Qt::white, behind);
        QVERIFY2(ratio >= 4.5,
                 qPrintable(QStringLiteral("white on %1: %2").arg(behind.name(), QString::number(ratio, 'f', 2))));
    }

    // Accent text (a link-like button such as "Add Edge") on the window and
    // on a field.
    void accentTextIsReadable_data() { addAppearances(); }
    void accentTextIsReadable()
    {
        QFETCH(QString, appearance);
        const QPalette palette = appearancePalette(appearance);
        for (const QPalette::ColorRole around : {QPalette::Window, QPalette::Base}) {
            const double ratio = contrast(accentText(palette), palette.color(around));
            QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio, 'f', 2)));
        }
    }

    // The focus outline (the highlight colour) stands out of the window and
    // of a field.
    void focusOutlineStandsOut_data() { addAppearances(); }
    void focusOutlineStandsOut()
    {
        QFETCH(QString, appearance);
        const QPalette palette = appearancePalette(appearance);
        for (const QPalette::ColorRole around : {QPalette::Window, QPalette::Base}) {
            const double ratio = contrast(palette.color(QPalette::Highlight), palette.color(around));
            QVERIFY2(ratio >= 3.0, qPrintable(QString::number(ratio, 'f', 2)));
        }
    }

    void checkBoxBoundariesStandOut_data() { addAppearances(); }

    void checkBoxBoundariesStandOut()
    {
        QFETCH(QString, appearance);
        const QPalette palette = appearancePalette(appearance);
        ControlStyle style(QStringLiteral("Fusion"));
        QCheckBox box;
        box.setStyle(&style);
        box.setPalette(palette);
        box.resize(box.sizeHint());
        const QImage drawn = box.grab().toImage();
        QStyleOptionButton option;
        option.initFrom(&box);
        option.rect = box.rect();
        const QRect indicator = style.subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
        const qreal scale = drawn.devicePixelRatio();
        const QColor edge = drawn.pixelColor(QPoint(indicator.left(), indicator.center().y()) * scale);
        const QColor inside = drawn.pixelColor(indicator.center() * scale);
        const double ratio = contrast(edge, inside);
        QVERIFY2(
            ratio >= 3.0,
            qPrintable(
                QStringLiteral("%1 against %2: %3").arg(edge.name(), inside.name(), QString::number(ratio, 'f', 2))));
        QVERIFY(contrast(edge, palette.color(QPalette::Window)) >= 3.0);
    }
};

QTEST_MAIN(AppearanceTest)
#include "tst_appearance.moc"
