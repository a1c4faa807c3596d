/*
 * Checks the rules between the settings edits and the values sent to the instrument: how typed
 * text is read, limited and rewritten, how values read back are shown, and which input scales are
 * wide enough. The decimal separator is passed to the text functions, so the tests run with point
 * and comma without touching the system locale. Input edits get a number of decimals that depends
 * on the size of the value, while output edits have a fixed three.
 */
#include "SettingsRules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace settingsrules;

namespace {

const QString dot = QStringLiteral(".");
const QString comma = QStringLiteral(",");

TEST(SettingsRules, InputExitPatternFollowsTheAbsoluteValue)
{
    struct Case { const char *typed; const char *shown; };
    // The limits belong to the finer pattern: up to 0.5 there are five decimals, up to 2.5 four,
    // up to 50 three, and above that two. The sign plays no part, so -0.5 still has five. Text
    // that is no number is shown as zero.
    const Case cases[] = {
        {"0.25", "0.25000"}, {"0.2", "0.20000"}, {"-0.5", "-0.50000"}, {"0.50001", "0.5000"},
        {"2.5", "2.5000"},   {"2.6", "2.600"},   {"10", "10.000"},     {"50", "50.000"},
        {"-50.5", "-50.50"}, {"125", "125.00"},  {"1000", "1000.00"},  {"0", "0.00000"},
        {"abc", "0.00000"},  {"", "0.00000"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(inputEditExitText(QString::fromLatin1(c.typed), dot), QString::fromLatin1(c.shown)) << c.typed;
}

TEST(SettingsRules, OutputExitAlwaysUsesThreeDecimals)
{
    EXPECT_EQ(outputEditExitText(QStringLiteral("abc"), dot), QStringLiteral("0.000"));
    EXPECT_EQ(outputEditExitText(QStringLiteral("22"), dot), QStringLiteral("22.000"));
    EXPECT_EQ(outputEditExitText(QStringLiteral("0.25"), dot), QStringLiteral("0.250"));
    EXPECT_EQ(outputEditExitText(QStringLiteral("-3,5"), comma), QStringLiteral("-3,500"));
}

TEST(SettingsRules, TypedCommaOrPointBecomesTheLocaleSeparator)
{
    for (const QString &sep : {dot, comma}) {
        QString edit;
        // Keys are mapped one by one, as they arrive while typing, so the edit already holds the
        // right separator before it is parsed.
        for (const QChar ch : QStringLiteral("2,5"))
            edit += mapEditKey(QString(ch), sep);
        EXPECT_EQ(edit, QStringLiteral("2") + sep + QStringLiteral("5"));
        // 2.5 is still within the four-decimal pattern, hence "5000" after the separator.
        EXPECT_EQ(inputEditExitText(edit, sep), QStringLiteral("2") + sep + QStringLiteral("5000"));
        EXPECT_EQ(mapEditKey(QStringLiteral("."), sep), sep);
    }
    EXPECT_EQ(mapEditKey(QStringLiteral("7"), comma), QStringLiteral("7"));
    // Keys other than comma and point pass unchanged, backspace included.
    EXPECT_EQ(mapEditKey(QStringLiteral("\b"), comma), QStringLiteral("\b"));
}

TEST(SettingsRules, WhatCountsAsANumber)
{
    struct Case { const char *text; std::optional<double> value; };
    // With a comma as separator, "12.5" is no number, though it is one with a point, as checked
    // after the loop. Blanks around the number are allowed but not inside it. Missing digits on
    // one side of the separator are accepted (",5" and "5,"), a separator alone is not. "1e999" is
    // too large for a double and counts as no number.
    const Case cases[] = {
        {"12,5", 12.5}, {"  -4  ", -4.0}, {"+3", 3.0}, {",5", 0.5}, {"5,", 5.0}, {"1E3", 1000.0}, {"2,5e-1", 0.25},
        {"", std::nullopt}, {"   ", std::nullopt}, {"abc", std::nullopt}, {"12.5", std::nullopt}, {"1,2,3", std::nullopt},
        {"1 000", std::nullopt}, {"-", std::nullopt}, {",", std::nullopt}, {"1e", std::nullopt}, {"4mA", std::nullopt},
        {"1e999", std::nullopt}, {"nan", std::nullopt}, {"inf", std::nullopt}, {"0x10", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseEditNumber(QString::fromLatin1(c.text), comma), c.value) << '"' << c.text << '"';
    EXPECT_EQ(parseEditNumber(QStringLiteral("12.5"), dot), std::optional<double>(12.5));
}

TEST(SettingsRules, RequestValuesFromEdits)
{
    // Non-numbers fall back to 4, 20, 4, 20; only the input values are limited, keeping the sign.
    SettingsValues v = readSettingsFromEdits(QStringLiteral("-40"), QStringLiteral("abc"), QStringLiteral("x"),
                                             QStringLiteral("30"), kItemCurrent, dot);
    // -40 is cut to the current limit of 25 with its sign kept, while the output value 30 passes
    // although it is larger.
    EXPECT_EQ(v.inputLow, -25.0);
    EXPECT_EQ(v.inputHigh, 20.0);
    EXPECT_EQ(v.outputLow, 4.0);
    EXPECT_EQ(v.outputHigh, 30.0);
    EXPECT_EQ(v.reservedReal, 0.0);

    v = readSettingsFromEdits(QStringLiteral("-130"), QStringLiteral("130"), QStringLiteral("-200"),
                              QStringLiteral("1e6"), kItemVoltage, dot);
    // The voltage limit is 125, so both input ends are cut, but the outputs -200 and 1e6 go
    // through as typed.
    EXPECT_EQ(v.inputLow, -125.0);
    EXPECT_EQ(v.inputHigh, 125.0);
    EXPECT_EQ(v.outputLow, -200.0);
    EXPECT_EQ(v.outputHigh, 1e6);

    // The two empty output texts are non-numbers as well and give 4 and 20.
    v = readSettingsFromEdits(QStringLiteral("25"), QStringLiteral("-25"), {}, {}, kItemCurrent, dot);
    EXPECT_EQ(v.inputLow, 25.0);   // the limit itself passes
    EXPECT_EQ(v.inputHigh, -25.0);
    EXPECT_EQ(v.outputLow, 4.0);
    EXPECT_EQ(v.outputHigh, 20.0);

    // No type selected: the tighter limit.
    EXPECT_EQ(readSettingsFromEdits(QStringLiteral("100"), {}, {}, {}, -1, dot).inputLow, 25.0);
    // The design texts "4" and "20".
    v = readSettingsFromEdits(QStringLiteral("4"), QStringLiteral("20"), QStringLiteral("4"), QStringLiteral("20"), kItemCurrent, comma);
    EXPECT_EQ(v.inputLow, 4.0);
    EXPECT_EQ(v.outputHigh, 20.0);
}

TEST(SettingsRules, ReadBackWritesTheInstrumentValueByTheExitRules)
{
    EXPECT_EQ(readBackInputText(4.0, dot), QStringLiteral("4.000"));
    EXPECT_EQ(readBackInputText(0.2f, comma), QStringLiteral("0,20000"));   // single precision noise is rounded off
    EXPECT_EQ(readBackInputText(-125.0, dot), QStringLiteral("-125.00"));
    EXPECT_EQ(readBackInputText(1e-20, dot), QStringLiteral("0.00000"));
    // The number has 39 digits before the point; the point and two decimals make 42.
    EXPECT_EQ(readBackInputText(3.4e38, dot).size(), 42);                   // huge but written out
    // Not a number: the "no value" form, not a 0 the instrument never held.
    EXPECT_EQ(readBackInputText(std::numeric_limits<double>::quiet_NaN(), dot), QStringLiteral("--.-"));
    EXPECT_EQ(readBackInputText(-std::numeric_limits<double>::infinity(), comma), QStringLiteral("--.-"));
    EXPECT_EQ(readBackOutputText(std::numeric_limits<double>::infinity(), dot), QStringLiteral("--.-"));
    EXPECT_EQ(readBackOutputText(20.0, comma), QStringLiteral("20,000"));
}

TEST(SettingsRules, FactoryDefaultsByInstrumentType)
{
    const auto v = factoryEditTexts(0, dot);
    // Nothing may be returned for a type, so this is asserted before the value is used.
    ASSERT_TRUE(v);
    // Zero is written "0.00000" for an input and "0.000" for an output, because each side follows
    // its own exit rule.
    EXPECT_EQ(v->inputLow, QStringLiteral("0.00000"));
    EXPECT_EQ(v->inputHigh, QStringLiteral("22.000"));
    EXPECT_EQ(v->outputLow, QStringLiteral("0.000"));
    EXPECT_EQ(v->outputHigh, QStringLiteral("22.000"));
    const auto m = factoryEditTexts(1, comma);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->inputLow, QStringLiteral("-25,000"));
    EXPECT_EQ(m->inputHigh, QStringLiteral("25,000"));
    EXPECT_EQ(m->outputLow, QStringLiteral("0,000"));
    EXPECT_EQ(m->outputHigh, QStringLiteral("22,000"));
    // Defaults exist for types 0 and 1; other numbers give nothing, not a guess at one of them.
    for (int other : {-1, 2, 255})
        EXPECT_FALSE(factoryEditTexts(other, dot));
}

TEST(SettingsRules, UnitLabels)
{
    EXPECT_EQ(unitForTypeItem(kItemCurrent), QStringLiteral("mA"));
    EXPECT_EQ(unitForTypeItem(kItemVoltage), QStringLiteral("V"));
}

} // namespace

// The span an input scale needs: 0.1 % of the full scale of the range its ends are measured on,
// compared as the instrument keeps the ends (single precision), never as an exact equality.
TEST(SettingsRules, AnInputScaleNeedsASpanItsRangeCanMeasure)
{
    struct Case {
        double low, high;
        bool voltage;
        double fullScale;
        bool measurable;
    };
    // The end with the larger absolute value picks the range, and a limit still belongs to its
    // range: 2.5 stays on 2.5 V, 2.51 moves to 10 V. The least span follows from that, so 2.5 to
    // 2.51 just reaches the needed 0.01, while 100 to 100.1 misses the 0.125 of the 125 V range.
    const Case cases[] = {
        {4, 20, false, 25, true},
        {4, 4.0000000001, false, 25, false},       // 1e-10: equal in single precision
        {4, 4 + 1e-6, false, 25, false},           // different floats, still nothing to measure
        {4, 4.025, false, 25, true},               // 0.1 % of 25 mA, typed exactly
        {4, 4.02, false, 25, false},
        {20, 4, false, 25, true},                  // a falling scale has a span too
        {0, 0.0002, true, 0.2, true},              // 200 mV range: 0.2 mV is enough
        {0, 0.0001, true, 0.2, false},
        {-0.3, 0.3, true, 0.5, true},              // the ends decide the range, the larger one
        {2.5, 2.51, true, 10, true},               // 2.51 V is above the 2.5 V range: 10 mV
        {2.5, 2.505, true, 10, false},
        {2.4, 2.5, true, 2.5, true},
        {100, 100.125, true, 125, true},
        {100, 100.1, true, 125, false},
        {-125, 125, true, 125, true},
        {0, std::numeric_limits<double>::quiet_NaN(), true, 0.2, false},
        {0, std::numeric_limits<double>::infinity(), false, 25, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << " ... " << c.high << (c.voltage ? " V" : " mA"));
        // An end that is not finite has no range to compare, so these rows check just the refusal
        // below.
        if (std::isfinite(c.high)) {
            EXPECT_EQ(measuringRangeFullScale(c.low, c.high, c.voltage), c.fullScale);
        }
        // As a single, 2.51 is slightly below 2.51, so its distance from 2.5 is about 0.00999999.
        // The row expects it to pass, so an exact comparison with 0.01 would be too strict.
        EXPECT_EQ(inputSpanMeasurable(c.low, c.high, c.voltage), c.measurable);
        EXPECT_EQ(inputSpanMeasurable(c.high, c.low, c.voltage), c.measurable) << "either way round";
    }
    // 0.1 % of 25 and of 0.2. Such products are not exact in binary, hence the comparison with a
    // small tolerance.
    EXPECT_DOUBLE_EQ(minimumInputSpan(4, 20, false), 0.025);
    EXPECT_DOUBLE_EQ(minimumInputSpan(0, 0.2, true), 0.0002);
}
