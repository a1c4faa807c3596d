#pragma once

// What the calibration records remember between runs, in the INI file's own [CalibrationRecords]
// section: the technician's name and reference equipment (entered once), the folder chosen once,
// the verification tolerance and the settling advice's window and threshold. Odd values in the
// file give the defaults. The laboratory's name and address come from a section of their own.

#include "CalibrationRecord.h"
#include "SafeFile.h"
#include "SettlingDetector.h"

#include <QString>

namespace calrecord {

inline const QString kIniSection = QStringLiteral("CalibrationRecords");

struct RecordSettings {
    QString technician;
    QString equipment;
    QString folder;
    double tolerancePercent = kDefaultTolerancePercent;                   // of span
    double settlingSeconds = SettlingDetector::kDefaultWindowMs / 1000.0; // the window of the settling advice
    double settlingCounts = 500.0; // largest spread of a settled ADC reading, in counts

    bool operator==(const RecordSettings &) const = default;
};

// Who hands the records out, printed at the head of each: the INI file's own [Laboratory]
// section, written by hand once per workstation (the tool never writes it):
//   [Laboratory]
//   Name=Example Calibration Laboratory Ltd.
//   Address=Main street 1\n1234 Example City
// An address of several lines separates them with \n (\\ is a backslash); blanks around each line
// are dropped.
inline const QString kLaboratorySection = QStringLiteral("Laboratory");

struct Laboratory {
    QString name;
    QString address; // lines separated by '\n'

    bool operator==(const Laboratory &) const = default;
};

Laboratory readLaboratory(const QString &iniPath);

RecordSettings readRecordSettings(const QString &iniPath);
// Writes the section, keeping everything else in the file. Line breaks in a text become blanks:
// a value never makes a line of its own.
safefile::Status writeRecordSettings(const QString &iniPath, const RecordSettings &settings);

} // namespace calrecord
