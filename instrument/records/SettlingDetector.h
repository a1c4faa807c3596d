#pragma once

// Whether a reading has settled: its spread (largest minus smallest value) over the last few
// seconds against a threshold. Advice for the technician only; nothing waits on it.
//
// A reading counts as settled once it has been watched for a whole window and its spread over
// that window stays within the threshold. Before a whole window has been seen the state is
// Watching, unless the spread is already beyond the threshold (Unsettled at once). Without a
// sample in the window (no replies) it is Watching again: no advice on stale values.

#include <QtGlobal>

#include <deque>

namespace calrecord {

class SettlingDetector
{
public:
    enum class State { Watching, Settled, Unsettled };

    static constexpr qint64 kDefaultWindowMs = 2000;

    explicit SettlingDetector(qint64 windowMs = kDefaultWindowMs, double threshold = 0.0);

    qint64 windowMs() const { return m_windowMs; }
    double threshold() const { return m_threshold; }
    void setWindowMs(qint64 windowMs);
    void setThreshold(double threshold) { m_threshold = threshold; }

    // Forgets every sample: a new step, another range, another configuration.
    void reset();
    // A reading taken at timeMs (milliseconds of a monotonic clock; samples come in time order).
    void add(qint64 timeMs, double value);

    // The state at nowMs.
    State state(qint64 nowMs);
    // Largest minus smallest value in the window at nowMs; 0 without samples.
    double spread(qint64 nowMs);
    // Samples in the window at nowMs.
    int samples(qint64 nowMs);

private:
    void drop(qint64 nowMs);

    struct Sample {
        qint64 time;
        double value;
    };
    qint64 m_windowMs;
    double m_threshold;
    std::deque<Sample> m_samples;
    qint64 m_watchedSince = 0;
    bool m_watching = false;
};

} // namespace calrecord
