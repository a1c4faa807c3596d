#pragma once

// The quantities a verification deals in and how their figures are written down.
//
// Every value is kept in the unit the instrument, its records and its settings use: volts for a
// voltage, milliamperes for a current. A figure on a certificate is given either in that unit or
// in percent of a span; the unit travels with the figure (Unit), so no number is ever read in
// the wrong one.
//
// Rounding of what a certificate states (JCGM 100:2008, the GUM, 7.2.6): the expanded
// uncertainty to two significant digits, and the value beside it (an error) to the decimal place
// of the uncertainty's last digit. The uncertainty is rounded up, so the stated figure never
// claims more than the budget supports; the GUM's own example of common sense (28.05 kHz stated
// as 28 kHz) is kept by dropping a remainder below a tenth of the last digit instead.

#include <QString>

namespace metrology {

enum class Quantity { Voltage, Current };

// The unit of a figure.
enum class Unit { Volt, Milliampere, PercentOfSpan };

Unit unitOf(Quantity quantity);
// "V", "mA", "% of span": the same in both languages, as the records print units.
QString unitText(Unit unit);
inline QString unitText(Quantity quantity) { return unitText(unitOf(quantity)); }
// The unit's name in a file for programs: "V", "mA", "%span".
QString unitKey(Unit unit);

// A scale of the converter: its input scale or its output scale, low ... high (high may lie below
// low: a falling scale).
struct Scale {
    Quantity quantity = Quantity::Current;
    double low = 4.0;
    double high = 20.0;

    double span() const { return high - low; }
    // The value at a percentage of the scale: low + span * percent / 100.
    double at(double percent) const { return low + span() * percent / 100.0; }
    bool operator==(const Scale &) const = default;
};
// "4 ... 20 mA"
QString scaleText(const Scale &scale);

// A plain number as the records print the tool's own values: the shortest text that gives the
// value back ("0.2", "-12.5", "0"), never an exponent.
QString numberText(double value);

// A rounded figure: its value, the decimal places it is written with (negative for a figure
// rounded to tens or more, written without decimals) and its text.
struct Stated {
    double value = 0.0;
    int decimals = 0;
    QString text;
};

// An expanded uncertainty as stated: two significant digits, rounded up (see above). Zero, a
// negative figure or one that is no number gives a zero with no decimals.
Stated statedUncertainty(double expanded);
// A value rounded to the given decimal places (to nearest, halves away from zero); "-0" is
// written "0".
Stated statedValue(double value, int decimals);

} // namespace metrology
