/*
 * Builds the fonts for bubbles and titles, sized in pixels rather than points, so the sizes do not
 * depend on the screen's dots per inch.
 */
#include "Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>

namespace Quillet {

namespace {

QString bubbleFamily()
{
    // Looked up once, on the first call, and kept, whereas the title fonts read the application
    // font anew on each call.
    static const QString family = [] {
        QString preferred = QStringLiteral("Sohne-Buch");
        if (QFontDatabase::hasFamily(preferred))
            return preferred;
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QFont applicationFontOfSize(int pixelSize)
{
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixelSize);
    return font;
}

} // namespace

QFont bubbleFont()
{
    QFont font(bubbleFamily());
    font.setPixelSize(16);
    font.setWeight(QFont::Normal);
    return font;
}

QFont titleFont()
{
    return applicationFontOfSize(28);
}

QFont title3Font()
{
    return applicationFontOfSize(20);
}

} // namespace Quillet
