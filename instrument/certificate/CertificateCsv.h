#pragma once

// A certificate as CSV, for spreadsheets and archives: comma separated, UTF-8, CRLF line ends as
// the calibration records, fixed English names, blocks separated by an empty line, each with its
// header line:
//
//   1. name,value lines: the certificate, laboratory, customer, item, dates (time stamps with
//      their offset), procedure, program, service, decision rule, tolerance source, people,
//      the history's chain head;
//   2. the reference instruments with their certificates, due dates and register findings;
//   3. the ambient conditions at start and end;
//   4. the results, one line per point, as found then as left: every figure as the PDF prints
//      it (its text, trailing zeros kept) and its unit;
//   5. the uncertainty budgets: one line per component of every measured point;
//   6. the calibration values stored, when the unit was adjusted.
//
// Text typed by a person is guarded against being taken for a spreadsheet formula.

#include "Certificate.h"

#include <QByteArray>

namespace certificate {

QByteArray csvText(const Certificate &certificate);

} // namespace certificate
