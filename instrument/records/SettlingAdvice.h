#pragma once

// The advice beside Next while the input wizard waits at a capture: whether the step's ADC
// reading can be taken. Its spread over the last seconds (SettlingDetector) says whether it has
// settled, but a quiet reading is not always a good one:
//
// - a saturated converter reads the same limit over and over (spread 0): a reading at the
//   converter's limit, or a reply with its input range error bit, is "input range error";
// - on a full-scale step an input without its reference reads the offset again, just as
//   quietly: while the reading lies within kReferenceMinimumCounts of the range's offset
//   capture the advice is "not yet".
//
// Advice only: nothing waits on it. Plain code, without widgets.

#include "SettlingDetector.h"

#include <QtGlobal>

namespace calrecord {

enum class Advice { Watching, Settled, Unsettled, InputRangeError, NotYet };

// Every range's full-scale reference fills at least half of the converter (the 125 V range
// about 52 %, the others 67 to 83 %: 4.4 to 7.0 million counts from the offset), while noise and
// offsets stay within a few thousand counts. A full-scale reading closer than this to its
// offset capture (under a quarter of the smallest span) has not seen its reference.
inline constexpr qint32 kReferenceMinimumCounts = 1000000;

// A reading at the converter's limit (either the averaged or the raw reading of the channel),
// or a reply whose status says "Input range error".
bool saturated(qint32 average, qint32 raw, quint8 status);

// A full-scale reading that has not moved away from its range's offset capture.
bool referenceMissing(qint32 reading, qint32 offsetCapture);

// The advice's state of a spread alone.
Advice adviceOf(SettlingDetector::State state);

class SettlingAdvice
{
public:
    explicit SettlingAdvice(qint64 windowMs = SettlingDetector::kDefaultWindowMs, double thresholdCounts = 0.0);

    SettlingDetector &detector() { return m_detector; }

    // A new capture: its kind, and for a full-scale capture the offset captured for its range.
    // Forgets every reading.
    void startStep(bool fullScale, qint32 offsetCapture);
    void reset();

    // One reply: the step's channel, averaged and raw, and the reply's status byte, at timeMs.
    void add(qint64 timeMs, qint32 average, qint32 raw, quint8 status);

    // The advice at nowMs. Without a reading in the window: Watching (no advice on stale values).
    Advice advice(qint64 nowMs);
    // The spread of the averaged reading in the window.
    double spread(qint64 nowMs) { return m_detector.spread(nowMs); }

private:
    SettlingDetector m_detector;
    bool m_fullScale = false;
    qint32 m_offset = 0;
    bool m_haveLatest = false;
    qint64 m_latestTime = 0;
    bool m_latestSaturated = false;
    bool m_latestMissing = false;
};

} // namespace calrecord
