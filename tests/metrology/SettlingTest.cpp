// Settling of readings fed as (time, value): the meter's groups on the output and the converter's
// window on the input, against synthetic first-order responses.

#include "Settling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace metrology;

namespace {

// A first-order approach from 0 to final with time constant tau (seconds), at t milliseconds.
double firstOrder(double final, double tau, qint64 t) { return final * (1.0 - std::exp(-double(t) / 1000.0 / tau)); }

// The mean of the noise-free response over [a, b] ms: what the settled window's mean holds of the
// approach itself.
double meanOfResponse(double final, double tau, qint64 a, qint64 b)
{
    const double ta = double(a) / 1000.0, tb = double(b) / 1000.0;
    const double integral = final * ((tb - ta) + tau * (std::exp(-tb / tau) - std::exp(-ta / tau)));
    return integral / (tb - ta);
}

// The U of the rows the responses stand for (worked out in UncertaintyBudgetTest).
constexpr double kOutputU = 0.018;  // mA, the current output at 20 mA
constexpr double kInputU = 0.00015; // V, the 10 V input at 10 V

} // namespace

TEST(MeterSettling, AFirstOrderOutputIsTakenOnlyOnceItHasArrived)
{
    // The output steps to 20 mA with a time constant of 0.5 s; the meter reads five times a second.
    MeterSettling s({.groupSize = 5, .maxGroups = 20, .threshold = settlingThreshold(kOutputU)});
    qint64 t = 0;
    while (s.state() == SettlingState::Watching && t < 60000) {
        s.add(t, firstOrder(20.0, 0.5, t));
        t += 200;
    }
    ASSERT_EQ(s.state(), SettlingState::Settled);
    const SettledReading r = s.result();
    EXPECT_EQ(r.n, 5);
    EXPECT_LT(std::fabs(r.mean - 20.0), kOutputU / 10.0);
    EXPECT_LT(s.lastDifference(), kOutputU / 10.0);
    // Group k (a second from k - 1 s) holds 10.49 mA x e^-2(k-1) of the approach on average, so
    // groups k - 1 and k differ by 9.07 mA x e^-2(k-2): below 1.8 uA first for the seventh, whose
    // mean is then 0.06 uA from the end.
    EXPECT_EQ(s.groupsTaken(), 7);
    EXPECT_EQ(r.firstMs, 6000);
    EXPECT_EQ(r.lastMs, 6800);
    EXPECT_NEAR(r.mean, 20.0 - 10.49 * std::exp(-12.0), 1e-6);

    // Once settled, further readings change nothing.
    s.add(t, 99.0);
    EXPECT_EQ(s.result().mean, r.mean);
}

TEST(MeterSettling, TheAcceptedGroupWithItsScatter)
{
    MeterSettling s({.groupSize = 3, .maxGroups = 10, .threshold = 0.5}); // three is raised to five
    EXPECT_EQ(s.options().groupSize, MeterSettling::kMinimumGroupSize);
    const double first[] = {10.0, 10.2, 9.8, 10.1, 9.9};
    const double second[] = {10.0, 11.0, 9.0, 10.5, 9.5}; // mean 10, s = 0.7906
    qint64 t = 0;
    for (const double v : first)
        EXPECT_EQ(s.add(t += 100, v), SettlingState::Watching);
    for (const double v : second)
        s.add(t += 100, v);
    ASSERT_EQ(s.state(), SettlingState::Settled);
    const SettledReading r = s.result();
    EXPECT_DOUBLE_EQ(r.mean, 10.0);
    EXPECT_NEAR(r.standardDeviation, std::sqrt(2.5 / 4.0), 1e-12);
    EXPECT_EQ(r.n, 5);
    EXPECT_EQ(s.groupsTaken(), 2);
    EXPECT_EQ(r.toJson().value(QStringLiteral("state")).toString(), QStringLiteral("settled"));
}

TEST(MeterSettling, ADriftingOutputEndsAsNotSettled)
{
    // 5 uA a reading: group means 25 uA apart, never within 1.8 uA.
    MeterSettling s({.groupSize = 5, .maxGroups = 6, .threshold = settlingThreshold(kOutputU)});
    qint64 t = 0;
    for (int k = 0; k < 100 && s.state() == SettlingState::Watching; ++k, t += 200)
        s.add(t, 20.0 + 0.005 * k);
    EXPECT_EQ(s.state(), SettlingState::NotSettled);
    EXPECT_EQ(s.groupsTaken(), 6);
    EXPECT_NEAR(s.lastDifference(), 0.025, 1e-9);
    EXPECT_EQ(s.result().state, SettlingState::NotSettled);
    s.add(t, 20.0);
    EXPECT_EQ(s.groupsTaken(), 6) << "nothing more is taken";

    s.reset();
    EXPECT_EQ(s.state(), SettlingState::Watching);
    EXPECT_EQ(s.groupsTaken(), 0);
}

TEST(MeterSettling, AnOverloadAnswerSpoilsItsGroup)
{
    MeterSettling s({.groupSize = 5, .maxGroups = 10, .threshold = 0.01});
    qint64 t = 0;
    for (int k = 0; k < 5; ++k)
        s.add(t += 100, 5.0);
    // The next group has an answer that is no number: dropped, and the group after it has nothing
    // to be compared with, however alike.
    s.add(t += 100, 5.0);
    s.add(t += 100, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(s.groupsTaken(), 2);
    for (int k = 0; k < 5; ++k)
        s.add(t += 100, 5.0);
    EXPECT_EQ(s.state(), SettlingState::Watching);
    for (int k = 0; k < 5; ++k)
        s.add(t += 100, 5.0);
    EXPECT_EQ(s.state(), SettlingState::Settled);
    EXPECT_EQ(s.groupsTaken(), 4);

    // An overloaded meter ends the reading at the maximum.
    MeterSettling overloaded({.groupSize = 5, .maxGroups = 3, .threshold = 0.01});
    for (int k = 0; k < 3; ++k)
        overloaded.add(t += 100, std::numeric_limits<double>::infinity());
    EXPECT_EQ(overloaded.state(), SettlingState::NotSettled);
    EXPECT_EQ(overloaded.result().n, 0);
}

TEST(InputSettling, AFirstOrderInputWithAHalfSecondTimeConstantIsNotTakenEarly)
{
    // 10 V applied to the 10 V range; the converter's reading follows with tau = 0.5 s and comes
    // every 50 ms.
    InputSettling s({.span = 10.0});
    qint64 t = 0;
    while (s.state() == SettlingState::Watching && t < 60000) {
        s.add(t, firstOrder(10.0, 0.5, t));
        t += 50;
    }
    ASSERT_EQ(s.state(), SettlingState::Settled);
    const SettledReading r = s.result();
    EXPECT_LT(std::fabs(r.mean - 10.0), kInputU / 10.0) << "taken " << r.lastMs << " ms after the step";
    EXPECT_EQ(r.lastMs - r.firstMs, 3000);
    EXPECT_EQ(r.n, 61);
    EXPECT_LE(std::fabs(s.slopePerSecond()), 0.0005 / 100.0 * 10.0);

    // The spread alone was within 0.01 % of the span seconds before: the slope and the hold
    // waited for the rest of the approach.
    InputSettling spreadOnly({.span = 10.0, .slopePercentPerSecond = 100.0, .holdMs = 0});
    for (t = 0; spreadOnly.state() == SettlingState::Watching; t += 50)
        spreadOnly.add(t, firstOrder(10.0, 0.5, t));
    EXPECT_LT(spreadOnly.result().lastMs, r.lastMs - 1000);
    EXPECT_GT(std::fabs(spreadOnly.result().mean - 10.0), kInputU / 2.0) << "taken early, half a U off";
}

TEST(InputSettling, WithTheConvertersNoiseTheApproachIsStillOverWhenTaken)
{
    // The same response with the simulated converter's noise (12 ppm of the span) on every
    // reading, for several seeds: whenever the window is accepted, what is left of the approach
    // in its mean is within a tenth of U, and the mean itself within that plus its own scatter.
    for (unsigned seed = 1; seed <= 10; ++seed) {
        std::mt19937 rng(seed);
        std::normal_distribution<double> noise(0.0, 120e-6);
        InputSettling s({.span = 10.0});
        qint64 t = 0;
        while (s.state() == SettlingState::Watching) {
            s.add(t, firstOrder(10.0, 0.5, t) + noise(rng));
            t += 50;
        }
        ASSERT_EQ(s.state(), SettlingState::Settled) << "seed " << seed;
        const SettledReading r = s.result();
        EXPECT_LT(std::fabs(meanOfResponse(10.0, 0.5, r.firstMs, r.lastMs) - 10.0), kInputU / 10.0) << "seed " << seed;
        EXPECT_LT(std::fabs(r.mean - 10.0), kInputU / 10.0 + 4.0 * 120e-6 / std::sqrt(double(r.n))) << "seed " << seed;
        EXPECT_NEAR(r.standardDeviation, 120e-6, 40e-6) << "seed " << seed;
        EXPECT_GT(r.lastMs, 8000) << "seed " << seed;
        EXPECT_LT(r.lastMs, 15000) << "seed " << seed;
    }
}

TEST(InputSettling, BothTheSpreadAndTheSlopeMustBeWithinTheirLimits)
{
    const struct {
        const char *what;
        double (*value)(qint64 t);
        SettlingState state;
    } cases[] = {
        // Creeping at 0.001 % of the span a second: the spread over 3 s is 0.003 %, well within
        // 0.01 %, but it has not arrived.
        {"a slow creep", [](qint64 t) { return 5.0 + 100e-6 * double(t) / 1000.0; }, SettlingState::NotSettled},
        // No slope at all, but a scatter of ±0.006 % of the span.
        {"a wide scatter", [](qint64 t) { return 5.0 + ((t / 50) % 2 ? 600e-6 : -600e-6); }, SettlingState::NotSettled},
        // Within both: ±0.004 % and a creep of 0.0002 % a second.
        {"quiet", [](qint64 t) { return 5.0 + ((t / 50) % 2 ? 400e-6 : -400e-6) + 20e-6 * double(t) / 1000.0; },
         SettlingState::Settled},
    };
    for (const auto &c : cases) {
        InputSettling s({.span = 10.0, .timeoutMs = 20000});
        for (qint64 t = 0; t <= 30000 && s.state() == SettlingState::Watching; t += 50)
            s.add(t, c.value(t));
        EXPECT_EQ(s.state(), c.state) << c.what;
    }
}

TEST(InputSettling, GapsNumbersThatAreNoneAndSparseReadingsStartTheWatchAfresh)
{
    InputSettling s({.span = 10.0, .windowMs = 2000, .timeoutMs = 20000});
    qint64 t = 0;
    for (; t < 1900; t += 100)
        EXPECT_EQ(s.add(t, 5.0), SettlingState::Watching) << "less than a window watched at " << t;
    // No reading for longer than the window: what came before says nothing about now.
    t = 5000;
    for (; t < 6900; t += 100)
        EXPECT_EQ(s.add(t, 5.0), SettlingState::Watching) << t;
    // A reading that is no number, then the watch starts again.
    s.add(t, std::numeric_limits<double>::quiet_NaN());
    t += 100;
    const qint64 restart = t;
    for (; s.state() == SettlingState::Watching; t += 100)
        s.add(t, 5.0);
    EXPECT_EQ(s.state(), SettlingState::Settled);
    EXPECT_EQ(t - 100 - restart, 3000) << "a whole window, then the hold";
    EXPECT_EQ(s.result().n, 21);
    EXPECT_DOUBLE_EQ(s.result().standardDeviation, 0.0);

    // A reading every 300 ms gives fewer than ten in a window: never enough to judge.
    InputSettling sparse({.span = 10.0, .windowMs = 2000, .timeoutMs = 20000});
    for (qint64 u = 0; u <= 21000; u += 300)
        sparse.add(u, 5.0);
    EXPECT_EQ(sparse.state(), SettlingState::NotSettled);

    // A reset watches from nothing, and the time-out counts from its first reading.
    sparse.reset();
    EXPECT_EQ(sparse.state(), SettlingState::Watching);
    EXPECT_EQ(sparse.result().n, 0);
    EXPECT_EQ(sparse.add(100000, 5.0), SettlingState::Watching);
}

TEST(InputSettling, TheSettledWindowIsKept)
{
    InputSettling s({.span = 10.0});
    qint64 t = 0;
    for (; s.state() == SettlingState::Watching; t += 50)
        s.add(t, 2.5);
    const SettledReading r = s.result();
    EXPECT_DOUBLE_EQ(r.mean, 2.5);
    s.add(t, 7.0);
    EXPECT_EQ(s.state(), SettlingState::Settled);
    EXPECT_DOUBLE_EQ(s.result().mean, 2.5);
    EXPECT_EQ(s.result().lastMs, r.lastMs);
}
