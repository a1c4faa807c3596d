#include "SettlingAdvice.h"

#include "ExchangeBlock.h"

#include <cstdlib>

namespace calrecord {

bool saturated(qint32 average, qint32 raw, quint8 status)
{
    // 64-bit: the magnitude of the most negative integer a broken reply may carry.
    const auto atLimit = [](qint32 v) { return std::llabs(qint64(v)) >= qint64(vq::kAdcFullScale); };
    return atLimit(average) || atLimit(raw) || (status & vq::status::InputRangeError);
}

bool referenceMissing(qint32 reading, qint32 offsetCapture)
{
    return std::llabs(qint64(reading) - qint64(offsetCapture)) < qint64(kReferenceMinimumCounts);
}

Advice adviceOf(SettlingDetector::State state)
{
    switch (state) {
    case SettlingDetector::State::Settled:
        return Advice::Settled;
    case SettlingDetector::State::Unsettled:
        return Advice::Unsettled;
    case SettlingDetector::State::Watching:
        break;
    }
    return Advice::Watching;
}

SettlingAdvice::SettlingAdvice(qint64 windowMs, double thresholdCounts) : m_detector(windowMs, thresholdCounts) {}

void SettlingAdvice::startStep(bool fullScale, qint32 offsetCapture)
{
    m_fullScale = fullScale;
    m_offset = offsetCapture;
    reset();
}

void SettlingAdvice::reset()
{
    m_detector.reset();
    m_haveLatest = false;
}

void SettlingAdvice::add(qint64 timeMs, qint32 average, qint32 raw, quint8 status)
{
    m_detector.add(timeMs, double(average));
    m_haveLatest = true;
    m_latestTime = timeMs;
    m_latestSaturated = saturated(average, raw, status);
    m_latestMissing = m_fullScale && referenceMissing(average, m_offset);
}

Advice SettlingAdvice::advice(qint64 nowMs)
{
    // The latest reply decides whether the reading is usable at all, as long as it is recent.
    if (!m_haveLatest || nowMs - m_latestTime > m_detector.windowMs())
        return Advice::Watching;
    if (m_latestSaturated)
        return Advice::InputRangeError;
    if (m_latestMissing)
        return Advice::NotYet;
    return adviceOf(m_detector.state(nowMs));
}

} // namespace calrecord
