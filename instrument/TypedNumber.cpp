#include "TypedNumber.h"

#include <charconv>
#include <cmath>

namespace typednumber {

namespace {

bool isAsciiDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The length of the separator the text continues with at i, 0 for none.
qsizetype separatorAt(QStringView t, qsizetype i, std::initializer_list<QStringView> separators)
{
    for (QStringView s : separators)
        if (!s.isEmpty() && t.mid(i).startsWith(s))
            return s.size();
    return 0;
}

} // namespace

std::optional<Number> read(QStringView text, std::initializer_list<QStringView> separators)
{
    const QStringView t = text.trimmed();
    Number n;
    QString &plain = n.plain;
    qsizetype i = 0;
    if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
        if (t[i] == QLatin1Char('-'))
            plain += QLatin1Char('-');
        ++i;
    }
    int digits = 0;
    auto takeDigits = [&](int &count) {
        while (i < t.size() && isAsciiDigit(t[i])) {
            plain += t[i++];
            ++count;
        }
    };
    takeDigits(digits);
    if (const qsizetype sep = separatorAt(t, i, separators)) {
        plain += QLatin1Char('.');
        i += sep;
        takeDigits(digits);
    }
    if (digits == 0)
        return std::nullopt;
    if (i < t.size() && (t[i] == QLatin1Char('e') || t[i] == QLatin1Char('E'))) {
        n.exponent = true;
        plain += t[i++];
        if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-')))
            plain += t[i++];
        int exponentDigits = 0;
        takeDigits(exponentDigits);
        if (exponentDigits == 0)
            return std::nullopt;
    }
    if (i != t.size())
        return std::nullopt;

    // Only ASCII is left in plain, in the notation from_chars reads the same in every locale.
    const QByteArray c = plain.toLatin1();
    const char *end = c.constData() + c.size();
    const auto [stop, ec] = std::from_chars(c.constData(), end, n.value);
    if (ec != std::errc() || stop != end || !std::isfinite(n.value))
        return std::nullopt;
    return n;
}

std::optional<double> value(QStringView text, std::initializer_list<QStringView> separators)
{
    if (const std::optional<Number> n = read(text, separators))
        return n->value;
    return std::nullopt;
}

} // namespace typednumber
