#pragma once

// The uncertainty budget of one verification row, evaluated as the GUM (JCGM 100:2008) does it,
// and the row's result: error, expanded uncertainty, tolerance, test uncertainty ratio, verdict.
//
// The model of a row is error = observed - reference: an input row observes the converter's
// reading against the calibrator's level; an output row observes the meter's reading of the
// output against the value the output is driven to. Every input quantity enters with a
// sensitivity of ±1, except where a component is carried through a transfer (the calibrator's
// level through the converter to its output: output span / input span).
//
// The components:
// - the reference: its specification's limit at the value, a rectangular distribution (GUM
//   4.3.7: only the bounds of the error are known), divisor √3;
// - the repeatability: the experimental standard deviation of the mean of n readings (GUM 4.2.3,
//   a Type A evaluation), divisor √n; it needs two readings or more;
// - the resolution of the unit under test and of the meter: half a digit either way, rectangular
//   (GUM F.2.2.1), divisor √3;
// - on the output, the search residual: the difference the PWM search left between the meter and
//   its target, rectangular, divisor √3.
// They are taken as uncorrelated and combined by the root sum of squares of their contributions
// (GUM 5.1.2); the expanded uncertainty is U = k u_c with k = 2 (GUM 6.2.1, 6.3.3: about 95 %
// for a combination that is close to normal). k is fixed: a budget dominated by a Type A
// component of few readings would want its effective degrees of freedom (GUM G.4), which these
// budgets, led by the reference's specification, do not.
//
// What is stated (ISO/IEC 17025:2017 7.8.4.1 a: the uncertainty in the unit of the result or
// relative to it): U to two significant digits, rounded up, and the error rounded to U's last
// digit (GUM 7.2.6, see Quantity.h), both in the row's unit: the quantity's own (V, mA) or % of
// the span. The verdict is taken on the stated figures, so a reader who repeats the decision from
// the certificate's numbers arrives at the same one.

#include "ReferenceAccuracy.h"
#include "DecisionRule.h"
#include "Language.h"
#include "Quantity.h"
#include "Tolerance.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace metrology {

enum class Distribution { Normal, Rectangular };
// "normal", "rectangular"
QString distributionKey(Distribution distribution);

enum class ComponentKind { Reference, Repeatability, UnitResolution, MeterResolution, SearchResidual };
// "reference", "repeatability", "unit-resolution", "meter-resolution", "search-residual"
QString componentKey(ComponentKind kind);
// "Reference", "Repeatability", "Resolution of the unit under test", ... in a language.
QString componentName(ComponentKind kind, language::Language language);

struct UncertaintyComponent {
    ComponentKind kind = ComponentKind::Reference;
    QString detail;       // where the figure comes from: "33 V range: 0.001 % + 20 uV", "n = 30"
    double value = 0.0;   // as evaluated: the half-width of a rectangular limit, a standard deviation
    Quantity quantity = Quantity::Voltage; // the unit of value
    Distribution distribution = Distribution::Rectangular;
    double divisor = 1.0;
    double sensitivity = 1.0; // budget unit per unit of value

    double standardUncertainty() const { return value / divisor; }
    // The component's share in the budget's unit: |c| u.
    double contribution() const;
    QJsonObject toJson() const;
};

// The reference from its specification at the value it applies or reads: rectangular over the
// specification's limit. None (with *error) where no range of the specification holds the value.
std::optional<UncertaintyComponent> referenceComponent(const ReferenceAccuracy &accuracy, double value, double sensitivity = 1.0,
                                                       QString *error = nullptr);
// The repeatability of a mean of n readings with standard deviation s. None for fewer than two
// readings: one reading says nothing of its scatter.
std::optional<UncertaintyComponent> repeatabilityComponent(Quantity quantity, double standardDeviation, int n);
// Half a digit either way of a reading's resolution; kind is UnitResolution or MeterResolution.
UncertaintyComponent resolutionComponent(ComponentKind kind, Quantity quantity, double digit, double sensitivity = 1.0);
// The difference the output's PWM search left (its magnitude is taken).
UncertaintyComponent searchResidualComponent(Quantity quantity, double residual);

class UncertaintyBudget
{
public:
    static constexpr double kCoverageFactor = 2.0;

    UncertaintyBudget() = default;
    explicit UncertaintyBudget(Quantity quantity) : m_quantity(quantity) {}

    Quantity quantity() const { return m_quantity; }
    void add(const UncertaintyComponent &component) { m_components.append(component); }
    const QList<UncertaintyComponent> &components() const { return m_components; }

    // The combined standard uncertainty, in the budget's unit (GUM 5.1.2).
    double combined() const;
    double coverageFactor() const { return kCoverageFactor; }
    // U = k u_c, in the budget's unit.
    double expanded() const { return kCoverageFactor * combined(); }

    QJsonObject toJson() const;

private:
    Quantity m_quantity = Quantity::Voltage;
    QList<UncertaintyComponent> m_components;
};

// A test uncertainty ratio below which a row is flagged: 4:1 by default.
inline constexpr double kDefaultMinimumTur = 4.0;

// What a verification row was and what it saw.
struct RowInput {
    QString point;          // the point as the record names it
    Quantity quantity = Quantity::Voltage;
    double reference = 0.0; // what the unit should read or give, V or mA
    double observed = 0.0;  // what it read, or what the meter read of its output, V or mA
    double span = 0.0;      // the span an error in % refers to, V or mA
    Unit unit = Unit::PercentOfSpan; // how the row states its figures: the quantity's unit or % of span
    Tolerance tolerance;
    UncertaintyBudget budget;
    DecisionRule rule = DecisionRule::Simple;
    double minimumTur = kDefaultMinimumTur;
};

struct RowResult {
    QString point;
    Unit unit = Unit::PercentOfSpan;
    double reference = 0.0, observed = 0.0; // V or mA, as given
    Quantity quantity = Quantity::Voltage;
    double error = 0.0;        // observed - reference, in unit, unrounded
    double expanded = 0.0;     // U in unit, unrounded
    Stated statedExpanded;     // U to two significant digits, rounded up
    Stated statedError;        // the error rounded to U's last digit
    bool uncertaintyEvaluated = false; // false for a budget without components (U of zero)
    double tolerance = 0.0;    // ± in unit
    Tolerance toleranceSource; // where the tolerance comes from
    double tur = 0.0;          // tolerance / stated U; infinite for a U of zero
    double minimumTur = kDefaultMinimumTur;
    bool turBelowMinimum = false;
    DecisionRule rule = DecisionRule::Simple;
    Verdict verdict = Verdict::Fail;
    UncertaintyBudget budget;

    // "1.2:1", "67:1": two significant digits.
    QString turText() const;
    QJsonObject toJson() const;
};

// The row's result; a span of zero (nothing to refer % to) states the row in the quantity's unit.
RowResult evaluateRow(const RowInput &input);

} // namespace metrology
