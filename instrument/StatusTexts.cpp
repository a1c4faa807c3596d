#include "StatusTexts.h"

#include "NumberFormat.h"

#include <array>
#include <cmath>
#include <limits>

namespace statustexts {

namespace {

QString fmt(double value, const char *pattern, const QString &decimalSeparator)
{
    return QString::fromStdString(mbcore::formatPattern(value, pattern, decimalSeparator.toStdString()));
}

QString fmt(double value, const char *pattern) { return fmt(value, pattern, QStringLiteral(".")); }

struct RangeRow {
    const char *inputText;
    const char *signalPlusText;
    double factor;
    const char *pattern;
    const char *unit;
    const QString *picture;
};

const std::array<RangeRow, kRangeCount> &rangeRows()
{
    static const std::array<RangeRow, kRangeCount> rows{{
        {"-200 mV ... +200 mV", "IN+: terminal 9 (Uin1)", 1000, "##0.00", "mV", &kImage79},
        {"-500 mV ... +500 mV", "IN+: terminal 9 (Uin1)", 1000, "##0.00", "mV", &kImage79},
        {"-2.5 V ... +2.5 V", "IN+: terminal 9 (Uin1)", 1, "0.0000", "V", &kImage79},
        {"-10 V ... +10 V", "IN+: terminal 10 (Uin2)", 1, "#0.000", "V", &kImage710},
        {"-50 V ... +50 V", "IN+: terminal 10 (Uin2)", 1, "#0.000", "V", &kImage710},
        {"-125 V ... +125 V", "IN+: terminal 10 (Uin2)", 1, "##0.00", "V", &kImage710},
        {"-25 mA ... +25 mA", "IN+: terminal 8 (Iin)", 1, "#0.000", "mA", &kImage78},
    }};
    return rows;
}

const std::array<const char *, 5> kDataSources{
    "RAM 1. terület", "RAM 2. terület", "FRAM 1. terület", "FRAM 2. terület", "GYÁRI ALAPADATOK",
};

} // namespace

QString picturePath(const QString &pictureName) { return QStringLiteral(":/images/") + pictureName + QStringLiteral(".png"); }

std::optional<RangeInfo> rangeInfo(int rangeIndex)
{
    if (rangeIndex < 0 || rangeIndex >= kRangeCount)
        return std::nullopt;
    const RangeRow &row = rangeRows()[std::size_t(rangeIndex)];
    RangeInfo info;
    info.inputText = QString::fromUtf8(row.inputText);
    info.signalPlusText = QString::fromUtf8(row.signalPlusText);
    info.factor = row.factor;
    info.pattern = row.pattern;
    info.unit = QString::fromUtf8(row.unit);
    info.picture = *row.picture;
    return info;
}

OutputInfo outputInfo(int outputType)
{
    OutputInfo info;
    if (outputType == 100) {
        info.known = true;
        info.outputText = QStringLiteral("0 ... +22 mA");
        info.signalPlusText = QStringLiteral("OUT+: terminal 6 (+Iout)");
        info.signalMinusText = QStringLiteral("OUT-: terminal 5 (-Iout)");
        info.picture = kImage56;
        info.unit = QStringLiteral("mA");
    } else if (outputType == 101) {
        info.known = true;
        info.outputText = QStringLiteral("0 ... +10.5 V");
        info.signalPlusText = QStringLiteral("OUT+: terminal 4 (+Uout)");
        info.signalMinusText = QStringLiteral("OUT-: terminal 3 (-Uout)");
        info.picture = kImage34;
        info.unit = QStringLiteral("V");
    }
    return info;
}

QString dataSourceText(int code)
{
    if (code < 0 || code >= int(kDataSources.size()))
        return QStringLiteral("????");
    return QString::fromUtf8(kDataSources[std::size_t(code)]);
}

QString firmwareLabelText(int year, int month, int day)
{
    return QStringLiteral("V") + fmt(year, "0000") + QLatin1Char('-') + fmt(month, "00") + QLatin1Char('-')
           + fmt(day, "00");
}

QString calibrationDateText(int year, int month, int day)
{
    if (year == 0)
        return QStringLiteral("?");
    return fmt(year, "0000") + QLatin1Char('-') + fmt(month, "00") + QLatin1Char('-') + fmt(day, "00");
}

QString temperatureText(double temperature, const QString &decimalSeparator)
{
    // -200 and below mean "no sensor reading"; so does a value that is not a number at all.
    if (temperature > -200.0 && std::isfinite(temperature))
        return fmt(temperature, "0.0", decimalSeparator);
    return kNoValue;
}

QString temperatureExtremeText(double temperature, const QString &decimalSeparator)
{
    if (!std::isfinite(temperature))
        return kNoValue;
    return fmt(temperature, "0.0", decimalSeparator);
}

QString workingTimeText(quint32 workingMinutes, const QString &textHours, const QString &textMinutes)
{
    return fmt(workingMinutes / 60, "0") + textHours + fmt(workingMinutes % 60, "00") + textMinutes;
}

QString inputValueText(quint8 status, double inputValue, int rangeIndex, const QString &decimalSeparator)
{
    if (status & kStatusInputUncalibrated)
        return kUncalibrated;
    const std::optional<RangeInfo> range = rangeInfo(rangeIndex);
    if (!range)
        return QString();
    const double shown = inputValue * range->factor;
    const QString number = std::isfinite(shown) ? fmt(shown, range->pattern, decimalSeparator) : kNoValue;
    return number + QLatin1Char(' ') + range->unit;
}

QString outputValueText(quint8 status, double outputLow, double outputHigh, double outputFraction, int outputType,
                        const QString &decimalSeparator)
{
    if (status & kStatusOutputUncalibrated)
        return kUncalibrated;
    const double value = outputLow + (outputHigh - outputLow) * outputFraction;
    const QString number = std::isfinite(value) ? fmt(value, "0.000", decimalSeparator) : kNoValue;
    return number + QLatin1Char(' ') + outputInfo(outputType).unit;
}

double scaleBarValue(double scaleFraction)
{
    return std::isfinite(scaleFraction) ? scaleFraction : std::numeric_limits<double>::quiet_NaN();
}

QString adcText(qint32 reading) { return fmt(reading, "0 000 000"); }

double adcFraction(qint32 reading) { return double(reading) / 8388607.0; }

QString pwmText(quint16 pwm) { return fmt(pwm, "## ##0"); }

double pwmFraction(quint16 pwm) { return double(pwm) / 65535.0; }

QString gainText(int gain) { return fmt(gain, "0"); }

QString variantNameFor(int instrumentType, const QString &currentName)
{
    if (instrumentType == 0)
        return kVariantV;
    if (instrumentType == 1)
        return kVariantM;
    return currentName;
}

} // namespace statustexts
