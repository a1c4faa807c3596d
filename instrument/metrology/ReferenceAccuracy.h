#pragma once

// The accuracy specification of a reference instrument for one function: DC voltage or DC
// current, sourced (a calibrator) or measured (a meter), range by range, as its data sheet gives
// it: a share of the reading, a share of the range and an absolute figure, any of them, added.
//
// The text form is what an instrument profile holds on one line (`accuracy-dcv = ...`,
// `accuracy-dci = ...`; the profile's kind says source or measure). Entries are separated by
// ';', a range entry is the range, a colon and its figures joined by '+':
//
//   accuracy-dcv = over-range 20 %; resolution 1 ppm; 100 mV: 0.0050 % + 0.0035 %; 1 V: 0.0040 % + 0.0007 %; 10 V: 0.0035 % + 0.0005 %
//   accuracy-dcv = 330 mV: 15 ppm + 1 uV; 3.3 V: 10 ppm + 2 uV; 33 V: 10 ppm + 20 uV
//   accuracy-dci = 10 mA: 0.050 % of reading + 0.020 % of range; 100 mA: 0.050 % + 0.005 %
//   accuracy-dci = 20 mA: 2 uA                                   (an absolute figure alone)
//
// - A range is a number and a unit: nV uV mV V kV for a voltage, nA uA mA A for a current ("µ"
//   is taken for "u"). Ranges come smallest first, each once.
// - A figure is a number with "%" or "ppm" (relative) or with a unit of the function's quantity
//   (absolute). Of the relative figures the first is of the reading (the output, for a source)
//   and the second of the range, unless written "... of reading", "... of output" or "... of
//   range"; at most one of each kind, and at least one figure that is not zero. The figures are
//   the limits of the reference's error (±), as the data sheet states them for the conditions
//   and the calibration interval the laboratory uses.
// - `over-range N %`: a range holds values up to N % beyond its name (a 6½-digit meter's 1 V range
//   reads up to 1.2 V: `over-range 20 %`). Without it a range holds exactly up to its name, the
//   safe choice: a value just above a range is judged on the next larger range, never on one the
//   instrument may not be using. At most once, 0 ... 100 %.
// - `resolution N ppm` (or "%"): one digit of the instrument is N of the range (a 6½-digit meter:
//   1 ppm). Optional; a budget needs it for a meter's resolution.
// - Numbers are plain decimals with a point ("0.0035", ".5"); no sign, no exponent, no comma.
//
// Anything else is refused with a message naming the entry and what is wrong with it.
//
// The range of a value is the smallest range that holds it (its magnitude, with the over-range
// allowance); a value beyond the largest range has none, and no figure.

#include "Quantity.h"

#include <QList>
#include <QString>

#include <optional>

namespace metrology {

enum class Direction { Source, Measure };

struct AccuracyRange {
    double nominal = 0.0;   // the range's name, V or mA (0.1 for "100 mV")
    double ofReading = 0.0; // a fraction of the reading (0.0035 % is 3.5e-5)
    double ofRange = 0.0;   // a fraction of the range's name
    double absolute = 0.0;  // V or mA
};

class ReferenceAccuracy
{
public:
    ReferenceAccuracy() = default;
    ReferenceAccuracy(Quantity quantity, Direction direction) : m_quantity(quantity), m_direction(direction) {}

    // Reads the text of a profile line's value. nullopt with *error naming the fault.
    static std::optional<ReferenceAccuracy> parse(const QString &text, Quantity quantity, Direction direction,
                                             QString *error = nullptr);
    // The text again, in one written form (relative figures in %, the resolution in ppm); parse()
    // reads it back to the same figures.
    QString text() const;

    Quantity quantity() const { return m_quantity; }
    Direction direction() const { return m_direction; }
    double overRange() const { return m_overRange; }   // a fraction: 0.2 for 20 %
    double resolution() const { return m_resolution; } // one digit as a fraction of the range; 0 when not given
    const QList<AccuracyRange> &ranges() const { return m_ranges; }

    // The smallest range that holds the value (its magnitude); nullptr beyond the largest one or
    // for a value that is no number.
    const AccuracyRange *rangeFor(double value) const;
    // The top of a range: its name with the over-range allowance.
    double top(const AccuracyRange &range) const { return range.nominal * (1.0 + m_overRange); }
    // The largest value the instrument is specified for; 0 without ranges.
    double largest() const;
    // The limit (±) of the reference's error at the value, V or mA; none where no range holds it.
    std::optional<double> limit(double value) const;
    // One digit on the range holding the value, V or mA; none without a resolution or a range.
    std::optional<double> digit(double value) const;

    // "100 mV", "3.3 V", "10 mA", "3 A": a range's name as the text writes it.
    QString rangeText(const AccuracyRange &range) const;
    // The figures of a range as the text writes them: "0.0035 % + 0.0005 %", "0.001 % + 20 uV".
    QString figuresText(const AccuracyRange &range) const;

private:
    Quantity m_quantity = Quantity::Voltage;
    Direction m_direction = Direction::Measure;
    double m_overRange = 0.0;
    double m_resolution = 0.0;
    QList<AccuracyRange> m_ranges;
};

// The profile key of a function's accuracy: "accuracy-dcv", "accuracy-dci".
QString accuracyProfileKey(Quantity quantity);

// Typical figures, for the shipped profiles of a generic bench to carry. They are of no named
// product: what a data sheet of the class usually states for one year after calibration at
// 23 °C ± 5 °C. A laboratory replaces them with the figures of its own instruments (or of their
// calibration certificates) in its own profiles.
//
// A 6½-digit meter, DC voltage and DC current, measuring; ranges read to 120 % of their name, one
// digit is a millionth of the range.
inline constexpr const char *kTypicalMeterDcv =
    "over-range 20 %; resolution 1 ppm; 100 mV: 0.0050 % + 0.0035 %; 1 V: 0.0040 % + 0.0007 %; "
    "10 V: 0.0035 % + 0.0005 %; 100 V: 0.0045 % + 0.0006 %; 1000 V: 0.0045 % + 0.0010 %";
inline constexpr const char *kTypicalMeterDci =
    "over-range 20 %; resolution 1 ppm; 100 uA: 0.050 % + 0.025 %; 1 mA: 0.050 % + 0.005 %; "
    "10 mA: 0.050 % + 0.020 %; 100 mA: 0.050 % + 0.005 %; 1 A: 0.100 % + 0.010 %; 3 A: 0.120 % + 0.020 %";
// A multifunction calibrator, DC voltage and DC current, sourcing; its ranges are named by their
// tops (330 mV is 0 ... 329.9999 mV), so no over-range allowance.
inline constexpr const char *kTypicalCalibratorDcv =
    "330 mV: 15 ppm + 1 uV; 3.3 V: 10 ppm + 2 uV; 33 V: 10 ppm + 20 uV; 330 V: 15 ppm + 150 uV; "
    "1000 V: 15 ppm + 1.5 mV";
inline constexpr const char *kTypicalCalibratorDci =
    "330 uA: 150 ppm + 20 nA; 3.3 mA: 100 ppm + 50 nA; 33 mA: 100 ppm + 250 nA; 330 mA: 100 ppm + 2.5 uA; "
    "3 A: 200 ppm + 40 uA";

} // namespace metrology
