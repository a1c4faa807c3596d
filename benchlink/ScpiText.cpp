#include "ScpiText.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace bench {

QString BenchIdentity::text() const
{
    return QStringLiteral("%1 %2, serial number %3, firmware %4").arg(maker, model, serial, firmware);
}

namespace scpi {

QString printable(const QString &text, qsizetype maxLength)
{
    QString out;
    out.reserve(std::min(text.size(), maxLength) + 8);
    qsizetype shown = 0;
    for (const QChar c : text) {
        if (shown >= maxLength) {
            out += QStringLiteral("...");
            break;
        }
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7f || (u >= 0x80 && u <= 0x9f))
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
        ++shown;
    }
    return out;
}

std::optional<BenchIdentity> parseIdentity(const QString &answer, QString *error)
{
    const QStringList parts = answer.trimmed().split(QLatin1Char(','));
    if (parts.size() < 4) {
        if (error)
            *error = QStringLiteral("the identity '%1' does not have four comma-separated fields "
                                    "(maker, model, serial number, firmware)").arg(printable(answer.trimmed()));
        return std::nullopt;
    }
    BenchIdentity id;
    id.maker = printable(parts.at(0).trimmed());
    id.model = printable(parts.at(1).trimmed());
    id.serial = printable(parts.at(2).trimmed());
    id.firmware = printable(parts.mid(3).join(QLatin1Char(',')).trimmed());
    if (id.maker.isEmpty() || id.model.isEmpty()) {
        if (error)
            *error = QStringLiteral("the identity '%1' names no maker or no model").arg(printable(answer.trimmed()));
        return std::nullopt;
    }
    return id;
}

ErrorAnswer parseErrorAnswer(const QString &answer)
{
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?)(\\d+)\\s*(?:,\\s*(.*))?$"),
                                       QRegularExpression::DotMatchesEverythingOption);
    ErrorAnswer e;
    const QString text = answer.trimmed();
    const auto m = re.match(text);
    if (!m.hasMatch()) {
        e.error = !text.contains(QLatin1String("no error"), Qt::CaseInsensitive);
        e.message = text;
        return e;
    }
    // However many digits: only a code of zero is "no error".
    const QString digits = m.captured(2);
    e.error = digits.contains(QRegularExpression(QStringLiteral("[1-9]")));
    bool ok = false;
    const qint64 magnitude = digits.toLongLong(&ok);
    e.code = ok ? (m.captured(1) == QLatin1String("-") ? -magnitude : magnitude) : 0;
    QString message = m.captured(3).trimmed();
    if (message.size() >= 2 && message.startsWith(QLatin1Char('"')) && message.endsWith(QLatin1Char('"')))
        message = message.mid(1, message.size() - 2);
    e.message = message;
    return e;
}

namespace {

const QRegularExpression &numberWithSuffix()
{
    static const QRegularExpression re(
        QStringLiteral("^\\s*([+-]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][+-]?\\d+)?)\\s*(\\S*)\\s*$"));
    return re;
}

std::optional<double> finite(const QString &number)
{
    bool ok = false;
    const double v = number.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<double> multiplier(const QString &prefix)
{
    static const std::pair<const char *, double> table[] = {
        {"", 1.0},     {"EX", 1e18}, {"PE", 1e15}, {"T", 1e12},  {"G", 1e9},   {"MA", 1e6}, {"K", 1e3},
        {"M", 1e-3},   {"U", 1e-6},  {"N", 1e-9},  {"P", 1e-12}, {"F", 1e-15}, {"A", 1e-18},
    };
    for (const auto &[name, factor] : table)
        if (prefix == QLatin1String(name))
            return factor;
    return std::nullopt;
}

} // namespace

std::optional<double> parseNumber(const QString &answer)
{
    const auto m = numberWithSuffix().match(answer);
    if (!m.hasMatch() || !m.captured(2).isEmpty())
        return std::nullopt;
    return finite(m.captured(1));
}

std::optional<double> parseReading(const QString &answer, Quantity quantity, QString *error)
{
    const bool volts = quantity == Quantity::Voltage;
    const auto refuse = [&](const QString &why) -> std::optional<double> {
        if (error)
            *error = QStringLiteral("'%1' %2").arg(printable(answer.trimmed()), why);
        return std::nullopt;
    };
    const auto m = numberWithSuffix().match(answer);
    if (!m.hasMatch())
        return refuse(QStringLiteral("is not a number"));
    const std::optional<double> number = finite(m.captured(1));
    if (!number)
        return refuse(QStringLiteral("is not a number"));
    QString suffix = m.captured(2);
    for (const char16_t micro : {u'\u00b5', u'\u03bc', u'\u039c'}) // micro sign, Greek mu (either case)
        suffix.replace(QChar(micro), QLatin1Char('U'));
    suffix = suffix.toUpper();
    if (suffix.isEmpty())
        return number;
    // The unit at the end, the multiplier before it: "MA" read for a current is milli + A.
    const QStringList units = volts ? QStringList{QStringLiteral("VDC"), QStringLiteral("V")}
                                    : QStringList{QStringLiteral("ADC"), QStringLiteral("A")};
    for (const QString &unit : units) {
        if (!suffix.endsWith(unit))
            continue;
        if (const auto factor = multiplier(suffix.left(suffix.size() - unit.size()))) {
            const double v = *number * *factor;
            if (!std::isfinite(v))
                return refuse(QStringLiteral("is not a number"));
            return v;
        }
    }
    return refuse(volts ? QStringLiteral("is not a voltage (its unit '%1' is not V or VDC with a multiplier)").arg(printable(m.captured(2)))
                        : QStringLiteral("is not a current (its unit '%1' is not A or ADC with a multiplier)").arg(printable(m.captured(2))));
}

bool isOverload(double value) { return std::fabs(value) >= 9.8e37; }

namespace {

std::optional<double> parseAmbient(const QString &answer, const QStringList &units, double lowest, double highest,
                                   const QString &what, const QString &unitText, QString *error)
{
    const auto refuse = [&](const QString &why) -> std::optional<double> {
        if (error)
            *error = QStringLiteral("'%1' %2").arg(printable(answer.trimmed()), why);
        return std::nullopt;
    };
    const auto m = numberWithSuffix().match(answer);
    const std::optional<double> number = m.hasMatch() ? finite(m.captured(1)) : std::nullopt;
    if (!number)
        return refuse(QStringLiteral("is not a number"));
    const QString suffix = m.captured(2);
    if (!suffix.isEmpty() && !units.contains(suffix.toUpper()))
        return refuse(QStringLiteral("is not a %1 (its unit '%2' is not %3)")
                          .arg(what, printable(suffix), units.join(QStringLiteral(" or "))));
    if (isOverload(*number))
        return refuse(QStringLiteral("is an overload"));
    if (!(*number >= lowest && *number <= highest))
        return refuse(QStringLiteral("is no %1 a room has (%2 ... %3 %4)")
                          .arg(what, QString::number(lowest), QString::number(highest), unitText));
    return number;
}

} // namespace

std::optional<double> parseTemperature(const QString &answer, QString *error)
{
    return parseAmbient(answer, {QStringLiteral("C"), QStringLiteral("CEL")}, kLowestCelsius, kHighestCelsius,
                        QStringLiteral("temperature"), QStringLiteral("\u00b0C"), error);
}

std::optional<double> parseHumidity(const QString &answer, QString *error)
{
    return parseAmbient(answer, {QStringLiteral("%"), QStringLiteral("PCT")}, 0.0, 100.0,
                        QStringLiteral("relative humidity"), QStringLiteral("%RH"), error);
}

} // namespace scpi
} // namespace bench
