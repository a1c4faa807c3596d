#pragma once

// The main window's bilingual text table and the few texts built from it.
//
// One member per table entry, named after the control (or the first of two controls) it is
// copied to; the Text... members serve other routines (working time, instrument line, window
// caption, version-mismatch dialog, radio group items). A default-constructed table is empty:
// that is what the window shows after an unknown language name at start.
//
// UiTexts::forLanguage(language) gives the table of a language (Language.h).

#include "Language.h"

#include <QString>
#include <QStringList>

struct UiTexts : language::Texts<UiTexts> {
    QString GroupBox1;
    QString Label_EEPROMHiba;
    QString Label_ADError;
    QString Label_ADNincsKalibralva;
    QString Label_KimenetNincsKalibralva;
    QString Label_ADOverflow;
    QString Label_OutputRangeError;
    QString Label30;
    QString Label1;                        // also Label10
    QString Label24;                       // also Label40
    QString Label33;
    QString Label7;
    QString Label9;
    QString GroupBox9;
    QString Label5;
    QString SpeedButton_Reset;
    QString TextInstrument;
    QString TabSheet_Uzemmod;              // also GroupBox_Settings
    QString GroupBox11;
    QString GroupBox10;
    QString GroupBox_Input;
    QString GroupBox_Output;
    QString GroupBox2;
    QString GroupBox3;
    QString GroupBox_AnalogInputSettings;
    QString GroupBox_AnalogOutputSettings;
    QString RadioGroup_BemenetTipusa;
    QString RadioGroup_KimenetTipusa;
    QString Label4;                        // also Label15
    QString Label11;                       // also Label32
    QString SpeedButton_ReadSettings;
    QString Button_GyariAlapSkala;
    QString SpeedButton_WriteSettings;
    QString TextHours;
    QString TextMinutes;
    QString TextCurrent;
    QString TextVoltage;
    QString TextWindowTitle;
    QString TextIncompatible;
    QString GroupBox_AnalogInput;
    QString GroupBox_AnalogOutput;
    QString RadioGroup_MODBUSProtocol;
    QString RadioGroup_MODBUSParity;
    QString Label35;
    QString Label36;
    QString TextParityNone;
    QString TextParityEven;
    QString TextParityOdd;
    QString GroupBox_MODBUSOutputSettings;

    static UiTexts english();
    static UiTexts magyar();

    // Fills the table for a language name matched without regard to letter case ("english" or
    // "magyar"). Any other name leaves the table as it was and returns false.
    bool fillForLanguage(const QString &languageName);
};

namespace uitexts {

// The language used when the INI file names none.
inline const QString &kDefaultLanguage = language::kDefault;

// The tool's own version date as the caption shows it.
QString versionDate();   // "2016-11-11"

// TextWindowTitle + "   V" + version date + "   Zelmor Kft."
QString windowCaption(const UiTexts &texts);

// The Label_KeszulekAltipus line: TextInstrument + variant name, with the service access
// suffix " - Zelmor szintű hozzáférés" in service mode.
QString instrumentLine(const UiTexts &texts, const QString &variantName, bool serviceMode);

// The service access switch of this build, upper case ("/KORVAX" unless configured otherwise).
QString serviceSwitchText();

// True when any command-line parameter after the program path equals the switch text once
// the parameter is put in upper case. Pass QCoreApplication::arguments().
bool isServiceSwitch(const QStringList &arguments, const QString &switchText = serviceSwitchText());

} // namespace uitexts
