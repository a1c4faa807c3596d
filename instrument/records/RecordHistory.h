#pragma once

// A calibration record's check rows as the history keeps them. The window and the command-line
// tool both record calibrations; one conversion means the same point carries the same name in
// the history whichever program measured it.

#include "CalibrationRecord.h"
#include "HistoryTypes.h"

namespace calrecord {

// The rows with their errors and pass marks, and the table's verdict as the record states it.
history::CheckTable historyTable(const QList<InputCheck> &rows, double tolerancePercent);
history::CheckTable historyTable(const QList<OutputCheck> &rows, double tolerancePercent);
// The record's own verification ("as left"): its input or output rows, by its kind.
history::CheckTable historyTable(const Record &record);

} // namespace calrecord
