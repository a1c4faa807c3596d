/*
 * Turns numbers into display text: patterns go to the core formatter with the locale's separator
 * as UTF-8, while counts are built digit by digit.
 */
#include "MBFormat.h"

#include "NumberFormat.h"

#include <QLocale>

QString MBDecimalSeparator()
{
    return QLocale().decimalPoint();
}

QString MBFormatPattern(double value, const char *pattern)
{
    const QByteArray sep = MBDecimalSeparator().toUtf8();
    return QString::fromStdString(
        mbcore::formatPattern(value, pattern, std::string_view(sep.constData(), std::size_t(sep.size()))));
}

QString MBFormatCount(quint32 value)
{
    char digits[10];
    int n = 0;
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    QString out;
    out.reserve(n + n / 3 + 4);
    for (int i = n - 1; i >= 0; --i) {
        out += QLatin1Char(digits[i]);
        // i digits still follow, so 1234567 gets spaces at i = 6 and i = 3.
        if (i > 0 && i % 3 == 0)
            out += QLatin1Char(' ');
    }
    return out;
}
