#pragma once

// Texts of unattended calibration in the window (the bench menu and dialog, the Automatic
// buttons, the run dialog) in the window's two languages; they follow its language buttons.
// What the bench instruments and the run report in their own words is shown as they word it,
// after a lead-in in the window's language.

#include "Language.h"

#include <QString>

struct AutoCalTexts : language::Texts<AutoCalTexts> {
    // Menu and bench dialog.
    QString menu, actionBench;
    QString benchTitle, calibrator, meter, profile, address, addressHint, due, dueNotGiven;
    QString testConnection, testing, connected, maker, model, serial, firmware;
    QString noAddress, badAddress, badProfile, failed;
    QString save, cancel, notSaved;
    // Run.
    QString automatic, automaticTip, runTitle, step, applied, reading, settling, meterReading, progress, elapsed, remaining;
    QString abort, close, continueRun, wiringTitle, highVoltageTitle, highVoltageText, highVoltageApply;
    QString settled, notSettled, standby, noBench, noPort, benchIncomplete;
    QString finishedStored, finishedVerifyFailed, finishedNotVerified, aborted;
    QString connecting, highVoltageLevels;
    QString wiringUin1, wiringUin2, wiringIin, wiringCurrentOut, wiringVoltageOut;
    QString phaseStarting, phaseAsFound, phaseInput, phaseOutput, phaseVerification, phaseFinished;
    QString abortedByUser, windowClosed;
    // The calibrator's output that may still be on: the menu entry, its outcome, the banner.
    QString actionStandby, standbyConfirmed, standbyNotConfirmed, noCalibrator, banner, levelUnknown, stopping;
    // The run's record.
    QString recordSaved, recordNoFolder, recordFolderGone, recordNotWritten, recordPdfMissing;
    QString saveRecord, openPdf, chooseFolder, recordUnsavedClose;

    static AutoCalTexts english();
    static AutoCalTexts magyar();
};
