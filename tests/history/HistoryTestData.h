/*
 * Builds ready-filled history entries for the history's tests. Each builder starts from newEntry
 * with a kind and a time, sets the unit and bench, then fills just the part of the entry that
 * belongs to its kind. Serial and time come from the caller, while nearly everything else is
 * fixed, so tests can rely on exact values. Times can be made with the UTC helper at the end.
 */
#pragma once

// Rows as the window will make them, for the history's tests, its writer helper and its
// benchmark.

#include "HistoryTypes.h"

#include <QString>

namespace historytest {

using namespace history;

// An input calibration with fourteen captures, a seven-row "as found" and "as left" table,
// two pieces of reference equipment and two record files.
inline Entry inputCalibration(const QString &serial, const QDateTime &time, const QString &technician = QStringLiteral("Kovács Éva"),
                              Verdict asLeft = Verdict::Pass)
{
    Entry e = newEntry(Kind::InputCalibration, time);
    e.unit = {serial, QStringLiteral("VQ3580 V"), 20161111, 255};
    e.technician = technician;
    e.bench = QStringLiteral("bench-1");
    Calibration &c = e.calibration;
    c.workingMinutes = 74045;
    // Takes the UTC day, which can differ from the local one: 00:30 at UTC+1 gives the previous
    // date.
    c.instrumentDate = time.toUTC().date();
    static const char *ranges[] = {"-10 V ... +10 V", "0 ... 2.5 V", "0 ... 0.5 V", "0 ... 0.2 V",
                                   "0 ... 125 V", "0 ... 50 V", "0 ... 20 mA"};
    // The bound must match the length of ranges; two captures per pass give the fourteen.
    for (int r = 0; r < 7; ++r) {
        c.captures.append({QStringLiteral("InCalLow%1").arg(r + 1), QStringLiteral("%1 offset").arg(QLatin1String(ranges[r])),
                           1000 + r});
        c.captures.append({QStringLiteral("InCalHigh%1").arg(r + 1), QStringLiteral("%1 full scale").arg(QLatin1String(ranges[r])),
                           30000 + 17 * r});
        // Index 6 is the only current range, so a reordering of ranges must change this test too.
        const QString unit = r == 6 ? QStringLiteral("mA") : QStringLiteral("V");
        // The reading is 0.3 % above nominal, in line with the stored error: for r = 0, 0.2
        // becomes 0.2006.
        c.asFound.rows.append({QLatin1String(ranges[r]), unit, 0.2 * (r + 1), 0.2 * (r + 1) * 1.003, 0.3, false});
        // The error here is a constant, not worked out from the reading. A NotVerified verdict
        // still marks the rows as passed; only Fail clears them.
        c.asLeft.rows.append({QLatin1String(ranges[r]), unit, 0.2 * (r + 1), 0.2 * (r + 1) + 0.00003, 0.0123, asLeft != Verdict::Fail});
    }
    c.asFound.verdict = Verdict::Fail;
    c.asLeft.verdict = asLeft;
    // Row 2 keeps its name, unit and nominal value but loses its results, whatever verdict was
    // asked for.
    c.asLeft.rows[2].reading.reset();            // a range not checked
    c.asLeft.rows[2].errorPercent.reset();
    c.asLeft.rows[2].pass.reset();
    // The second item has a null date, so code that shows or stores equipment meets that case too.
    c.equipment = {{QStringLiteral("Calibrator 5522A s/n 4711"), QDate(2017, 3, 31)},
                   {QStringLiteral("DMM 34465A s/n 0815"), QDate()}};
    c.files = {{QStringLiteral("/records/VQ3580-V_board-255_2016-11-21_input.pdf"), QString(64, QLatin1Char('a')), 51234},
               {QStringLiteral("/records/VQ3580-V_board-255_2016-11-21_input.csv"), QString(64, QLatin1Char('b')), 2345}};
    return e;
}

inline Entry outputCalibration(const QString &serial, const QDateTime &time, const QString &technician = QStringLiteral("Nagy Péter"))
{
    Entry e = newEntry(Kind::OutputCalibration, time);
    e.unit = {serial, QStringLiteral("VQ3580 V"), 20161111, 255};
    e.technician = technician;
    e.bench = QStringLiteral("bench-2");
    e.calibration.pwm = {{QStringLiteral("OutCal4mA"), QStringLiteral("4 mA"), 1234},
                         {QStringLiteral("OutCal20mA"), QStringLiteral("20 mA"), 9000},
                         {QStringLiteral("OutCal2V"), QStringLiteral("2 V"), 2000},
                         {QStringLiteral("OutCal10V"), QStringLiteral("10 V"), 9500}};
    // Errors are percentages of the 16 mA span from 4 to 20 mA, not of the nominal value: 0.001 /
    // 16 gives 0.00625 %, and -0.002 / 16 gives -0.0125 %. The middle row has no results, yet the
    // table's verdict is Pass.
    e.calibration.asLeft.rows = {{QStringLiteral("0 %"), QStringLiteral("mA"), 4.0, 4.001, 0.00625, true},
                                 {QStringLiteral("50 %"), QStringLiteral("mA"), 12.0, std::nullopt, std::nullopt, std::nullopt},
                                 {QStringLiteral("100 %"), QStringLiteral("mA"), 20.0, 19.998, -0.0125, true}};
    e.calibration.asLeft.verdict = Verdict::Pass;
    e.calibration.asFound.verdict = Verdict::NotVerified;
    return e;
}

inline Entry settingsWrite(const QString &serial, const QDateTime &time)
{
    Entry e = newEntry(Kind::SettingsWrite, time);
    e.unit = {serial, QStringLiteral("VQ3580 V"), 20161111, 255};
    e.technician = QStringLiteral("Kovács Éva");
    e.bench = QStringLiteral("bench-1");
    e.settings.changes = {{QStringLiteral("InputHigh"), QStringLiteral("20 mA"), QStringLiteral("10 mA")},
                          {QStringLiteral("OutputType"), QStringLiteral("current"), QStringLiteral("voltage")}};
    e.settings.source = QStringLiteral("pump 3.vqs");
    return e;
}

inline Entry firmwareRefusal(const QString &serial, const QDateTime &time)
{
    Entry e = newEntry(Kind::FirmwareRefusal, time);
    // The number 20120502 is the same date as V2012-05-02 in the reason text below, so change them
    // together. No technician is set here, unlike in the other builders.
    e.unit = {serial, QStringLiteral("VQ3580 V"), 20120502, 255};
    e.bench = QStringLiteral("bench-1");
    e.refusal.reason = QStringLiteral("Firmware V2012-05-02 is older than the oldest this tool supports (V2016-01-01).");
    return e;
}

// The default of noon keeps the calendar date unchanged when converted to zones less than twelve
// hours from UTC.
inline QDateTime utc(int y, int m, int d, int h = 12, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min), Qt::UTC);
}

} // namespace historytest
