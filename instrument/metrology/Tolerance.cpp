#include "Tolerance.h"

#include "ExchangeBlock.h"
#include "SettingsRules.h"

#include <cmath>

namespace metrology {

using language::Language;
using language::pick;

namespace {
constexpr AccuracyClass kClasses[] = {
    {vq::kVariantAnalog, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, 0.1},
    {vq::kVariantModbus, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, std::nullopt},
};
static_assert(std::tuple_size_v<decltype(AccuracyClass::inputPercent)> == vq::kRangeCount);

const QChar kPlusMinus(0x00B1);
} // namespace

double Tolerance::absolute() const { return percentOfSpan / 100.0 * std::fabs(span); }

QString Tolerance::citation(Language language) const
{
    const QString figure = kPlusMinus + numberText(percentOfSpan);
    const QString detail = QStringLiteral("%1 % of %2 = %3%4 %5")
                               .arg(figure, basis, kPlusMinus, numberText(absolute()), unitText(quantity));
    if (source == ToleranceSource::Customer)
        return pick(language, QStringLiteral("Customer-specified tolerance: %1 % of span (%2)"),
                    QStringLiteral("Megrendelő által előírt tűrés: a tartomány %1 %-a (%2)"))
            .arg(figure, detail);
    return QStringLiteral("%1 (%2)").arg(accuracyClassName(language), detail);
}

QJsonObject Tolerance::toJson() const
{
    return QJsonObject{
        {QStringLiteral("percentOfSpan"), percentOfSpan},
        {QStringLiteral("span"), std::fabs(span)},
        {QStringLiteral("absolute"), absolute()},
        {QStringLiteral("unit"), unitKey(unitOf(quantity))},
        {QStringLiteral("basis"), basis},
        {QStringLiteral("source"), source == ToleranceSource::Customer ? QStringLiteral("customer") : QStringLiteral("accuracy-class")},
        {QStringLiteral("citation"), citation(Language::English)},
    };
}

const AccuracyClass *accuracyClass(uint8_t variant)
{
    for (const AccuracyClass &c : kClasses)
        if (c.variant == variant)
            return &c;
    return nullptr;
}

QString variantName(uint8_t variant)
{
    if (variant == vq::kVariantAnalog)
        return QStringLiteral("VQ3580 V");
    if (variant == vq::kVariantModbus)
        return QStringLiteral("VQ3580 M");
    return QString();
}

QString accuracyClassName(Language language)
{
    return pick(language, QStringLiteral("VQ3580 accuracy class: %1%2 % of range"),
                QStringLiteral("VQ3580 pontossági osztály: a méréshatár %1%2 %-a"))
        .arg(kPlusMinus, numberText(kAccuracyClassPercent));
}

std::optional<Tolerance> inputTolerance(uint8_t variant, int range)
{
    const AccuracyClass *c = accuracyClass(variant);
    const vq::RangeInfo *info = vq::rangeInfo(range);
    if (!c || !info)
        return std::nullopt;
    Tolerance t;
    t.percentOfSpan = c->inputPercent[std::size_t(range)];
    t.span = info->calibrationReference;
    t.quantity = info->milliamps ? Quantity::Current : Quantity::Voltage;
    t.basis = numberText(info->calibrationReference) + QLatin1Char(' ') + unitText(t.quantity);
    return t;
}

std::optional<Tolerance> outputTolerance(uint8_t variant, const Scale &output)
{
    const AccuracyClass *c = accuracyClass(variant);
    if (!c || !c->outputPercent || !std::isfinite(output.span()) || output.span() == 0.0)
        return std::nullopt;
    Tolerance t;
    t.percentOfSpan = *c->outputPercent;
    t.span = output.span();
    t.quantity = output.quantity;
    t.basis = scaleText(output);
    return t;
}

int inputRangeOfScale(const Scale &input)
{
    const bool voltage = input.quantity == Quantity::Voltage;
    const double fullScale = settingsrules::measuringRangeFullScale(input.low, input.high, voltage);
    for (const vq::RangeInfo &r : vq::kRanges)
        if (r.fullScale == fullScale && (r.input == vq::InputTerminal::Iin) != voltage)
            return r.index;
    return voltage ? vq::kCurrentRange - 1 : vq::kCurrentRange;
}

std::optional<Tolerance> endToEndTolerance(uint8_t variant, const Scale &input, const Scale &output)
{
    const std::optional<Tolerance> in = inputTolerance(variant, inputRangeOfScale(input));
    const std::optional<Tolerance> out = outputTolerance(variant, output);
    if (!in || !out || !std::isfinite(input.span()) || input.span() == 0.0)
        return std::nullopt;
    Tolerance t = *out;
    t.percentOfSpan = in->absolute() / std::fabs(input.span()) * 100.0 + out->percentOfSpan;
    t.basis = scaleText(output);
    return t;
}

Tolerance customerTolerance(double percentOfSpan, double span, Quantity quantity, const QString &basis)
{
    Tolerance t;
    t.percentOfSpan = percentOfSpan;
    t.span = span;
    t.quantity = quantity;
    t.source = ToleranceSource::Customer;
    t.basis = basis;
    return t;
}

} // namespace metrology
