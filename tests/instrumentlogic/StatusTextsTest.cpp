/*
 * Checks the texts and bar positions made from an instrument reply: input and output values,
 * tables of ranges and outputs, dates, temperatures, working time and converter readings. For the
 * measured values a flag comes first: if it reports a missing calibration, neither the number nor
 * the range matters. Then a value that is not finite gives the "--.-" form, and what is left is
 * scaled and formatted. Indexes come from the instrument as plain numbers, so each table is also
 * tried with values outside it.
 */
#include "StatusTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace statustexts;

namespace {

const QString dot = QStringLiteral(".");
const QString comma = QStringLiteral(",");

TEST(StatusTexts, UncalibratedInputHidesTheValueWhateverTheRange)
{
    // Ranges 7 and 255 are not in the table, so the flag has to be tested before the range is
    // looked up.
    for (int range : {0, 6, 7, 255})
        EXPECT_EQ(inputValueText(0x80, 1.5, range, dot), std::optional<QString>(QStringLiteral("Uncalibrated!")));
    EXPECT_EQ(inputValueText(0xFF, 1.5, 3, dot), std::optional<QString>(QStringLiteral("Uncalibrated!")));
    // The output flag does not touch the input and vice versa.
    EXPECT_EQ(inputValueText(0x20, 0.1234, 0, dot), std::optional<QString>(QStringLiteral("123.40 mV")));
    // The output lies between its two ends by the fraction: 4 + 0.5 * (20 - 4) = 12.
    EXPECT_EQ(outputValueText(0x80, 4, 20, 0.5, 100, dot), std::optional<QString>(QStringLiteral("12.000 mA")));
    EXPECT_EQ(outputValueText(0x20, 4, 20, 0.5, 100, dot), std::optional<QString>(QStringLiteral("Uncalibrated!")));
}

TEST(StatusTexts, InputValueUsesTheRangeFactorPatternAndUnit)
{
    struct Case { int range; double value; const char *text; };
    // The range sets factor and decimals, not the value: ranges 0 and 1 multiply by 1000 for mV,
    // so 0.1234 becomes 123.40. Rounding comes last, which turns -49.9996 into -50.000.
    const Case cases[] = {
        {0, 0.1234, "123.40 mV"},
        {1, -0.5, "-500.00 mV"},
        {2, 2.5, "2.5000 V"},
        {3, 0.00049, "0.000 V"},
        {4, -49.9996, "-50.000 V"},
        {5, 125, "125.00 V"},
        {6, 12.3456, "12.346 mA"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(inputValueText(0, c.value, c.range, dot), std::optional<QString>(QString::fromUtf8(c.text))) << c.range;
    EXPECT_EQ(inputValueText(0, 12.3456, 6, comma), std::optional<QString>(QStringLiteral("12,346 mA")));
}

// A reading that is not a number shows the "no value" form, never the last good value (which
// would look current) nor "nan" or a made-up 0.0.
TEST(StatusTexts, ReadingsThatAreNotNumbersShowNoValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // The unit stays, as it depends on the range and not on the reading.
    EXPECT_EQ(inputValueText(0, nan, 2, dot), QStringLiteral("--.- V"));
    EXPECT_EQ(inputValueText(0, inf, 0, dot), QStringLiteral("--.- mV"));
    EXPECT_EQ(inputValueText(0, -inf, 6, comma), QStringLiteral("--.- mA"));
    EXPECT_EQ(inputValueText(0x80, nan, 6, dot), QStringLiteral("Uncalibrated!"));
    EXPECT_EQ(outputValueText(0, 4, 20, nan, 100, dot), QStringLiteral("--.- mA"));
    // An end of the output scale that is not finite spoils the result just as the fraction does.
    EXPECT_EQ(outputValueText(0, -inf, 20, 0.5, 101, dot), QStringLiteral("--.- V"));
    EXPECT_EQ(outputValueText(0, 4, inf, 0.5, 100, dot), QStringLiteral("--.- mA"));
    EXPECT_EQ(outputValueText(0x20, nan, 20, 0.5, 100, dot), QStringLiteral("Uncalibrated!"));

    for (const double bad : {nan, inf, -inf}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(temperatureText(bad, dot), QStringLiteral("--.-"));
        EXPECT_EQ(temperatureExtremeText(bad, comma), QStringLiteral("--.-"));
        // The bar gets a NaN for an infinity too, so there is one form of "no value" to handle;
        // finite values pass unchanged.
        EXPECT_TRUE(std::isnan(scaleBarValue(bad)));
    }
    EXPECT_EQ(scaleBarValue(1.5), 1.5);
    EXPECT_EQ(scaleBarValue(-0.25), -0.25);
}

TEST(StatusTexts, RangeTableAndOutOfTableIndex)
{
    const auto r0 = rangeInfo(0);
    // Asserted because the result is dereferenced below.
    ASSERT_TRUE(r0);
    EXPECT_EQ(r0->picture, kImage79);
    EXPECT_EQ(rangeInfo(3)->picture, kImage710);
    EXPECT_EQ(rangeInfo(5)->signalPlusText, QStringLiteral("IN+: terminal 10 (Uin2)"));
    EXPECT_EQ(rangeInfo(6)->picture, kImage78);
    EXPECT_EQ(rangeInfo(6)->inputText, QStringLiteral("-25 mA ... +25 mA"));

    for (int bad : {-1, 7, 255, std::numeric_limits<int>::max()}) {
        EXPECT_FALSE(rangeInfo(bad)) << bad;
        // The result is present but empty, which differs from no result at all.
        EXPECT_EQ(inputValueText(0, 1.0, bad, dot), std::optional<QString>(QString())) << bad;
    }
}

TEST(StatusTexts, OutputTableAndOtherOutputTypes)
{
    const OutputInfo current = outputInfo(100);
    EXPECT_TRUE(current.known);
    EXPECT_EQ(current.outputText, QStringLiteral("0 ... +22 mA"));
    EXPECT_EQ(current.picture, kImage56);
    const OutputInfo voltage = outputInfo(101);
    EXPECT_EQ(voltage.signalMinusText, QStringLiteral("OUT-: terminal 3 (-Uout)"));
    EXPECT_EQ(voltage.picture, kImage34);
    // 0 + 0.25 * (10 - 0) = 2.5.
    EXPECT_EQ(outputValueText(0, 0, 10, 0.25, 101, dot), std::optional<QString>(QStringLiteral("2.500 V")));

    for (int other : {0, 99, 102, 255, -1}) {
        const OutputInfo o = outputInfo(other);
        EXPECT_FALSE(o.known);
        EXPECT_TRUE(o.outputText.isEmpty());
        EXPECT_TRUE(o.signalPlusText.isEmpty());
        EXPECT_TRUE(o.picture.isEmpty());
        EXPECT_TRUE(o.unit.isEmpty());
    }
    // An unknown type has no unit, but the value and the blank before the unit are still written.
    EXPECT_EQ(outputValueText(0, 4, 20, 1.0, 7, dot), std::optional<QString>(QStringLiteral("20.000 ")));
}

TEST(StatusTexts, DataSourcesStayInTheirTable)
{
    EXPECT_EQ(dataSourceText(0), QStringLiteral("RAM 1. terület"));
    EXPECT_EQ(dataSourceText(4), QStringLiteral("GYÁRI ALAPADATOK"));
    // The table has the indexes 0 to 4, so 5 is the first one outside.
    for (int bad : {5, 255, -1})
        EXPECT_EQ(dataSourceText(bad), QStringLiteral("????"));
}

TEST(StatusTexts, DatesAndFirmwareLabel)
{
    EXPECT_EQ(firmwareLabelText(2016, 11, 11), QStringLiteral("V2016-11-11"));
    EXPECT_EQ(firmwareLabelText(0, 0, 0), QStringLiteral("V0000-00-00"));
    EXPECT_EQ(firmwareLabelText(65535, 255, 255), QStringLiteral("V65535-255-255"));
    EXPECT_EQ(calibrationDateText(2016, 3, 7), QStringLiteral("2016-03-07"));
    // A year of 0 stands for no date here, whatever month and day say; the firmware label above
    // writes its zeros out.
    EXPECT_EQ(calibrationDateText(0, 3, 7), QStringLiteral("?"));
}

TEST(StatusTexts, Temperatures)
{
    // -200.0 and anything below means no reading, and -199.9 is the first value shown.
    EXPECT_EQ(temperatureText(-200.0, dot), QStringLiteral("--.-"));
    EXPECT_EQ(temperatureText(-250.0, dot), QStringLiteral("--.-"));
    EXPECT_EQ(temperatureText(-199.9, dot), QStringLiteral("-199.9"));
    EXPECT_EQ(temperatureText(23.45f, comma), QStringLiteral("23,5"));
    EXPECT_EQ(temperatureText(std::numeric_limits<double>::quiet_NaN(), dot), QStringLiteral("--.-"));
    // The extremes have no such threshold, so -300.0 is written as it is.
    EXPECT_EQ(temperatureExtremeText(-300.0, dot), QStringLiteral("-300.0"));
    EXPECT_EQ(temperatureExtremeText(0.04, comma), QStringLiteral("0,0"));
}

TEST(StatusTexts, WorkingTimeWithEnglishTexts)
{
    // The words bring their own blanks; the function adds none.
    const QString h = QStringLiteral(" hours  ");
    const QString m = QStringLiteral(" minutes.");
    EXPECT_EQ(workingTimeText(59, h, m), QStringLiteral("0 hours  59 minutes."));
    // Minutes are padded to two digits, hours are not.
    EXPECT_EQ(workingTimeText(60, h, m), QStringLiteral("1 hours  00 minutes."));
    EXPECT_EQ(workingTimeText(1234 * 60 + 5, h, m), QStringLiteral("1234 hours  05 minutes."));
    // The largest counter value is 4294967295 = 71582788 * 60 + 15, so the division has to be
    // unsigned.
    EXPECT_EQ(workingTimeText(0xFFFFFFFFu, h, m), QStringLiteral("71582788 hours  15 minutes."));
}

TEST(StatusTexts, ConverterReadingsAndPwm)
{
    // Readings are padded to seven digits and grouped by three from the right.
    EXPECT_EQ(adcText(1234), QStringLiteral("0 001 234"));
    EXPECT_EQ(adcText(-8388607), QStringLiteral("-8 388 607"));
    // There are two separators at most, so the first group grows to four digits. The magnitude
    // 2147483648 does not fit in a qint32, so simply negating the value would overflow.
    EXPECT_EQ(adcText(std::numeric_limits<qint32>::min()), QStringLiteral("-2147 483 648"));
    // Full scale is 8388607 = 2^23 - 1 in both directions, so the fraction is symmetric.
    EXPECT_DOUBLE_EQ(adcFraction(8388607), 1.0);
    EXPECT_DOUBLE_EQ(adcFraction(-8388607), -1.0);
    // Unlike the converter readings, this text is not padded.
    EXPECT_EQ(pwmText(0), QStringLiteral("0"));
    EXPECT_EQ(pwmText(65535), QStringLiteral("65 535"));
    EXPECT_DOUBLE_EQ(pwmFraction(65535), 1.0);
    EXPECT_EQ(gainText(32), QStringLiteral("32"));
}

TEST(StatusTexts, VariantNames)
{
    // Types 0 and 1 decide the name whatever was passed in; any other type keeps the name given.
    EXPECT_EQ(variantNameFor(0, kVariantM), kVariantV);
    EXPECT_EQ(variantNameFor(1, kVariantV), kVariantM);
    EXPECT_EQ(variantNameFor(2, kVariantM), kVariantM);
    EXPECT_EQ(variantNameFor(-1, kVariantV), kVariantV);
}

TEST(StatusTexts, PicturesAreInTheResources)
{
    // The leading ":/" is Qt's prefix for compiled-in resources; the picture name goes between the
    // folder and ".png".
    EXPECT_EQ(picturePath(kImage710), QStringLiteral(":/images/Image_710.png"));
}

} // namespace
