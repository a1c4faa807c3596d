#pragma once

// Rules of the settings editors: how a typed number is read, how an edit is reformatted when
// it is left, what the request carries (ReadSettingsFromEdits), how the instrument's values are
// read back into the editors, and the factory defaults.

#include <QLocale>
#include <QString>

#include <optional>

namespace settingsrules {

inline QString localeDecimalPoint() { return QLocale().decimalPoint(); }

// Radio group items of the signal types; the request carries item + 100.
inline constexpr int kItemCurrent = 0;
inline constexpr int kItemVoltage = 1;
// "mA" for the current item, "V" otherwise.
QString unitForTypeItem(int item);

// Display pattern of an input edit for the absolute value of its number.
const char *inputEditPattern(double value);
inline constexpr const char *kOutputEditPattern = "#0.000";

// Reads an edit text as a number typed with the given separator (the rule of TypedNumber.h):
// optional blanks, an optional sign, digits with at most one separator, an optional exponent
// ("1E3"), optional blanks. Empty text, letters, thousands separators, the other separator or a
// number out of range are not a number.
std::optional<double> parseEditNumber(const QString &text, const QString &decimalSeparator = localeDecimalPoint());

// The number written by an edit's display pattern.
QString formatInputEdit(double value, const QString &decimalSeparator = localeDecimalPoint());
QString formatOutputEdit(double value, const QString &decimalSeparator = localeDecimalPoint());

// Edit_InputLowExit / Edit_OutputLowExit: the new text of an edit being left (not a number -> 0).
QString inputEditExitText(const QString &text, const QString &decimalSeparator = localeDecimalPoint());
QString outputEditExitText(const QString &text, const QString &decimalSeparator = localeDecimalPoint());

// Key press of the four edits: "," or "." becomes the decimal separator, anything else passes.
QString mapEditKey(const QString &typed, const QString &decimalSeparator = localeDecimalPoint());

// ReadSettingsFromEdits: the values the request carries.
struct SettingsValues {
    double inputLow = 4.0;
    double inputHigh = 20.0;
    double outputLow = 4.0;
    double outputHigh = 20.0;
    double reservedReal = 0.0;
};
inline constexpr double kCurrentInputLimit = 25.0;    // mA
inline constexpr double kVoltageInputLimit = 125.0;   // V
// inputTypeItem: item of RadioGroup_BemenetTipusa (the voltage limit applies only to kItemVoltage).
SettingsValues readSettingsFromEdits(const QString &inputLowText, const QString &inputHighText,
                                     const QString &outputLowText, const QString &outputHighText,
                                     int inputTypeItem, const QString &decimalSeparator = localeDecimalPoint());

// The input scale's span. The instrument places the input on its scale by dividing by the span,
// so a scale whose ends are (nearly) equal gives it nothing to measure: its output is then
// stuck at an end, flagged as an output range error for as long as the scale is held.
// A span is measurable when, in the single precision the instrument keeps, it is at least
// kMinimumSpanOfRange of the full scale of the measuring range the scale's ends are measured on
// (the smallest voltage range that holds both ends; the 25 mA range for a current input). That
// fraction is the accuracy a calibrated range is held to: on a narrower span the output would
// show the instrument's own measuring error, not the signal.
inline constexpr double kMinimumSpanOfRange = 0.001;
// Full scale (V or mA) of the range the scale low ... high is measured on.
double measuringRangeFullScale(double low, double high, bool voltageInput);
// The smallest span accepted for that scale.
double minimumInputSpan(double low, double high, bool voltageInput);
// False for a span below the minimum, and for ends that are not numbers.
bool inputSpanMeasurable(double low, double high, bool voltageInput);

// Read-back: the instrument's value written with up to 15 significant digits, then reformatted
// as when the edit is left; "--.-" for a value that is not a number.
QString readBackInputText(double value, const QString &decimalSeparator = localeDecimalPoint());
QString readBackOutputText(double value, const QString &decimalSeparator = localeDecimalPoint());

// Factory defaults ("View the factory defaults").
inline constexpr int kFactoryTypeItem = kItemCurrent;       // both signal types
inline constexpr int kFactoryModbusProtocol = 0;            // "RTU"
inline constexpr int kFactoryModbusParity = 1;              // even
inline constexpr int kFactoryModbusBaudIndex = 2;           // "9600 bit/sec."
inline constexpr int kFactoryModbusAddress = 0;
struct FactoryEditTexts {
    QString inputLow, inputHigh, outputLow, outputHigh;     // already reformatted
};
// The edit texts for InstrumentType 0 or 1; std::nullopt for any other type (edits unchanged).
std::optional<FactoryEditTexts> factoryEditTexts(int instrumentType,
                                                 const QString &decimalSeparator = localeDecimalPoint());

} // namespace settingsrules
