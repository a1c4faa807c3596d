#pragma once

// The bench the window calibrates with, remembered in the INI file's own [Bench] section: for
// the calibrator and the meter, where each is reached (an address as BenchAddress reads it), the
// instrument profile that drives it (a shipped or user profile's name, or a file path) and the
// date its own calibration is due, which the calibration record names beside its identity.
//
//   [Bench]
//   CalibratorAddress=serial:/dev/ttyUSB0@9600
//   CalibratorProfile=generic-scpi-calibrator
//   CalibratorDue=2027-03-31
//   MeterAddress=tcp:192.168.1.20:5025
//   MeterProfile=generic-scpi-meter
//   MeterDue=2027-01-15
//
// A missing key gives the default (no address, the generic profile, no due date); a due date
// that is not a valid yyyy-MM-dd date counts as none given.

#include "SafeFile.h"

#include <QDate>
#include <QString>

namespace autocal {

inline const QString kBenchSection = QStringLiteral("Bench");
inline const QString kDefaultCalibratorProfile = QStringLiteral("generic-scpi-calibrator");
inline const QString kDefaultMeterProfile = QStringLiteral("generic-scpi-meter");

struct BenchInstrumentSettings {
    QString address;
    QString profile;
    QDate due; // invalid: not given

    bool operator==(const BenchInstrumentSettings &) const = default;
};

struct BenchSettings {
    BenchInstrumentSettings calibrator{QString(), kDefaultCalibratorProfile, QDate()};
    BenchInstrumentSettings meter{QString(), kDefaultMeterProfile, QDate()};

    bool operator==(const BenchSettings &) const = default;
};

BenchSettings readBenchSettings(const QString &iniPath);
// Writes the section, keeping everything else in the file as it is.
safefile::Status writeBenchSettings(const QString &iniPath, const BenchSettings &settings);

} // namespace autocal
