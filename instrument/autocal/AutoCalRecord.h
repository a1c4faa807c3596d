#pragma once

// What an unattended run leaves on paper and in the history: the calibration records (one for
// the input, one for the output, as the window's records), a JSON document with everything the
// run found (the as-found tables, the reference equipment with due dates, the timings), the CSV
// with the as-found table and the equipment added, and the history rows.

#include "AutoCalTypes.h"
#include "HistoryTypes.h"

#include <QByteArray>
#include <QJsonObject>

namespace autocal {

struct RecordContext {
    QString technician;
    QString unitSerial;
    QString laboratoryName;
    QString laboratoryAddress;
};

// "maker model, serial number S, firmware F; calibration due D" for each instrument, one a line.
QString equipmentText(const RunResult &result);

// The record of the input (or output) calibration the run stored; nullopt when it stored none.
std::optional<calrecord::Record> inputRecord(const RunResult &result, const RecordContext &context,
                                             double tolerancePercent);
std::optional<calrecord::Record> outputRecord(const RunResult &result, const RecordContext &context,
                                              double tolerancePercent);

// The record's CSV text with the run's own blocks after it: the reference equipment with due
// dates and the as-found table.
QByteArray csvWithRun(const calrecord::Record &record, const RunResult &result);

// The whole run as JSON (the summary the command line prints, and what a record file keeps), with
// the calibrator's state at the end ("calibratorStandby": confirmedOff, problem, lastLevel,
// warning).
QJsonObject runJson(const RunResult &result, const RecordContext &context, double tolerancePercent);
// A record as JSON, enough to draw its PDF elsewhere (recordFromJson gives it back).
QJsonObject recordJson(const calrecord::Record &record);
std::optional<calrecord::Record> recordFromJson(const QJsonObject &object);

// The history row of a stored record.
history::Entry historyEntry(const calrecord::Record &record, const RunResult &result, const RecordContext &context);

} // namespace autocal
