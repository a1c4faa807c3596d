// Accuracy specifications of reference instruments: the profile text, its refusals, the choice of
// range and the figures at a value.

#include "ReferenceAccuracy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace metrology;

namespace {

ReferenceAccuracy parsed(const char *text, Quantity q, Direction d = Direction::Measure)
{
    QString error;
    const std::optional<ReferenceAccuracy> s = ReferenceAccuracy::parse(QString::fromUtf8(text), q, d, &error);
    EXPECT_TRUE(s.has_value()) << text << ": " << error.toStdString();
    return s.value_or(ReferenceAccuracy(q, d));
}

void expectNear(double actual, double expected, const char *what)
{
    EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
}

} // namespace

TEST(ReferenceAccuracy, TheShippedTypicalFiguresReadAsTheirDataSheetsSay)
{
    const ReferenceAccuracy dcv = parsed(kTypicalMeterDcv, Quantity::Voltage);
    ASSERT_EQ(dcv.ranges().size(), 5);
    EXPECT_DOUBLE_EQ(dcv.overRange(), 0.2);
    EXPECT_DOUBLE_EQ(dcv.resolution(), 1e-6);
    expectNear(dcv.ranges()[0].nominal, 0.1, "100 mV");
    expectNear(dcv.ranges()[2].ofReading, 35e-6, "10 V: 0.0035 % of reading");
    expectNear(dcv.ranges()[2].ofRange, 5e-6, "10 V: 0.0005 % of range");
    EXPECT_EQ(dcv.ranges()[2].absolute, 0.0);

    const ReferenceAccuracy dci = parsed(kTypicalMeterDci, Quantity::Current);
    ASSERT_EQ(dci.ranges().size(), 6);
    expectNear(dci.ranges()[0].nominal, 0.1, "100 uA is 0.1 mA");
    expectNear(dci.ranges()[3].nominal, 100.0, "100 mA");
    expectNear(dci.ranges()[5].nominal, 3000.0, "3 A is 3000 mA");
    expectNear(dci.ranges()[3].ofReading, 5e-4, "100 mA: 0.050 %");
    expectNear(dci.ranges()[3].ofRange, 5e-5, "100 mA: 0.005 %");

    const ReferenceAccuracy cv = parsed(kTypicalCalibratorDcv, Quantity::Voltage, Direction::Source);
    ASSERT_EQ(cv.ranges().size(), 5);
    EXPECT_EQ(cv.overRange(), 0.0);
    EXPECT_EQ(cv.resolution(), 0.0);
    expectNear(cv.ranges()[2].nominal, 33.0, "33 V");
    expectNear(cv.ranges()[2].ofReading, 10e-6, "33 V: 10 ppm");
    EXPECT_EQ(cv.ranges()[2].ofRange, 0.0);
    expectNear(cv.ranges()[2].absolute, 20e-6, "33 V: 20 uV");
    expectNear(cv.ranges()[4].absolute, 1.5e-3, "1000 V: 1.5 mV");

    const ReferenceAccuracy ci = parsed(kTypicalCalibratorDci, Quantity::Current, Direction::Source);
    ASSERT_EQ(ci.ranges().size(), 5);
    expectNear(ci.ranges()[2].nominal, 33.0, "33 mA");
    expectNear(ci.ranges()[2].absolute, 250e-6, "33 mA: 250 nA");
    expectNear(ci.ranges()[0].absolute, 20e-6, "330 uA: 20 nA");
    EXPECT_EQ(ci.direction(), Direction::Source);
}

TEST(ReferenceAccuracy, TheWrittenFormReadsBackToTheSameFigures)
{
    const struct {
        const char *text;
        Quantity quantity;
    } cases[] = {
        {kTypicalMeterDcv, Quantity::Voltage},
        {kTypicalMeterDci, Quantity::Current},
        {kTypicalCalibratorDcv, Quantity::Voltage},
        {kTypicalCalibratorDci, Quantity::Current},
        {"10 mA: 0.050 % of reading + 0.020 % of range; 100 mA: 0.050 % + 0.005 %", Quantity::Current},
        {"20 mA: 2 uA", Quantity::Current},
        {"1 V: 0.002 % of range + 3 \u00B5V; 10 V: 7 ppm of output", Quantity::Voltage},
        {"5 nA: 0.5 nA; 2 A: 1 %", Quantity::Current},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const ReferenceAccuracy first = parsed(c.text, c.quantity);
        const ReferenceAccuracy again = parsed(first.text().toUtf8().constData(), c.quantity);
        EXPECT_EQ(again.text(), first.text());
        EXPECT_DOUBLE_EQ(again.overRange(), first.overRange());
        EXPECT_DOUBLE_EQ(again.resolution(), first.resolution());
        ASSERT_EQ(again.ranges().size(), first.ranges().size());
        for (qsizetype k = 0; k < first.ranges().size(); ++k) {
            expectNear(again.ranges()[k].nominal, first.ranges()[k].nominal, "range");
            expectNear(again.ranges()[k].ofReading, first.ranges()[k].ofReading, "of reading");
            expectNear(again.ranges()[k].ofRange, first.ranges()[k].ofRange, "of range");
            expectNear(again.ranges()[k].absolute, first.ranges()[k].absolute, "absolute");
        }
    }
    // The written form of the data sheet's own words.
    EXPECT_EQ(parsed("10 mA: 0.050 % of reading + 0.020 % of range", Quantity::Current).text(),
              QStringLiteral("10 mA: 0.05 % + 0.02 %"));
    EXPECT_EQ(parsed("1 V: 0.002 % of range + 3 uV", Quantity::Voltage).text(), QStringLiteral("1 V: 0 % + 0.002 % + 3 uV"));
    EXPECT_EQ(parsed(kTypicalCalibratorDcv, Quantity::Voltage).text(),
              QStringLiteral("330 mV: 0.0015 % + 1 uV; 3.3 V: 0.001 % + 2 uV; 33 V: 0.001 % + 20 uV; "
                             "330 V: 0.0015 % + 150 uV; 1000 V: 0.0015 % + 1.5 mV"));
}

TEST(ReferenceAccuracy, BadTextIsRefusedWithItsFaultNamed)
{
    const struct {
        const char *text;
        Quantity quantity;
        const char *fault; // what the message must say
    } cases[] = {
        {"", Quantity::Voltage, "no ranges given"},
        {"   ", Quantity::Voltage, "no ranges given"},
        {"over-range 20 %", Quantity::Voltage, "no ranges given"},
        {"10 V: 0.1 %;", Quantity::Voltage, "an empty entry"},
        {"10 V: 0.1 %;; 100 V: 0.1 %", Quantity::Voltage, "an empty entry"},
        {"10 V 0.0035 %", Quantity::Voltage, "\"10 V 0.0035 %\": not a range with its figures"},
        {"10 V: 0.0035 % 0.0005 %", Quantity::Voltage, "\"0.0035 % 0.0005 %\" holds two figures; join them with \"+\""},
        {"10 V: 0.0035 %; 1 V: 0.004 %", Quantity::Voltage, "\"1 V\" comes after \"10 V\"; ranges go smallest first"},
        {"10 V: 0.0035 %; 10 V: 0.004 %", Quantity::Voltage, "ranges go smallest first, each once"},
        {"10 mA: 0.05 %", Quantity::Voltage, "\"10 mA\" is a current range; this specification is for voltage"},
        {"10 V: 0.05 %", Quantity::Current, "\"10 V\" is a voltage range; this specification is for current"},
        {"10 W: 0.1 %", Quantity::Voltage, "\"W\" is not a unit of voltage (nV, uV, mV, V, kV)"},
        {"10: 0.1 %", Quantity::Voltage, "has no unit"},
        {"10,5 V: 0.1 %", Quantity::Voltage, "write the decimal point as \".\""},
        {"10 V: 0,0035 %", Quantity::Voltage, "write the decimal point as \".\""},
        {"-10 V: 0.1 %", Quantity::Voltage, "without a sign"},
        {"10 V: -0.1 %", Quantity::Voltage, "without a sign"},
        {"1e1 V: 0.1 %", Quantity::Voltage, "without an exponent"},
        {"1.2.3 V: 0.1 %", Quantity::Voltage, "\"1.2.3\" is not a number"},
        {"V: 0.1 %", Quantity::Voltage, "does not start with a number"},
        {"0 V: 0.1 %", Quantity::Voltage, "a range of zero"},
        {"10 V:", Quantity::Voltage, "no figures after the colon"},
        {"10 V: 0.1 % +", Quantity::Voltage, "a \"+\" without a figure"},
        {"10 V: + 0.1 %", Quantity::Voltage, "a \"+\" without a figure"},
        {"10 V: 0.1 % + 0.2 % + 0.3 %", Quantity::Voltage, "more than two relative figures"},
        {"10 V: 5 uV + 6 uV", Quantity::Voltage, "two absolute figures"},
        {"10 V: 0.1 % of range + 0.2 % of range", Quantity::Voltage, "two figures of the range"},
        {"10 V: 0.1 % of reading + 2 ppm of output", Quantity::Voltage, "two figures of the reading"},
        {"10 V: 0 % + 0 uV", Quantity::Voltage, "every figure is zero"},
        {"10 V: 0.1 % + 3 mA", Quantity::Voltage, "\"3 mA\" is not a voltage"},
        {"10 mA: 0.1 % + 3 uV", Quantity::Current, "\"3 uV\" is not a current"},
        {"10 V: 0.1 % + 3 W", Quantity::Voltage, "\"3 W\" is not a figure"},
        {"10 V: 0.1 % of everything", Quantity::Voltage, "is not a figure"},
        {"10 V: 0.1", Quantity::Voltage, "\"0.1\" has no unit"},
        {"10 V: 100 %", Quantity::Voltage, "is no accuracy"},
        {"over-range 20; 10 V: 0.1 %", Quantity::Voltage, "the over-range allowance is a number and %"},
        {"over-range 20 %; over-range 10 %; 10 V: 0.1 %", Quantity::Voltage, "over-range is given twice"},
        {"over-range 150 %; 10 V: 0.1 %", Quantity::Voltage, "beyond 100 %"},
        {"over-range; 10 V: 0.1 %", Quantity::Voltage, "does not start with a number"},
        {"resolution 1; 10 V: 0.1 %", Quantity::Voltage, "a resolution is one digit as a share of the range"},
        {"resolution 0 ppm; 10 V: 0.1 %", Quantity::Voltage, "more than 0 and less than the range"},
        {"resolution 1 ppm; resolution 2 ppm; 10 V: 0.1 %", Quantity::Voltage, "resolution is given twice"},
    };
    for (const auto &c : cases) {
        QString error;
        EXPECT_FALSE(ReferenceAccuracy::parse(QString::fromUtf8(c.text), c.quantity, Direction::Measure, &error)) << c.text;
        EXPECT_TRUE(error.contains(QString::fromUtf8(c.fault))) << c.text << "\n  said: " << error.toStdString()
                                                                << "\n  wanted: " << c.fault;
    }
}

TEST(ReferenceAccuracy, AValueIsJudgedOnTheSmallestRangeThatHoldsIt)
{
    const ReferenceAccuracy meter = parsed(kTypicalMeterDcv, Quantity::Voltage);
    const ReferenceAccuracy calibrator = parsed(kTypicalCalibratorDcv, Quantity::Voltage, Direction::Source);
    const double none = 0.0;
    const struct {
        const ReferenceAccuracy &accuracy;
        double value;
        double range; // none: beyond every range
    } cases[] = {
        // The meter reads 20 % beyond each range's name.
        {meter, 0.0, 0.1},
        {meter, 0.1, 0.1},
        {meter, 0.12, 0.1},
        {meter, -0.12, 0.1},
        {meter, 0.1200001, 1.0},
        {meter, -0.5, 1.0},
        {meter, 1.2, 1.0},
        {meter, 10.0, 10.0},
        {meter, 12.0, 10.0},
        {meter, 12.01, 100.0},
        {meter, 125.0, 1000.0},
        {meter, 1200.0, 1000.0},
        {meter, 1200.01, none},
        // The calibrator's ranges are named by their tops: no allowance.
        {calibrator, 0.33, 0.33},
        {calibrator, 0.3300001, 3.3},
        {calibrator, 2.5, 3.3},
        {calibrator, 10.0, 33.0},
        {calibrator, -10.0, 33.0},
        {calibrator, 50.0, 330.0},
        {calibrator, 125.0, 330.0},
        {calibrator, 1000.0, 1000.0},
        {calibrator, 1000.1, none},
        {calibrator, std::numeric_limits<double>::quiet_NaN(), none},
        {calibrator, std::numeric_limits<double>::infinity(), none},
    };
    for (const auto &c : cases) {
        const AccuracyRange *r = c.accuracy.rangeFor(c.value);
        if (c.range == none) {
            EXPECT_EQ(r, nullptr) << c.value;
            EXPECT_FALSE(c.accuracy.limit(c.value)) << c.value;
        } else {
            ASSERT_NE(r, nullptr) << c.value;
            EXPECT_DOUBLE_EQ(r->nominal, c.range) << c.value;
        }
    }
    EXPECT_DOUBLE_EQ(meter.largest(), 1200.0);
    EXPECT_DOUBLE_EQ(calibrator.largest(), 1000.0);
}

TEST(ReferenceAccuracy, TheLimitAndTheDigitAtAValue)
{
    const ReferenceAccuracy meterDci = parsed(kTypicalMeterDci, Quantity::Current);
    const ReferenceAccuracy meterDcv = parsed(kTypicalMeterDcv, Quantity::Voltage);
    const ReferenceAccuracy calDcv = parsed(kTypicalCalibratorDcv, Quantity::Voltage, Direction::Source);
    const ReferenceAccuracy calDci = parsed(kTypicalCalibratorDci, Quantity::Current, Direction::Source);
    const struct {
        const ReferenceAccuracy &accuracy;
        double value;
        double limit;
    } cases[] = {
        {meterDci, 20.0, 0.015},        // 100 mA range: 0.050 % x 20 mA + 0.005 % x 100 mA
        {meterDci, 22.0, 0.016},        // the 16 uA the 1.4:1 ratio against ±22 uA comes from
        {meterDci, -20.0, 0.015},
        {meterDci, 4.0, 0.004},         // 10 mA range: 0.050 % x 4 mA + 0.020 % x 10 mA = 2 uA + 2 uA
        {meterDcv, 10.0, 0.0004},       // 0.0035 % x 10 V + 0.0005 % x 10 V
        {calDcv, 10.0, 0.00012},        // 33 V range: 10 ppm x 10 V + 20 uV
        {calDcv, 125.0, 0.002025},      // 330 V range: 15 ppm x 125 V + 150 uV
        {calDcv, 0.2, 0.000004},        // 330 mV range: 15 ppm x 0.2 V + 1 uV
        {calDci, 20.0, 0.00225},        // 33 mA range: 100 ppm x 20 mA + 250 nA
    };
    for (const auto &c : cases) {
        const std::optional<double> limit = c.accuracy.limit(c.value);
        ASSERT_TRUE(limit) << c.value;
        expectNear(*limit, c.limit, "limit");
    }

    ASSERT_TRUE(meterDcv.digit(10.0));
    EXPECT_DOUBLE_EQ(*meterDcv.digit(10.0), 1e-5);  // a millionth of the 10 V range
    EXPECT_DOUBLE_EQ(*meterDci.digit(20.0), 1e-4);  // of the 100 mA range: 0.1 uA
    EXPECT_FALSE(calDcv.digit(10.0)) << "no resolution given";
    EXPECT_FALSE(meterDcv.digit(2000.0)) << "no range";
}

TEST(ReferenceAccuracy, TheProfileKeysAndTheRangeNames)
{
    EXPECT_EQ(accuracyProfileKey(Quantity::Voltage), QStringLiteral("accuracy-dcv"));
    EXPECT_EQ(accuracyProfileKey(Quantity::Current), QStringLiteral("accuracy-dci"));
    const ReferenceAccuracy dci = parsed(kTypicalMeterDci, Quantity::Current);
    EXPECT_EQ(dci.rangeText(dci.ranges()[0]), QStringLiteral("100 uA"));
    EXPECT_EQ(dci.rangeText(dci.ranges()[3]), QStringLiteral("100 mA"));
    EXPECT_EQ(dci.rangeText(dci.ranges()[5]), QStringLiteral("3 A"));
    const ReferenceAccuracy dcv = parsed(kTypicalCalibratorDcv, Quantity::Voltage);
    EXPECT_EQ(dcv.rangeText(dcv.ranges()[0]), QStringLiteral("330 mV"));
    EXPECT_EQ(dcv.rangeText(dcv.ranges()[1]), QStringLiteral("3.3 V"));
}
