#include "Settling.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace metrology {

QString settlingKey(SettlingState state)
{
    switch (state) {
    case SettlingState::Watching:
        return QStringLiteral("watching");
    case SettlingState::Settled:
        return QStringLiteral("settled");
    case SettlingState::NotSettled:
        break;
    }
    return QStringLiteral("not-settled");
}

QJsonObject SettledReading::toJson() const
{
    return QJsonObject{
        {QStringLiteral("state"), settlingKey(state)},
        {QStringLiteral("mean"), mean},
        {QStringLiteral("standardDeviation"), standardDeviation},
        {QStringLiteral("n"), n},
        {QStringLiteral("firstMs"), double(firstMs)},
        {QStringLiteral("lastMs"), double(lastMs)},
    };
}

namespace {
template <typename Values>
void meanAndDeviation(const Values &values, double &mean, double &deviation)
{
    const double n = double(values.size());
    mean = 0.0;
    for (const double v : values)
        mean += v;
    mean /= n;
    double squares = 0.0;
    for (const double v : values)
        squares += (v - mean) * (v - mean);
    deviation = values.size() > 1 ? std::sqrt(squares / (n - 1.0)) : 0.0;
}
} // namespace

// --- the meter ------------------------------------------------------------------------------

MeterSettling::MeterSettling(const Options &options)
    : m_options(options), m_lastDifference(std::numeric_limits<double>::quiet_NaN())
{
    m_options.groupSize = std::max(m_options.groupSize, kMinimumGroupSize);
    m_options.maxGroups = std::max(m_options.maxGroups, 2);
}

void MeterSettling::reset()
{
    m_state = SettlingState::Watching;
    m_group.clear();
    m_groups = 0;
    m_havePrevious = false;
    m_last = SettledReading();
    m_lastDifference = std::numeric_limits<double>::quiet_NaN();
}

SettlingState MeterSettling::add(qint64 timeMs, double value)
{
    if (m_state != SettlingState::Watching)
        return m_state;
    if (!std::isfinite(value)) {
        // The group is spoilt: dropped, counted, and the next one has nothing to be compared with.
        m_group.clear();
        m_havePrevious = false;
        if (++m_groups >= m_options.maxGroups)
            m_state = SettlingState::NotSettled;
        return m_state;
    }
    if (m_group.isEmpty())
        m_groupStart = timeMs;
    m_group.append(value);
    if (m_group.size() < m_options.groupSize)
        return m_state;

    SettledReading group;
    meanAndDeviation(m_group, group.mean, group.standardDeviation);
    group.n = int(m_group.size());
    group.firstMs = m_groupStart;
    group.lastMs = timeMs;
    m_group.clear();
    ++m_groups;
    if (m_havePrevious) {
        m_lastDifference = std::fabs(group.mean - m_previousMean);
        if (m_lastDifference < m_options.threshold)
            m_state = SettlingState::Settled;
    }
    m_havePrevious = true;
    m_previousMean = group.mean;
    m_last = group;
    if (m_state != SettlingState::Settled && m_groups >= m_options.maxGroups)
        m_state = SettlingState::NotSettled;
    m_last.state = m_state;
    return m_state;
}

SettledReading MeterSettling::result() const
{
    SettledReading r = m_last;
    r.state = m_state;
    return r;
}

// --- the input ------------------------------------------------------------------------------

InputSettling::InputSettling(const Options &options) : m_options(options)
{
    m_options.windowMs = std::max<qint64>(m_options.windowMs, 1);
    m_options.minimumReadings = std::max(m_options.minimumReadings, 2);
}

void InputSettling::reset()
{
    m_state = SettlingState::Watching;
    m_window.clear();
    m_started = false;
    m_within = false;
}

SettlingState InputSettling::add(qint64 timeMs, double value)
{
    if (m_state != SettlingState::Watching)
        return m_state;
    if (!m_started) {
        m_started = true;
        m_startMs = timeMs;
        m_watchedSince = timeMs;
    }
    if (!std::isfinite(value)) {
        // No number, no settled window through it: watch afresh from the next reading.
        m_window.clear();
        m_within = false;
    } else {
        // A gap longer than the window (no readings for a while) starts the watch afresh.
        if (m_window.empty() || timeMs - m_window.back().time > m_options.windowMs) {
            m_window.clear();
            m_watchedSince = timeMs;
            m_within = false;
        }
        m_window.push_back({timeMs, value});
        while (m_window.front().time < timeMs - m_options.windowMs)
            m_window.pop_front();
        judge();
    }
    if (m_state == SettlingState::Watching && timeMs - m_startMs >= m_options.timeoutMs)
        m_state = SettlingState::NotSettled;
    return m_state;
}

void InputSettling::judge()
{
    const qint64 newest = m_window.back().time;
    if (newest - m_watchedSince < m_options.windowMs || int(m_window.size()) < m_options.minimumReadings)
        return;
    const double span = std::fabs(m_options.span);
    const bool within = spread() <= m_options.spreadPercent / 100.0 * span
        && std::fabs(slopePerSecond()) <= m_options.slopePercentPerSecond / 100.0 * span;
    if (!within) {
        m_within = false;
        return;
    }
    if (!m_within) {
        m_within = true;
        m_withinSince = newest;
    }
    if (newest - m_withinSince >= m_options.holdMs)
        m_state = SettlingState::Settled;
}

double InputSettling::spread() const
{
    if (m_window.size() < 2)
        return 0.0;
    const auto [lo, hi] = std::minmax_element(m_window.begin(), m_window.end(),
                                              [](const Sample &a, const Sample &b) { return a.value < b.value; });
    return hi->value - lo->value;
}

double InputSettling::slopePerSecond() const
{
    if (m_window.size() < 2)
        return 0.0;
    // Times in seconds from the window's first reading keep the sums well conditioned.
    const qint64 t0 = m_window.front().time;
    double meanT = 0.0, meanV = 0.0;
    for (const Sample &s : m_window) {
        meanT += double(s.time - t0) / 1000.0;
        meanV += s.value;
    }
    meanT /= double(m_window.size());
    meanV /= double(m_window.size());
    double sxy = 0.0, sxx = 0.0;
    for (const Sample &s : m_window) {
        const double dt = double(s.time - t0) / 1000.0 - meanT;
        sxy += dt * (s.value - meanV);
        sxx += dt * dt;
    }
    return sxx > 0.0 ? sxy / sxx : 0.0;
}

SettledReading InputSettling::result() const
{
    SettledReading r;
    r.state = m_state;
    if (m_window.empty())
        return r;
    QList<double> values;
    for (const Sample &s : m_window)
        values.append(s.value);
    meanAndDeviation(values, r.mean, r.standardDeviation);
    r.n = int(values.size());
    r.firstMs = m_window.front().time;
    r.lastMs = m_window.back().time;
    return r;
}

} // namespace metrology
