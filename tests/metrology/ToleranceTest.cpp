// The tolerances a verification is held to: the VQ3580 accuracy class per variant and range, the
// end-to-end sum, and a customer's own figure, each with its citation.

#include "Tolerance.h"

#include "ExchangeBlock.h"
#include "SettingsRules.h"

#include <gtest/gtest.h>

using namespace metrology;
using language::Language;

TEST(Tolerance, TheAccuracyClassPerVariantAndRange)
{
    const struct {
        int range;
        double absolute;
        Quantity quantity;
        const char *basis;
    } ranges[] = {
        {0, 0.0002, Quantity::Voltage, "0.2 V"},
        {1, 0.0005, Quantity::Voltage, "0.5 V"},
        {2, 0.0025, Quantity::Voltage, "2.5 V"},
        {3, 0.01, Quantity::Voltage, "10 V"},
        {4, 0.05, Quantity::Voltage, "50 V"},
        {5, 0.125, Quantity::Voltage, "125 V"},
        {6, 0.02, Quantity::Current, "20 mA"}, // the calibrated span, not the 25 mA full scale
    };
    for (const uint8_t variant : {vq::kVariantAnalog, vq::kVariantModbus})
        for (const auto &r : ranges) {
            const std::optional<Tolerance> t = inputTolerance(variant, r.range);
            ASSERT_TRUE(t) << int(variant) << " " << r.range;
            EXPECT_DOUBLE_EQ(t->percentOfSpan, 0.1);
            EXPECT_NEAR(t->absolute(), r.absolute, 1e-15) << r.range;
            EXPECT_EQ(t->quantity, r.quantity);
            EXPECT_EQ(t->basis, QString::fromLatin1(r.basis));
            EXPECT_EQ(t->source, ToleranceSource::AccuracyClass);
        }
    EXPECT_FALSE(inputTolerance(vq::kVariantAnalog, 7));
    EXPECT_FALSE(inputTolerance(vq::kVariantAnalog, -1));
    EXPECT_FALSE(inputTolerance(2, 3)) << "a variant the tool does not know";

    // The analog output: the V only, on the span it is configured for.
    const std::optional<Tolerance> current = outputTolerance(vq::kVariantAnalog, {Quantity::Current, 4.0, 20.0});
    ASSERT_TRUE(current);
    EXPECT_DOUBLE_EQ(current->absolute(), 0.016);
    EXPECT_EQ(current->basis, QStringLiteral("4 ... 20 mA"));
    const std::optional<Tolerance> falling = outputTolerance(vq::kVariantAnalog, {Quantity::Voltage, 10.0, 0.0});
    ASSERT_TRUE(falling);
    EXPECT_DOUBLE_EQ(falling->absolute(), 0.01) << "a falling scale has a span too";
    EXPECT_FALSE(outputTolerance(vq::kVariantModbus, {Quantity::Current, 4.0, 20.0})) << "no analog output";
    EXPECT_FALSE(outputTolerance(vq::kVariantAnalog, {Quantity::Current, 4.0, 4.0})) << "no span";

    EXPECT_EQ(variantName(vq::kVariantAnalog), QStringLiteral("VQ3580 V"));
    EXPECT_EQ(variantName(vq::kVariantModbus), QStringLiteral("VQ3580 M"));
    ASSERT_NE(accuracyClass(vq::kVariantModbus), nullptr);
    EXPECT_FALSE(accuracyClass(vq::kVariantModbus)->outputPercent);
}

TEST(Tolerance, EndToEndIsTheInputsShareOfItsScalePlusTheOutputs)
{
    const struct {
        Scale input, output;
        int range;      // the range the input scale is measured on
        double percent; // of the output span
    } cases[] = {
        {{Quantity::Current, 4.0, 20.0}, {Quantity::Voltage, 0.0, 10.0}, 6, 0.225}, // 0.02 / 16 = 0.125 % + 0.1 %
        {{Quantity::Current, 0.0, 20.0}, {Quantity::Current, 4.0, 20.0}, 6, 0.2},
        {{Quantity::Voltage, 0.0, 10.0}, {Quantity::Current, 4.0, 20.0}, 3, 0.2},   // 0.01 / 10 + 0.1
        {{Quantity::Voltage, 0.0, 1.0}, {Quantity::Current, 4.0, 20.0}, 2, 0.35},   // 2.5 V range: 0.0025 / 1 + 0.1
        {{Quantity::Voltage, -5.0, 5.0}, {Quantity::Voltage, 0.0, 10.0}, 3, 0.2},
        {{Quantity::Voltage, 0.0, 0.2}, {Quantity::Voltage, 0.0, 10.0}, 0, 0.2},
        {{Quantity::Voltage, 0.0, 125.0}, {Quantity::Voltage, 0.0, 10.0}, 5, 0.2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(scaleText(c.input).toStdString());
        EXPECT_EQ(inputRangeOfScale(c.input), c.range);
        // The same range the settings rules measure the scale on.
        EXPECT_DOUBLE_EQ(vq::kRanges[std::size_t(c.range)].fullScale,
                         settingsrules::measuringRangeFullScale(c.input.low, c.input.high, c.input.quantity == Quantity::Voltage));
        const std::optional<Tolerance> t = endToEndTolerance(vq::kVariantAnalog, c.input, c.output);
        ASSERT_TRUE(t);
        EXPECT_NEAR(t->percentOfSpan, c.percent, 1e-12);
        EXPECT_EQ(t->quantity, c.output.quantity);
        EXPECT_NEAR(t->absolute(), c.percent / 100.0 * std::fabs(c.output.span()), 1e-12);
        EXPECT_FALSE(endToEndTolerance(vq::kVariantModbus, c.input, c.output));
    }
    EXPECT_FALSE(endToEndTolerance(vq::kVariantAnalog, {Quantity::Current, 4.0, 4.0}, {Quantity::Voltage, 0.0, 10.0}));
}

TEST(Tolerance, TheSourceIsCitedAndACustomersFigureIsMarked)
{
    EXPECT_EQ(accuracyClassName(Language::English), QStringLiteral("VQ3580 accuracy class: \u00B10.1 % of range"));
    EXPECT_EQ(accuracyClassName(Language::Magyar), QStringLiteral("VQ3580 pontossági osztály: a méréshatár \u00B10.1 %-a"));

    const Tolerance current = inputTolerance(vq::kVariantAnalog, 6).value();
    EXPECT_EQ(current.citation(Language::English),
              QStringLiteral("VQ3580 accuracy class: \u00B10.1 % of range (\u00B10.1 % of 20 mA = \u00B10.02 mA)"));

    const Tolerance customer = customerTolerance(0.05, 16.0, Quantity::Current, QStringLiteral("4 ... 20 mA"));
    EXPECT_EQ(customer.source, ToleranceSource::Customer);
    EXPECT_DOUBLE_EQ(customer.absolute(), 0.008);
    EXPECT_EQ(customer.citation(Language::English),
              QStringLiteral("Customer-specified tolerance: \u00B10.05 % of span (\u00B10.05 % of 4 ... 20 mA = \u00B10.008 mA)"));
    EXPECT_TRUE(customer.citation(Language::Magyar).startsWith(QStringLiteral("Megrendelő által előírt tűrés")));

    const QJsonObject json = customer.toJson();
    EXPECT_EQ(json.value(QStringLiteral("source")).toString(), QStringLiteral("customer"));
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("percentOfSpan")).toDouble(), 0.05);
    EXPECT_DOUBLE_EQ(json.value(QStringLiteral("absolute")).toDouble(), 0.008);
    EXPECT_EQ(json.value(QStringLiteral("unit")).toString(), QStringLiteral("mA"));
    EXPECT_EQ(current.toJson().value(QStringLiteral("source")).toString(), QStringLiteral("accuracy-class"));
}
