#include "TimeStamps.h"

#include <QLocale>

#include <cstdlib>

namespace timestamps {

QString isoWithOffset(const QDateTime &time, Precision precision)
{
    if (!time.isValid())
        return {};
    const int offset = time.offsetFromUtc();
    // toOffsetFromUtc(0) turns the stamp into a UTC one, whose ISO text ends in "Z"; the digits
    // are therefore taken from a fixed format and the offset is appended by hand.
    const QDateTime wall = time.toOffsetFromUtc(offset);
    const QString format = precision == Precision::Milliseconds ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                                                : QStringLiteral("yyyy-MM-ddTHH:mm:ss");
    const int minutes = std::abs(offset) / 60;
    return QLocale::c().toString(wall, format) + QLatin1Char(offset < 0 ? '-' : '+')
           + QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace timestamps
