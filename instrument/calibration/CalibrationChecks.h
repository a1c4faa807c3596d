#pragma once

// What both calibration wizards look at before their store command goes out, as plain code:
// whether the values could be a calibration at all, and the texts (English and Hungarian) that
// refuse a store or ask whether to store anyway.
//
// Input captures, per range: both taken from a live reading; neither at the converter's limit;
// the full-scale reading above the offset by a sensible part of the converter's range. A unit's
// offsets lie within some ten thousand counts of zero and each range's reference fills half or
// more of the converter (about 4.4 to 7 million counts), the full-scale reading rising from the
// offset; a span under a tenth of the converter means the reference was missing or wrong by a
// factor of five or more, and an average within the last hundredth of the converter is clipped.
//
// Output values: the 20 mA point above the 4 mA point and 10 V above 2 V, by a tenth of the PWM
// range at least (a unit needs about three quarters of it for either span), and no point at the
// very ends of the PWM range, where an untouched setting is recorded (1 or 65535).

#include "InputCalibrationWizard.h"
#include "Language.h"
#include "OutputCalibrationWizard.h"

#include <QList>
#include <QString>

namespace calibration {

using language::Language;

// The converter's limit and the thresholds of the input checks, in ADC counts.
inline constexpr qint32 kAdcLimit = 8388607;
inline constexpr qint32 kAdcLimitMargin = 83886;  // the last 1 % of the converter counts as clipped
inline constexpr qint32 kMinInputSpan = 838861;   // 10 % of the converter
// The smallest output span accepted without asking, in PWM steps: 10 % of the PWM range.
inline constexpr qint32 kMinOutputSpan = 6554;

enum class InputProblemKind {
    NotMeasured,      // the capture was never taken from a live reading: refuses the store
    AtConverterLimit, // the capture lies at the converter's limit (clipped)
    SpanNotPositive,  // the full-scale reading is not above the offset
    SpanTooSmall,     // above it, but by less than kMinInputSpan
};

struct InputProblem {
    int range;           // 0..6
    InputProblemKind kind;
    bool high = false;   // the capture concerned (NotMeasured, AtConverterLimit)

    bool operator==(const InputProblem &) const = default;
};

enum class OutputProblemKind {
    NotAbove,     // the upper point (20 mA, 10 V) is not above the lower one
    SpanTooSmall, // above it, but by less than kMinOutputSpan
    AtPwmEnd,     // the point lies at an end of the PWM range (1 or below, 65535)
};

struct OutputProblem {
    OutputPoint point; // the upper point of its pair (NotAbove, SpanTooSmall), else the point itself
    OutputProblemKind kind;

    bool operator==(const OutputProblem &) const = default;
};

// Every problem of the fourteen captures, range by range (low before high).
QList<InputProblem> checkInputCaptures(const InputCalibrationValues &values, const CaptureLiveness &live);
// Every problem of the four output values: the current pair, then the voltage pair.
QList<OutputProblem> checkOutputValues(const OutputCalibrationValues &values);

// A range as the window names it: "Uin1 1/3 (-200 mV ... +200 mV)" .. "Iin (-25 mA ... +25 mA)".
QString inputRangeName(int range);
// One problem as a line of the message.
QString describeInputProblem(const InputProblem &problem, const InputCalibrationValues &values, Language language);
QString describeOutputProblem(const OutputProblem &problem, const OutputCalibrationValues &values, Language language);

// What the page does before a store command goes out, with the texts of its message.
struct StoreVerdict {
    enum class Kind { Plausible, Ask, Refuse };
    Kind kind = Kind::Plausible;
    QString title;
    QString text;
    QString anywayButton; // Ask: the button that stores anyway
    QString noButton;     // Ask: the button that does not (the default); Refuse: the one button

    bool plausible() const { return kind == Kind::Plausible; }
};
StoreVerdict inputStoreVerdict(const InputCalibrationValues &values, const CaptureLiveness &live, Language language);
StoreVerdict outputStoreVerdict(const OutputCalibrationValues &values, Language language);

// The line the input page shows when Next found no live reading and took nothing.
QString noLiveReadingText(Language language);

} // namespace calibration
