#pragma once

// vq3580-cli calibrate: an unattended calibration with a bench calibrator and meter.
//
//   vq3580-cli --port P calibrate --calibrator SPEC --meter SPEC [--input] [--output]
//       [--as-found] [--assume-wired] [--allow-high-voltage] [--technician NAME] [--unit SERIAL]
//       [--record-dir DIR] [--json] [--language en|hu] ...
//
// Progress goes to standard error in the language asked for, the JSON summary (with --json) to
// standard output. Exit codes are those of Cli.h: kExitDone stored and verified,
// kExitVerificationFailed, kExitStoredNotVerified, kExitAbortedNothingStored (also a signal
// before anything was stored); kExitUsage, kExitRefused, kExitNoAnswer before the run starts; and
// kExitCalibratorMayBeOn over all of them when the calibrator's standby could not be confirmed at
// the end (its warning then the last line on standard error).
//
// Termination signals are caught before the first instrument is touched: every wait before the
// run (the converter's first exchange, connecting and identifying each bench instrument, the
// calibrator's first standby) ends at once, no run starts after a signal, a run under way is
// aborted, and the calibrator is put in standby and confirmed where it can be.

#include <QStringList>

namespace cli {

// The help text of the command.
extern const char *const kCalibrateHelp;

// arguments: the program name, then everything after the command's name (global options
// included, before or after).
int calibrateCommand(const QStringList &arguments);

} // namespace cli
