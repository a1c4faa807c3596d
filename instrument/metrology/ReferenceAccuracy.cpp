#include "ReferenceAccuracy.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace metrology {

namespace {

struct UnitEntry {
    const char *name;
    double scale; // to V, or to mA
};
constexpr UnitEntry kVoltUnits[] = {{"nV", 1e-9}, {"uV", 1e-6}, {"mV", 1e-3}, {"V", 1.0}, {"kV", 1e3}};
constexpr UnitEntry kAmpUnits[] = {{"nA", 1e-6}, {"uA", 1e-3}, {"mA", 1.0}, {"A", 1e3}};

QString quoted(const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

QString unitList(Quantity q)
{
    return q == Quantity::Voltage ? QStringLiteral("nV, uV, mV, V, kV") : QStringLiteral("nA, uA, mA, A");
}

std::optional<double> scaleOf(const QString &unit, Quantity q)
{
    QString u = unit;
    u.replace(QChar(0x00B5), QLatin1Char('u')).replace(QChar(0x03BC), QLatin1Char('u'));
    if (q == Quantity::Voltage) {
        for (const UnitEntry &e : kVoltUnits)
            if (u == QLatin1String(e.name))
                return e.scale;
    } else {
        for (const UnitEntry &e : kAmpUnits)
            if (u == QLatin1String(e.name))
                return e.scale;
    }
    return std::nullopt;
}

// A number and what follows it. The number is a plain decimal with a point; anything that looks
// like a number written otherwise is named for what it is.
struct Amount {
    double value = 0.0;
    QString rest; // trimmed
};
std::optional<Amount> readAmount(const QString &text, QString *fault)
{
    static const QRegularExpression lead(QStringLiteral("^([-+0-9.,eE]*)\\s*(.*)$"),
                                         QRegularExpression::DotMatchesEverythingOption);
    const QString trimmed = text.trimmed();
    const QRegularExpressionMatch m = lead.match(trimmed);
    const QString number = m.captured(1);
    if (number.isEmpty()) {
        *fault = QStringLiteral("%1 does not start with a number").arg(quoted(trimmed));
        return std::nullopt;
    }
    if (number.contains(QLatin1Char(','))) {
        *fault = QStringLiteral("%1: write the decimal point as \".\"").arg(quoted(number));
        return std::nullopt;
    }
    if (number.contains(QLatin1Char('-')) || number.contains(QLatin1Char('+'))) {
        *fault = QStringLiteral("%1: figures and ranges are written without a sign").arg(quoted(number));
        return std::nullopt;
    }
    if (number.contains(QLatin1Char('e'), Qt::CaseInsensitive)) {
        *fault = QStringLiteral("%1: write the number without an exponent (a unit prefix does that)").arg(quoted(number));
        return std::nullopt;
    }
    static const QRegularExpression plain(QStringLiteral("^(\\d+(\\.\\d*)?|\\.\\d+)$"));
    if (!plain.match(number).hasMatch()) {
        *fault = QStringLiteral("%1 is not a number").arg(quoted(number));
        return std::nullopt;
    }
    return Amount{number.toDouble(), m.captured(2).trimmed()};
}

enum class FigureKind { Reading, Range, Absolute };

} // namespace

std::optional<ReferenceAccuracy> ReferenceAccuracy::parse(const QString &text, Quantity quantity, Direction direction,
                                                QString *error)
{
    const auto refuse = [error](const QString &message) -> std::optional<ReferenceAccuracy> {
        if (error)
            *error = message;
        return std::nullopt;
    };
    const QString quantityName = quantity == Quantity::Voltage ? QStringLiteral("voltage") : QStringLiteral("current");
    const Quantity other = quantity == Quantity::Voltage ? Quantity::Current : Quantity::Voltage;

    ReferenceAccuracy accuracy(quantity, direction);
    if (text.trimmed().isEmpty())
        return refuse(QStringLiteral("no ranges given; a range is written e.g. \"10 V: 0.0035 % + 0.0005 %\""));
    bool overRangeGiven = false;
    bool resolutionGiven = false;
    const QStringList entries = text.split(QLatin1Char(';'));
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        QString fault;
        if (entry.isEmpty())
            return refuse(QStringLiteral("an empty entry (two \";\" in a row, or one at an end)"));

        static const QRegularExpression option(QStringLiteral("^(over-range|resolution)(\\s+(.*))?$"));
        const QRegularExpressionMatch om = option.match(entry);
        if (om.hasMatch()) {
            const bool isOverRange = om.captured(1) == QLatin1String("over-range");
            bool &given = isOverRange ? overRangeGiven : resolutionGiven;
            if (given)
                return refuse(QStringLiteral("%1: %2 is given twice").arg(quoted(entry), om.captured(1)));
            given = true;
            const std::optional<Amount> a = readAmount(om.captured(3), &fault);
            if (!a)
                return refuse(QStringLiteral("%1: %2").arg(quoted(entry), fault));
            if (isOverRange) {
                if (a->rest != QLatin1String("%"))
                    return refuse(QStringLiteral("%1: the over-range allowance is a number and %, e.g. \"over-range 20 %\"")
                                      .arg(quoted(entry)));
                if (a->value > 100.0)
                    return refuse(QStringLiteral("%1: an over-range allowance beyond 100 %").arg(quoted(entry)));
                accuracy.m_overRange = a->value / 100.0;
            } else {
                double fraction = 0.0;
                if (a->rest == QLatin1String("ppm") || a->rest == QLatin1String("ppm of range"))
                    fraction = a->value * 1e-6;
                else if (a->rest == QLatin1String("%") || a->rest == QLatin1String("% of range"))
                    fraction = a->value / 100.0;
                else
                    return refuse(QStringLiteral("%1: a resolution is one digit as a share of the range, e.g. \"resolution 1 ppm\"")
                                      .arg(quoted(entry)));
                if (fraction <= 0.0 || fraction >= 1.0)
                    return refuse(QStringLiteral("%1: a resolution must be more than 0 and less than the range").arg(quoted(entry)));
                accuracy.m_resolution = fraction;
            }
            continue;
        }

        const int colon = entry.indexOf(QLatin1Char(':'));
        if (colon < 0)
            return refuse(QStringLiteral("%1: not a range with its figures (\"10 V: 0.0035 % + 0.0005 %\"), "
                                         "\"over-range N %\" or \"resolution N ppm\"")
                              .arg(quoted(entry)));
        const QString rangePart = entry.left(colon).trimmed();
        const QString figuresPart = entry.mid(colon + 1).trimmed();

        // The range.
        const std::optional<Amount> r = readAmount(rangePart, &fault);
        if (!r)
            return refuse(QStringLiteral("%1: the range %2").arg(quoted(entry), fault));
        if (r->rest.isEmpty())
            return refuse(QStringLiteral("%1: the range %2 has no unit (%3)").arg(quoted(entry), quoted(rangePart), unitList(quantity)));
        const std::optional<double> rangeScale = scaleOf(r->rest, quantity);
        if (!rangeScale) {
            if (scaleOf(r->rest, other))
                return refuse(QStringLiteral("%1: %2 is a %3 range; this specification is for %4")
                                  .arg(quoted(entry), quoted(rangePart),
                                       other == Quantity::Voltage ? QStringLiteral("voltage") : QStringLiteral("current"),
                                       quantityName));
            return refuse(QStringLiteral("%1: %2 is not a unit of %3 (%4)")
                              .arg(quoted(entry), quoted(r->rest), quantityName, unitList(quantity)));
        }
        AccuracyRange range;
        range.nominal = r->value * *rangeScale;
        if (range.nominal <= 0.0)
            return refuse(QStringLiteral("%1: a range of zero").arg(quoted(entry)));
        if (!accuracy.m_ranges.isEmpty() && range.nominal <= accuracy.m_ranges.last().nominal)
            return refuse(QStringLiteral("%1: %2 comes after %3; ranges go smallest first, each once")
                              .arg(quoted(entry), quoted(rangePart), quoted(accuracy.rangeText(accuracy.m_ranges.last()))));

        // Its figures.
        if (figuresPart.isEmpty())
            return refuse(QStringLiteral("%1: no figures after the colon").arg(quoted(entry)));
        bool have[3] = {false, false, false};
        const QStringList terms = figuresPart.split(QLatin1Char('+'));
        for (const QString &rawTerm : terms) {
            const QString term = rawTerm.trimmed();
            if (term.isEmpty())
                return refuse(QStringLiteral("%1: a \"+\" without a figure on one side").arg(quoted(entry)));
            const std::optional<Amount> f = readAmount(term, &fault);
            if (!f)
                return refuse(QStringLiteral("%1: %2").arg(quoted(entry), fault));
            static const QRegularExpression relative(QStringLiteral("^(%|ppm)(\\s+of\\s+(reading|output|range))?$"));
            const QRegularExpressionMatch rm = relative.match(f->rest);
            FigureKind kind;
            double value;
            if (rm.hasMatch()) {
                value = rm.captured(1) == QLatin1String("%") ? f->value / 100.0 : f->value * 1e-6;
                const QString of = rm.captured(3);
                if (of == QLatin1String("range"))
                    kind = FigureKind::Range;
                else if (!of.isEmpty())
                    kind = FigureKind::Reading;
                else if (!have[int(FigureKind::Reading)])
                    kind = FigureKind::Reading;
                else if (!have[int(FigureKind::Range)])
                    kind = FigureKind::Range;
                else
                    return refuse(QStringLiteral("%1: more than two relative figures (one of the reading, one of the range)")
                                      .arg(quoted(entry)));
                if (value >= 1.0)
                    return refuse(QStringLiteral("%1: %2 is no accuracy (100 % or more)").arg(quoted(entry), quoted(term)));
            } else {
                static const QRegularExpression unjoined(QStringLiteral("^(%|ppm|[a-zA-Z\u00B5\u03BC]+)\\s*[0-9.]"));
                if (unjoined.match(f->rest).hasMatch())
                    return refuse(QStringLiteral("%1: %2 holds two figures; join them with \"+\"").arg(quoted(entry), quoted(term)));
                if (f->rest.isEmpty())
                    return refuse(QStringLiteral("%1: %2 has no unit (%, ppm, or %3)")
                                      .arg(quoted(entry), quoted(term), unitList(quantity)));
                const std::optional<double> s = scaleOf(f->rest, quantity);
                if (!s) {
                    if (scaleOf(f->rest, other))
                        return refuse(QStringLiteral("%1: %2 is not a %3").arg(quoted(entry), quoted(term), quantityName));
                    return refuse(QStringLiteral("%1: %2 is not a figure (%, ppm, or %3; \"of reading\" or \"of range\" "
                                                 "after a relative one)")
                                      .arg(quoted(entry), quoted(term), unitList(quantity)));
                }
                kind = FigureKind::Absolute;
                value = f->value * *s;
            }
            if (have[int(kind)]) {
                static const char *const names[] = {"figures of the reading", "figures of the range", "absolute figures"};
                return refuse(QStringLiteral("%1: two %2").arg(quoted(entry), QLatin1String(names[int(kind)])));
            }
            have[int(kind)] = true;
            (kind == FigureKind::Reading ? range.ofReading : kind == FigureKind::Range ? range.ofRange : range.absolute) = value;
        }
        if (range.ofReading == 0.0 && range.ofRange == 0.0 && range.absolute == 0.0)
            return refuse(QStringLiteral("%1: every figure is zero; a reference without error is no specification").arg(quoted(entry)));
        accuracy.m_ranges.append(range);
    }
    if (accuracy.m_ranges.isEmpty())
        return refuse(QStringLiteral("no ranges given; a range is written e.g. \"10 V: 0.0035 % + 0.0005 %\""));
    return accuracy;
}

QString ReferenceAccuracy::rangeText(const AccuracyRange &range) const
{
    const double v = range.nominal;
    if (m_quantity == Quantity::Voltage)
        return v < 1.0 ? numberText(v * 1e3) + QStringLiteral(" mV") : numberText(v) + QStringLiteral(" V");
    if (v < 1.0)
        return numberText(v * 1e3) + QStringLiteral(" uA");
    return v < 1000.0 ? numberText(v) + QStringLiteral(" mA") : numberText(v / 1e3) + QStringLiteral(" A");
}

namespace {
QString absoluteText(double v, Quantity q)
{
    const char *const *names;
    static const char *const volt[] = {"nV", "uV", "mV", "V"};
    static const char *const amp[] = {"pA", "nA", "uA", "mA"};
    names = q == Quantity::Voltage ? volt : amp;
    // The largest prefix that keeps the figure at 1 or more; V (mA) for anything larger.
    const double scales[] = {1e-9, 1e-6, 1e-3, 1.0};
    int k = 3;
    while (k > 0 && v < scales[k])
        --k;
    if (q == Quantity::Current && k == 0)
        k = 1; // no picoamperes in the text: nA is the smallest unit it reads
    return numberText(v / scales[k]) + QLatin1Char(' ') + QLatin1String(names[k]);
}
} // namespace

QString ReferenceAccuracy::figuresText(const AccuracyRange &range) const
{
    QStringList figures;
    if (range.ofReading != 0.0 || range.ofRange != 0.0)
        figures << numberText(range.ofReading * 100.0) + QStringLiteral(" %");
    if (range.ofRange != 0.0)
        figures << numberText(range.ofRange * 100.0) + QStringLiteral(" %");
    if (range.absolute != 0.0)
        figures << absoluteText(range.absolute, m_quantity);
    return figures.join(QStringLiteral(" + "));
}

QString ReferenceAccuracy::text() const
{
    QStringList entries;
    if (m_overRange != 0.0)
        entries << QStringLiteral("over-range %1 %").arg(numberText(m_overRange * 100.0));
    if (m_resolution != 0.0)
        entries << QStringLiteral("resolution %1 ppm").arg(numberText(m_resolution * 1e6));
    for (const AccuracyRange &r : m_ranges)
        entries << rangeText(r) + QStringLiteral(": ") + figuresText(r);
    return entries.join(QStringLiteral("; "));
}

const AccuracyRange *ReferenceAccuracy::rangeFor(double value) const
{
    if (!std::isfinite(value))
        return nullptr;
    const double magnitude = std::fabs(value);
    for (const AccuracyRange &r : m_ranges)
        // A billionth of slack: 1.2 V on a 1 V range with 20 % is held, whatever the
        // last bit of 1 * 1.2 says.
        if (magnitude <= top(r) * (1.0 + 1e-9))
            return &r;
    return nullptr;
}

double ReferenceAccuracy::largest() const { return m_ranges.isEmpty() ? 0.0 : top(m_ranges.last()); }

std::optional<double> ReferenceAccuracy::limit(double value) const
{
    const AccuracyRange *r = rangeFor(value);
    if (!r)
        return std::nullopt;
    return r->ofReading * std::fabs(value) + r->ofRange * r->nominal + r->absolute;
}

std::optional<double> ReferenceAccuracy::digit(double value) const
{
    const AccuracyRange *r = rangeFor(value);
    if (!r || m_resolution <= 0.0)
        return std::nullopt;
    return r->nominal * m_resolution;
}

QString accuracyProfileKey(Quantity quantity)
{
    return quantity == Quantity::Voltage ? QStringLiteral("accuracy-dcv") : QStringLiteral("accuracy-dci");
}

} // namespace metrology
