#pragma once

// When a reading of a verification may be taken, and what it is: plain classes fed with
// (time, value) pairs in time order, by a run, a test or a replay alike. Neither waits for
// anything; the caller feeds readings as they come and looks at the state.
//
// The output, read on a meter (MeterSettling): readings in groups of at least five. A group is
// accepted when its mean differs from the previous group's mean by less than the threshold, a
// tenth of the row's expanded uncertainty U (settlingThreshold): whatever is still moving then
// moves the result by less than a tenth of what the result is uncertain by anyway. The result is
// the accepted group: its mean, its standard deviation and n, for the budget's repeatability
// (GUM 4.2.3), and the number of groups it took. After the maximum number of groups without that
// the output has not settled, and no reading is taken. A reading that is no number (a meter's
// overload answer) spoils its group: the group is dropped, counts as taken, and the next group
// is compared with none.
//
// The input, read on the converter (InputSettling): its readings over a window of time. Settled
// when, over a whole window with enough readings, the spread (largest minus smallest) is within a
// given share of the range's span AND the least-squares slope is below a given share of the span per
// second, and both have held on every reading for a hold time. The slope is what tells a reading
// still creeping towards its value from one that is there (the spread alone would not do: a window
// is quiet long before a slow approach ends): of a first-order approach still r from its end at
// the window's start, a window of W seconds shows a slope of about 6 r τ / W² and its mean lies
// about r τ / W off, a sixth of the slope times W. The hold keeps a single window whose noise
// happens to cancel the slope from counting (with the simulated converter's noise, 12 ppm of the
// span, one 3 s window's slope scatters by some 2 ppm of the span a second), and gives an approach
// that has just passed the slope limit another second to go. With the defaults (3 s, 0.01 %,
// 0.0005 % a second, 1 s) a step with τ = 0.5 s is taken some nine seconds after it, its approach
// about 0.00005 % of the span from its end in the window's mean (within 0.0001 % with the
// simulated converter's noise): a tenth or less of the U of an input row with the typical
// calibrator. The result is the mean of the settled window with its
// standard deviation and n; the state then holds until reset(). A reading that does not settle
// within the time-out ends as not settled.
//
// Consecutive readings of the converter's averaged value are not independent (its filter
// smooths them), so the standard deviation of their mean understates the scatter a little; the
// budget's repeatability is small beside the reference's specification on every range.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <deque>

namespace metrology {

enum class SettlingState { Watching, Settled, NotSettled };
// "watching", "settled", "not-settled"
QString settlingKey(SettlingState state);

struct SettledReading {
    SettlingState state = SettlingState::Watching;
    double mean = 0.0;
    double standardDeviation = 0.0; // of the single readings (n - 1)
    int n = 0;
    qint64 firstMs = 0;             // the readings the result is made of: first and last time
    qint64 lastMs = 0;
    QJsonObject toJson() const;
};

// The meter's threshold between two group means: a tenth of the expanded uncertainty.
inline double settlingThreshold(double expanded) { return expanded / 10.0; }

class MeterSettling
{
public:
    static constexpr int kMinimumGroupSize = 5;
    struct Options {
        int groupSize = kMinimumGroupSize; // raised to kMinimumGroupSize when smaller
        int maxGroups = 10;
        double threshold = 0.0;            // the group means must differ by less than this
    };

    explicit MeterSettling(const Options &options);

    void reset();
    SettlingState add(qint64 timeMs, double value);
    SettlingState state() const { return m_state; }
    // The accepted group once settled; the last whole group (or none) otherwise.
    SettledReading result() const;
    int groupsTaken() const { return m_groups; }
    // The difference between the last two group means; NaN before there are two.
    double lastDifference() const { return m_lastDifference; }
    const Options &options() const { return m_options; }

private:
    Options m_options;
    SettlingState m_state = SettlingState::Watching;
    QList<double> m_group;
    qint64 m_groupStart = 0;
    int m_groups = 0;
    bool m_havePrevious = false;
    double m_previousMean = 0.0;
    SettledReading m_last;
    double m_lastDifference;
};

class InputSettling
{
public:
    struct Options {
        double span = 0.0;                      // the range's calibrated span, V or mA
        qint64 windowMs = 3000;
        double spreadPercent = 0.01;            // of the span
        double slopePercentPerSecond = 0.0005;  // of the span per second
        qint64 holdMs = 1000;                   // both within their limits on every reading this long
        int minimumReadings = 10;               // in a window
        qint64 timeoutMs = 30000;
    };

    explicit InputSettling(const Options &options);

    void reset();
    SettlingState add(qint64 timeMs, double value);
    SettlingState state() const { return m_state; }
    // The settled window once settled; the window as it stands otherwise.
    SettledReading result() const;
    // Over the window as it stands (or as it settled): largest minus smallest, and the
    // least-squares slope per second, in the reading's unit. 0 with fewer than two readings.
    double spread() const;
    double slopePerSecond() const;
    const Options &options() const { return m_options; }

private:
    struct Sample {
        qint64 time;
        double value;
    };
    void judge();

    Options m_options;
    SettlingState m_state = SettlingState::Watching;
    std::deque<Sample> m_window;
    bool m_started = false;
    qint64 m_startMs = 0;    // the first reading since reset(): the time-out counts from here
    qint64 m_watchedSince = 0; // the first reading of the unbroken run the window belongs to
    bool m_within = false;     // spread and slope within their limits since m_withinSince
    qint64 m_withinSince = 0;
};

} // namespace metrology
