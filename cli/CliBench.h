#pragma once

// vq3580-cli bench: the bench instruments on their own, without a converter.
//
//   vq3580-cli bench standby --calibrator SPEC [--calibrator-profile NAME]
//
// "Calibrator to standby": for a calibrator whose output may still be on (a program killed in the
// middle of a run, kill -9, a power cut of the computer), it connects, brings the link into step,
// sends the profile's output-off command and confirms it (bench::CalibratorStandby). Standard
// output: the identity the calibrator answers and the outcome; standard error: why the standby
// could not be confirmed, what to do, and THE CALIBRATOR'S OUTPUT MAY STILL BE ON as its last line.
// Exit codes (Cli.h): kExitDone confirmed off, kExitCalibratorMayBeOn not confirmed,
// kExitNoAnswer not reached, kExitUsage bad usage.

#include <QStringList>

namespace cli {

extern const char *const kBenchHelp;

// arguments: everything after "bench"; help: --help was given before it.
int benchCommand(const QStringList &arguments, bool help);

// What the operator does when the calibrator's standby cannot be confirmed, for standard error:
// this command (for the address given, when there is one) and the calibrator's own key.
QString standbyAdvice(const QString &calibratorSpec, const QString &profile);

// The warning as the last line on standard error, without the program's name: the exact words
// the operator looks for.
void sayMayBeOn(const QString &warning);

} // namespace cli
