// Uncertainty budgets of verification rows (GUM), worked by hand from the typical figures the
// program ships, and the rows' stated figures, ratios and verdicts.

#include "ReferenceAccuracy.h"
#include "CalibrationRecord.h"
#include "Tolerance.h"
#include "UncertaintyBudget.h"
#include "VerificationPlan.h"

#include "ExchangeBlock.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace metrology;

namespace {

ReferenceAccuracy accuracy(const char *text, Quantity q, Direction d)
{
    return ReferenceAccuracy::parse(QString::fromLatin1(text), q, d).value();
}
ReferenceAccuracy meterDcv() { return accuracy(kTypicalMeterDcv, Quantity::Voltage, Direction::Measure); }
ReferenceAccuracy meterDci() { return accuracy(kTypicalMeterDci, Quantity::Current, Direction::Measure); }
ReferenceAccuracy calibratorDcv() { return accuracy(kTypicalCalibratorDcv, Quantity::Voltage, Direction::Source); }
ReferenceAccuracy calibratorDci() { return accuracy(kTypicalCalibratorDci, Quantity::Current, Direction::Source); }

// The digit the record prints an input range's reading with.
double readingDigit(int range) { return std::pow(10.0, -calrecord::readingDecimals(range)); }

// An input row: the calibrator applies level on range, the converter's settled window reads mean
// with standard deviation s over n readings.
RowInput inputRow(int range, double level, double mean, double s, int n, Unit unit)
{
    const vq::RangeInfo &info = vq::kRanges[std::size_t(range)];
    const Quantity q = info.milliamps ? Quantity::Current : Quantity::Voltage;
    RowInput row;
    row.point = QStringLiteral("range %1 at %2").arg(range).arg(level);
    row.quantity = q;
    row.reference = level;
    row.observed = mean;
    row.span = info.calibrationReference;
    row.unit = unit;
    row.tolerance = inputTolerance(vq::kVariantAnalog, range).value();
    row.budget = UncertaintyBudget(q);
    row.budget.add(referenceComponent(q == Quantity::Voltage ? calibratorDcv() : calibratorDci(), level).value());
    row.budget.add(repeatabilityComponent(q, s, n).value());
    row.budget.add(resolutionComponent(ComponentKind::UnitResolution, q, readingDigit(range)));
    return row;
}

// An output row: the output driven to expected on scale, the meter's accepted group reads mean
// with standard deviation s over n readings; residual is what the PWM search left there.
RowInput outputRow(const Scale &scale, double expected, double mean, double s, int n, double residual, Unit unit)
{
    const Quantity q = scale.quantity;
    const ReferenceAccuracy meter = q == Quantity::Voltage ? meterDcv() : meterDci();
    RowInput row;
    row.point = QStringLiteral("output at %1").arg(expected);
    row.quantity = q;
    row.reference = expected;
    row.observed = mean;
    row.span = scale.span();
    row.unit = unit;
    row.tolerance = outputTolerance(vq::kVariantAnalog, scale).value();
    row.budget = UncertaintyBudget(q);
    // The meter's figure at the value it reads: the expected one, to the micro-ampere the hand
    // calculation below works with.
    row.budget.add(referenceComponent(meter, expected).value());
    row.budget.add(repeatabilityComponent(q, s, n).value());
    row.budget.add(resolutionComponent(ComponentKind::UnitResolution, q, outputStep(q)));
    row.budget.add(resolutionComponent(ComponentKind::MeterResolution, q, meter.digit(expected).value()));
    if (residual != 0.0)
        row.budget.add(searchResidualComponent(q, residual));
    return row;
}

const UncertaintyComponent &component(const UncertaintyBudget &b, ComponentKind kind)
{
    for (const UncertaintyComponent &c : b.components())
        if (c.kind == kind)
            return c;
    static const UncertaintyComponent none;
    ADD_FAILURE() << "no component " << componentKey(kind).toStdString();
    return none;
}

} // namespace

TEST(StatedFigures, UncertaintiesGoUpToTwoSignificantDigitsAndValuesToTheirLastDigit)
{
    const struct {
        double expanded;
        const char *text;
        int decimals;
    } uncertainties[] = {
        {10.47, "11", 0},          // the GUM's own example of rounding up (7.2.6)
        {28.05, "28", 0},          // ... and of common sense: a remainder of 0.05 of a digit is dropped
        {0.017326, "0.018", 3},    // to nearest it would be 0.017
        {0.00014544, "0.00015", 5},
        {0.0024699865, "0.0025", 4},
        {0.15, "0.15", 2},         // exactly two digits stay as they are, whatever the binary value says
        {0.1, "0.10", 2},
        {1.0, "1.0", 1},
        {0.12, "0.12", 2},
        {0.121, "0.13", 2},        // a tenth of the last digit is not dropped
        {0.1209, "0.12", 2},
        {9.96, "10", 0},           // goes up into the next decade: still two significant digits
        {0.0995, "0.10", 2},
        {140.2, "140", -1},
        {147.0, "150", -1},
        {0.0, "0", 0},
        {-1.0, "0", 0},
        {std::numeric_limits<double>::quiet_NaN(), "0", 0},
    };
    for (const auto &c : uncertainties) {
        const Stated s = statedUncertainty(c.expanded);
        EXPECT_EQ(s.text, QString::fromLatin1(c.text)) << c.expanded;
        EXPECT_EQ(s.decimals, c.decimals) << c.expanded;
        EXPECT_DOUBLE_EQ(s.value, s.text.toDouble()) << c.expanded;
    }

    const struct {
        double value;
        int decimals;
        const char *text;
    } values[] = {
        {0.0123456, 4, "0.0123"},
        {0.00037, 5, "0.00037"},
        {-0.004, 4, "-0.0040"},
        {0.0043, 3, "0.004"},
        {-0.00004, 4, "0.0000"},   // a value rounded to zero keeps no sign
        {2.5, 0, "3"},             // halves away from zero
        {-2.5, 0, "-3"},
        {1234.5, -1, "1230"},
        {1235.0, -1, "1240"},
    };
    for (const auto &c : values) {
        const Stated s = statedValue(c.value, c.decimals);
        EXPECT_EQ(s.text, QString::fromLatin1(c.text)) << c.value;
        EXPECT_DOUBLE_EQ(s.value, s.text.toDouble()) << c.value;
    }
}

// 1. The current output at 20 mA (100 % of a 4 ... 20 mA output), read on the typical 6½-digit
//    meter. Error = meter reading - 20 mA; every sensitivity 1.
//
//    component            figure                                                dist.  divisor  u
//    meter (reference)    100 mA range (20 mA > 12 mA, the 10 mA range's top):   rect.  √3       8.660 uA
//                         0.050 % x 20 mA + 0.005 % x 100 mA = 10 + 5 = 15 uA
//    repeatability        s = 0.20 uA over 5 readings                           normal √5       0.0894 uA
//    unit's resolution    one PWM step, 22 mA / 65535 = 0.3357 uA: ±0.1678 uA   rect.  √3       0.0969 uA
//    meter's resolution   1 digit = 1 ppm of 100 mA = 0.1 uA: ±0.05 uA          rect.  √3       0.0289 uA
//    search residual      0.30 uA left by the PWM search                        rect.  √3       0.1732 uA
//
//    u_c = √(8.660² + 0.0894² + 0.0969² + 0.0289² + 0.1732²) = √75.048 = 8.663 uA
//    U = 2 u_c = 17.33 uA, stated 0.018 mA (rounded up; to nearest it would be 0.017 mA)
//    The meter reads 20.0043 mA: error +4.3 uA, stated +0.004 mA (U's last digit is 1 uA).
//    Tolerance ±0.1 % of 16 mA = ±0.016 mA; TUR = 0.016 / 0.018 = 0.889, stated 0.88:1 (a ratio is
//    rounded down), flagged below 4:1.
//    In % of the span: U = 0.1083 % -> 0.11 %, error 0.0269 % -> 0.03 %, TUR 0.1 / 0.11 = 0.90:1.
//    Simple acceptance: pass. Guarded (w = U): T - U < 0, so the best is pass*.
TEST(UncertaintyBudget, TheCurrentOutputAt20mAReadOnTheMeter)
{
    const Scale scale{Quantity::Current, 4.0, 20.0};
    RowInput input = outputRow(scale, 20.0, 20.0043, 0.00020, 5, 0.00030, Unit::Milliampere);
    const UncertaintyBudget &b = input.budget;
    EXPECT_NEAR(component(b, ComponentKind::Reference).value, 0.015, 1e-12);
    EXPECT_NEAR(component(b, ComponentKind::Reference).standardUncertainty(), 8.660e-3, 0.0005e-3);
    EXPECT_EQ(component(b, ComponentKind::Reference).detail, QStringLiteral("100 mA range: 0.05 % + 0.005 %"));
    EXPECT_NEAR(component(b, ComponentKind::Repeatability).standardUncertainty(), 0.0894e-3, 0.00005e-3);
    EXPECT_NEAR(component(b, ComponentKind::UnitResolution).standardUncertainty(), 0.0969e-3, 0.00005e-3);
    EXPECT_NEAR(component(b, ComponentKind::MeterResolution).standardUncertainty(), 0.0289e-3, 0.00005e-3);
    EXPECT_NEAR(component(b, ComponentKind::SearchResidual).standardUncertainty(), 0.1732e-3, 0.00005e-3);
    EXPECT_NEAR(b.combined(), 8.663e-3, 0.0005e-3);
    EXPECT_NEAR(b.expanded(), 17.33e-3, 0.005e-3);

    input.rule = DecisionRule::Guarded;
    const RowResult r = evaluateRow(input);
    EXPECT_EQ(r.unit, Unit::Milliampere);
    EXPECT_EQ(r.statedExpanded.text, QStringLiteral("0.018"));
    EXPECT_EQ(r.statedError.text, QStringLiteral("0.004"));
    EXPECT_DOUBLE_EQ(r.tolerance, 0.016);
    EXPECT_NEAR(r.tur, 0.016 / 0.018, 1e-12);
    EXPECT_EQ(r.turText(), QStringLiteral("0.88:1")) << "a ratio is never stated better than it is";
    EXPECT_TRUE(r.turBelowMinimum);
    EXPECT_EQ(r.verdict, Verdict::ConditionalPass);

    input.rule = DecisionRule::Simple;
    input.unit = Unit::PercentOfSpan;
    const RowResult p = evaluateRow(input);
    EXPECT_EQ(p.unit, Unit::PercentOfSpan);
    EXPECT_EQ(p.statedExpanded.text, QStringLiteral("0.11"));
    EXPECT_EQ(p.statedError.text, QStringLiteral("0.03"));
    EXPECT_DOUBLE_EQ(p.tolerance, 0.1);
    EXPECT_EQ(p.turText(), QStringLiteral("0.90:1"));
    EXPECT_TRUE(p.turBelowMinimum);
    EXPECT_EQ(p.verdict, Verdict::Pass);
}

// 2. The 10 V input range (range 3) at 10 V, the typical calibrator as the reference.
//    Error = converter reading - 10 V.
//
//    calibrator           33 V range: 10 ppm x 10 V + 20 uV = 120 uV            rect.  √3       69.28 uV
//    repeatability        s = 120 uV over 30 readings of the settled window     normal √30      21.91 uV
//    unit's resolution    1 digit = 10 uV (the record prints 5 decimals): ±5 uV rect.  √3       2.887 uV
//
//    u_c = √(69.28² + 21.91² + 2.887²) = √5288.3 = 72.72 uV; U = 145.4 uV, stated 0.00015 V
//    The converter reads 10.00037 V: error +0.37 mV, stated 0.00037 V.
//    Tolerance ±0.1 % of 10 V = ±0.01 V; TUR = 0.01 / 0.00015 = 66.7, stated 66:1. Pass either way.
TEST(UncertaintyBudget, TheInputAt10VWithTheCalibrator)
{
    RowInput input = inputRow(3, 10.0, 10.00037, 120e-6, 30, Unit::Volt);
    const UncertaintyBudget &b = input.budget;
    EXPECT_NEAR(component(b, ComponentKind::Reference).value, 120e-6, 1e-15);
    EXPECT_EQ(component(b, ComponentKind::Reference).detail, QStringLiteral("33 V range: 0.001 % + 20 uV"));
    EXPECT_NEAR(component(b, ComponentKind::Reference).standardUncertainty(), 69.28e-6, 0.005e-6);
    EXPECT_NEAR(component(b, ComponentKind::Repeatability).standardUncertainty(), 21.91e-6, 0.005e-6);
    EXPECT_NEAR(component(b, ComponentKind::UnitResolution).standardUncertainty(), 2.887e-6, 0.0005e-6);
    EXPECT_NEAR(b.combined(), 72.72e-6, 0.005e-6);

    input.rule = DecisionRule::Guarded;
    const RowResult r = evaluateRow(input);
    EXPECT_EQ(r.statedExpanded.text, QStringLiteral("0.00015"));
    EXPECT_EQ(r.statedError.text, QStringLiteral("0.00037"));
    EXPECT_EQ(r.turText(), QStringLiteral("66:1"));
    EXPECT_FALSE(r.turBelowMinimum);
    EXPECT_EQ(r.verdict, Verdict::Pass);
}

// 3. The 125 V input range (range 5) at 125 V, the typical calibrator as the reference.
//
//    calibrator           330 V range: 15 ppm x 125 V + 150 uV = 2.025 mV       rect.  √3       1.169 mV
//    repeatability        s = 1.5 mV over 30 readings                           normal √30      0.2739 mV
//    unit's resolution    1 digit = 1 mV (the record prints 3 decimals): ±0.5 mV rect. √3       0.2887 mV
//
//    u_c = √(1.169² + 0.2739² + 0.2887²) = √1.5252 = 1.235 mV; U = 2.470 mV, stated 0.0025 V
//    The converter reads 124.996 V: error -4 mV, stated -0.0040 V.
//    Tolerance ±0.1 % of 125 V = ±0.125 V; TUR = 0.125 / 0.0025 = 50:1.
TEST(UncertaintyBudget, TheInputAt125VWithTheCalibrator)
{
    const RowInput input = inputRow(5, 125.0, 124.996, 1.5e-3, 30, Unit::Volt);
    const UncertaintyBudget &b = input.budget;
    EXPECT_NEAR(component(b, ComponentKind::Reference).value, 2.025e-3, 1e-12);
    EXPECT_NEAR(component(b, ComponentKind::Reference).standardUncertainty(), 1.169e-3, 0.0005e-3);
    EXPECT_NEAR(component(b, ComponentKind::Repeatability).standardUncertainty(), 0.2739e-3, 0.00005e-3);
    EXPECT_NEAR(component(b, ComponentKind::UnitResolution).standardUncertainty(), 0.2887e-3, 0.00005e-3);
    EXPECT_NEAR(b.combined(), 1.235e-3, 0.0005e-3);

    const RowResult r = evaluateRow(input);
    EXPECT_EQ(r.statedExpanded.text, QStringLiteral("0.0025"));
    EXPECT_EQ(r.statedError.text, QStringLiteral("-0.0040"));
    EXPECT_EQ(r.turText(), QStringLiteral("50:1"));
    EXPECT_FALSE(r.turBelowMinimum);
    EXPECT_EQ(r.verdict, Verdict::Pass);
}

// What the quality manager found: the meter's own gain error (-75.6 ppm on current, plus its
// offset) made the record say 22.0001 mA where the terminals gave 22.0016 mA, and nothing said how
// far the meter may be off. At 22 mA the meter's specification is 16 uA (0.050 % x 22 mA +
// 0.005 % x 100 mA), 1.4:1 against the ±22 uA of a 0 ... 22 mA output. The budget states U =
// 2 x 16 uA / √3 (and the small terms) = 18.5 uA, 0.019 mA; the 1.5 uA the meter was off lies well
// within it, and the row is flagged at 1.1:1.
TEST(UncertaintyBudget, TheMetersOwnErrorIsCoveredAndALowRatioIsFlagged)
{
    const Scale scale{Quantity::Current, 0.0, 22.0};
    RowInput input = outputRow(scale, 22.0, 22.0001, 0.0001, 5, 0.0, Unit::Milliampere);
    const RowResult r = evaluateRow(input);
    EXPECT_EQ(r.statedExpanded.text, QStringLiteral("0.019"));
    EXPECT_LT(std::fabs(22.0016 - 22.0001), r.statedExpanded.value);
    EXPECT_DOUBLE_EQ(r.tolerance, 0.022);
    EXPECT_EQ(r.turText(), QStringLiteral("1.1:1"));
    EXPECT_TRUE(r.turBelowMinimum);

    // The minimum ratio is the laboratory's to set.
    input.minimumTur = 1.0;
    EXPECT_FALSE(evaluateRow(input).turBelowMinimum);
}

TEST(UncertaintyBudget, TheVerdictIsTakenOnTheStatedFigures)
{
    // 0.100049 % of span is stated as 0.100 % beside U = 0.012 %: on the limit, inside it.
    RowInput input;
    input.quantity = Quantity::Voltage;
    input.reference = 10.0;
    input.observed = 10.0100049;
    input.span = 10.0;
    input.unit = Unit::PercentOfSpan;
    input.tolerance = inputTolerance(vq::kVariantAnalog, 3).value();
    input.budget = UncertaintyBudget(Quantity::Voltage);
    UncertaintyComponent c;
    c.kind = ComponentKind::Reference;
    c.value = 0.0006;        // V, as a standard uncertainty: U = 0.0012 V = 0.012 %
    c.divisor = 1.0;
    input.budget.add(c);

    input.rule = DecisionRule::Simple;
    RowResult r = evaluateRow(input);
    EXPECT_EQ(r.statedExpanded.text, QStringLiteral("0.012"));
    EXPECT_EQ(r.statedError.text, QStringLiteral("0.100"));
    EXPECT_EQ(r.verdict, Verdict::Pass);
    input.rule = DecisionRule::Guarded;
    EXPECT_EQ(evaluateRow(input).verdict, Verdict::ConditionalPass);

    // One digit further and it is beyond.
    input.observed = 10.010051;
    input.rule = DecisionRule::Simple;
    EXPECT_EQ(evaluateRow(input).statedError.text, QStringLiteral("0.101"));
    EXPECT_EQ(evaluateRow(input).verdict, Verdict::Fail);
    input.rule = DecisionRule::Guarded;
    EXPECT_EQ(evaluateRow(input).verdict, Verdict::ConditionalFail);
}

TEST(UncertaintyBudget, ComponentsThatCannotBeEvaluatedAreNotInvented)
{
    EXPECT_FALSE(repeatabilityComponent(Quantity::Voltage, 1e-5, 1)) << "one reading says nothing of its scatter";
    EXPECT_FALSE(repeatabilityComponent(Quantity::Voltage, 1e-5, 0));
    EXPECT_FALSE(repeatabilityComponent(Quantity::Voltage, std::numeric_limits<double>::quiet_NaN(), 5));
    ASSERT_TRUE(repeatabilityComponent(Quantity::Voltage, 0.0, 5)) << "a quiet reading is a figure too";

    QString error;
    EXPECT_FALSE(referenceComponent(calibratorDcv(), 1500.0, 1.0, &error));
    EXPECT_EQ(error, QStringLiteral("1500 V lies beyond the specification's largest range"));

    // A row without a budget states no uncertainty and no ratio, and says so.
    RowInput input;
    input.quantity = Quantity::Current;
    input.reference = 20.0;
    input.observed = 20.00123;
    input.span = 20.0;
    input.unit = Unit::Milliampere;
    input.tolerance = inputTolerance(vq::kVariantAnalog, 6).value();
    input.budget = UncertaintyBudget(Quantity::Current);
    const RowResult r = evaluateRow(input);
    EXPECT_FALSE(r.uncertaintyEvaluated);
    EXPECT_FALSE(r.turBelowMinimum);
    EXPECT_EQ(r.turText(), QStringLiteral("-"));
    EXPECT_EQ(r.statedError.text, QStringLiteral("0.0012")) << "one digit beyond the tolerance's two, 0.020 mA";
    EXPECT_FALSE(r.toJson().value(QStringLiteral("uncertaintyEvaluated")).toBool());
}

// End to end: the calibrator at 12 mA on a 4 ... 20 mA input, the meter on a 0 ... 10 V output at
// 5 V. The calibrator's limit (33 mA range: 100 ppm x 12 mA + 250 nA = 1.45 uA) reaches the output
// through the transfer, 10 V / 16 mA = 0.625 V/mA: 0.625 x 1.45 uA / √3 = 0.523 mV. The meter (10 V
// range: 0.0035 % x 5 V + 0.0005 % x 10 V = 225 uV) adds 225 uV / √3 = 0.130 mV.
TEST(UncertaintyBudget, AComponentCarriedThroughTheTransferKeepsItsOwnUnit)
{
    UncertaintyBudget b(Quantity::Voltage);
    b.add(referenceComponent(calibratorDci(), 12.0, 10.0 / 16.0).value());
    b.add(referenceComponent(meterDcv(), 5.0).value());
    const UncertaintyComponent &cal = b.components()[0];
    EXPECT_EQ(cal.quantity, Quantity::Current);
    EXPECT_NEAR(cal.value, 1.45e-3, 1e-12);
    EXPECT_NEAR(cal.contribution(), 0.523e-3, 0.0005e-3);
    EXPECT_NEAR(b.components()[1].contribution(), 0.130e-3, 0.0005e-3);
    EXPECT_NEAR(b.combined(), std::hypot(0.625 * 1.45e-3, 225e-6) / std::sqrt(3.0), 1e-12);

    const QJsonObject json = cal.toJson();
    EXPECT_EQ(json.value(QStringLiteral("unit")).toString(), QStringLiteral("mA"));
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("sensitivity")).toDouble(), 0.625);
    EXPECT_EQ(b.toJson().value(QStringLiteral("unit")).toString(), QStringLiteral("V"));
}

TEST(UncertaintyBudget, EveryComponentAndTheRowGoIntoJson)
{
    RowInput input = outputRow(Scale{Quantity::Current, 4.0, 20.0}, 20.0, 20.0043, 0.00020, 5, 0.00030, Unit::Milliampere);
    input.point = QStringLiteral("current output 4 ... 20 mA, 100 %: 20 mA");
    const QJsonObject row = evaluateRow(input).toJson();
    EXPECT_EQ(row.value(QStringLiteral("point")).toString(), input.point);
    EXPECT_EQ(row.value(QStringLiteral("unit")).toString(), QStringLiteral("mA"));
    EXPECT_EQ(row.value(QStringLiteral("errorText")).toString(), QStringLiteral("0.004"));
    EXPECT_EQ(row.value(QStringLiteral("expandedUncertaintyText")).toString(), QStringLiteral("0.018"));
    EXPECT_DOUBLE_EQ(row.value(QStringLiteral("coverageFactor")).toDouble(), 2.0);
    EXPECT_TRUE(row.value(QStringLiteral("turBelowMinimum")).toBool());
    EXPECT_EQ(row.value(QStringLiteral("decisionRule")).toString(), QStringLiteral("simple-acceptance"));
    EXPECT_EQ(row.value(QStringLiteral("verdict")).toString(), QStringLiteral("pass"));
    EXPECT_EQ(row.value(QStringLiteral("toleranceSource")).toObject().value(QStringLiteral("source")).toString(),
              QStringLiteral("accuracy-class"));

    const QJsonObject budget = row.value(QStringLiteral("budget")).toObject();
    EXPECT_NEAR(budget.value(QStringLiteral("combinedStandardUncertainty")).toDouble(), 8.663e-3, 1e-6);
    const QJsonArray components = budget.value(QStringLiteral("components")).toArray();
    ASSERT_EQ(components.size(), 5);
    const QJsonObject first = components.at(0).toObject();
    for (const char *key : {"kind", "name", "detail", "value", "unit", "distribution", "divisor", "sensitivity",
                            "standardUncertainty", "contribution"})
        EXPECT_TRUE(first.contains(QLatin1String(key))) << key;
    EXPECT_EQ(first.value(QStringLiteral("kind")).toString(), QStringLiteral("reference"));
    EXPECT_EQ(first.value(QStringLiteral("distribution")).toString(), QStringLiteral("rectangular"));
    EXPECT_NEAR(first.value(QStringLiteral("divisor")).toDouble(), std::sqrt(3.0), 1e-15);
    const QJsonObject repeatability = components.at(1).toObject();
    EXPECT_EQ(repeatability.value(QStringLiteral("distribution")).toString(), QStringLiteral("normal"));
    EXPECT_NEAR(repeatability.value(QStringLiteral("divisor")).toDouble(), std::sqrt(5.0), 1e-15);
    EXPECT_EQ(repeatability.value(QStringLiteral("detail")).toString(), QStringLiteral("n = 5"));
}

TEST(UncertaintyBudget, ComponentNamesInBothLanguages)
{
    for (const ComponentKind k : {ComponentKind::Reference, ComponentKind::Repeatability, ComponentKind::UnitResolution,
                                  ComponentKind::MeterResolution, ComponentKind::SearchResidual}) {
        const QString en = componentName(k, language::Language::English);
        const QString hu = componentName(k, language::Language::Magyar);
        EXPECT_FALSE(en.isEmpty());
        EXPECT_FALSE(hu.isEmpty());
        EXPECT_NE(en, hu);
    }
}
