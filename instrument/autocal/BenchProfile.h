#pragma once

// A bench instrument's profile as the programs load it: the one place the window and the
// command-line tool locate a profile. benchlink reads the commands and keeps the accuracy lines
// (accuracy-dcv, accuracy-dci) as text; here they are read with the metrology parser (the syntax
// of ReferenceAccuracy.h: sourced figures for a calibrator, measured ones for a meter), and a
// profile whose figures do not read is refused at load with the file and the line, as any other
// fault of a profile ("lab.profile, line 31: accuracy-dcv: ...").
//
// The lines are optional, each on its own: a function without one has no figures (nullopt here),
// so the uncertainty contributed by that reference cannot be evaluated and whoever states results
// must say so; the profile is used all the same. A sensor's profile carries none.

#include "InstrumentProfile.h"
#include "ReferenceAccuracy.h"

#include <QString>

#include <optional>

namespace autocal {

struct BenchProfile {
    bench::InstrumentProfile instrument;
    std::optional<metrology::ReferenceAccuracy> voltage; // accuracy-dcv
    std::optional<metrology::ReferenceAccuracy> current; // accuracy-dci

    // The figures of a function; none when the profile has no line for it.
    const std::optional<metrology::ReferenceAccuracy> &accuracy(metrology::Quantity quantity) const
    {
        return quantity == metrology::Quantity::Voltage ? voltage : current;
    }
};

// Reads the accuracy lines of a profile already read. nullopt with *error naming the profile's
// file and the line.
std::optional<BenchProfile> readAccuracy(const bench::InstrumentProfile &profile, QString *error = nullptr);
// bench::InstrumentProfile::locate / load, and then readAccuracy().
std::optional<BenchProfile> locateBenchProfile(const QString &nameOrPath, bench::InstrumentProfile::Kind kind,
                                               QString *error = nullptr);
std::optional<BenchProfile> loadBenchProfile(const QString &path, QString *error = nullptr);
// The same, for a caller that drives the instrument and has no use for the figures yet: a
// profile with bad figures is refused all the same.
std::optional<bench::InstrumentProfile> locateProfile(const QString &nameOrPath, bench::InstrumentProfile::Kind kind,
                                                      QString *error = nullptr);

} // namespace autocal
