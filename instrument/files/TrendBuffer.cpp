#include "TrendBuffer.h"

#include <algorithm>
#include <cmath>

TrendBuffer::TrendBuffer(qint64 keepMs) : m_keepMs(keepMs) {}

void TrendBuffer::append(qint64 ms, std::optional<double> input, const QString &inputUnit,
                         std::optional<double> output, const QString &outputUnit)
{
    const bool hasInput = input && std::isfinite(*input);
    const bool hasOutput = output && std::isfinite(*output);
    const bool inputChanged = hasInput && inputUnit != m_inputUnit;
    const bool outputChanged = hasOutput && outputUnit != m_outputUnit;
    if ((inputChanged && !m_inputUnit.isEmpty()) || (outputChanged && !m_outputUnit.isEmpty()))
        m_samples.clear();
    if (inputChanged)
        m_inputUnit = inputUnit;
    if (outputChanged)
        m_outputUnit = outputUnit;
    // A clock set back would break the time order the window search relies on.
    if (!m_samples.empty() && ms < m_samples.back().ms)
        m_samples.clear();
    m_samples.push_back({ms, hasInput ? *input : 0.0, hasOutput ? *output : 0.0, hasInput, hasOutput});
    while (!m_samples.empty() && m_samples.front().ms < ms - m_keepMs)
        m_samples.pop_front();
}

void TrendBuffer::clear()
{
    m_samples.clear();
    m_inputUnit.clear();
    m_outputUnit.clear();
}

std::optional<qint64> TrendBuffer::newest() const
{
    if (m_samples.empty())
        return std::nullopt;
    return m_samples.back().ms;
}

QList<QPointF> TrendBuffer::points(Series series, qint64 from, qint64 to, int buckets) const
{
    QList<QPointF> out;
    const auto first = std::lower_bound(m_samples.begin(), m_samples.end(), from,
                                        [](const Sample &s, qint64 t) { return s.ms < t; });
    const auto last = std::upper_bound(first, m_samples.end(), to, [](qint64 t, const Sample &s) { return t < s.ms; });
    auto has = [series](const Sample &s) { return series == Input ? s.hasInput : s.hasOutput; };
    auto value = [series](const Sample &s) { return series == Input ? s.input : s.output; };

    buckets = std::max(buckets, 1);
    if (last - first <= 2 * buckets || to <= from) {
        out.reserve(int(last - first));
        for (auto it = first; it != last; ++it)
            if (has(*it))
                out.append(QPointF(double(it->ms), value(*it)));
        return out;
    }
    out.reserve(2 * buckets);
    const double width = double(to - from) / buckets;
    auto it = first;
    for (int b = 0; b < buckets && it != last; ++b) {
        const qint64 end = b + 1 == buckets ? to + 1 : from + qint64(std::ceil(width * (b + 1)));
        const Sample *lo = nullptr;
        const Sample *hi = nullptr;
        for (; it != last && it->ms < end; ++it) {
            if (!has(*it))
                continue;
            if (!lo || value(*it) < value(*lo))
                lo = &*it;
            if (!hi || value(*it) > value(*hi))
                hi = &*it;
        }
        if (!lo)
            continue;
        const Sample *a = lo->ms <= hi->ms ? lo : hi;
        const Sample *z = a == lo ? hi : lo;
        out.append(QPointF(double(a->ms), value(*a)));
        if (z != a)
            out.append(QPointF(double(z->ms), value(*z)));
    }
    return out;
}
