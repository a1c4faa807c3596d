#pragma once

// The points a verification reads, as found and as left alike, chosen so that each proves
// something:
//
// - each voltage range (0 ... 5) at -100, -50, 0, +10, +50, +90 and +100 % of its full scale: both
//   polarities and both ends (every range is bipolar: "-10 V ... +10 V"), the zero, a point low on
//   the scale where an offset shows, and the linearity between;
// - the current range (6, "-25 mA ... +25 mA") at -20, 0, 4, 12, 20 and 25 mA: its full-scale
//   capture is taken at 20 mA, so 20 mA checks the calibration itself, 4 ... 20 mA the signals it
//   carries, 25 mA its full scale and -20 mA the other polarity;
// - the configured output at 0, 10, 50, 90 and 100 % of its scale (the Output Check);
// - the other output at its calibration points and their middle (4, 12, 20 mA or 2, 6, 10 V), as
//   the records check it;
// - end to end: the calibrator at 0, 25, 50, 75 and 100 % of the configured input scale, the
//   meter on the output, the error in % of the output span.
//
// A point that the converter or the bench cannot apply is kept in the plan, left out with its
// reason, never moved to a value that would say something else:
// - above 30 V (either sign) the calibrator applies nothing unless high voltage is allowed for
//   the run (the bench's own rule);
// - beyond the largest range of the calibrator's (or the meter's) specification, where one is
//   given: such a point would have no reference uncertainty;
// - beyond what the analog output can drive (0 ... 22 mA, 0 ... 10.5 V) or what the input can
//   take (±125 V, ±25 mA);
// - the VQ3580 M has no analog output: no output and no end-to-end points;
// - as found, the other output is not read unless the unit's stored PWM values are known: the
//   link never reads them back, and switching the output over would change the unit before it was
//   found;
// - a scale without a span has no points on it.

#include "ReferenceAccuracy.h"
#include "Language.h"
#include "Quantity.h"

#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace metrology {

enum class Phase { AsFound, AsLeft };
// "as found", "as left"; "beérkezéskor", "kalibrálás után".
QString phaseName(Phase phase, language::Language language);

inline constexpr std::array<double, 7> kVoltagePointPercents{-100.0, -50.0, 0.0, 10.0, 50.0, 90.0, 100.0};
inline constexpr std::array<double, 6> kCurrentPointMilliamps{-20.0, 0.0, 4.0, 12.0, 20.0, 25.0};
inline constexpr std::array<double, 5> kOutputPointPercents{0.0, 10.0, 50.0, 90.0, 100.0};
inline constexpr std::array<double, 3> kOtherOutputPointPercents{0.0, 50.0, 100.0};
inline constexpr std::array<double, 5> kEndToEndPointPercents{0.0, 25.0, 50.0, 75.0, 100.0};

// What the analog output can drive (the instrument's output stage: 0 ... +22 mA, 0 ... +10.5 V).
inline constexpr double kOutputMaxMilliamps = 22.0;
inline constexpr double kOutputMaxVolts = 10.5;
// One PWM step of the output: its full scale over the 16-bit PWM value.
double outputStep(Quantity quantity);
// Above this (either sign) a level needs high voltage allowed.
inline constexpr double kHighVoltageVolts = 30.0;

// The calibration points of an output type: 4 ... 20 mA, 2 ... 10 V.
Scale calibrationPointScale(Quantity quantity);

enum class PointKind { Input, ConfiguredOutput, OtherOutput, EndToEnd };

enum class Omission {
    None,
    HighVoltageNotAllowed,
    BeyondCalibrator,
    BeyondMeter,
    BeyondOutput,
    BeyondInput,
    NoAnalogOutput,
    OtherOutputNotKnown,
    NoSpan,
};
// "high-voltage-not-allowed", ... ("" for None).
QString omissionKey(Omission omission);

struct PlanPoint {
    Phase phase = Phase::AsLeft;
    PointKind kind = PointKind::Input;
    int range = -1;          // Input: the range forced (0 ... 6); otherwise -1
    double percent = 0.0;    // of the range's full scale (Input), of the scale (outputs, EndToEnd)
    Scale input;             // EndToEnd: the configured input scale
    Scale output;            // outputs, EndToEnd: the output scale
    Quantity applied = Quantity::Voltage; // what the calibrator sources (Input, EndToEnd)
    double level = 0.0;      // the calibrator's level (Input, EndToEnd), V or mA
    double expected = 0.0;   // what the unit should read (Input) or give (outputs, EndToEnd)
    Omission omission = Omission::None;
    double omissionLimit = 0.0; // the limit the point lies beyond, where the reason names one

    bool measured() const { return omission == Omission::None; }
    // The quantity of expected: the input's for Input, the output's otherwise.
    Quantity expectedQuantity() const { return kind == PointKind::Input ? applied : output.quantity; }
};

// The point as a record names it: "-10 V ... +10 V range, -50 % of full scale: -5 V",
// "current output 4 ... 20 mA, 50 %: 12 mA", ...
QString pointLabel(const PlanPoint &point, language::Language language);
// Why a point is left out, in plain words; "" for a point that is measured.
QString omissionText(const PlanPoint &point, language::Language language);

struct PlanOptions {
    uint8_t variant = 0;                  // vq::kVariantAnalog or vq::kVariantModbus
    Phase phase = Phase::AsLeft;
    bool input = true;
    bool output = true;
    bool endToEnd = true;
    bool allowHighVoltage = false;
    Scale inputScale{Quantity::Current, 4.0, 20.0};  // as configured in the converter
    Scale outputScale{Quantity::Current, 4.0, 20.0}; // as configured in the converter
    // As found: the unit's stored PWM values are known, so the other output can be read at them.
    bool storedOutputKnown = false;
    // Where given, points beyond their largest range are left out.
    std::optional<ReferenceAccuracy> calibratorVoltage, calibratorCurrent;
    std::optional<ReferenceAccuracy> meterVoltage, meterCurrent;
};

// The whole plan: the input ranges in order, the configured output, the other output, end to end.
QList<PlanPoint> verificationPlan(const PlanOptions &options);
QList<PlanPoint> inputPoints(const PlanOptions &options);
QList<PlanPoint> outputPoints(const PlanOptions &options);
QList<PlanPoint> endToEndPoints(const PlanOptions &options);

} // namespace metrology
