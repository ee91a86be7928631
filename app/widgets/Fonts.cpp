#include "Fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>
#include <QStringList>

namespace Quillet {

namespace {

// Registers a font stored uncompressed in the resources without copying it:
// the font engine reads the executable's own pages.
int addShippedFont(const QString &path)
{
    const QResource resource(path);
    if (!resource.isValid() || resource.compressionAlgorithm() != QResource::NoCompression)
        return QFontDatabase::addApplicationFont(path);
    return QFontDatabase::addApplicationFontFromData(
        QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size())));
}

// Registers the shipped Inter once and answers the family to use.
QString bubbleFamily()
{
    static const QString family = [] {
        QString preferred = QStringLiteral("Sohne-Buch");
        if (QFontDatabase::hasFamily(preferred))
            return preferred;
        QString shipped;
        for (const QString &style : {QStringLiteral("Regular"), QStringLiteral("Bold"), QStringLiteral("Italic"),
                                     QStringLiteral("BoldItalic")}) {
            const int id = addShippedFont(QStringLiteral(":/fonts/Inter-%1.otf").arg(style));
            const QStringList families = QFontDatabase::applicationFontFamilies(id);
            if (shipped.isEmpty() && !families.isEmpty())
                shipped = families.constFirst();
        }
        return shipped.isEmpty() ? QGuiApplication::font().family() : shipped;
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
