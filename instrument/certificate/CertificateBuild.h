#pragma once

// Filling a certificate from what a calibration run has: its verification plan's points, the
// rows metrology evaluated for them, the figures as the instruments gave them.
//
// For each point of metrology::verificationPlan() the run calls, in the plan's order,
//
//   certificate::addMeasured(cert.asFound, point, rowResult, figures);   // a point it read
//   certificate::addOmitted(cert.asFound, point);                       // a point left out
//
// (cert.asLeft likewise after the adjustment). The point says which table and group the row
// goes into (an input range, the configured or the other output, end to end); tables and groups
// are made in the order they first appear. The RowResult gives the error, U, tolerance, ratio and
// verdict as metrology stated them, and its budget; MeasuredFigures gives the levels and readings
// with the digits of the instruments that gave them, which no one may re-derive from a double
// later (a calibrator's level 0.100000 V and the converter's 0.099498 V carry their own digits).
//
// Which digits: converterReading() for the converter's input reading (the records' digits per
// range), converterTemperature() for its temperature (0.1 °C), figureToDigit() with the
// instrument's own resolution for the calibrator and the meter.

#include "Certificate.h"

namespace certificate {

// The figures of one point as the instruments gave them.
struct MeasuredFigures {
    Figure applied;    // input, end to end: the calibrator's level as it was applied
    Figure reference;  // outputs: the value the output was driven to; end to end: the expected
                       // output. Input rows leave it unstated: the level applied is the reference.
    Figure reading;    // input: the converter's reading; outputs, end to end: the meter's
    Figure converterTemperature;
};

// The input range in the unit of its values: "-0.2 V ... +0.2 V", "-25 mA ... +25 mA"; "" for
// a range outside 0 ... 6.
QString inputRangeName(int range);
// The point on its range or scale: "-50 %", "+10 %", "0 %" (voltage ranges, % of full scale),
// "4 mA" (the current range), "10 %" (outputs, end to end: % of the scale).
QString pointText(const metrology::PlanPoint &point);
TableKind tableKind(const metrology::PlanPoint &point);

// The converter's input reading on a range, to the digits the records print it with.
Figure converterReading(int range, double value);
// The converter's own temperature, to 0.1 °C; not stated when the converter reports none.
Figure converterTemperature(double celsius);

ResultRow measuredRow(const metrology::PlanPoint &point, const metrology::RowResult &result, const MeasuredFigures &figures);
ResultRow omittedRow(const metrology::PlanPoint &point);

// Files a row under its table and group (made when first needed).
void addRow(PhaseResults &phase, const metrology::PlanPoint &point, const ResultRow &row);
void addMeasured(PhaseResults &phase, const metrology::PlanPoint &point, const metrology::RowResult &result,
                 const MeasuredFigures &figures);
void addOmitted(PhaseResults &phase, const metrology::PlanPoint &point);

} // namespace certificate
