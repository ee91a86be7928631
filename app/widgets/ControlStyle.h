#pragma once

#include <QProxyStyle>

namespace Quillet {

// The application's style: the platform's (or Fusion), with check box and
// radio button boundaries drawn in `controlBoundary`, which Fusion draws in
// a shade of the window colour barely different from the box (1.2:1 in the
// dark palette, 1.9:1 in the light one).
class ControlStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit ControlStyle(const QString &baseStyle);

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

} // namespace Quillet
