#include "HistoryTexts.h"

HistoryTexts HistoryTexts::english()
{
    HistoryTexts t;
    t.menuHistory = QStringLiteral("&History");
    t.actionShow = QStringLiteral("Calibration &history...");
    t.actionVerify = QStringLiteral("&Verify history");
    t.serialTitle = QStringLiteral("Unit serial number");
    t.serialPrompt = QStringLiteral("Type or scan the serial number on the unit's label:");
    t.serialOk = QStringLiteral("OK");
    t.serialCancel = QStringLiteral("Cancel");
    t.unitNever = QStringLiteral("Unit %1: no calibration in the history");
    t.unitInDate = QStringLiteral("Unit %1: last calibrated %2, due %3");
    t.unitOverdue = QStringLiteral("Unit %1: last calibrated %2, overdue since %3");
    t.unitUnread = QStringLiteral("Unit %1: the history cannot be read at the moment");
    t.historyOff = QStringLiteral("The history is switched off.");
    t.pendingRows = QStringLiteral("Rows waiting to be written to the history: %1.");
    t.historyRefused = QStringLiteral("No history is kept: %1");
    t.rowsInMemory = QStringLiteral("Rows no queue file could take, kept only while the program runs: %1. Closing the "
                                    "program before the history takes them loses them.");
    t.rowsSetAside = QStringLiteral("Queued rows that are no history rows, set aside in their queue file and never "
                                    "written: %1.");
    t.serialRefused = QStringLiteral("A serial number holds no control characters and none that change the direction "
                                     "of the text.");
    t.windowTitle = QStringLiteral("Calibration history");
    t.filterUnit = QStringLiteral("Unit:");
    t.filterSince = QStringLiteral("From:");
    t.filterUntil = QStringLiteral("To:");
    t.filterTechnician = QStringLiteral("Technician:");
    t.filterVerdict = QStringLiteral("Verdict:");
    t.anyValue = QStringLiteral("(any)");
    t.openRecord = QStringLiteral("Open record");
    t.exportCsv = QStringLiteral("Export CSV...");
    t.refresh = QStringLiteral("Refresh");
    t.close = QStringLiteral("Close");
    t.rowsShown = QStringLiteral("%1 rows");
    t.noRecordFile = QStringLiteral("No record was saved for this row.");
    t.recordFileMissing = QStringLiteral("The record file is not there any more: %1");
    t.noViewer = QStringLiteral("The desktop has no program that opens %1");
    t.csvFilter = QStringLiteral("CSV files (*.csv)");
    t.exportDone = QStringLiteral("Exported to %1");
    t.exportFailed = QStringLiteral("The export was not written: %1");
    t.exportWithout = QStringLiteral("Exported to %1, without the rows that cannot be read (row: why): %2");
    t.verifyTitle = QStringLiteral("Verify history");
    t.verifyOk = QStringLiteral("The history is intact: %1 rows and %2 record files checked.");
    t.verifyBad = QStringLiteral("The history does not match what was written. First mismatch: %1");
    t.verifyUnreadable = QStringLiteral("The history could not be read to the end: %1");
    t.verifyHead = QStringLiteral("Its head, to keep for a later check (vq3580-cli history --verify --expect-head): %1");
    t.verifyRunning = QStringLiteral("The history is being verified.");
    t.actionVerifyDocument = QStringLiteral("Verify a &document...");
    t.verifyDocumentButton = QStringLiteral("Verify document...");
    t.documentOk = QStringLiteral("The document %1 is in the history, unchanged: %2. It was written after row %3, which the "
                                  "history still holds.");
    t.documentNoHead = QStringLiteral("The document %1 is in the history, unchanged: %2. It carries no head of the history, "
                                      "so a history cut back to before it could not be told from it.");
    t.documentBad = QStringLiteral("The document %1 does not match the history. %2");
    t.documentUnreadable = QStringLiteral("The document cannot be checked: %1");
    t.documentFilter = QStringLiteral("Calibration records (*.pdf *.csv *.json);;All files (*)");
    t.headShown = QStringLiteral("Head: %1");
    t.approve = QStringLiteral("Approve...");
    t.approveTitle = QStringLiteral("Approve certificate");
    t.approvePrompt = QStringLiteral("Who approves certificate %1? A second person: not who performed the calibration.");
    t.approveNothing = QStringLiteral("Select the draft of a certificate (or a calibration it states) to approve it.");
    t.openActions = QStringLiteral("Open actions");
    t.colNumber = QStringLiteral("Certificate");
    t.colUnit = QStringLiteral("Unit");
    t.colSince = QStringLiteral("Since");
    t.colWhat = QStringLiteral("What");
    t.closeAction = QStringLiteral("Close action...");
    t.closeTitle = QStringLiteral("Close action %1");
    t.closeBy = QStringLiteral("Closed by:");
    t.closeNote = QStringLiteral("What was done:");
    t.closeOk = QStringLiteral("Close action");
    t.closeCancel = QStringLiteral("Cancel");
    t.closeNothing = QStringLiteral("Select the action to close.");
    return t;
}

HistoryTexts HistoryTexts::magyar()
{
    HistoryTexts t;
    t.menuHistory = QStringLiteral("Elő&zmények");
    t.actionShow = QStringLiteral("&Kalibrálási előzmények...");
    t.actionVerify = QStringLiteral("Előzmények &ellenőrzése");
    t.serialTitle = QStringLiteral("Készülék gyári száma");
    t.serialPrompt = QStringLiteral("Írja be vagy olvassa be a készülék címkéjén lévő gyári számot:");
    t.serialOk = QStringLiteral("OK");
    t.serialCancel = QStringLiteral("Mégse");
    t.unitNever = QStringLiteral("%1 készülék: nincs kalibrálás az előzmények között");
    t.unitInDate = QStringLiteral("%1 készülék: utolsó kalibrálás %2, esedékes %3");
    t.unitOverdue = QStringLiteral("%1 készülék: utolsó kalibrálás %2, %3 óta lejárt");
    t.unitUnread = QStringLiteral("%1 készülék: az előzmények most nem olvashatók");
    t.historyOff = QStringLiteral("Az előzmények rögzítése ki van kapcsolva.");
    t.pendingRows = QStringLiteral("Beírásra váró előzménysorok: %1.");
    t.historyRefused = QStringLiteral("Az előzmények nincsenek vezetve: %1");
    t.rowsInMemory = QStringLiteral("Egyik várakozási fájlba sem írható, csak a program futása alatt megőrzött sorok: %1. "
                                    "Ha a program ezelőtt bezárul, elvesznek.");
    t.rowsSetAside = QStringLiteral("Félretett várakozó sorok, amelyek nem előzménysorok: %1. A várakozási fájlban "
                                    "maradnak, és nem kerülnek be.");
    t.serialRefused = QStringLiteral("A gyári szám nem tartalmazhat vezérlőkaraktert, sem a szöveg irányát megváltoztató "
                                     "karaktert.");
    t.windowTitle = QStringLiteral("Kalibrálási előzmények");
    t.filterUnit = QStringLiteral("Készülék:");
    t.filterSince = QStringLiteral("Ettől:");
    t.filterUntil = QStringLiteral("Eddig:");
    t.filterTechnician = QStringLiteral("Technikus:");
    t.filterVerdict = QStringLiteral("Eredmény:");
    t.anyValue = QStringLiteral("(mind)");
    t.openRecord = QStringLiteral("Jegyzőkönyv megnyitása");
    t.exportCsv = QStringLiteral("CSV exportálás...");
    t.refresh = QStringLiteral("Frissítés");
    t.close = QStringLiteral("Bezárás");
    t.rowsShown = QStringLiteral("%1 sor");
    t.noRecordFile = QStringLiteral("Ehhez a sorhoz nem készült jegyzőkönyv.");
    t.recordFileMissing = QStringLiteral("A jegyzőkönyv fájlja már nincs meg: %1");
    t.noViewer = QStringLiteral("A gépen nincs olyan program, amely megnyitná ezt: %1");
    t.csvFilter = QStringLiteral("CSV fájlok (*.csv)");
    t.exportDone = QStringLiteral("Exportálva ide: %1");
    t.exportFailed = QStringLiteral("Az exportálás nem sikerült: %1");
    t.exportWithout = QStringLiteral("Exportálva ide: %1, az olvashatatlan sorok nélkül (sor: ok): %2");
    t.verifyTitle = QStringLiteral("Előzmények ellenőrzése");
    t.verifyOk = QStringLiteral("Az előzmények sértetlenek: %1 sor és %2 jegyzőkönyv-fájl ellenőrizve.");
    t.verifyBad = QStringLiteral("Az előzmények nem egyeznek a beírtakkal. Első eltérés: %1");
    t.verifyUnreadable = QStringLiteral("Az előzményeket nem lehetett végig olvasni: %1");
    t.verifyHead = QStringLiteral("A lánc feje, későbbi ellenőrzéshez megőrizendő (vq3580-cli history --verify --expect-head): %1");
    t.verifyRunning = QStringLiteral("Az előzmények ellenőrzése folyamatban.");
    t.actionVerifyDocument = QStringLiteral("&Dokumentum ellenőrzése...");
    t.verifyDocumentButton = QStringLiteral("Dokumentum ellenőrzése...");
    t.documentOk = QStringLiteral("A(z) %1 dokumentum változatlanul szerepel az előzményekben: %2. A(z) %3. sor után írták, "
                                  "és az előzmények ezt a sort ma is tartalmazzák.");
    t.documentNoHead = QStringLiteral("A(z) %1 dokumentum változatlanul szerepel az előzményekben: %2. Nem hordozza az "
                                      "előzmények fejét, így az előtte visszavágott előzmények nem derülnének ki belőle.");
    t.documentBad = QStringLiteral("A(z) %1 dokumentum nem egyezik az előzményekkel. %2");
    t.documentUnreadable = QStringLiteral("A dokumentum nem ellenőrizhető: %1");
    t.documentFilter = QStringLiteral("Kalibrálási jegyzőkönyvek (*.pdf *.csv *.json);;Minden fájl (*)");
    t.headShown = QStringLiteral("Fej: %1");
    t.approve = QStringLiteral("Jóváhagyás...");
    t.approveTitle = QStringLiteral("Bizonyítvány jóváhagyása");
    t.approvePrompt = QStringLiteral("Ki hagyja jóvá a(z) %1 bizonyítványt? Egy második személy: nem az, aki a kalibrálást "
                                     "végezte.");
    t.approveNothing = QStringLiteral("Jelölje ki a bizonyítvány tervezetét (vagy az általa igazolt kalibrálást) a "
                                      "jóváhagyáshoz.");
    t.openActions = QStringLiteral("Nyitott teendők");
    t.colNumber = QStringLiteral("Bizonyítvány");
    t.colUnit = QStringLiteral("Készülék");
    t.colSince = QStringLiteral("Mióta");
    t.colWhat = QStringLiteral("Teendő");
    t.closeAction = QStringLiteral("Teendő lezárása...");
    t.closeTitle = QStringLiteral("A(z) %1 teendő lezárása");
    t.closeBy = QStringLiteral("Lezárta:");
    t.closeNote = QStringLiteral("Mi történt:");
    t.closeOk = QStringLiteral("Lezárás");
    t.closeCancel = QStringLiteral("Mégse");
    t.closeNothing = QStringLiteral("Jelölje ki a lezárandó teendőt.");
    return t;
}
