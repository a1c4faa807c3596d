#include "SettlingDetector.h"

#include <algorithm>
#include <cmath>

namespace calrecord {

SettlingDetector::SettlingDetector(qint64 windowMs, double threshold)
    : m_windowMs(std::max<qint64>(windowMs, 1)), m_threshold(threshold)
{
}

void SettlingDetector::setWindowMs(qint64 windowMs) { m_windowMs = std::max<qint64>(windowMs, 1); }

void SettlingDetector::reset()
{
    m_samples.clear();
    m_watching = false;
}

void SettlingDetector::add(qint64 timeMs, double value)
{
    if (!std::isfinite(value)) {
        // A value that is no number cannot have settled: watch again from the next one.
        reset();
        return;
    }
    // A gap longer than the window (no replies for a while) starts the watch afresh.
    if (!m_watching || (!m_samples.empty() && timeMs - m_samples.back().time > m_windowMs)) {
        m_samples.clear();
        m_watchedSince = timeMs;
        m_watching = true;
    }
    m_samples.push_back({timeMs, value});
}

void SettlingDetector::drop(qint64 nowMs)
{
    while (!m_samples.empty() && m_samples.front().time < nowMs - m_windowMs)
        m_samples.pop_front();
}

double SettlingDetector::spread(qint64 nowMs)
{
    drop(nowMs);
    if (m_samples.empty())
        return 0.0;
    const auto [lo, hi] = std::minmax_element(m_samples.begin(), m_samples.end(),
                                              [](const Sample &a, const Sample &b) { return a.value < b.value; });
    return hi->value - lo->value;
}

int SettlingDetector::samples(qint64 nowMs)
{
    drop(nowMs);
    return int(m_samples.size());
}

SettlingDetector::State SettlingDetector::state(qint64 nowMs)
{
    drop(nowMs);
    if (m_samples.empty())
        return State::Watching;
    if (spread(nowMs) > m_threshold)
        return State::Unsettled;
    return nowMs - m_watchedSince >= m_windowMs && m_samples.size() >= 2 ? State::Settled : State::Watching;
}

} // namespace calrecord
