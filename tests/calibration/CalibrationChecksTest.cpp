// What the wizards check before a store command goes out: capture sets and output values that
// cannot be a calibration, and the texts that say so in both languages.

#include "CalibrationChecks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace calibration;

namespace {

// A unit as the bench sees it: offsets of a few thousand counts either way, each range's
// reference filling half to five sixths of the converter, the reading rising from the offset.
InputCalibrationValues goodCaptures()
{
    // Index order is the same in each array here: 0 to 2 are the Uin1 ranges, 3 to 5 the Uin2
    // ranges and 6 is Iin. The signs are mixed so that negative offsets are covered too.
    const qint32 lows[7] = {1234, -2345, 345, -456, 5678, -789, 310};
    // High minus low, in counts. Range 0 gives high = 1234 + 5591000 = 5592234, well above the
    // smallest accepted span and well below the converter's limit of 8388607, so an untouched set
    // raises no problem and each case below shows only the problem it puts in.
    const qint32 spans[7] = {5591000, 6993000, 6988000, 6995000, 6987000, 4371000, 5590000};
    InputCalibrationValues v;
    for (size_t k = 0; k < 7; ++k) {
        v.low[k] = lows[k];
        v.high[k] = lows[k] + spans[k];
    }
    return v;
}

// Marks all fourteen captures as measured, so that problems found in a set come from its values
// alone. A default CaptureLiveness has every flag false, which the "values from elsewhere" case
// relies on.
CaptureLiveness allMeasured()
{
    CaptureLiveness live;
    live.low.fill(true);
    live.high.fill(true);
    return live;
}

using K = InputProblemKind;

} // namespace

// Each case spoils a good set in one way, then checks both the problem list and the verdict built
// from the same captures. The list is compared with its order: by range first, and within a range
// NotMeasured, then AtConverterLimit, then the span problem.
TEST(CalibrationChecks, ImplausibleCaptureSets)
{
    struct Case {
        const char *what;
        // Gets the values and the liveness flags by reference and may alter either, so a case
        // states only how it differs from a good, fully measured unit.
        std::function<void(InputCalibrationValues &, CaptureLiveness &)> change;
        // The third member of a problem tells the high capture (true) from the low one (false).
        // Span problems concern the pair, so their entries leave it out.
        QList<InputProblem> expected;
    };
    // Expects the same span problem once on each range, in index order.
    const auto allRanges = [](K kind) {
        QList<InputProblem> all;
        for (int k = 0; k < 7; ++k)
            all.append({k, kind});
        return all;
    };
    // The smallest span is 838861 counts. A tenth of the reference on Uin2 2/3, 698700, falls
    // below it, while a fifth, 1397400, passes; exactly kMinInputSpan passes and one count less
    // does not. A span of zero counts as SpanNotPositive rather than SpanTooSmall, which is why
    // equal or all-zero captures get that kind. The clipped band includes its inner edge:
    // kAdcLimit - kAdcLimitMargin is reported, one count lower is not, and the band applies at the
    // negative end as well.
    const Case cases[] = {
        {"a good unit", [](auto &, auto &) {}, {}},
        {"the reference not applied on Uin1 1/3", [](auto &v, auto &) { v.high[0] = v.low[0] + 150; },
         {{0, K::SpanTooSmall}}},
        {"a tenth of the reference on Uin2 2/3", [](auto &v, auto &) { v.high[4] = v.low[4] + 698700; },
         {{4, K::SpanTooSmall}}},
        {"a fifth of the reference still passes", [](auto &v, auto &) { v.high[4] = v.low[4] + 1397400; }, {}},
        {"the span just large enough", [](auto &v, auto &) { v.high[2] = v.low[2] + kMinInputSpan; }, {}},
        {"the span one count short", [](auto &v, auto &) { v.high[2] = v.low[2] + kMinInputSpan - 1; },
         {{2, K::SpanTooSmall}}},
        {"the reference reversed on Uin2 1/3", [](auto &v, auto &) { v.high[3] = v.low[3] - 6995000; },
         {{3, K::SpanNotPositive}}},
        {"the same stale reading captured everywhere", [](auto &v, auto &) { v.low.fill(-1234567); v.high.fill(-1234567); },
         allRanges(K::SpanNotPositive)},
        {"Next before any reply: all zero", [](auto &v, auto &) { v = InputCalibrationValues{}; },
         allRanges(K::SpanNotPositive)},
        {"a saturated full scale on Uin2 3/3", [](auto &v, auto &) { v.high[5] = kAdcLimit; },
         {{5, K::AtConverterLimit, true}}},
        {"a saturated negative offset on Iin", [](auto &v, auto &) { v.low[6] = -kAdcLimit; },
         {{6, K::AtConverterLimit, false}}},
        {"an average just inside the clipped band", [](auto &v, auto &) { v.high[1] = kAdcLimit - kAdcLimitMargin; },
         {{1, K::AtConverterLimit, true}}},
        {"an average just below it", [](auto &v, auto &) { v.high[1] = kAdcLimit - kAdcLimitMargin - 1; }, {}},
        {"a full scale never measured", [](auto &, auto &live) { live.high[2] = false; },
         {{2, K::NotMeasured, true}}},
        {"values from elsewhere", [](auto &, auto &live) { live = CaptureLiveness{}; },
         [] {
             QList<InputProblem> all;
             // An unmeasured range yields two entries, low before high, so fourteen in all. The
             // values are still good ones, which shows that plausible numbers don't make up for
             // captures that were not measured.
             for (int k = 0; k < 7; ++k)
                 all << InputProblem{k, K::NotMeasured, false} << InputProblem{k, K::NotMeasured, true};
             return all;
         }()},
        {"everything at once on one range",
         [](auto &v, auto &live) {
             // Three findings on one range, none hiding another: low is unmeasured, low also sits
             // at the limit, and the span is 0 - 8388607, which is negative. The high value of 0
             // is marked measured and is not near the limit, so it adds nothing itself.
             live.low[0] = false;
             v.low[0] = kAdcLimit;
             v.high[0] = 0;
         },
         {{0, K::NotMeasured, false}, {0, K::AtConverterLimit, false}, {0, K::SpanNotPositive}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, since the change works in place and would otherwise carry over
        // into the next one.
        InputCalibrationValues v = goodCaptures();
        CaptureLiveness live = allMeasured();
        c.change(v, live);
        EXPECT_EQ(checkInputCaptures(v, live), c.expected);
        const StoreVerdict verdict = inputStoreVerdict(v, live, Language::English);
        // A single unmeasured capture is enough to turn the verdict from Ask into Refuse, whatever
        // else is wrong. Clipping or a bad span without it still leaves the decision to the user.
        const bool notMeasured =
            std::any_of(c.expected.begin(), c.expected.end(), [](const InputProblem &p) { return p.kind == K::NotMeasured; });
        EXPECT_EQ(verdict.kind, c.expected.isEmpty() ? StoreVerdict::Kind::Plausible
                                : notMeasured        ? StoreVerdict::Kind::Refuse
                                                     : StoreVerdict::Kind::Ask);
        // Every range with a problem is named in the message.
        for (const InputProblem &p : c.expected)
            EXPECT_TRUE(verdict.text.contains(inputRangeName(p.range))) << inputRangeName(p.range).toStdString();
    }
}

// The expected names are written out in full because the other tests look for them inside the
// messages.
TEST(CalibrationChecks, RangesNamedAsTheWindowNamesThem)
{
    const char *names[7] = {"Uin1 1/3 (-200 mV ... +200 mV)", "Uin1 2/3 (-500 mV ... +500 mV)",
                            "Uin1 3/3 (-2.5 V ... +2.5 V)",   "Uin2 1/3 (-10 V ... +10 V)",
                            "Uin2 2/3 (-50 V ... +50 V)",     "Uin2 3/3 (-125 V ... +125 V)",
                            "Iin (-25 mA ... +25 mA)"};
    for (int k = 0; k < 7; ++k)
        EXPECT_EQ(inputRangeName(k), QString::fromLatin1(names[k]));
    // An index outside 0 to 6, on either side, gives an empty name. Any text contains an empty
    // string, so a name lookup in a message proves something only for valid indexes.
    EXPECT_TRUE(inputRangeName(7).isEmpty());
    EXPECT_TRUE(inputRangeName(-1).isEmpty());
}

TEST(CalibrationChecks, InputMessagesInBothLanguages)
{
    InputCalibrationValues v = goodCaptures();
    // Low is -456, so both readings print as "-0 000 456": sign first, then seven digits padded
    // with zeros and grouped. Plain counts such as 150 and 838 861 are not padded.
    v.high[3] = v.low[3]; // a stale capture
    // Set after range 3 but listed before it in the message, as problems follow the range index
    // and not the order of the changes.
    v.high[0] = v.low[0] + 150;
    const CaptureLiveness live = allMeasured();

    const StoreVerdict en = inputStoreVerdict(v, live, Language::English);
    // ASSERT ends the test here if the kind is wrong, as the texts below belong to the Ask verdict
    // only.
    ASSERT_EQ(en.kind, StoreVerdict::Kind::Ask);
    EXPECT_EQ(en.title, QStringLiteral("Implausible input calibration"));
    EXPECT_EQ(en.text, QStringLiteral("These captures do not look like a calibration:\n\n"
                                      "- Uin1 1/3 (-200 mV ... +200 mV): the full-scale reading is only 150 counts above "
                                      "the offset (at least 838 861 expected)\n"
                                      "- Uin2 1/3 (-10 V ... +10 V): the full-scale reading (High = -0 000 456) is not "
                                      "above the offset (Low = -0 000 456)\n\n"
                                      "Store them in the instrument anyway?"));
    EXPECT_EQ(en.anywayButton, QStringLiteral("Store anyway"));
    EXPECT_EQ(en.noButton, QStringLiteral("No"));

    // The same captures as in English, so the two messages must agree in numbers, range names and
    // line order.
    const StoreVerdict hu = inputStoreVerdict(v, live, Language::Magyar);
    ASSERT_EQ(hu.kind, StoreVerdict::Kind::Ask);
    EXPECT_EQ(hu.title, QStringLiteral("Valószínűtlen bemeneti kalibrálás"));
    EXPECT_EQ(hu.text, QStringLiteral("Ezek a mért értékek nem tűnnek kalibrálásnak:\n\n"
                                      "- Uin1 1/3 (-200 mV ... +200 mV): a végérték csak 150 digittel nagyobb az "
                                      "offszetnél (legalább 838 861 kellene)\n"
                                      "- Uin2 1/3 (-10 V ... +10 V): a végérték (High = -0 000 456) nem nagyobb az "
                                      "offszetnél (Low = -0 000 456)\n\n"
                                      "Mégis tárolja őket a készülékben?"));
    EXPECT_EQ(hu.anywayButton, QStringLiteral("Mégis tárolja"));
    EXPECT_EQ(hu.noButton, QStringLiteral("Nem"));

    // A capture at the converter's limit, and one never measured: that is refused outright.
    v = goodCaptures();
    // Messages count captures from 1: index 5 appears as High6, and low[6] below as Low7.
    v.high[5] = kAdcLimit;
    CaptureLiveness partly = live;
    partly.low[6] = false;
    // The unmeasured Low7 is what causes the refusal, but the clipped High6 is listed along with
    // it, so the user sees both at once.
    const StoreVerdict refusedEn = inputStoreVerdict(v, partly, Language::English);
    ASSERT_EQ(refusedEn.kind, StoreVerdict::Kind::Refuse);
    EXPECT_EQ(refusedEn.title, QStringLiteral("Input calibration not stored"));
    EXPECT_EQ(refusedEn.text, QStringLiteral("The input calibration cannot be stored:\n\n"
                                             "- Uin2 3/3 (-125 V ... +125 V): High6 = 8 388 607 lies at the converter's "
                                             "limit (clipped)\n"
                                             "- Iin (-25 mA ... +25 mA): Low7 was not measured from a live reading\n\n"
                                             "Go through the wizard again from its first step."));
    // A refusal asks no question, so the button that declines a doubtful store only acknowledges
    // here.
    EXPECT_EQ(refusedEn.noButton, QStringLiteral("OK"));
    const StoreVerdict refusedHu = inputStoreVerdict(v, partly, Language::Magyar);
    EXPECT_EQ(refusedHu.title, QStringLiteral("A bemeneti kalibrálás nincs tárolva"));
    EXPECT_TRUE(refusedHu.text.contains(QStringLiteral("Iin (-25 mA ... +25 mA): a Low7 érték nem élő mérésből származik")));
    EXPECT_TRUE(refusedHu.text.contains(QStringLiteral("a High6 = 8 388 607 érték az ADC határán van (telítésben)")));

    EXPECT_EQ(noLiveReadingText(Language::English), QStringLiteral("No live reading from the instrument: Next took nothing."));
    EXPECT_EQ(noLiveReadingText(Language::Magyar),
              QStringLiteral("Nincs élő mérés a készüléktől: a Next nem rögzített értéket."));
}

// Values are given in the order 4 mA, 20 mA, 2 V, 10 V. Each pair is judged by itself, and a
// problem between two points is reported on the upper one.
TEST(CalibrationChecks, ImplausibleOutputValues)
{
    using O = OutputProblemKind;
    struct Case {
        const char *what;
        OutputCalibrationValues values;
        QList<OutputProblem> expected;
    };
    // Both 0 and 1 count as the lower PWM end and 65535 as the upper. The smallest span is 6554:
    // 12500 to 19053 is too small, 12500 to 19054 passes. Equal points count as NotAbove, just as
    // swapped ones do.
    const Case cases[] = {
        {"a good unit", {11900, 59600, 12500, 62400}, {}},
        {"the walk without touching the PWM", {1, 65535, 1, 65535},
         {{OutputPoint::Current4mA, O::AtPwmEnd},
          {OutputPoint::Current20mA, O::AtPwmEnd},
          {OutputPoint::Voltage2V, O::AtPwmEnd},
          {OutputPoint::Voltage10V, O::AtPwmEnd}}},
        {"the values at program start", {0, 65535, 0, 65535},
         {{OutputPoint::Current4mA, O::AtPwmEnd},
          {OutputPoint::Current20mA, O::AtPwmEnd},
          {OutputPoint::Voltage2V, O::AtPwmEnd},
          {OutputPoint::Voltage10V, O::AtPwmEnd}}},
        {"20 mA recorded at the 4 mA value", {30000, 30000, 12500, 62400}, {{OutputPoint::Current20mA, O::NotAbove}}},
        {"2 V and 10 V swapped", {11900, 59600, 62400, 12500}, {{OutputPoint::Voltage10V, O::NotAbove}}},
        {"10 V one step short of the smallest span", {11900, 59600, 12500, 12500 + kMinOutputSpan - 1},
         {{OutputPoint::Voltage10V, O::SpanTooSmall}}},
        {"10 V just far enough", {11900, 59600, 12500, 12500 + kMinOutputSpan}, {}},
        {"4 mA left at 1", {1, 59600, 12500, 62400}, {{OutputPoint::Current4mA, O::AtPwmEnd}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(checkOutputValues(c.values), c.expected);
        const StoreVerdict v = outputStoreVerdict(c.values, Language::English);
        // The output values are the technician's own settings: doubtful ones are asked about.
        EXPECT_EQ(v.kind, c.expected.isEmpty() ? StoreVerdict::Kind::Plausible : StoreVerdict::Kind::Ask);
    }
}

TEST(CalibrationChecks, OutputMessagesInBothLanguages)
{
    // One set that yields each output problem kind once: 20 mA equals 4 mA, 2 V stands at the
    // lower end, and 10 V is 5000 - 1 = 4999 above it, less than 6554. The span is still checked
    // although its lower point is already reported.
    const OutputCalibrationValues v{30000, 30000, 1, 5000};
    const StoreVerdict en = outputStoreVerdict(v, Language::English);
    ASSERT_EQ(en.kind, StoreVerdict::Kind::Ask);
    EXPECT_EQ(en.title, QStringLiteral("Implausible output calibration"));
    EXPECT_EQ(en.text, QStringLiteral("These output calibration values do not look right:\n\n"
                                      "- The 20 mA point (PWM 30 000) is not above the 4 mA point (PWM 30 000)\n"
                                      "- The 2 V point (PWM 1) lies at an end of the PWM range: was it adjusted?\n"
                                      "- The 10 V point is only 4 999 above the 2 V point (at least 6 554 expected)\n\n"
                                      "Write them to the instrument anyway?"));
    // The wording differs from the input verdict's "Store anyway", so the two button texts can't
    // be shared.
    EXPECT_EQ(en.anywayButton, QStringLiteral("Write anyway"));
    EXPECT_EQ(en.noButton, QStringLiteral("No"));
    const StoreVerdict hu = outputStoreVerdict(v, Language::Magyar);
    EXPECT_EQ(hu.title, QStringLiteral("Valószínűtlen kimeneti kalibrálás"));
    EXPECT_EQ(hu.text, QStringLiteral("Ezek a kimeneti kalibrálási értékek nem tűnnek helyesnek:\n\n"
                                      "- A 20 mA-es pont (PWM 30 000) nem nagyobb a 4 mA-es pontnál (PWM 30 000)\n"
                                      "- A 2 V-os pont (PWM 1) a PWM-tartomány szélén van: be lett állítva?\n"
                                      "- A 10 V-os pont és a 2 V-os pont különbsége csak 4 999 (legalább 6 554 kellene)\n\n"
                                      "Mégis beírja őket a készülékbe?"));
    EXPECT_EQ(hu.anywayButton, QStringLiteral("Mégis beírja"));
    EXPECT_EQ(hu.noButton, QStringLiteral("Nem"));
}
