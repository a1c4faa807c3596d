#pragma once

// What the main window shows of each reply field: range and output tables, data source texts,
// and the text of every status label, as plain functions of the decoded values.
//
// Numbers are written with the display patterns of mbcore::formatPattern; the decimal separator
// is a parameter so that the window passes its locale's and tests can fix one.
// Lookups never leave their tables: an unknown range index, output type or data source code
// gives the documented "unknown" result instead.

#include <QLocale>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace statustexts {

inline QString localeDecimalPoint() { return QLocale().decimalPoint(); }

// Status bits of the reply.
inline constexpr quint8 kStatusInputUncalibrated = 0x80;   // Label_ADNincsKalibralva
inline constexpr quint8 kStatusFramError = 0x40;           // Label_EEPROMHiba
inline constexpr quint8 kStatusOutputUncalibrated = 0x20;  // Label_KimenetNincsKalibralva
inline constexpr quint8 kStatusOutputRangeError = 0x10;    // Label_OutputRangeError
inline constexpr quint8 kStatusInputRangeError = 0x08;     // Label_ADOverflow
inline constexpr quint8 kStatusAdcError = 0x04;            // Label_ADError

inline const QString kUncalibrated = QStringLiteral("Uncalibrated!");
inline const QString kInputCommonText = QStringLiteral("IN-: terminal 7 (Common)");

// Picture names (object names of the window's images); resource paths via picturePath().
inline const QString kImage78 = QStringLiteral("Image_78");
inline const QString kImage79 = QStringLiteral("Image_79");
inline const QString kImage710 = QStringLiteral("Image_710");
inline const QString kImage56 = QStringLiteral("Image_56");
inline const QString kImage34 = QStringLiteral("Image_34");
inline const QString kImageCalibrationOk = QStringLiteral("Image_CalibrationOK");
// ":/images/<name>.png" (app/resources/resources.qrc, linked into the program).
QString picturePath(const QString &pictureName);

inline constexpr int kRangeCount = 7;

struct RangeInfo {
    QString inputText;        // Label_Input
    QString signalPlusText;   // Label_InputSignalPlus
    double factor = 1.0;      // InputValue x factor is shown
    const char *pattern = "";
    QString unit;
    QString picture;          // the one input picture to show
};
// Row of the range table; std::nullopt outside 0..6 (the window then empties Label_Input,
// Label_InputSignalPlus and keeps the pictures as they are).
std::optional<RangeInfo> rangeInfo(int rangeIndex);

struct OutputInfo {
    bool known = false;       // 100 or 101; when false only outputText (empty) applies
    QString outputText;       // Label_Output
    QString signalPlusText;   // Label_OutputSignalPlus
    QString signalMinusText;  // Label_OutputSignalMinus
    QString picture;          // Image_56 or Image_34
    QString unit;             // "mA", "V" or empty
};
OutputInfo outputInfo(int outputType);

// "RAM 1. terület" ... "GYÁRI ALAPADATOK" for 0..4, "????" otherwise.
QString dataSourceText(int code);

// Label_FormverVerzio: "V" + year "0000" + "-" + month "00" + "-" + day "00".
QString firmwareLabelText(int year, int month, int day);

// Label_KalibralasDatuma: year "0000" + "-" + month "00" + "-" + day "00"; "?" for year 0.
QString calibrationDateText(int year, int month, int day);

// What a reading that is not a number (NaN, an infinity) shows in place of its digits, wherever
// it would be shown: the instrument's own "no reading" form.
inline const QString kNoValue = QStringLiteral("--.-");

// Label_MertHomerseklet: "0.0" above -200, otherwise "--.-".
QString temperatureText(double temperature, const QString &decimalSeparator = localeDecimalPoint());
// Label_MertHomersekletMin / Max: "0.0"; "--.-" for a value that is not a number.
QString temperatureExtremeText(double temperature, const QString &decimalSeparator = localeDecimalPoint());

// Label_Uzemorak: hours "0" + textHours + minutes "00" + textMinutes.
QString workingTimeText(quint32 workingMinutes, const QString &textHours, const QString &textMinutes);

// ShowInputValue: "Uncalibrated!" while status bit 7 is set, otherwise the value x factor with
// the range pattern + " " + unit. An unknown range index gives an empty text; a value that is
// not a number gives "--.-" + " " + unit (never the last good value, which would look current).
QString inputValueText(quint8 status, double inputValue, int rangeIndex,
                       const QString &decimalSeparator = localeDecimalPoint());

// ShowOutputValue: "Uncalibrated!" while status bit 5 is set, otherwise
// outputLow + (outputHigh - outputLow) x fraction, "0.000" + " " + unit of the output table;
// "--.-" + " " + unit when that is not a number.
QString outputValueText(quint8 status, double outputLow, double outputHigh, double outputFraction, int outputType,
                        const QString &decimalSeparator = localeDecimalPoint());

// MBarGraph_SkalaSzazalek: the fraction as received; any value that is not a number becomes
// NaN, which the bar shows empty with its "no value" text.
double scaleBarValue(double scaleFraction);

// ADC readings: "0 000 000" text and bar value reading / 8388607.
QString adcText(qint32 reading);
double adcFraction(qint32 reading);

// PWM value: "## ##0" text and bar value / 65535.
QString pwmText(quint16 pwm);
double pwmFraction(quint16 pwm);

// Amplifier gains: pattern "0".
QString gainText(int gain);

// Variant name for uTypeOfInstrument: "VQ3580 V" (0), "VQ3580 M" (1), otherwise the current one.
inline const QString kVariantV = QStringLiteral("VQ3580 V");
inline const QString kVariantM = QStringLiteral("VQ3580 M");
QString variantNameFor(int instrumentType, const QString &currentName);

} // namespace statustexts
