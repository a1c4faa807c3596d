#include "Quantity.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace metrology {

Unit unitOf(Quantity quantity) { return quantity == Quantity::Voltage ? Unit::Volt : Unit::Milliampere; }

QString unitText(Unit unit)
{
    switch (unit) {
    case Unit::Volt:
        return QStringLiteral("V");
    case Unit::Milliampere:
        return QStringLiteral("mA");
    case Unit::PercentOfSpan:
        break;
    }
    return QStringLiteral("% of span");
}

QString unitKey(Unit unit) { return unit == Unit::PercentOfSpan ? QStringLiteral("%span") : unitText(unit); }

QString numberText(double value)
{
    if (!std::isfinite(value))
        return QString();
    // Twelve significant digits drop the noise of arithmetic (0.1 * 3) and keep every figure a
    // datasheet or a range table holds; the shortest text is then written without an exponent.
    char buffer[64];
    const double tidy = QString::number(value, 'g', 12).toDouble(); // QString: never the C library's locale
    const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, tidy, std::chars_format::fixed);
    QString text = r.ec == std::errc() ? QString::fromLatin1(buffer, int(r.ptr - buffer)) : QString::number(tidy, 'f', 12);
    return text == QLatin1String("-0") ? QStringLiteral("0") : text;
}

QString scaleText(const Scale &scale)
{
    return QStringLiteral("%1 ... %2 %3").arg(numberText(scale.low), numberText(scale.high), unitText(scale.quantity));
}

namespace {
QString fixedText(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals > 0 ? decimals : 0);
    // A value rounded to zero keeps no sign: "-0.0000" says nothing "0.0000" does not.
    bool nonZeroDigit = false;
    for (const QChar c : text)
        nonZeroDigit = nonZeroDigit || (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
    if (!nonZeroDigit && text.startsWith(QLatin1Char('-')))
        text.remove(0, 1);
    return text;
}
} // namespace

Stated statedUncertainty(double expanded)
{
    if (!std::isfinite(expanded) || expanded <= 0.0)
        return {0.0, 0, QStringLiteral("0")};
    int exponent = int(std::floor(std::log10(expanded)));
    // The figure scaled so that its two significant digits come before the point: 10 <= q < 100.
    double q = expanded / std::pow(10.0, exponent - 1);
    // log10 may land a hair off for a figure on a power of ten; bring q back into its decade.
    if (q >= 100.0 - 1e-9) {
        ++exponent;
        q /= 10.0;
    } else if (q < 10.0 - 1e-9) {
        --exponent;
        q *= 10.0;
    }
    double digits = std::floor(q + 1e-9);
    // GUM 7.2.6: rounded up, except that a remainder below a tenth of the last digit is dropped.
    if (q - digits >= 0.1 - 1e-9)
        digits += 1.0;
    if (digits >= 100.0) { // 99.5 went up to 100: two significant digits of the next decade
        digits = 10.0;
        ++exponent;
    }
    const int decimals = 1 - exponent;
    const double value = decimals >= 0 ? digits / std::pow(10.0, decimals) : digits * std::pow(10.0, -decimals);
    return {value, decimals, fixedText(value, decimals)};
}

Stated statedValue(double value, int decimals)
{
    if (!std::isfinite(value))
        return {value, decimals, QString()};
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    if (rounded == 0.0)
        rounded = 0.0; // no negative zero
    return {rounded, decimals, fixedText(rounded, decimals)};
}

} // namespace metrology
