/*
 * Draws SVG symbols from the resources in a chosen colour, as icons or as pixmaps. Both ways end
 * in renderTinted but settle the colour at different times: symbolIcon wraps name and tint in an
 * engine that works it out at each drawing, while symbolPixmap fixes colour and pixel ratio at the
 * call, so its caller must ask again after a palette or screen change.
 */
#include "Icons.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QWidget>

namespace Quillet {

namespace {

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/symbols/%1.svg").arg(name);
}

// Renders the symbol's SVG into `pixelSize` and paints every opaque pixel in
// `tint`, so one black SVG serves every colour and appearance.
QImage renderTinted(const QString &name, QSize pixelSize, const QColor &tint)
{
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resourcePath(name));
    // A name without a valid SVG gives a fully transparent image of the requested size, not a null
    // one.
    if (!renderer.isValid())
        return image;
    QPainter painter(&image);
    renderer.render(&painter);
    // SourceIn keeps the alpha already drawn and takes the colour from the fill, so the symbol's
    // smooth edges survive; the tint's own alpha is multiplied in.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), tint);
    return image;
}

QColor textColour(const QPalette &palette, QIcon::Mode mode)
{
    // Normal, Active and Selected share the Active group's colour; only Disabled has its own.
    return palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active, QPalette::WindowText);
}

// Draws the symbol when asked, at the size and in the colour of that moment,
// so an icon follows palette changes (light and dark) and HiDPI screens.
class SymbolIconEngine final : public QIconEngine {
public:
    SymbolIconEngine(QString name, QColor tint)
        : m_name(std::move(name))
        , m_tint(tint)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // At ratio 2 a rect of 16 by 16 is rendered as 32 by 32 pixels and drawn into the same
        // rect, so it stays sharp.
        QImage image = render(rect.size() * ratio, mode, state);
        image.setDevicePixelRatio(ratio);
        painter->drawImage(rect, image);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return QPixmap::fromImage(render(size, mode, state));
    }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        QPixmap pixmap = QPixmap::fromImage(render(size * scale, mode, state));
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QIconEngine *clone() const override { return new SymbolIconEngine(m_name, m_tint); }
    QString key() const override { return QStringLiteral("QuilletSymbol"); }
    QString iconName() override { return m_name; }

private:
    QImage render(QSize pixelSize, QIcon::Mode mode, QIcon::State) const
    {
        QColor colour = m_tint.isValid() ? m_tint : textColour(QApplication::palette(), mode);
        // The palette has a separate colour for disabled text, but a fixed tint has none, so it is
        // faded instead: alpha 1.0 becomes 0.4, and 0.5 becomes 0.2.
        if (mode == QIcon::Disabled && m_tint.isValid())
            colour.setAlphaF(colour.alphaF() * 0.4);
        return renderTinted(m_name, pixelSize, colour);
    }

    QString m_name;
    QColor m_tint;
};

} // namespace

QIcon symbolIcon(const QString &name, const QColor &tint)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new SymbolIconEngine(name, tint));
}

QPixmap symbolPixmap(const QString &name, QSize size, const QWidget *widget, const QColor &tint)
{
    const qreal ratio = widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
    const QColor colour =
        tint.isValid() ? tint : textColour(widget ? widget->palette() : QApplication::palette(), QIcon::Normal);
    QPixmap pixmap = QPixmap::fromImage(renderTinted(name, size * ratio, colour));
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

bool isDarkAppearance(const QWidget *widget)
{
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

} // namespace Quillet
