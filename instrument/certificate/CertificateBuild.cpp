#include "CertificateBuild.h"

#include "CalibrationRecord.h"
#include "ExchangeBlock.h"

#include <cmath>

namespace certificate {

using metrology::PlanPoint;
using metrology::PointKind;
using metrology::Quantity;

QString inputRangeName(int range)
{
    const vq::RangeInfo *r = vq::rangeInfo(range);
    if (!r)
        return QString();
    // The instrument's own table names the small ranges in mV; the certificate gives every
    // range in the unit its values are printed in.
    const QString unit = r->milliamps ? QStringLiteral("mA") : QStringLiteral("V");
    const QString end = metrology::numberText(r->fullScale);
    return QStringLiteral("-%1 %2 ... +%1 %2").arg(end, unit);
}

QString pointText(const PlanPoint &p)
{
    if (p.kind == PointKind::Input) {
        if (p.applied == Quantity::Current)
            return metrology::numberText(p.level) + QStringLiteral(" mA");
        return (p.percent > 0.0 ? QStringLiteral("+") : QString()) + metrology::numberText(p.percent) + QStringLiteral(" %");
    }
    return metrology::numberText(p.percent) + QStringLiteral(" %");
}

TableKind tableKind(const PlanPoint &p)
{
    switch (p.kind) {
    case PointKind::Input:
        return p.applied == Quantity::Current ? TableKind::InputCurrent : TableKind::InputVoltage;
    case PointKind::ConfiguredOutput:
        return TableKind::ConfiguredOutput;
    case PointKind::OtherOutput:
        return TableKind::OtherOutput;
    case PointKind::EndToEnd:
        break;
    }
    return TableKind::EndToEnd;
}

Figure converterReading(int range, double value)
{
    const vq::RangeInfo *r = vq::rangeInfo(range);
    const FigureUnit unit = r && r->milliamps ? FigureUnit::Milliampere : FigureUnit::Volt;
    return statedFigure(value, calrecord::readingDecimals(range), unit);
}

Figure converterTemperature(double celsius)
{
    // The converter reports -200 °C or below when it has no reading of its sensor.
    if (!std::isfinite(celsius) || celsius <= -200.0)
        return {0.0, QString(), FigureUnit::Celsius};
    return statedFigure(celsius, 1, FigureUnit::Celsius);
}

namespace {

QString groupName(const PlanPoint &p)
{
    switch (p.kind) {
    case PointKind::Input:
        return inputRangeName(p.range);
    case PointKind::ConfiguredOutput:
    case PointKind::OtherOutput:
        return metrology::scaleText(p.output);
    case PointKind::EndToEnd:
        break;
    }
    return metrology::scaleText(p.input) + QStringLiteral(" -> ") + metrology::scaleText(p.output);
}

Quantity groupQuantity(const PlanPoint &p) { return p.kind == PointKind::Input ? p.applied : p.output.quantity; }

Figure groupSpan(const PlanPoint &p)
{
    const Quantity q = groupQuantity(p);
    if (p.kind == PointKind::Input) {
        const vq::RangeInfo *r = vq::rangeInfo(p.range);
        return exactFigure(r ? r->calibrationReference : 0.0, figureUnit(q));
    }
    return exactFigure(std::fabs(p.output.span()), figureUnit(q));
}

// The quantity of the limit an omission names.
Quantity omissionQuantity(const PlanPoint &p)
{
    switch (p.omission) {
    case metrology::Omission::BeyondMeter:
    case metrology::Omission::BeyondOutput:
        return p.output.quantity;
    case metrology::Omission::HighVoltageNotAllowed:
        return Quantity::Voltage;
    default:
        break;
    }
    return p.applied;
}

} // namespace

ResultRow measuredRow(const PlanPoint &point, const metrology::RowResult &result, const MeasuredFigures &figures)
{
    ResultRow r;
    r.point = pointText(point);
    r.applied = figures.applied;
    r.reference = point.kind == PointKind::Input && !figures.reference.stated() ? figures.applied : figures.reference;
    r.reading = figures.reading;
    const FigureUnit unit = figureUnit(result.unit);
    r.error = figureOf(result.statedError, unit);
    if (result.uncertaintyEvaluated)
        r.expandedUncertainty = figureOf(result.statedExpanded, unit);
    else
        r.expandedUncertainty.unit = unit;
    r.tolerance = exactFigure(result.tolerance, unit);
    r.tur = result.turText();
    r.turValue = result.tur;
    r.turBelowMinimum = result.turBelowMinimum;
    r.verdict = result.verdict;
    r.converterTemperature = figures.converterTemperature;
    r.budget = budgetOf(result.budget);
    return r;
}

ResultRow omittedRow(const PlanPoint &point)
{
    ResultRow r;
    r.point = pointText(point);
    // The nominal values of the point, exact as planned: nothing was applied or read.
    if (point.kind == PointKind::Input || point.kind == PointKind::EndToEnd)
        r.applied = exactFigure(point.level, figureUnit(point.applied));
    r.reference = exactFigure(point.expected, figureUnit(point.expectedQuantity()));
    r.omission = point.omission == metrology::Omission::None ? metrology::Omission::NoSpan : point.omission;
    if (point.omissionLimit != 0.0)
        r.omissionLimit = exactFigure(point.omissionLimit, figureUnit(omissionQuantity(point)));
    r.tur = QStringLiteral("-");
    r.turValue = 0.0;
    return r;
}

void addRow(PhaseResults &phase, const PlanPoint &point, const ResultRow &row)
{
    const TableKind kind = tableKind(point);
    ResultTable *table = nullptr;
    for (ResultTable &t : phase.tables)
        if (t.kind == kind)
            table = &t;
    if (!table) {
        phase.tables.append(ResultTable{kind, {}});
        table = &phase.tables.last();
    }
    const QString name = groupName(point);
    ResultGroup *group = nullptr;
    for (ResultGroup &g : table->groups)
        if (g.name == name)
            group = &g;
    if (!group) {
        table->groups.append(ResultGroup{name, groupQuantity(point), groupSpan(point), {}});
        group = &table->groups.last();
    }
    group->rows.append(row);
}

void addMeasured(PhaseResults &phase, const PlanPoint &point, const metrology::RowResult &result,
                 const MeasuredFigures &figures)
{
    addRow(phase, point, measuredRow(point, result, figures));
}

void addOmitted(PhaseResults &phase, const PlanPoint &point) { addRow(phase, point, omittedRow(point)); }

} // namespace certificate
