#pragma once

// The tolerances a verification is held to, each with the source it is cited from (ISO/IEC
// 17025:2017 7.8.6.2 b: which specification is met or not met).
//
// The VQ3580 accuracy class is shipped with the program, per variant and per range:
//
//   variant    input ranges 0 ... 6                        analog output
//   VQ3580 V   ±0.1 % of the range's calibrated span        ±0.1 % of the output scale's span
//   VQ3580 M   ±0.1 % of the range's calibrated span        none: its value goes out over MODBUS
//
// A range's calibrated span is its full-scale reference (0.2 V ... 125 V; 20 mA on the
// -25 mA ... +25 mA range, whose full-scale capture is taken at 20 mA), the span the records have
// always referred errors to; 0.1 % is the figure the records and the unattended run have always
// used, and the smallest span the settings accept is 0.1 % of its measuring range for the same
// reason: it is what a calibrated range is held to. The analog output is held to 0.1 % of the
// span it is configured for (the scale the Output Check drives), as the records have done.
//
// The end-to-end check (calibrator on the input, meter on the output) is held to the sum of the
// two: the input's tolerance on the range the input scale is measured on, carried to the output
// as a share of the input scale's span, plus the output's. For 4 ... 20 mA in, 0 ... 10 V out:
// 0.02 mA / 16 mA = 0.125 % plus 0.1 %, ±0.225 % of the output span.
//
// A tolerance the customer asks for replaces the class and is marked as the customer's.

#include "Language.h"
#include "Quantity.h"

#include <QJsonObject>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace metrology {

enum class ToleranceSource { AccuracyClass, Customer };

struct Tolerance {
    double percentOfSpan = 0.0; // ±, in % of span
    double span = 0.0;          // the span it refers to, in quantity's unit (its magnitude counts)
    Quantity quantity = Quantity::Voltage;
    ToleranceSource source = ToleranceSource::AccuracyClass;
    QString basis;              // what the span is: "20 mA", "the output scale 4 ... 20 mA"

    // ± in the quantity's unit.
    double absolute() const;
    // "VQ3580 accuracy class: ±0.1 % of range (±0.1 % of 20 mA = ±0.02 mA)",
    // "Customer-specified tolerance: ±0.05 % of span (... )".
    QString citation(language::Language language) const;
    QJsonObject toJson() const;
};

inline constexpr double kAccuracyClassPercent = 0.1;

struct AccuracyClass {
    uint8_t variant = 0;               // vq::kVariantAnalog or vq::kVariantModbus
    std::array<double, 7> inputPercent{};
    std::optional<double> outputPercent; // none without an analog output
};
// The class of a variant; nullptr for a variant code the tool does not know.
const AccuracyClass *accuracyClass(uint8_t variant);
// "VQ3580 V", "VQ3580 M"; "" for an unknown code.
QString variantName(uint8_t variant);
// "VQ3580 accuracy class: ±0.1 % of range" and its Hungarian.
QString accuracyClassName(language::Language language);

// The class's tolerance of an input range (0 ... 6); none for an unknown variant or range.
std::optional<Tolerance> inputTolerance(uint8_t variant, int range);
// The class's tolerance of the analog output on a scale; none for a variant without one, or a
// scale without a span.
std::optional<Tolerance> outputTolerance(uint8_t variant, const Scale &output);
// The input range (0 ... 6) the converter measures a configured input scale on: the 25 mA range
// for a current, the smallest voltage range that holds both ends (as the settings rules judge a
// scale).
int inputRangeOfScale(const Scale &input);
// The end-to-end tolerance, in % of the output span (see above); none where the input or the output has none.
std::optional<Tolerance> endToEndTolerance(uint8_t variant, const Scale &input, const Scale &output);
// A tolerance the customer specified, in % of the same span.
Tolerance customerTolerance(double percentOfSpan, double span, Quantity quantity, const QString &basis);

} // namespace metrology
