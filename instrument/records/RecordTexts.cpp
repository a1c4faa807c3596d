#include "RecordTexts.h"

namespace calrecord {

RecordTexts RecordTexts::english()
{
    RecordTexts t;
    t.titleInput = QStringLiteral("Input calibration record");
    t.titleOutput = QStringLiteral("Output calibration record");
    t.instrument = QStringLiteral("Instrument");
    t.serialNumber = QStringLiteral("Serial number");
    t.notEntered = QStringLiteral("not entered");
    t.outputConfigured = QStringLiteral("Output (configured in the instrument)");
    t.colOutput = QStringLiteral("Output");
    t.currentOutput = QStringLiteral("current output");
    t.voltageOutput = QStringLiteral("voltage output");
    t.variant = QStringLiteral("Variant");
    t.firmware = QStringLiteral("Firmware");
    t.boardId = QStringLiteral("Board identity");
    t.calibrationDate = QStringLiteral("Calibration date (reported by the instrument)");
    t.notReported = QStringLiteral("not reported");
    t.workingTime = QStringLiteral("Working time");
    t.stored = QStringLiteral("Calibration stored");
    t.technician = QStringLiteral("Technician");
    t.equipment = QStringLiteral("Reference equipment");
    t.storedValues = QStringLiteral("Stored calibration values");
    t.colRange = QStringLiteral("Range");
    t.colOffset = QStringLiteral("Offset (Low)");
    t.colFullScale = QStringLiteral("Full scale (High)");
    t.colReference = QStringLiteral("Reference");
    t.colPoint = QStringLiteral("Point");
    t.colPwm = QStringLiteral("PWM value");
    t.verification = QStringLiteral("Verification as left");
    t.tolerance = QStringLiteral("Tolerance: \u00B1%1 % of span");
    t.spanNoteInput = QStringLiteral("Span: the range's calibrated span, from the offset point to the full-scale reference.");
    t.spanNoteOutput = QStringLiteral("Span: the output scale the check ran on: the configured scale on the configured "
                                      "output, the calibration points on the other output.");
    t.colReading = QStringLiteral("Reading");
    t.colError = QStringLiteral("Error (% of span)");
    t.colResult = QStringLiteral("Result");
    t.colCheck = QStringLiteral("Output Check");
    t.colExpected = QStringLiteral("Expected");
    t.colMeter = QStringLiteral("Meter reading");
    t.pass = QStringLiteral("pass");
    t.fail = QStringLiteral("FAIL");
    t.notChecked = QStringLiteral("not checked");
    t.overallPass = QStringLiteral("Result: PASS (%1 of %2 checked)");
    t.overallFail = QStringLiteral("Result: FAIL (%1 of %2 checked)");
    t.notVerified = QStringLiteral("Result: not verified");
    t.signature = QStringLiteral("Signature");
    t.date = QStringLiteral("Date");
    t.footer = QStringLiteral("VQ3580V_D V%1 \u2013 %2 \u2013 page %3 of %4");
    t.historyHead = QStringLiteral("Written after row %1 of the calibration history, head %2");
    t.calibrator = QStringLiteral("Calibrator");
    t.meter = QStringLiteral("Meter");
    t.colMaker = QStringLiteral("Maker");
    t.colModel = QStringLiteral("Model");
    t.colDue = QStringLiteral("Calibration due");
    t.asFound = QStringLiteral("As found");
    t.asFoundPass = QStringLiteral("As found: PASS (%1 of %2 checked)");
    t.asFoundFail = QStringLiteral("As found: FAIL (%1 of %2 checked)");
    t.asFoundNotChecked = QStringLiteral("As found: not checked");
    t.asFoundOtherOutput = QStringLiteral("The other output was not read as found: the unit's stored values for it cannot be "
                                          "read over the link, and switching the unit's output type would change the unit "
                                          "before it was found.");
    t.automaticRun = QStringLiteral("Automatic calibration: %1");
    t.outcomeStoredVerified = QStringLiteral("stored and verified");
    t.outcomeStoredFailed = QStringLiteral("stored, verification failed");
    t.outcomeStoredNotVerified = QStringLiteral("stored, verification not done");
    t.outcomeAborted = QStringLiteral("aborted, nothing stored");

    t.menu = QStringLiteral("Calibration");
    t.actionInputRecord = QStringLiteral("Input calibration record...");
    t.actionOutputRecord = QStringLiteral("Output calibration record...");
    t.actionFolder = QStringLiteral("Record folder...");
    t.pageButton = QStringLiteral("Calibration record...");
    t.settled = QStringLiteral("Settled");
    t.unsettled = QStringLiteral("Not settled");
    t.watching = QStringLiteral("Watching...");
    t.spread = QStringLiteral("spread %1 in %2 s");
    t.inputRangeError = QStringLiteral("Input range error");
    t.notYet = QStringLiteral("Not yet");
    t.adviceLimit = QStringLiteral("reading out of range");
    t.adviceNoReference = QStringLiteral("no reference seen yet");
    t.startVerification = QStringLiteral("Start verification");
    t.takeReading = QStringLiteral("Take reading");
    t.skip = QStringLiteral("Skip");
    t.back = QStringLiteral("Back");
    t.stop = QStringLiteral("Stop");
    t.saveRecord = QStringLiteral("Save record");
    t.close = QStringLiteral("Close");
    t.folder = QStringLiteral("Folder");
    t.changeFolder = QStringLiteral("Change...");
    t.chooseFolder = QStringLiteral("Folder for calibration records");
    t.toleranceLabel = QStringLiteral("Tolerance (% of span)");
    t.guideInput = QStringLiteral("Range %1 of %2: %3");
    t.guideApply = QStringLiteral("Apply the reference between %1 (terminal %2) and COM (terminal 7):");
    t.guideReading = QStringLiteral("Reading: %1");
    t.guideWaiting = QStringLiteral("Reading: waiting for the instrument on this range");
    t.guideOutput = QStringLiteral("Output Check %1 %: the output should be %2 %3.");
    t.guideMeter = QStringLiteral("Meter reading (blank: not measured):");
    t.guideInstrument = QStringLiteral("The instrument reports %1 (PWM %2).");
    t.guideDone = QStringLiteral("Verification finished. Save the record, or start the verification again.");
    t.guideIdle = QStringLiteral("Optional: check the instrument again as left, point by point.");
    t.noInstrument = QStringLiteral("No instrument answers: open the port first.");
    t.savedTitle = QStringLiteral("Calibration record");
    t.saved = QStringLiteral("Record saved:\n%1\n%2");
    t.notSaved = QStringLiteral("The record was not saved.\n\n%1\n\nChoose another folder and save again.");
    t.noFolder = QStringLiteral("Choose a folder for the records first.");
    t.notFinished = QStringLiteral("The verification is still running: finish or stop it first.");
    t.continueLabel = QStringLiteral("Continue");
    t.guideMeterOn = QStringLiteral("Meter on the %1 (OUT+ terminal %2, OUT- terminal %3); blank: not measured:");
    t.guideMoveTitle = QStringLiteral("Move the meter to the %1");
    t.guideMoveText = QStringLiteral("Connect the meter to the %1: OUT+ terminal %2, OUT- terminal %3. For this check the "
                                     "instrument is set to that output (%4), and set back afterwards.");
    t.guideSwitching = QStringLiteral("Setting the instrument to the %1...");
    t.guideSwitched = QStringLiteral("The instrument drives its %1: continue once the meter is connected.");
    t.switchFailed = QStringLiteral("The instrument was not switched over: %1 Skip finishes without this output.");
    t.reasonPending = QStringLiteral("a settings write is still waiting for the instrument.");
    t.reasonInexact = QStringLiteral("its settings could not be written back exactly as they are.");
    t.reasonNoAnswer = QStringLiteral("the instrument did not confirm the settings.");
    t.reasonNoInstrument = QStringLiteral("no instrument answers.");
    t.guideRestoring = QStringLiteral("Setting the instrument back to its %1 (%2)...");
    t.restoreFailed = QStringLiteral("The instrument's output settings could not be put back: %1\n\nIt may still drive its %2 "
                                     "(%3). Write its settings (%4, %5) on the Settings page: the settings editors hold them.");
    return t;
}

RecordTexts RecordTexts::magyar()
{
    RecordTexts t = english();
    t.titleInput = QStringLiteral("Bemeneti kalibrálási jegyzőkönyv");
    t.titleOutput = QStringLiteral("Kimeneti kalibrálási jegyzőkönyv");
    t.instrument = QStringLiteral("Készülék");
    t.serialNumber = QStringLiteral("Gyári szám");
    t.notEntered = QStringLiteral("nincs megadva");
    t.outputConfigured = QStringLiteral("Kimenet (a készülékben beállítva)");
    t.colOutput = QStringLiteral("Kimenet");
    t.currentOutput = QStringLiteral("áram kimenet");
    t.voltageOutput = QStringLiteral("feszültség kimenet");
    t.variant = QStringLiteral("Típusváltozat");
    t.firmware = QStringLiteral("Firmware");
    t.boardId = QStringLiteral("NYÁK azonosító");
    t.calibrationDate = QStringLiteral("Kalibrálás dátuma (a készülék szerint)");
    t.notReported = QStringLiteral("nincs adat");
    t.workingTime = QStringLiteral("Üzemidő");
    t.stored = QStringLiteral("Kalibrálás tárolva");
    t.technician = QStringLiteral("Kalibrálást végezte");
    t.equipment = QStringLiteral("Referencia műszerek");
    t.storedValues = QStringLiteral("Tárolt kalibrálási értékek");
    t.colRange = QStringLiteral("Méréshatár");
    t.colOffset = QStringLiteral("Offszet (Low)");
    t.colFullScale = QStringLiteral("Végérték (High)");
    t.colReference = QStringLiteral("Referencia");
    t.colPoint = QStringLiteral("Pont");
    t.colPwm = QStringLiteral("PWM érték");
    t.verification = QStringLiteral("Ellenőrzés a kalibrálás után");
    t.tolerance = QStringLiteral("Tűrés: a tartomány \u00B1%1 %-a");
    t.spanNoteInput = QStringLiteral("Tartomány: a méréshatár kalibrált tartománya, az offszet ponttól a végérték referenciáig.");
    t.spanNoteOutput = QStringLiteral("Tartomány: a kimeneti skála, amelyen az ellenőrzés futott: a beállított kimeneten a "
                                      "beállított skála, a másik kimeneten a kalibrálási pontok.");
    t.colReading = QStringLiteral("Mért érték");
    t.colError = QStringLiteral("Hiba (a tartomány %-ában)");
    t.colResult = QStringLiteral("Eredmény");
    t.colCheck = QStringLiteral("Kimenet ellenőrzés");
    t.colExpected = QStringLiteral("Elvárt");
    t.colMeter = QStringLiteral("Műszer szerint");
    t.pass = QStringLiteral("megfelelt");
    t.fail = QStringLiteral("NEM FELELT MEG");
    t.notChecked = QStringLiteral("nem ellenőrzött");
    t.overallPass = QStringLiteral("Eredmény: MEGFELELT (%1 / %2 ellenőrizve)");
    t.overallFail = QStringLiteral("Eredmény: NEM FELELT MEG (%1 / %2 ellenőrizve)");
    t.notVerified = QStringLiteral("Eredmény: nem ellenőrzött");
    t.signature = QStringLiteral("Aláírás");
    t.date = QStringLiteral("Dátum");
    t.footer = QStringLiteral("VQ3580V_D V%1 \u2013 %2 \u2013 %3. oldal / %4");
    t.historyHead = QStringLiteral("A kalibrálási napló %1. sora után írva, a lánc feje %2");
    t.calibrator = QStringLiteral("Kalibrátor");
    t.meter = QStringLiteral("Mérőműszer");
    t.colMaker = QStringLiteral("Gyártó");
    t.colModel = QStringLiteral("Típus");
    t.colDue = QStringLiteral("Kalibrálás esedékes");
    t.asFound = QStringLiteral("Beérkezéskori állapot");
    t.asFoundPass = QStringLiteral("Beérkezéskor: MEGFELELT (%1 / %2 ellenőrizve)");
    t.asFoundFail = QStringLiteral("Beérkezéskor: NEM FELELT MEG (%1 / %2 ellenőrizve)");
    t.asFoundNotChecked = QStringLiteral("Beérkezéskor: nem ellenőrzött");
    t.asFoundOtherOutput = QStringLiteral("A másik kimenet beérkezéskori állapota nincs mérve: a készülékben tárolt értékei "
                                          "a vonalon nem olvashatók ki, a kimenet típusának átállítása pedig megváltoztatná "
                                          "a készüléket, mielőtt az állapotát rögzítettük volna.");
    t.automaticRun = QStringLiteral("Automatikus kalibrálás: %1");
    t.outcomeStoredVerified = QStringLiteral("tárolva és ellenőrizve");
    t.outcomeStoredFailed = QStringLiteral("tárolva, az ellenőrzés nem felelt meg");
    t.outcomeStoredNotVerified = QStringLiteral("tárolva, az ellenőrzés elmaradt");
    t.outcomeAborted = QStringLiteral("megszakítva, semmi sem lett tárolva");

    t.menu = QStringLiteral("Kalibrálás");
    t.actionInputRecord = QStringLiteral("Bemeneti kalibrálási jegyzőkönyv...");
    t.actionOutputRecord = QStringLiteral("Kimeneti kalibrálási jegyzőkönyv...");
    t.actionFolder = QStringLiteral("Jegyzőkönyvek mappája...");
    t.pageButton = QStringLiteral("Jegyzőkönyv...");
    t.settled = QStringLiteral("Megnyugodott");
    t.unsettled = QStringLiteral("Nem nyugodott meg");
    t.watching = QStringLiteral("Figyelés...");
    t.spread = QStringLiteral("ingadozás %1 (%2 s)");
    t.inputRangeError = QStringLiteral("Bemeneti tartomány hiba");
    t.notYet = QStringLiteral("Még nem");
    t.adviceLimit = QStringLiteral("túlvezérelt bemenet");
    t.adviceNoReference = QStringLiteral("még nincs referencia");
    t.startVerification = QStringLiteral("Ellenőrzés indítása");
    t.takeReading = QStringLiteral("Érték rögzítése");
    t.skip = QStringLiteral("Kihagyás");
    t.back = QStringLiteral("Vissza");
    t.stop = QStringLiteral("Befejezés");
    t.saveRecord = QStringLiteral("Jegyzőkönyv mentése");
    t.close = QStringLiteral("Bezárás");
    t.folder = QStringLiteral("Mappa");
    t.changeFolder = QStringLiteral("Módosítás...");
    t.chooseFolder = QStringLiteral("A kalibrálási jegyzőkönyvek mappája");
    t.toleranceLabel = QStringLiteral("Tűrés (a tartomány %-ában)");
    t.guideInput = QStringLiteral("%1. méréshatár / %2: %3");
    t.guideApply = QStringLiteral("Kapcsolja a referenciát a(z) %1 (%2. kapocs) és a COM (7. kapocs) közé:");
    t.guideReading = QStringLiteral("Mért érték: %1");
    t.guideWaiting = QStringLiteral("Mért érték: várakozás a készülékre ezen a méréshatáron");
    t.guideOutput = QStringLiteral("Kimenet ellenőrzés %1 %: a kimenet elvárt értéke %2 %3.");
    t.guideMeter = QStringLiteral("A műszer által mért érték (üres: nem mért):");
    t.guideInstrument = QStringLiteral("A készülék szerint %1 (PWM %2).");
    t.guideDone = QStringLiteral("Az ellenőrzés kész. Mentse a jegyzőkönyvet, vagy kezdje újra az ellenőrzést.");
    t.guideIdle = QStringLiteral("Választható: a készülék ellenőrzése a kalibrálás után, pontról pontra.");
    t.noInstrument = QStringLiteral("Nem válaszol készülék: előbb nyissa meg a portot.");
    t.savedTitle = QStringLiteral("Kalibrálási jegyzőkönyv");
    t.saved = QStringLiteral("A jegyzőkönyv elmentve:\n%1\n%2");
    t.notSaved = QStringLiteral("A jegyzőkönyv nincs elmentve.\n\n%1\n\nVálasszon másik mappát, és mentse újra.");
    t.noFolder = QStringLiteral("Előbb válasszon mappát a jegyzőkönyveknek.");
    t.notFinished = QStringLiteral("Az ellenőrzés még tart: előbb fejezze be vagy állítsa le.");
    t.continueLabel = QStringLiteral("Tovább");
    t.guideMeterOn = QStringLiteral("Műszer: %1 (OUT+ %2. kapocs, OUT- %3. kapocs); üres: nem mért:");
    t.guideMoveTitle = QStringLiteral("A műszer áthelyezése: %1");
    t.guideMoveText = QStringLiteral("Csatlakoztassa a műszert: %1, OUT+ %2. kapocs, OUT- %3. kapocs. Az ellenőrzés idejére "
                                     "a készülék erre a kimenetre áll át (%4), utána visszaáll.");
    t.guideSwitching = QStringLiteral("A készülék átállítása: %1...");
    t.guideSwitched = QStringLiteral("A készülék kimenete most: %1. Folytassa, ha a műszer csatlakoztatva van.");
    t.switchFailed = QStringLiteral("A készülék nem állt át: %1 A Kihagyás e kimenet nélkül fejezi be.");
    t.reasonPending = QStringLiteral("egy beállítás írás még a készülékre vár.");
    t.reasonInexact = QStringLiteral("a beállításai nem írhatók vissza pontosan úgy, ahogy vannak.");
    t.reasonNoAnswer = QStringLiteral("a készülék nem nyugtázta a beállításokat.");
    t.reasonNoInstrument = QStringLiteral("nem válaszol készülék.");
    t.guideRestoring = QStringLiteral("A készülék visszaállítása: %1 (%2)...");
    t.restoreFailed = QStringLiteral("A készülék kimeneti beállításai nem álltak vissza: %1\n\nLehet, hogy még ez van "
                                     "beállítva: %2 (%3). Írja be a beállításait (%4, %5) a Beállítások lapon: a beállítás mezők "
                                     "ezeket tartalmazzák.");
    return t;
}

} // namespace calrecord
