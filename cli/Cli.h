#pragma once

// vq3580-cli: what a person does in the window, for scripts and production lines.
//
//   vq3580-cli --port PATH [--baud N] COMMAND [ARGS]
//
// Results go to standard output, messages to standard error. Exit codes: 0 done; 2 bad usage or
// a bad file; 3 refused (firmware outside the accepted window, settings not taken); 4 no answer;
// 5 a log cut short (the instrument stopped answering for part of the time); calibrate: 6 stored
// but the verification failed, 7 aborted with nothing stored, 8 stored but not verified;
// calibrate and bench standby: 9 the calibrator's standby could not be confirmed, its output may
// still be on (this wins over every other outcome: the operator must act on it first). The
// calibration history (the history command, CliHistory.h): 10 a row or a record file that does
// not verify, or a row that cannot be read (the others are listed); 11 the history cannot be
// opened or read (damaged, no history, server away, switched off); 12 the history was written by
// a newer program (listed read-only, not checked); 13 a command that was asked to record a row
// (--unit) did its work, but the row is not recorded: it is neither in the history nor in a
// queue file (a command's own failure keeps its own code). Certificates (approve, CliApprove.h;
// history --close-action): 16 refused (the approver performed the calibration, an incomplete
// certificate, approved already, an unknown or void number; an action unknown or closed already).

#include <QStringList>

namespace cli {

enum ExitCode : int {
    kExitDone = 0,
    kExitUsage = 2,
    kExitRefused = 3,
    kExitNoAnswer = 4,
    kExitCutShort = 5,
    // calibrate (CliCalibrate.h): 0 stored and verified; then
    kExitVerificationFailed = 6,   // stored, but a verification row is out of tolerance
    kExitAbortedNothingStored = 7, // the run stopped before any store
    kExitStoredNotVerified = 8,    // stored, then the run stopped: verification not done
    // calibrate and bench standby (CliBench.h): the calibrator's standby could not be confirmed
    // at the end, so its output may still be on. It wins over every other outcome of a run (the
    // JSON summary still says what was stored).
    kExitCalibratorMayBeOn = 9,
    // The calibration history (CliHistory.h).
    kExitHistoryMismatch = 10,
    kExitHistoryUnusable = 11,
    kExitHistoryNewer = 12,
    kExitHistoryNotRecorded = 13,
    // Certificates and their actions (CliApprove.h, history --close-action).
    kExitCertificateRefused = 16,
};

// arguments as the program received them (the program name first).
int run(const QStringList &arguments);

} // namespace cli
