/*
 * Builds the complete set of texts for each of the two languages, one function per language, both
 * assigning the same fields in the same order. A field forgotten in one of them would compile and
 * show up as an empty text, so a new field needs a line in both. The numbered places (%1, %2, %3)
 * are filled by the code that shows the text and must mean the same in both languages, though a
 * translation may put them in another order. Menu texts carry their shortcut letter after an
 * ampersand.
 */
#include "ExtrasTexts.h"

ExtrasTexts ExtrasTexts::english()
{
    ExtrasTexts t;
    // The shortcut letters on the menu bar have to differ from each other: here F, V and R.
    t.menuFile = QStringLiteral("&File");
    // Also titles the file dialog, where the ampersand is taken out; the wording has to suit both
    // places.
    t.actionSaveSettings = QStringLiteral("&Save instrument settings to file...");
    t.actionLoadSettings = QStringLiteral("&Load settings file...");
    t.menuView = QStringLiteral("&View");
    t.actionTrend = QStringLiteral("&Trend...");
    t.menuRecord = QStringLiteral("&Record");
    t.actionStartRecording = QStringLiteral("&Start recording to CSV...");
    // The shortcut is T because "Start recording" in the same menu already uses S.
    t.actionStopRecording = QStringLiteral("S&top recording");
    // Two semicolons separate the filters and the brackets hold the pattern. The pattern has to
    // agree with the suffix "vqs" that the file dialogs add, or a file just saved would be hidden
    // when loading.
    t.settingsFilter = QStringLiteral("VQ3580 settings (*.vqs);;All files (*)");
    t.csvFilter = QStringLiteral("CSV files (*.csv);;All files (*)");
    t.settingsTitle = QStringLiteral("Settings file");
    t.commentPrompt = QStringLiteral("Comment to keep with the settings (optional):");
    // The compiler joins the adjacent literals without adding anything, so each part that
    // continues needs its trailing space.
    t.noInstrument = QStringLiteral("No instrument is answering. Open the port and wait for the instrument's values "
                                    "first: the settings in a file are compared with the instrument's before they "
                                    "are written.");
    t.writeTitle = QStringLiteral("Settings from a file");
    t.fileLine = QStringLiteral("File: %1");
    // %1 is the time of saving, %2 the variant's name and %3 the firmware version; the time and
    // the firmware can each be "?" when the file does not give them.
    t.savedLine = QStringLiteral("Saved %1 from a %2 with firmware %3");
    t.commentLine = QStringLiteral("Comment: %1");
    t.columnSetting = QStringLiteral("Setting");
    t.columnInstrument = QStringLiteral("Instrument now");
    t.columnFile = QStringLiteral("File");
    t.noDifferences = QStringLiteral("No differences: the instrument already holds these settings.");
    t.buttonWrite = QStringLiteral("Write to instrument");
    t.buttonLoad = QStringLiteral("Load into the editors only");
    t.buttonCancel = QStringLiteral("Cancel");
    t.writeVerified = QStringLiteral("The instrument took the settings of %1 and reports them back unchanged.");
    t.writeDiffers = QStringLiteral("The instrument acknowledged the write of %1 but reports other values:");
    t.writeNotConfirmed = QStringLiteral("The port was closed before the instrument acknowledged the write of %1; "
                                         "the settings may not have been written.");
    t.recordTitle = QStringLiteral("Recorder");
    // %1 is the number of rows and %2 the file: the 120th row gives "Recording: 120 rows to" and
    // then the file.
    t.recording = QStringLiteral("Recording: %1 rows to %2");
    t.recordingStopped = QStringLiteral("Recording stopped: %1 rows in %2");
    t.recordStoppedMessage = QStringLiteral("Recording stopped after %1 rows; they are kept in the file.\n\n%2");
    // This text has no row count, so its last paragraph is %1, whereas it is %2 in the texts
    // before and after it. The three cannot be swapped without changing the arguments as well.
    t.recordStoppedNoRows = QStringLiteral("Recording stopped before its first row; the file was not changed.\n\n%1");
    t.recordStoppedFileGone = QStringLiteral("Recording stopped after %1 rows; the file is no longer where they were "
                                             "written (it or its folder was moved or deleted).\n\n%2");
    t.trendTitle = QStringLiteral("Trend");
    // The trend window adds the unit in brackets for the axis title, "Input (mV)" for a unit of
    // mV, so no unit belongs here.
    t.trendInput = QStringLiteral("Input");
    t.trendOutput = QStringLiteral("Output");
    t.trendTime = QStringLiteral("Time");
    t.trendSpan = QStringLiteral("Last:");
    // Filled once for each entry of the span list: 5 gives "5 min".
    t.trendMinutes = QStringLiteral("%1 min");
    t.trendClear = QStringLiteral("Clear");
    // Appended to a series name after a comma, as in "Input (mV), uncalibrated", hence the small
    // initial.
    t.trendUncalibrated = QStringLiteral("uncalibrated");
    // %1 is the reason the module could not be loaded.
    t.trendUnavailable = QStringLiteral("The trend cannot be shown.\n\n%1");
    return t;
}

// The Hungarian set. Its accented letters come out right only if the compiler reads this source as
// UTF-8, so the file has to be saved in that encoding.
ExtrasTexts ExtrasTexts::magyar()
{
    ExtrasTexts t;
    t.menuFile = QStringLiteral("&Fájl");
    t.actionSaveSettings = QStringLiteral("Készülék beállításainak &mentése fájlba...");
    t.actionLoadSettings = QStringLiteral("Beállítási fájl &betöltése...");
    t.menuView = QStringLiteral("&Nézet");
    t.actionTrend = QStringLiteral("&Trend...");
    // The shortcut is E because F already belongs to "Fájl" on the same menu bar.
    t.menuRecord = QStringLiteral("F&elvétel");
    t.actionStartRecording = QStringLiteral("Felvétel &indítása CSV fájlba...");
    t.actionStopRecording = QStringLiteral("Felvétel &leállítása");
    t.settingsFilter = QStringLiteral("VQ3580 beállítások (*.vqs);;Minden fájl (*)");
    t.csvFilter = QStringLiteral("CSV fájlok (*.csv);;Minden fájl (*)");
    t.settingsTitle = QStringLiteral("Beállítási fájl");
    t.commentPrompt = QStringLiteral("Megjegyzés a beállításokhoz (nem kötelező):");
    t.noInstrument = QStringLiteral("Nem válaszol készülék. Nyissa meg a portot, és várja meg a készülék adatait: "
                                    "a fájl beállításait írás előtt a készülékéivel vetjük össze.");
    t.writeTitle = QStringLiteral("Beállítások fájlból");
    t.fileLine = QStringLiteral("Fájl: %1");
    // Keeps the order of the English line: time, variant, firmware.
    t.savedLine = QStringLiteral("Mentve: %1, %2 készülékről, förmver: %3");
    t.commentLine = QStringLiteral("Megjegyzés: %1");
    t.columnSetting = QStringLiteral("Beállítás");
    t.columnInstrument = QStringLiteral("Készülékben most");
    t.columnFile = QStringLiteral("Fájlban");
    t.noDifferences = QStringLiteral("Nincs eltérés: a készülék már ezeket a beállításokat tárolja.");
    t.buttonWrite = QStringLiteral("Írás a készülékbe");
    t.buttonLoad = QStringLiteral("Csak a szerkesztőkbe");
    t.buttonCancel = QStringLiteral("Mégse");
    // "a(z)" covers both forms of the Hungarian article, "a" before a consonant and "az" before a
    // vowel, since the name put in for %1 is not known here.
    t.writeVerified = QStringLiteral("A készülék átvette a(z) %1 beállításait, és változatlanul küldi vissza.");
    t.writeDiffers = QStringLiteral("A készülék nyugtázta a(z) %1 írását, de más értékeket küld vissza:");
    t.writeNotConfirmed = QStringLiteral("A port bezárult, mielőtt a készülék nyugtázta volna a(z) %1 írását; "
                                         "lehet, hogy a beállítások nem íródtak be.");
    t.recordTitle = QStringLiteral("Felvétel");
    t.recording = QStringLiteral("Felvétel: %1 sor, %2");
    t.recordingStopped = QStringLiteral("Felvétel leállt: %1 sor, %2");
    t.recordStoppedMessage = QStringLiteral("A felvétel %1 sor után leállt; ezek a fájlban maradnak.\n\n%2");
    // As in English, the only place is the closing paragraph, not a row count.
    t.recordStoppedNoRows = QStringLiteral("A felvétel az első sor előtt leállt; a fájl nem változott.\n\n%1");
    t.recordStoppedFileGone = QStringLiteral("A felvétel %1 sor után leállt; a fájl már nincs ott, ahová a sorok "
                                             "íródtak (a fájlt vagy a mappáját áthelyezték vagy törölték).\n\n%2");
    t.trendTitle = QStringLiteral("Trend");
    t.trendInput = QStringLiteral("Bemenet");
    t.trendOutput = QStringLiteral("Kimenet");
    t.trendTime = QStringLiteral("Idő");
    t.trendSpan = QStringLiteral("Utolsó:");
    t.trendMinutes = QStringLiteral("%1 perc");
    t.trendClear = QStringLiteral("Törlés");
    t.trendUncalibrated = QStringLiteral("kalibrálatlan");
    t.trendUnavailable = QStringLiteral("A trend nem jeleníthető meg.\n\n%1");
    return t;
}
