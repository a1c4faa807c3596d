// The settling advice: a reading's spread over the last seconds against a threshold.

#include "SettlingDetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using calrecord::SettlingDetector;
using State = SettlingDetector::State;

namespace {

// Readings every 90 ms (the exchange cycle) from t0 to t1: value(t).
template <typename F>
void feed(SettlingDetector &d, qint64 t0, qint64 t1, F value)
{
    for (qint64 t = t0; t <= t1; t += 90)
        d.add(t, value(t));
}

} // namespace

TEST(SettlingDetector, SettledOnlyAfterAWholeQuietWindow)
{
    SettlingDetector d(2000, 500);
    EXPECT_EQ(d.state(0), State::Watching) << "no readings yet";
    // Noise of +-100 counts around 5 000 000.
    const auto quiet = [](qint64 t) { return 5000000.0 + ((t / 90) % 2 ? 100.0 : -100.0); };
    feed(d, 0, 1800, quiet);
    EXPECT_EQ(d.state(1800), State::Watching) << "less than a window watched";
    feed(d, 1890, 2100, quiet);
    EXPECT_EQ(d.state(2100), State::Settled);
    EXPECT_DOUBLE_EQ(d.spread(2100), 200.0);
    EXPECT_GE(d.samples(2100), 20);

    // A step of the signal: unsettled at once, settled again once the step has left the window.
    feed(d, 2190, 2190, [](qint64) { return 5600000.0; });
    EXPECT_EQ(d.state(2190), State::Unsettled);
    const auto after = [](qint64 t) { return 5600000.0 + ((t / 90) % 2 ? 50.0 : -50.0); };
    feed(d, 2280, 4000, after);
    EXPECT_EQ(d.state(4000), State::Unsettled) << "the old level is still in the window";
    feed(d, 4090, 4300, after);
    EXPECT_EQ(d.state(4300), State::Settled);
}

TEST(SettlingDetector, DriftBeyondTheThresholdIsNotSettled)
{
    SettlingDetector d(2000, 500);
    // An exponential approach still 2000 counts away at the end, drifting ~300 counts a second.
    feed(d, 0, 6000, [](qint64 t) { return 1e6 - 2000.0 * std::exp(-(double(t) - 6000.0) / 6000.0); });
    EXPECT_EQ(d.state(6000), State::Unsettled);
    d.setThreshold(1000);
    EXPECT_EQ(d.state(6000), State::Settled);
}

TEST(SettlingDetector, NoAdviceOnStaleOrMissingReadings)
{
    SettlingDetector d(2000, 500);
    feed(d, 0, 3000, [](qint64) { return 42.0; });
    ASSERT_EQ(d.state(3000), State::Settled);
    // No reply for longer than the window: nothing to judge; the next reading starts afresh.
    EXPECT_EQ(d.state(5200), State::Watching);
    d.add(5300, 42.0);
    EXPECT_EQ(d.state(5300), State::Watching);
    feed(d, 5390, 7400, [](qint64) { return 42.0; });
    EXPECT_EQ(d.state(7400), State::Settled);

    // A value that is no number, and a reset (a new step), both watch again.
    d.add(7490, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(d.state(7490), State::Watching);
    feed(d, 7580, 9700, [](qint64) { return 42.0; });
    EXPECT_EQ(d.state(9700), State::Settled);
    d.reset();
    EXPECT_EQ(d.state(9700), State::Watching);
    EXPECT_EQ(d.samples(9700), 0);
}
