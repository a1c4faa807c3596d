#include "RecordTexts.h"

#include "UiTexts.h"

namespace calrecord {

namespace {

RecordTexts english()
{
    RecordTexts t;
    t.titleInput = QStringLiteral("Input calibration record");
    t.titleOutput = QStringLiteral("Output calibration record");
    t.instrument = QStringLiteral("Instrument");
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
    t.spanNoteOutput = QStringLiteral("Span: the output scale configured in the instrument (%1 ... %2 %3).");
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

    t.menu = QStringLiteral("Calibration");
    t.actionInputRecord = QStringLiteral("Input calibration record...");
    t.actionOutputRecord = QStringLiteral("Output calibration record...");
    t.actionFolder = QStringLiteral("Record folder...");
    t.pageButton = QStringLiteral("Calibration record...");
    t.settled = QStringLiteral("Settled");
    t.unsettled = QStringLiteral("Not settled");
    t.watching = QStringLiteral("Watching...");
    t.spread = QStringLiteral("spread %1 in %2 s");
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
    return t;
}

RecordTexts magyar()
{
    RecordTexts t = english();
    t.titleInput = QStringLiteral("Bemeneti kalibrálási jegyzőkönyv");
    t.titleOutput = QStringLiteral("Kimeneti kalibrálási jegyzőkönyv");
    t.instrument = QStringLiteral("Készülék");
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
    t.spanNoteOutput = QStringLiteral("Tartomány: a készülékben beállított kimeneti skála (%1 ... %2 %3).");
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

    t.menu = QStringLiteral("Kalibrálás");
    t.actionInputRecord = QStringLiteral("Bemeneti kalibrálási jegyzőkönyv...");
    t.actionOutputRecord = QStringLiteral("Kimeneti kalibrálási jegyzőkönyv...");
    t.actionFolder = QStringLiteral("Jegyzőkönyvek mappája...");
    t.pageButton = QStringLiteral("Jegyzőkönyv...");
    t.settled = QStringLiteral("Megnyugodott");
    t.unsettled = QStringLiteral("Nem nyugodott meg");
    t.watching = QStringLiteral("Figyelés...");
    t.spread = QStringLiteral("ingadozás %1 (%2 s)");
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
    return t;
}

} // namespace

RecordTexts RecordTexts::forLanguage(const QString &language)
{
    return language == uitexts::kMagyar ? magyar() : english();
}

} // namespace calrecord
