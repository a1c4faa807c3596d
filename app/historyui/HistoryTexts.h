#pragma once

// Texts of the history in the window, in its two languages; they follow its language buttons.
// What the history itself says of a problem comes from history::Problem::text in the same
// language; rows' verdicts and kinds from the table model.

#include "Language.h"

#include <QString>

struct HistoryTexts : language::Texts<HistoryTexts> {
    QString menuHistory, actionShow, actionVerify;
    QString serialTitle, serialPrompt, serialOk, serialCancel;
    // Status line: %1 the serial; then %2 and %3 dates.
    QString unitNever, unitInDate, unitOverdue, unitUnread;
    QString historyOff, pendingRows;  // %1 rows kept in queue files
    QString historyRefused;           // %1 why the INI file's settings name no history
    QString rowsInMemory;             // %1 rows no queue file could take: lost if the program ends
    QString rowsSetAside;             // %1 queued rows that are no history rows
    QString serialRefused;            // a serial with control or direction-changing characters
    QString windowTitle, filterUnit, filterSince, filterUntil, filterTechnician, filterVerdict, anyValue;
    QString openRecord, exportCsv, refresh, close, rowsShown;  // rowsShown: %1
    QString noRecordFile, recordFileMissing, noViewer, csvFilter, exportDone, exportFailed;  // %1 path / reason
    QString exportWithout;  // %1 path, %2 the rows that cannot be read ("17: why; 20: why")
    QString verifyTitle, verifyOk, verifyBad, verifyUnreadable;  // ok: %1 rows %2 files; bad: %1 issue
    // The head to keep (%1 SEQ:HASH); a document checked (%1 file, %2 rows naming it, %3 head it
    // carries), its mismatch (%1 file, %2 issue), the document's dialog and the window's head line.
    QString verifyHead, verifyRunning, actionVerifyDocument, verifyDocumentButton, documentOk, documentNoHead, documentBad,
        documentUnreadable, documentFilter, headShown;

    // Certificates: the Approve button, its question (%1 the number), a row that names none; the
    // open actions' box, its columns and Close button, its question (%1 the action's id).
    QString approve, approveTitle, approvePrompt, approveNothing;
    QString openActions, colNumber, colUnit, colSince, colWhat, closeAction, closeTitle, closeBy, closeNote, closeOk,
        closeCancel, closeNothing;

    static HistoryTexts english();
    static HistoryTexts magyar();
};
