#pragma once

// A certificate's results as the calibration history keeps a calibration: an input and an output
// calibration row, each with its stored values, its "as found" and "as left" tables
// (history::CheckTable: one row per point, the error in % of span, pass or not), the reference
// equipment and the certificate's number. The rows are what `history --unit`, the History
// window and the due dates read, whichever program made them. Plain functions, no history.
//
// Which part a table belongs to: the input ranges (voltage, current) to the input calibration;
// the configured output, the other output and end to end (the output read against the input
// applied) to the output calibration. A unit calibrated without adjustment was left as it was
// found: its "as left" table is its "as found" one.

#include "Certificate.h"
#include "HistoryTypes.h"

#include <QList>

#include <optional>

namespace certify {

enum class Part { Input, Output };

Part partOf(certificate::TableKind kind);

// The history's table of one part of a phase: every point of the plan (one left out has no
// reading and no verdict), the verdict Fail when a point is beyond its tolerance, NotVerified
// when none was measured; the tolerance in % of span of its first measured point.
history::CheckTable checkTable(const certificate::PhaseResults &phase, Part part);

// The item as the history names a unit: serial, variant, firmware ("V2016-11-11": 20161111),
// board identity.
history::Unit unitOf(const certificate::Certificate &certificate);
// The firmware version as the history keeps it (year x 10000 + month x 100 + day), 0 when the
// text is no date.
quint32 firmwareNumber(const QString &text);

// What the certificate does not hold and the history's calibration rows do: from the run or the
// window that made it. Everything may stay empty.
struct RunDetails {
    quint32 workingMinutes = 0;     // the unit's working time after the store
    QDate instrumentDate;           // the calibration date the unit reports after the store
    // The run's own record files (its CSV, JSON, PDF of each part), hashed as written, and the
    // history's head they carry.
    QList<history::RecordFile> inputFiles, outputFiles;
    std::optional<history::Anchor> recordsAnchor;
    QString comment;                // "" for "certificate NUMBER"
};

// The calibration rows of a certificate (none of a part without a table or stored values), new
// rows with fresh uuids, the time of each part's store (or the calibration's end), the technician
// who performed it.
QList<history::Entry> calibrationRows(const certificate::Certificate &certificate, const RunDetails &details = {});

// Whether two calibration rows state the same calibration (uuids, files and comments aside): a draft written again records its calibration again only when it changed.
bool sameCalibration(const history::Entry &a, const history::Entry &b);

} // namespace certify
