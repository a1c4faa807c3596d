/*
 * Holds the window's captions in English and Hungarian and composes the few texts that need more
 * than a fixed caption. Each language is a complete UiTexts value built by its own function, and
 * fillForLanguage() replaces the whole object with the one that matches a language name. The
 * helpers in uitexts take such a value as an argument, so the caption and the instrument line
 * follow the language of the object passed in. The service switch is separate from the languages:
 * its text is fixed at build time and compared with the program's arguments.
 */
#include "UiTexts.h"

#ifndef VQ_SERVICE_SWITCH_TEXT
// Used only when the build has not defined the macro already. A build that sets it must supply a
// quoted string literal, because serviceSwitchText() passes it to QStringLiteral, which does not
// accept a runtime string.
#define VQ_SERVICE_SWITCH_TEXT "/KORVAX"
#endif

// Starts from a default UiTexts and assigns the captions one by one. The compiler does not notice
// a member left out here, which would simply keep its default, so a new caption has to be added
// both here and in magyar().
UiTexts UiTexts::english()
{
    UiTexts t;
    t.GroupBox1 = QStringLiteral("Error code");
    t.Label_EEPROMHiba = QStringLiteral("FRAM error");
    t.Label_ADError = QStringLiteral("ADC error");
    t.Label_ADNincsKalibralva = QStringLiteral("Uncalibrated input");
    t.Label_KimenetNincsKalibralva = QStringLiteral("Uncalibrated output");
    t.Label_ADOverflow = QStringLiteral("Input range error");
    t.Label_OutputRangeError = QStringLiteral("Output range error");
    t.Label30 = QStringLiteral("Current measuring ADC:");
    t.Label1 = QStringLiteral("Raw:");
    t.Label24 = QStringLiteral("Average:");
    t.Label33 = QStringLiteral("Voltage measuring ADC:");
    t.Label7 = QStringLiteral("Firmware:");
    t.Label9 = QStringLiteral("Last calibration:");
    t.GroupBox9 = QStringLiteral("Temperature");
    t.Label5 = QStringLiteral("Working time:");
    t.SpeedButton_Reset = QStringLiteral("Restart");
    // The trailing space belongs to the text: instrumentLine() appends the variant name directly,
    // so "Instrument: " and a variant "A1" give "Instrument: A1".
    t.TextInstrument = QStringLiteral("Instrument: ");
    t.TabSheet_Uzemmod = QStringLiteral("Settings");
    t.GroupBox11 = QStringLiteral("Input connectors:");
    t.GroupBox10 = QStringLiteral("Output connectors:");
    t.GroupBox_Input = QStringLiteral("Input range");
    t.GroupBox_Output = QStringLiteral("Output range");
    t.GroupBox2 = QStringLiteral("Input value");
    t.GroupBox3 = QStringLiteral("Output value");
    t.GroupBox_AnalogInputSettings = QStringLiteral("Input");
    t.GroupBox_AnalogOutputSettings = QStringLiteral("Output");
    t.RadioGroup_BemenetTipusa = QStringLiteral("Input signal");
    t.RadioGroup_KimenetTipusa = QStringLiteral("Output signal");
    t.Label4 = QStringLiteral("Initial value:");
    t.Label11 = QStringLiteral("End value:");
    t.SpeedButton_ReadSettings = QStringLiteral("Read settings from istrument");
    t.Button_GyariAlapSkala = QStringLiteral("View the factory defaults");
    t.SpeedButton_WriteSettings = QStringLiteral("Write settings to instrument");
    // The spaces around the unit words are part of the texts, and the Hungarian pair carries the
    // same ones. Keep them when rewording.
    t.TextHours = QStringLiteral(" hours  ");
    t.TextMinutes = QStringLiteral(" minutes.");
    t.TextCurrent = QStringLiteral("Current");
    t.TextVoltage = QStringLiteral("Voltage");
    t.TextWindowTitle = QStringLiteral("Configuration software for VQ3580 V");
    t.TextIncompatible = QStringLiteral("This software is not compatible with the instrument.");
    t.GroupBox_AnalogInput = QStringLiteral("Inputs");
    t.GroupBox_AnalogOutput = QStringLiteral("Outputs");
    t.RadioGroup_MODBUSProtocol = QStringLiteral("Protocol");
    t.RadioGroup_MODBUSParity = QStringLiteral("Parity bit");
    t.Label35 = QStringLiteral("Baud rate:");
    t.Label36 = QStringLiteral("Address:");
    t.TextParityNone = QStringLiteral("None");
    t.TextParityEven = QStringLiteral("Even");
    t.TextParityOdd = QStringLiteral("Odd");
    t.GroupBox_MODBUSOutputSettings = QStringLiteral("MODBUS output");
    return t;
}

// Assigns the same members as english(), in the same order, so the two lists can be compared side
// by side when a caption is added or changed.
UiTexts UiTexts::magyar()
{
    UiTexts t;
    t.GroupBox1 = QStringLiteral("Hibakód");
    t.Label_EEPROMHiba = QStringLiteral("FRAM hiba");
    t.Label_ADError = QStringLiteral("ADC hiba");
    t.Label_ADNincsKalibralva = QStringLiteral("Kalibrálatlan bemenet");
    t.Label_KimenetNincsKalibralva = QStringLiteral("Kalibrálatlan kimenet");
    t.Label_ADOverflow = QStringLiteral("Bemeneti tartomány hiba");
    t.Label_OutputRangeError = QStringLiteral("Kimeneti tartomány hiba");
    t.Label30 = QStringLiteral("Áramot mérő ADC:");
    t.Label1 = QStringLiteral("Nyers:");
    t.Label24 = QStringLiteral("Átlagolt:");
    t.Label33 = QStringLiteral("Feszültséget mérő ADC:");
    t.Label7 = QStringLiteral("Förmver:");
    t.Label9 = QStringLiteral("Utolsó kalibrálás:");
    t.GroupBox9 = QStringLiteral("Hőmérséklet");
    t.Label5 = QStringLiteral("Üzemóra:");
    t.SpeedButton_Reset = QStringLiteral("Újraindítás");
    t.TextInstrument = QStringLiteral("Készülék: ");
    t.TabSheet_Uzemmod = QStringLiteral("Beállítások");
    t.GroupBox11 = QStringLiteral("Bemeneti csatlakozók:");
    t.GroupBox10 = QStringLiteral("Kimeneti csatlakozók:");
    t.GroupBox_Input = QStringLiteral("Bemenet méréstartománya");
    t.GroupBox_Output = QStringLiteral("Kimenet méréstartománya");
    t.GroupBox2 = QStringLiteral("Bemenő érték");
    t.GroupBox3 = QStringLiteral("Kimenő érték");
    t.GroupBox_AnalogInputSettings = QStringLiteral("Bemenet");
    t.GroupBox_AnalogOutputSettings = QStringLiteral("Kimenet");
    t.RadioGroup_BemenetTipusa = QStringLiteral("Bemenő jel");
    t.RadioGroup_KimenetTipusa = QStringLiteral("Kimenő jel");
    t.Label4 = QStringLiteral("Kezdőérték:");
    t.Label11 = QStringLiteral("Végérték:");
    t.SpeedButton_ReadSettings = QStringLiteral("Beállítások kiolvasása a készülékből");
    t.Button_GyariAlapSkala = QStringLiteral("Gyári alapértékek megjelenítése");
    t.SpeedButton_WriteSettings = QStringLiteral("Beállítások készülékbe írása");
    t.TextHours = QStringLiteral(" óra  ");
    t.TextMinutes = QStringLiteral(" perc.");
    t.TextCurrent = QStringLiteral("Áram");
    t.TextVoltage = QStringLiteral("Feszültség");
    t.TextWindowTitle = QStringLiteral("VQ3580 V beállító program");
    t.TextIncompatible = QStringLiteral("Ez a szoftver és a készülék nem kompatibilis egymással.");
    t.GroupBox_AnalogInput = QStringLiteral("Bemenetek");
    t.GroupBox_AnalogOutput = QStringLiteral("Kimenetek");
    t.RadioGroup_MODBUSProtocol = QStringLiteral("Protokoll");
    t.RadioGroup_MODBUSParity = QStringLiteral("Paritás bit");
    t.Label35 = QStringLiteral("Adatátviteli sebesség:");
    t.Label36 = QStringLiteral("Készülékcím:");
    t.TextParityNone = QStringLiteral("Nincs (None)");
    t.TextParityEven = QStringLiteral("Páros (Even)");
    t.TextParityOdd = QStringLiteral("Páratlan (Odd)");
    t.GroupBox_MODBUSOutputSettings = QStringLiteral("MODBUS kimenet");
    return t;
}

// Returns false for a name that language::fromName() does not recognise and leaves the object as
// it was, so the captions already held stay usable. On success every member is overwritten,
// including any changed since the last fill.
bool UiTexts::fillForLanguage(const QString &languageName)
{
    const std::optional<language::Language> l = language::fromName(languageName);
    if (!l)
        return false;
    *this = forLanguage(*l);
    return true;
}

namespace uitexts {

QString versionDate() { return toolVersionDate(); }

// Joins the title, the version date and the maker's name, with three spaces before each added
// part. The "V" before the date is added here, so versionDate() supplies the bare value that
// follows it.
QString windowCaption(const UiTexts &texts)
{
    return texts.TextWindowTitle + QStringLiteral("   V") + versionDate() + QStringLiteral("   Zelmor Kft.");
}

// The variant name is inserted as given, without translation. The access suffix brings its own
// leading separator, so without service mode the line ends right after the variant name.
QString instrumentLine(const UiTexts &texts, const QString &variantName, bool serviceMode)
{
    QString line = texts.TextInstrument + variantName;
    if (serviceMode)
        line += QStringLiteral(" - Zelmor szintű hozzáférés");
    return line;
}

// Gives the switch in upper case however the build spelled it. isServiceSwitch() converts its
// parameter again, so it also accepts a text that did not come from here.
QString serviceSwitchText() { return QStringLiteral(VQ_SERVICE_SWITCH_TEXT).toUpper(); }

// Compares whole arguments without regard to case: with the switch text "/abc", the argument
// "/ABC" matches but "/abcd" and "abc" do not. The position among the arguments does not matter,
// and a repeated switch counts the same as one. A list that is empty or holds just the program
// path skips the loop and gives false.
bool isServiceSwitch(const QStringList &arguments, const QString &switchText)
{
    // Converted once before the loop, since the wanted text is the same for every argument.
    const QString wanted = switchText.toUpper();
    bool found = false;
    // arguments[0] is the program path, which may well contain the switch text.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i].toUpper() == wanted)
            found = true;
    return found;
}

} // namespace uitexts
