#include "UncertaintyBudget.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace metrology {

using language::Language;
using language::pick;

namespace {
const double kSqrt3 = std::sqrt(3.0);
}

QString distributionKey(Distribution distribution)
{
    return distribution == Distribution::Normal ? QStringLiteral("normal") : QStringLiteral("rectangular");
}

QString componentKey(ComponentKind kind)
{
    switch (kind) {
    case ComponentKind::Reference:
        return QStringLiteral("reference");
    case ComponentKind::Repeatability:
        return QStringLiteral("repeatability");
    case ComponentKind::UnitResolution:
        return QStringLiteral("unit-resolution");
    case ComponentKind::MeterResolution:
        return QStringLiteral("meter-resolution");
    case ComponentKind::SearchResidual:
        break;
    }
    return QStringLiteral("search-residual");
}

QString componentName(ComponentKind kind, Language language)
{
    switch (kind) {
    case ComponentKind::Reference:
        return pick(language, QStringLiteral("Reference (its specification)"), QStringLiteral("Etalon (specifikációja)"));
    case ComponentKind::Repeatability:
        return pick(language, QStringLiteral("Repeatability (standard deviation of the mean)"),
                    QStringLiteral("Ismételhetőség (az átlag szórása)"));
    case ComponentKind::UnitResolution:
        return pick(language, QStringLiteral("Resolution of the unit under test"),
                    QStringLiteral("A vizsgált készülék felbontása"));
    case ComponentKind::MeterResolution:
        return pick(language, QStringLiteral("Resolution of the meter"), QStringLiteral("A mérőműszer felbontása"));
    case ComponentKind::SearchResidual:
        break;
    }
    return pick(language, QStringLiteral("Residual of the output search"), QStringLiteral("A kimenet beállításának maradéka"));
}

double UncertaintyComponent::contribution() const { return std::fabs(sensitivity) * standardUncertainty(); }

QJsonObject UncertaintyComponent::toJson() const
{
    return QJsonObject{
        {QStringLiteral("kind"), componentKey(kind)},
        {QStringLiteral("name"), componentName(kind, Language::English)},
        {QStringLiteral("detail"), detail},
        {QStringLiteral("value"), value},
        {QStringLiteral("unit"), unitKey(unitOf(quantity))},
        {QStringLiteral("distribution"), distributionKey(distribution)},
        {QStringLiteral("divisor"), divisor},
        {QStringLiteral("sensitivity"), sensitivity},
        {QStringLiteral("standardUncertainty"), standardUncertainty()},
        {QStringLiteral("contribution"), contribution()},
    };
}

std::optional<UncertaintyComponent> referenceComponent(const ReferenceAccuracy &accuracy, double value, double sensitivity,
                                                       QString *error)
{
    const AccuracyRange *range = accuracy.rangeFor(value);
    const std::optional<double> limit = accuracy.limit(value);
    if (!range || !limit) {
        if (error)
            *error = QStringLiteral("%1 %2 lies beyond the specification's largest range")
                         .arg(numberText(value), unitText(accuracy.quantity()));
        return std::nullopt;
    }
    UncertaintyComponent c;
    c.kind = ComponentKind::Reference;
    c.detail = QStringLiteral("%1 range: %2").arg(accuracy.rangeText(*range), accuracy.figuresText(*range));
    c.value = *limit;
    c.quantity = accuracy.quantity();
    c.distribution = Distribution::Rectangular;
    c.divisor = kSqrt3; // GUM 4.3.7: only the limits of the error are known
    c.sensitivity = sensitivity;
    return c;
}

std::optional<UncertaintyComponent> repeatabilityComponent(Quantity quantity, double standardDeviation, int n)
{
    if (n < 2 || !std::isfinite(standardDeviation) || standardDeviation < 0.0)
        return std::nullopt;
    UncertaintyComponent c;
    c.kind = ComponentKind::Repeatability;
    c.detail = QStringLiteral("n = %1").arg(n);
    c.value = standardDeviation;
    c.quantity = quantity;
    c.distribution = Distribution::Normal;
    c.divisor = std::sqrt(double(n)); // GUM 4.2.3: the experimental standard deviation of the mean
    return c;
}

UncertaintyComponent resolutionComponent(ComponentKind kind, Quantity quantity, double digit, double sensitivity)
{
    UncertaintyComponent c;
    c.kind = kind;
    c.detail = QStringLiteral("1 digit = %1 %2").arg(numberText(digit), unitText(quantity));
    c.value = std::fabs(digit) / 2.0; // GUM F.2.2.1: half a digit either way
    c.quantity = quantity;
    c.distribution = Distribution::Rectangular;
    c.divisor = kSqrt3;
    c.sensitivity = sensitivity;
    return c;
}

UncertaintyComponent searchResidualComponent(Quantity quantity, double residual)
{
    UncertaintyComponent c;
    c.kind = ComponentKind::SearchResidual;
    c.detail = QStringLiteral("%1 %2 left").arg(numberText(std::fabs(residual)), unitText(quantity));
    c.value = std::fabs(residual);
    c.quantity = quantity;
    c.distribution = Distribution::Rectangular;
    c.divisor = kSqrt3;
    return c;
}

double UncertaintyBudget::combined() const
{
    double sum = 0.0;
    for (const UncertaintyComponent &c : m_components)
        sum += c.contribution() * c.contribution();
    return std::sqrt(sum);
}

QJsonObject UncertaintyBudget::toJson() const
{
    QJsonArray components;
    for (const UncertaintyComponent &c : m_components)
        components.append(c.toJson());
    return QJsonObject{
        {QStringLiteral("unit"), unitKey(unitOf(m_quantity))},
        {QStringLiteral("components"), components},
        {QStringLiteral("combinedStandardUncertainty"), combined()},
        {QStringLiteral("coverageFactor"), kCoverageFactor},
        {QStringLiteral("expandedUncertainty"), expanded()},
    };
}

QString RowResult::turText() const
{
    if (!std::isfinite(tur))
        return QStringLiteral("-");
    // Two significant digits, rounded down: a ratio is never stated better than it is.
    const int exponent = tur > 0.0 ? int(std::floor(std::log10(tur))) : 0;
    const int decimals = std::max(0, 1 - exponent);
    const double scale = std::pow(10.0, 1 - exponent);
    const double shown = std::floor(tur * scale + 1e-9) / scale;
    return QString::number(shown, 'f', decimals) + QStringLiteral(":1");
}

QJsonObject RowResult::toJson() const
{
    const QString unitName = unitKey(unit);
    return QJsonObject{
        {QStringLiteral("point"), point},
        {QStringLiteral("quantityUnit"), unitKey(unitOf(quantity))},
        {QStringLiteral("reference"), reference},
        {QStringLiteral("observed"), observed},
        {QStringLiteral("unit"), unitName},
        {QStringLiteral("error"), statedError.value},
        {QStringLiteral("errorText"), statedError.text},
        {QStringLiteral("expandedUncertainty"), statedExpanded.value},
        {QStringLiteral("expandedUncertaintyText"), statedExpanded.text},
        {QStringLiteral("coverageFactor"), budget.coverageFactor()},
        {QStringLiteral("uncertaintyEvaluated"), uncertaintyEvaluated},
        {QStringLiteral("tolerance"), tolerance},
        {QStringLiteral("toleranceSource"), toleranceSource.toJson()},
        {QStringLiteral("tur"), std::isfinite(tur) ? QJsonValue(tur) : QJsonValue()},
        {QStringLiteral("turText"), turText()},
        {QStringLiteral("minimumTur"), minimumTur},
        {QStringLiteral("turBelowMinimum"), turBelowMinimum},
        {QStringLiteral("decisionRule"), decisionRuleKey(rule)},
        {QStringLiteral("verdict"), verdictKey(verdict)},
        {QStringLiteral("verdictText"), verdictText(verdict, Language::English)},
        {QStringLiteral("budget"), budget.toJson()},
    };
}

RowResult evaluateRow(const RowInput &input)
{
    RowResult r;
    r.point = input.point;
    r.quantity = input.quantity;
    r.reference = input.reference;
    r.observed = input.observed;
    r.toleranceSource = input.tolerance;
    r.rule = input.rule;
    r.minimumTur = input.minimumTur;
    r.budget = input.budget;

    const bool percent = input.unit == Unit::PercentOfSpan && std::isfinite(input.span) && input.span != 0.0;
    r.unit = percent ? Unit::PercentOfSpan : unitOf(input.quantity);
    // One factor takes every figure of the row from the quantity's unit into the row's unit.
    const double toUnit = percent ? 100.0 / std::fabs(input.span) : 1.0;
    r.error = (input.observed - input.reference) * toUnit;
    r.expanded = input.budget.expanded() * toUnit;
    r.tolerance = input.tolerance.absolute() * toUnit;

    r.statedExpanded = statedUncertainty(r.expanded);
    r.uncertaintyEvaluated = r.statedExpanded.value > 0.0;
    // Without an uncertainty there is no last digit to round to: the error keeps one digit more
    // than the tolerance's two significant ones, and the row says it has no uncertainty.
    const int decimals = r.uncertaintyEvaluated ? r.statedExpanded.decimals : statedUncertainty(r.tolerance).decimals + 1;
    r.statedError = statedValue(r.error, decimals);
    r.tur = r.uncertaintyEvaluated ? r.tolerance / r.statedExpanded.value : std::numeric_limits<double>::infinity();
    r.turBelowMinimum = r.uncertaintyEvaluated && r.tur < input.minimumTur;
    r.verdict = decide(input.rule, r.statedError.value, r.statedExpanded.value, r.tolerance);
    return r;
}

} // namespace metrology
