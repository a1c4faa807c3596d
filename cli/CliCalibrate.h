#pragma once

// vq3580-cli calibrate: an unattended calibration with a bench calibrator and meter.
//
//   vq3580-cli --port P calibrate --calibrator SPEC --meter SPEC [--input] [--output]
//       [--as-found] [--assume-wired] [--allow-high-voltage] [--technician NAME] [--unit SERIAL]
//       [--record-dir DIR] [--json] ...
//
// Progress goes to standard error, the JSON summary (with --json) to standard output. Exit codes
// are those of Cli.h: kExitDone stored and verified, kExitVerificationFailed, kExitStoredNotVerified,
// kExitAbortedNothingStored; kExitUsage, kExitRefused, kExitNoAnswer before the run starts.

#include <QStringList>

namespace cli {

// The help text of the command.
extern const char *const kCalibrateHelp;

// arguments: the program name, then everything after the command's name (global options
// included, before or after).
int calibrateCommand(const QStringList &arguments);

} // namespace cli
