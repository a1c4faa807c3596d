// The points a verification reads: built from the converter's ranges and the configured scales,
// named as a record prints them, and left out with a reason where the converter or the bench
// cannot apply them.

#include "VerificationPlan.h"

#include "Calibrator.h"
#include "ExchangeBlock.h"
#include "SettingsFile.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace metrology;
using language::Language;

namespace {

PlanOptions analog()
{
    PlanOptions o;
    o.variant = vq::kVariantAnalog;
    o.inputScale = {Quantity::Current, 4.0, 20.0};
    o.outputScale = {Quantity::Voltage, 0.0, 10.0};
    return o;
}

QList<PlanPoint> ofKind(const QList<PlanPoint> &points, PointKind kind)
{
    QList<PlanPoint> out;
    for (const PlanPoint &p : points)
        if (p.kind == kind)
            out.append(p);
    return out;
}

QList<double> levels(const QList<PlanPoint> &points)
{
    QList<double> out;
    for (const PlanPoint &p : points)
        out.append(p.level);
    return out;
}

QList<double> expected(const QList<PlanPoint> &points)
{
    QList<double> out;
    for (const PlanPoint &p : points)
        out.append(p.expected);
    return out;
}

void expectValues(const QList<double> &actual, const QList<double> &wanted, const char *what)
{
    ASSERT_EQ(actual.size(), wanted.size()) << what;
    for (qsizetype k = 0; k < actual.size(); ++k)
        EXPECT_NEAR(actual[k], wanted[k], 1e-12) << what << ", point " << k;
}

} // namespace

TEST(VerificationPlan, TheLimitsAgreeWithTheInstrumentAndTheBench)
{
    // The plan's own copies of the output stage's limits and the bench's high-voltage rule.
    EXPECT_EQ(kOutputMaxMilliamps, settingsfile::kOutputMaxMilliamps);
    EXPECT_EQ(kOutputMaxVolts, settingsfile::kOutputMaxVolts);
    EXPECT_EQ(kHighVoltageVolts, bench::Calibrator::kHighVoltageVolts);
    EXPECT_DOUBLE_EQ(outputStep(Quantity::Current), 22.0 / 65535.0);
    EXPECT_DOUBLE_EQ(outputStep(Quantity::Voltage), 10.5 / 65535.0);
}

TEST(VerificationPlan, EveryInputRangeOnBothPolaritiesAndTheCurrentRangeOnItsSignals)
{
    PlanOptions o = analog();
    o.allowHighVoltage = true;
    const QList<PlanPoint> points = inputPoints(o);
    ASSERT_EQ(points.size(), 6 * 7 + 6);
    const struct {
        int range;
        QList<double> levels;
    } cases[] = {
        {0, {-0.2, -0.1, 0.0, 0.02, 0.1, 0.18, 0.2}},
        {1, {-0.5, -0.25, 0.0, 0.05, 0.25, 0.45, 0.5}},
        {2, {-2.5, -1.25, 0.0, 0.25, 1.25, 2.25, 2.5}},
        {3, {-10.0, -5.0, 0.0, 1.0, 5.0, 9.0, 10.0}},
        {4, {-50.0, -25.0, 0.0, 5.0, 25.0, 45.0, 50.0}},
        {5, {-125.0, -62.5, 0.0, 12.5, 62.5, 112.5, 125.0}},
        {6, {-20.0, 0.0, 4.0, 12.0, 20.0, 25.0}},
    };
    for (const auto &c : cases) {
        QList<PlanPoint> range;
        for (const PlanPoint &p : points)
            if (p.range == c.range)
                range.append(p);
        ASSERT_EQ(range.size(), c.levels.size()) << c.range;
        for (qsizetype k = 0; k < range.size(); ++k) {
            EXPECT_NEAR(range[k].level, c.levels[k], 1e-12) << c.range;
            EXPECT_EQ(range[k].expected, range[k].level);
            EXPECT_TRUE(range[k].measured()) << c.range << " " << c.levels[k];
            EXPECT_EQ(range[k].applied, c.range == 6 ? Quantity::Current : Quantity::Voltage);
            EXPECT_EQ(range[k].kind, PointKind::Input);
        }
    }
    // The current range's points in % of its 25 mA full scale.
    EXPECT_DOUBLE_EQ(points[42].percent, -80.0);
    EXPECT_DOUBLE_EQ(points[47].percent, 100.0);
}

TEST(VerificationPlan, AboveThirtyVoltsOnlyWithHighVoltageAllowed)
{
    const QList<PlanPoint> points = inputPoints(analog());
    QList<double> left;
    for (const PlanPoint &p : points)
        if (!p.measured()) {
            EXPECT_EQ(p.omission, Omission::HighVoltageNotAllowed);
            EXPECT_DOUBLE_EQ(p.omissionLimit, 30.0);
            left.append(p.level);
        } else {
            EXPECT_LE(std::fabs(p.level), 30.0);
        }
    expectValues(left, {-50.0, 45.0, 50.0, -125.0, -62.5, 62.5, 112.5, 125.0}, "left out");
    const PlanPoint &p = points[4 * 7 + 0];
    EXPECT_EQ(omissionText(p, Language::English),
              QStringLiteral("not measured: -50 V is above 30 V and high voltage is not allowed for this run"));
    EXPECT_FALSE(omissionText(p, Language::Magyar).isEmpty());
    EXPECT_EQ(omissionText(points[3 * 7 + 3], Language::English), QString()) << "a point that is measured";
}

TEST(VerificationPlan, PointsBeyondTheReferencesSpecificationAreLeftOut)
{
    PlanOptions o = analog();
    o.allowHighVoltage = true;
    o.calibratorVoltage = ReferenceAccuracy::parse(QStringLiteral("3.3 V: 10 ppm + 2 uV; 33 V: 10 ppm + 20 uV"), Quantity::Voltage,
                                              Direction::Source);
    o.calibratorCurrent = ReferenceAccuracy::parse(QStringLiteral("33 mA: 100 ppm + 250 nA"), Quantity::Current, Direction::Source);
    const QList<PlanPoint> points = inputPoints(o);
    int left = 0;
    for (const PlanPoint &p : points) {
        const bool beyond = std::fabs(p.level) > 33.0;
        EXPECT_EQ(!p.measured(), beyond) << p.level;
        if (beyond) {
            ++left;
            EXPECT_EQ(p.omission, Omission::BeyondCalibrator);
            EXPECT_DOUBLE_EQ(p.omissionLimit, 33.0);
        }
    }
    EXPECT_EQ(left, 8);
    EXPECT_EQ(omissionText(points[5 * 7 + 6], Language::English),
              QStringLiteral("not measured: 125 V lies beyond the calibrator's largest specified range (33 V)"));

    // The meter on the output likewise.
    o.meterVoltage = ReferenceAccuracy::parse(QStringLiteral("1 V: 0.004 %; 10 V: 0.0035 %"), Quantity::Voltage, Direction::Measure);
    const QList<PlanPoint> out = ofKind(outputPoints(o), PointKind::ConfiguredOutput);
    ASSERT_EQ(out.size(), 5);
    EXPECT_TRUE(out[4].measured()) << "10 V is on the meter's 10 V range";
    o.outputScale = {Quantity::Voltage, 0.0, 10.5};
    const QList<PlanPoint> wide = ofKind(outputPoints(o), PointKind::ConfiguredOutput);
    EXPECT_EQ(wide[4].omission, Omission::BeyondMeter);
    EXPECT_EQ(omissionText(wide[4], Language::English),
              QStringLiteral("not measured: 10.5 V lies beyond the meter's largest specified range (10 V)"));
}

TEST(VerificationPlan, TheConfiguredOutputTheOtherOutputAndEndToEnd)
{
    PlanOptions o = analog();
    o.outputScale = {Quantity::Current, 4.0, 20.0};
    o.inputScale = {Quantity::Voltage, 0.0, 10.0};
    const QList<PlanPoint> points = verificationPlan(o);
    ASSERT_EQ(points.size(), 48 + 5 + 3 + 5);

    const QList<PlanPoint> configured = ofKind(points, PointKind::ConfiguredOutput);
    expectValues(expected(configured), {4.0, 5.6, 12.0, 18.4, 20.0}, "configured output");
    for (const PlanPoint &p : configured)
        EXPECT_TRUE(p.measured());

    const QList<PlanPoint> other = ofKind(points, PointKind::OtherOutput);
    expectValues(expected(other), {2.0, 6.0, 10.0}, "other output");
    for (const PlanPoint &p : other) {
        EXPECT_EQ(p.output, calibrationPointScale(Quantity::Voltage));
        EXPECT_TRUE(p.measured()) << "as left the other output is read on its calibration points";
    }

    const QList<PlanPoint> ends = ofKind(points, PointKind::EndToEnd);
    expectValues(levels(ends), {0.0, 2.5, 5.0, 7.5, 10.0}, "end to end, applied");
    expectValues(expected(ends), {4.0, 8.0, 12.0, 16.0, 20.0}, "end to end, expected");
    for (const PlanPoint &p : ends) {
        EXPECT_TRUE(p.measured());
        EXPECT_EQ(p.applied, Quantity::Voltage);
        EXPECT_EQ(p.expectedQuantity(), Quantity::Current);
    }

    // The outputs alone, without the input and end to end.
    o.input = false;
    o.endToEnd = false;
    EXPECT_EQ(verificationPlan(o).size(), 8);
}

TEST(VerificationPlan, AsFoundTheOtherOutputIsReadOnlyAtKnownValues)
{
    PlanOptions o = analog();
    o.phase = Phase::AsFound;
    const QList<PlanPoint> other = ofKind(outputPoints(o), PointKind::OtherOutput);
    ASSERT_EQ(other.size(), 3);
    for (const PlanPoint &p : other) {
        EXPECT_EQ(p.omission, Omission::OtherOutputNotKnown);
        EXPECT_EQ(p.phase, Phase::AsFound);
    }
    EXPECT_TRUE(omissionText(other[0], Language::English).startsWith(QStringLiteral("not measured as found:")));
    for (const PlanPoint &p : ofKind(outputPoints(o), PointKind::ConfiguredOutput))
        EXPECT_TRUE(p.measured());

    o.storedOutputKnown = true;
    for (const PlanPoint &p : ofKind(outputPoints(o), PointKind::OtherOutput))
        EXPECT_TRUE(p.measured());
}

TEST(VerificationPlan, WhatTheOutputOrTheInputCannotDoIsNotInvented)
{
    const struct {
        const char *what;
        Scale input, output;
        uint8_t variant;
        PointKind kind;
        QList<Omission> omissions; // per point of that kind
    } cases[] = {
        {"beyond 22 mA",
         {Quantity::Current, 4.0, 20.0},
         {Quantity::Current, 0.0, 24.0},
         vq::kVariantAnalog,
         PointKind::ConfiguredOutput,
         {Omission::None, Omission::None, Omission::None, Omission::None, Omission::BeyondOutput}},
        {"beyond 10.5 V",
         {Quantity::Current, 4.0, 20.0},
         {Quantity::Voltage, 0.0, 12.0},
         vq::kVariantAnalog,
         PointKind::ConfiguredOutput,
         {Omission::None, Omission::None, Omission::None, Omission::BeyondOutput, Omission::BeyondOutput}},
        {"below 0",
         {Quantity::Current, 4.0, 20.0},
         {Quantity::Voltage, -1.0, 9.0},
         vq::kVariantAnalog,
         PointKind::ConfiguredOutput,
         {Omission::BeyondOutput, Omission::None, Omission::None, Omission::None, Omission::None}},
        {"an output scale without a span",
         {Quantity::Current, 4.0, 20.0},
         {Quantity::Current, 4.0, 4.0},
         vq::kVariantAnalog,
         PointKind::ConfiguredOutput,
         {Omission::NoSpan, Omission::NoSpan, Omission::NoSpan, Omission::NoSpan, Omission::NoSpan}},
        {"the M has no analog output",
         {Quantity::Current, 4.0, 20.0},
         {Quantity::Current, 4.0, 20.0},
         vq::kVariantModbus,
         PointKind::OtherOutput,
         {Omission::NoAnalogOutput, Omission::NoAnalogOutput, Omission::NoAnalogOutput}},
        {"nor an end-to-end check",
         {Quantity::Current, 4.0, 20.0},
         {Quantity::Current, 4.0, 20.0},
         vq::kVariantModbus,
         PointKind::EndToEnd,
         {Omission::NoAnalogOutput, Omission::NoAnalogOutput, Omission::NoAnalogOutput, Omission::NoAnalogOutput,
          Omission::NoAnalogOutput}},
        {"end to end above 30 V",
         {Quantity::Voltage, 0.0, 125.0},
         {Quantity::Current, 4.0, 20.0},
         vq::kVariantAnalog,
         PointKind::EndToEnd,
         {Omission::None, Omission::HighVoltageNotAllowed, Omission::HighVoltageNotAllowed, Omission::HighVoltageNotAllowed,
          Omission::HighVoltageNotAllowed}},
        {"end to end beyond the input",
         {Quantity::Current, -30.0, 30.0},
         {Quantity::Current, 4.0, 20.0},
         vq::kVariantAnalog,
         PointKind::EndToEnd,
         {Omission::BeyondInput, Omission::None, Omission::None, Omission::None, Omission::BeyondInput}},
        {"an input scale without a span",
         {Quantity::Voltage, 1.0, 1.0},
         {Quantity::Current, 4.0, 20.0},
         vq::kVariantAnalog,
         PointKind::EndToEnd,
         {Omission::NoSpan, Omission::NoSpan, Omission::NoSpan, Omission::NoSpan, Omission::NoSpan}},
    };
    for (const auto &c : cases) {
        PlanOptions o = analog();
        o.variant = c.variant;
        o.inputScale = c.input;
        o.outputScale = c.output;
        const QList<PlanPoint> points = ofKind(verificationPlan(o), c.kind);
        ASSERT_EQ(points.size(), c.omissions.size()) << c.what;
        for (qsizetype k = 0; k < points.size(); ++k) {
            EXPECT_EQ(points[k].omission, c.omissions[k]) << c.what << ", point " << k;
            EXPECT_EQ(omissionText(points[k], Language::English).isEmpty(), points[k].measured()) << c.what;
            EXPECT_EQ(omissionText(points[k], Language::Magyar).isEmpty(), points[k].measured()) << c.what;
        }
    }
    // The words for a few of them.
    PlanOptions o = analog();
    o.outputScale = {Quantity::Current, 0.0, 24.0};
    EXPECT_EQ(omissionText(ofKind(outputPoints(o), PointKind::ConfiguredOutput)[4], Language::English),
              QStringLiteral("not measured: 24 mA lies beyond what the output can drive (0 ... 22 mA)"));
    o.variant = vq::kVariantModbus;
    EXPECT_EQ(omissionText(outputPoints(o)[0], Language::English),
              QStringLiteral("not measured: the VQ3580 M has no analog output (its value goes out over MODBUS)"));
    o.variant = vq::kVariantAnalog;
    o.inputScale = {Quantity::Current, -30.0, 30.0};
    EXPECT_EQ(omissionText(endToEndPoints(o)[0], Language::English),
              QStringLiteral("not measured: -30 mA lies beyond what the input takes (\u00B125 mA)"));
    o.inputScale = {Quantity::Voltage, 1.0, 1.0};
    EXPECT_EQ(omissionText(endToEndPoints(o)[0], Language::English), QStringLiteral("not measured: the scale 1 ... 1 V has no span"));
}

TEST(VerificationPlan, PointsAreNamedAsARecordPrintsThem)
{
    PlanOptions o = analog();
    o.allowHighVoltage = true;
    o.outputScale = {Quantity::Current, 4.0, 20.0};
    const QList<PlanPoint> points = verificationPlan(o);
    const QList<PlanPoint> outputs = ofKind(points, PointKind::ConfiguredOutput);
    const QList<PlanPoint> other = ofKind(points, PointKind::OtherOutput);
    const QList<PlanPoint> ends = ofKind(points, PointKind::EndToEnd);
    const struct {
        const PlanPoint &point;
        const char *english, *magyar;
    } cases[] = {
        {points[3 * 7 + 1], "-10 V ... +10 V range, -50 % of full scale: -5 V", "-10 V ... +10 V méréshatár, a végérték -50 %-a: -5 V"},
        {points[0 * 7 + 3], "-200 mV ... +200 mV range, +10 % of full scale: 0.02 V",
         "-200 mV ... +200 mV méréshatár, a végérték +10 %-a: 0.02 V"},
        {points[5 * 7 + 2], "-125 V ... +125 V range, 0 % of full scale: 0 V", "-125 V ... +125 V méréshatár, a végérték 0 %-a: 0 V"},
        {points[6 * 7 + 2], "-25 mA ... +25 mA range: 4 mA", "-25 mA ... +25 mA méréshatár: 4 mA"},
        {outputs[2], "current output 4 ... 20 mA, 50 %: 12 mA", "áram kimenet 4 ... 20 mA, 50 %: 12 mA"},
        {other[1], "voltage output at its calibration points 2 ... 10 V, 50 %: 6 V",
         "feszültség kimenet a kalibrációs pontjain 2 ... 10 V, 50 %: 6 V"},
        {ends[1], "end to end, input 4 ... 20 mA at 25 %: 8 mA, output 4 ... 20 mA: 8 mA",
         "teljes átvitel, bemenet 4 ... 20 mA, 25 %: 8 mA, kimenet 4 ... 20 mA: 8 mA"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pointLabel(c.point, Language::English), QString::fromUtf8(c.english));
        EXPECT_EQ(pointLabel(c.point, Language::Magyar), QString::fromUtf8(c.magyar));
    }
    EXPECT_EQ(phaseName(Phase::AsFound, Language::English), QStringLiteral("as found"));
    EXPECT_EQ(phaseName(Phase::AsLeft, Language::English), QStringLiteral("as left"));
    EXPECT_NE(phaseName(Phase::AsFound, Language::Magyar), phaseName(Phase::AsLeft, Language::Magyar));
}
