#pragma once

// The texts of calibration records, on paper and on screen, in the window's two languages. The
// CSV keeps fixed English names (a file for programs), the PDF and the dialogs follow the
// language chosen in the window.

#include "Language.h"

#include <QString>

namespace calrecord {

struct RecordTexts : language::Texts<RecordTexts> {
    // The record (PDF) and its view.
    QString titleInput, titleOutput;
    QString instrument, serialNumber, notEntered, variant, firmware, boardId, calibrationDate, notReported, workingTime, stored;
    QString outputConfigured, colOutput, currentOutput, voltageOutput;
    QString technician, equipment;
    QString storedValues, colRange, colOffset, colFullScale, colReference, colPoint, colPwm;
    QString verification, tolerance, spanNoteInput, spanNoteOutput, colReading, colError, colResult, colCheck, colExpected, colMeter;
    QString pass, fail, notChecked;
    QString overallPass, overallFail, notVerified;
    QString signature, date, footer;
    QString historyHead;  // %1 row, %2 hash
    // What an unattended run adds to its record.
    QString calibrator, meter, colMaker, colModel, colDue, asFound, asFoundPass, asFoundFail, asFoundNotChecked,
        asFoundOtherOutput;
    QString automaticRun, outcomeStoredVerified, outcomeStoredFailed, outcomeStoredNotVerified, outcomeAborted;

    // The window's additions.
    QString menu, actionInputRecord, actionOutputRecord, actionFolder, pageButton;
    QString settled, unsettled, watching, spread, inputRangeError, notYet, adviceLimit, adviceNoReference;
    QString startVerification, takeReading, skip, back, stop, saveRecord, close, folder, changeFolder, chooseFolder;
    QString toleranceLabel, guideInput, guideApply, guideReading, guideWaiting, guideOutput, guideMeter, guideInstrument, guideDone;
    QString guideIdle, noInstrument, savedTitle, saved, notSaved, noFolder, notFinished;
    QString continueLabel, guideMeterOn, guideMoveTitle, guideMoveText, guideSwitching, guideSwitched, switchFailed;
    QString reasonPending, reasonInexact, reasonNoAnswer, reasonNoInstrument, guideRestoring, restoreFailed;

    static RecordTexts english();
    static RecordTexts magyar();
};

} // namespace calrecord
