/*
 * Turns optional connection statistics into one line of text: the parts are translated one by one
 * and then joined with middle dots.
 */
#include "ConnectionDetails.h"

#include <QCoreApplication>
#include <QStringList>

namespace Quillet {

namespace {

// The value gets a fixed number of decimals, so 3.14 with one decimal and "ms" gives "3.1 ms"; a
// missing value gives a lone dash, without the unit.
QString figure(const std::optional<double> &value, const QString &unit, int decimals)
{
    return value ? QStringLiteral("%1 %2").arg(*value, 0, 'f', decimals).arg(unit) : QStringLiteral("—");
}

} // namespace

QString connectionDetailsText(const std::optional<Kelvra::LiveKit::ConnectionStats> &stats)
{
    if (!stats)
        return {};
    const auto tr = [](const char *text) { return QCoreApplication::translate("ConnectionDetails", text); };
    return QStringList{tr("Round trip %1").arg(figure(stats->roundTripMs, QStringLiteral("ms"), 0)),
                       tr("Jitter %1").arg(figure(stats->jitterMs, QStringLiteral("ms"), 1)),
                       tr("Packet loss %1").arg(figure(stats->packetLossPercent, QStringLiteral("%"), 1)),
                       tr("Codec %1").arg(stats->codec.isEmpty() ? QStringLiteral("—") : stats->codec)}
        .join(QStringLiteral(" · "));
}

} // namespace Quillet
