// The light and dark palettes keep text readable: at least 4.5:1 between
// each text colour and the background it is drawn on, the minimum for
// small text.

#include "main_window/QuilletApp.h"

#include <QApplication>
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
};

QTEST_MAIN(AppearanceTest)
#include "tst_appearance.moc"
