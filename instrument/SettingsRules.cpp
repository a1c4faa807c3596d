#include "SettingsRules.h"

#include "ExchangeBlock.h"
#include "NumberFormat.h"
#include "StatusTexts.h"
#include "TypedNumber.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace settingsrules {

namespace {

QString fmt(double value, const char *pattern, const QString &decimalSeparator)
{
    return QString::fromStdString(mbcore::formatPattern(value, pattern, decimalSeparator.toStdString()));
}

double limited(double value, double limit)
{
    if (std::fabs(value) > limit)
        return value < 0 ? -limit : limit;
    return value;
}

} // namespace

QString unitForTypeItem(int item) { return item == kItemCurrent ? QStringLiteral("mA") : QStringLiteral("V"); }

const char *inputEditPattern(double value)
{
    const double a = std::fabs(value);
    if (!(a > 0.5))   // also NaN
        return "##0.00000";
    if (a <= 2.5)
        return "0.0000";
    if (a <= 50)
        return "#0.000";
    return "##0.00";
}

std::optional<double> parseEditNumber(const QString &text, const QString &decimalSeparator)
{
    // The editors have turned a typed "," or "." into the locale's separator: only that one is
    // a separator here.
    return typednumber::value(text, {decimalSeparator});
}

QString formatInputEdit(double value, const QString &decimalSeparator)
{
    return fmt(value, inputEditPattern(value), decimalSeparator);
}

QString formatOutputEdit(double value, const QString &decimalSeparator)
{
    return fmt(value, kOutputEditPattern, decimalSeparator);
}

QString inputEditExitText(const QString &text, const QString &decimalSeparator)
{
    return formatInputEdit(parseEditNumber(text, decimalSeparator).value_or(0.0), decimalSeparator);
}

QString outputEditExitText(const QString &text, const QString &decimalSeparator)
{
    return formatOutputEdit(parseEditNumber(text, decimalSeparator).value_or(0.0), decimalSeparator);
}

QString mapEditKey(const QString &typed, const QString &decimalSeparator)
{
    if (typed == QLatin1String(",") || typed == QLatin1String("."))
        return decimalSeparator;
    return typed;
}

SettingsValues readSettingsFromEdits(const QString &inputLowText, const QString &inputHighText,
                                     const QString &outputLowText, const QString &outputHighText, int inputTypeItem,
                                     const QString &decimalSeparator)
{
    SettingsValues v;
    v.inputLow = parseEditNumber(inputLowText, decimalSeparator).value_or(4.0);
    v.inputHigh = parseEditNumber(inputHighText, decimalSeparator).value_or(20.0);
    v.outputLow = parseEditNumber(outputLowText, decimalSeparator).value_or(4.0);
    v.outputHigh = parseEditNumber(outputHighText, decimalSeparator).value_or(20.0);
    // An unselected or unknown type gets the tighter current limit.
    const double limit = inputTypeItem == kItemVoltage ? kVoltageInputLimit : kCurrentInputLimit;
    v.inputLow = limited(v.inputLow, limit);
    v.inputHigh = limited(v.inputHigh, limit);
    v.reservedReal = 0.0;
    return v;
}

double measuringRangeFullScale(double low, double high, bool voltageInput)
{
    if (!voltageInput)
        return vq::kRanges[vq::kCurrentRange].fullScale;
    const double largest = std::max(std::fabs(low), std::fabs(high));
    for (int k = 0; k < int(vq::kCurrentRange); ++k)
        if (largest <= vq::kRanges[std::size_t(k)].fullScale)
            return vq::kRanges[std::size_t(k)].fullScale;
    return vq::kRanges[vq::kCurrentRange - 1].fullScale;
}

double minimumInputSpan(double low, double high, bool voltageInput)
{
    return kMinimumSpanOfRange * measuringRangeFullScale(low, high, voltageInput);
}

bool inputSpanMeasurable(double low, double high, bool voltageInput)
{
    if (!std::isfinite(low) || !std::isfinite(high))
        return false;
    // What the instrument will hold: both ends in single precision. A span typed as exactly the
    // minimum is not refused for the last bits of the two single values.
    const double span = std::fabs(double(float(high)) - double(float(low)));
    const double rounding = 4.0 * std::numeric_limits<float>::epsilon() * std::max(std::fabs(low), std::fabs(high));
    return span + rounding >= minimumInputSpan(low, high, voltageInput);
}

namespace {
// The instrument's value as a decimal text of at most 15 significant digits.
QString decimalText(double value, const QString &decimalSeparator)
{
    QString text = QString::number(value, 'g', 15);
    text.replace(QLatin1Char('.'), decimalSeparator);
    return text;
}
} // namespace

// A stored value that is not a number is shown as such ("--.-"), not turned into a 0 the
// instrument never held; as any text that is not a number, a write sends the defaults for it.
QString readBackInputText(double value, const QString &decimalSeparator)
{
    if (!std::isfinite(value))
        return statustexts::kNoValue;
    return inputEditExitText(decimalText(value, decimalSeparator), decimalSeparator);
}

QString readBackOutputText(double value, const QString &decimalSeparator)
{
    if (!std::isfinite(value))
        return statustexts::kNoValue;
    return outputEditExitText(decimalText(value, decimalSeparator), decimalSeparator);
}

std::optional<FactoryEditTexts> factoryEditTexts(int instrumentType, const QString &decimalSeparator)
{
    double inLow = 0, inHigh = 0;
    if (instrumentType == 0) {
        inLow = 0;
        inHigh = 22;
    } else if (instrumentType == 1) {
        inLow = -25;
        inHigh = 25;
    } else {
        return std::nullopt;
    }
    FactoryEditTexts t;
    t.inputLow = formatInputEdit(inLow, decimalSeparator);
    t.inputHigh = formatInputEdit(inHigh, decimalSeparator);
    t.outputLow = formatOutputEdit(0, decimalSeparator);
    t.outputHigh = formatOutputEdit(22, decimalSeparator);
    return t;
}

} // namespace settingsrules
