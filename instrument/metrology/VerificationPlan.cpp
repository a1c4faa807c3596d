#include "VerificationPlan.h"

#include "ExchangeBlock.h"
#include "SettingsRules.h"

#include <cmath>

namespace metrology {

using language::Language;
using language::pick;

QString phaseName(Phase phase, Language language)
{
    return phase == Phase::AsFound ? pick(language, QStringLiteral("as found"), QStringLiteral("beérkezéskor"))
                                   : pick(language, QStringLiteral("as left"), QStringLiteral("kalibrálás után"));
}

double outputStep(Quantity quantity)
{
    return (quantity == Quantity::Voltage ? kOutputMaxVolts : kOutputMaxMilliamps) / 65535.0;
}

Scale calibrationPointScale(Quantity quantity)
{
    return quantity == Quantity::Voltage ? Scale{Quantity::Voltage, 2.0, 10.0} : Scale{Quantity::Current, 4.0, 20.0};
}

QString omissionKey(Omission omission)
{
    switch (omission) {
    case Omission::None:
        return QString();
    case Omission::HighVoltageNotAllowed:
        return QStringLiteral("high-voltage-not-allowed");
    case Omission::BeyondCalibrator:
        return QStringLiteral("beyond-calibrator");
    case Omission::BeyondMeter:
        return QStringLiteral("beyond-meter");
    case Omission::BeyondOutput:
        return QStringLiteral("beyond-output");
    case Omission::BeyondInput:
        return QStringLiteral("beyond-input");
    case Omission::NoAnalogOutput:
        return QStringLiteral("no-analog-output");
    case Omission::OtherOutputNotKnown:
        return QStringLiteral("other-output-not-known");
    case Omission::NoSpan:
        break;
    }
    return QStringLiteral("no-span");
}

namespace {

QString valueText(double value, Quantity quantity) { return numberText(value) + QLatin1Char(' ') + unitText(quantity); }

QString percentText(double percent)
{
    return (percent > 0.0 ? QStringLiteral("+") : QString()) + numberText(percent);
}

QString outputName(Quantity quantity, Language language)
{
    return quantity == Quantity::Voltage ? pick(language, QStringLiteral("voltage output"), QStringLiteral("feszültség kimenet"))
                                         : pick(language, QStringLiteral("current output"), QStringLiteral("áram kimenet"));
}

double outputMax(Quantity quantity) { return quantity == Quantity::Voltage ? kOutputMaxVolts : kOutputMaxMilliamps; }

double inputLimit(Quantity quantity)
{
    return quantity == Quantity::Voltage ? settingsrules::kVoltageInputLimit : settingsrules::kCurrentInputLimit;
}

const std::optional<ReferenceAccuracy> &accuracyFor(const std::optional<ReferenceAccuracy> &voltage,
                                                    const std::optional<ReferenceAccuracy> &current, Quantity quantity)
{
    return quantity == Quantity::Voltage ? voltage : current;
}

// The bench's limits on a level the calibrator sources.
void checkLevel(PlanPoint &p, const PlanOptions &o)
{
    if (p.omission != Omission::None)
        return;
    if (p.applied == Quantity::Voltage && std::fabs(p.level) > kHighVoltageVolts && !o.allowHighVoltage) {
        p.omission = Omission::HighVoltageNotAllowed;
        p.omissionLimit = kHighVoltageVolts;
        return;
    }
    const std::optional<ReferenceAccuracy> &accuracy = accuracyFor(o.calibratorVoltage, o.calibratorCurrent, p.applied);
    if (accuracy && !accuracy->rangeFor(p.level)) {
        p.omission = Omission::BeyondCalibrator;
        p.omissionLimit = accuracy->largest();
    }
}

// The output's and the meter's limits on a value the output gives.
void checkOutput(PlanPoint &p, const PlanOptions &o)
{
    if (p.omission != Omission::None)
        return;
    const Quantity q = p.output.quantity;
    if (!(p.expected >= 0.0 && p.expected <= outputMax(q) * (1.0 + 1e-9))) {
        p.omission = Omission::BeyondOutput;
        p.omissionLimit = outputMax(q);
        return;
    }
    const std::optional<ReferenceAccuracy> &accuracy = accuracyFor(o.meterVoltage, o.meterCurrent, q);
    if (accuracy && !accuracy->rangeFor(p.expected)) {
        p.omission = Omission::BeyondMeter;
        p.omissionLimit = accuracy->largest();
    }
}

bool noSpan(const Scale &s) { return !std::isfinite(s.span()) || s.span() == 0.0; }

} // namespace

QList<PlanPoint> inputPoints(const PlanOptions &o)
{
    QList<PlanPoint> points;
    for (const vq::RangeInfo &r : vq::kRanges) {
        const bool current = r.milliamps;
        const auto add = [&](double percent, double level) {
            PlanPoint p;
            p.phase = o.phase;
            p.kind = PointKind::Input;
            p.range = r.index;
            p.percent = percent;
            p.applied = current ? Quantity::Current : Quantity::Voltage;
            p.level = level;
            p.expected = level;
            checkLevel(p, o);
            points.append(p);
        };
        if (current)
            for (const double mA : kCurrentPointMilliamps)
                add(mA / r.fullScale * 100.0, mA);
        else
            for (const double percent : kVoltagePointPercents)
                add(percent, r.fullScale * percent / 100.0);
    }
    return points;
}

QList<PlanPoint> outputPoints(const PlanOptions &o)
{
    QList<PlanPoint> points;
    const bool analog = o.variant == vq::kVariantAnalog;
    const auto add = [&](PointKind kind, const Scale &scale, double percent) {
        PlanPoint p;
        p.phase = o.phase;
        p.kind = kind;
        p.percent = percent;
        p.output = scale;
        p.expected = scale.at(percent);
        if (!analog)
            p.omission = Omission::NoAnalogOutput;
        else if (noSpan(scale))
            p.omission = Omission::NoSpan;
        else if (kind == PointKind::OtherOutput && o.phase == Phase::AsFound && !o.storedOutputKnown)
            p.omission = Omission::OtherOutputNotKnown;
        checkOutput(p, o);
        points.append(p);
    };
    for (const double percent : kOutputPointPercents)
        add(PointKind::ConfiguredOutput, o.outputScale, percent);
    const Quantity other = o.outputScale.quantity == Quantity::Voltage ? Quantity::Current : Quantity::Voltage;
    for (const double percent : kOtherOutputPointPercents)
        add(PointKind::OtherOutput, calibrationPointScale(other), percent);
    return points;
}

QList<PlanPoint> endToEndPoints(const PlanOptions &o)
{
    QList<PlanPoint> points;
    for (const double percent : kEndToEndPointPercents) {
        PlanPoint p;
        p.phase = o.phase;
        p.kind = PointKind::EndToEnd;
        p.percent = percent;
        p.input = o.inputScale;
        p.output = o.outputScale;
        p.applied = o.inputScale.quantity;
        p.level = o.inputScale.at(percent);
        p.expected = o.outputScale.at(percent);
        if (o.variant != vq::kVariantAnalog) {
            p.omission = Omission::NoAnalogOutput;
        } else if (noSpan(o.inputScale) || noSpan(o.outputScale)) {
            p.omission = Omission::NoSpan;
        } else if (!(std::fabs(p.level) <= inputLimit(p.applied))) {
            p.omission = Omission::BeyondInput;
            p.omissionLimit = inputLimit(p.applied);
        }
        checkOutput(p, o);
        checkLevel(p, o);
        points.append(p);
    }
    return points;
}

QList<PlanPoint> verificationPlan(const PlanOptions &o)
{
    QList<PlanPoint> points;
    if (o.input)
        points += inputPoints(o);
    if (o.output)
        points += outputPoints(o);
    if (o.endToEnd)
        points += endToEndPoints(o);
    return points;
}

QString pointLabel(const PlanPoint &p, Language language)
{
    switch (p.kind) {
    case PointKind::Input: {
        const vq::RangeInfo *r = vq::rangeInfo(p.range);
        const QString range = r ? QString::fromUtf8(r->text.data(), qsizetype(r->text.size())) : QString();
        if (p.applied == Quantity::Current)
            return pick(language, QStringLiteral("%1 range: %2"), QStringLiteral("%1 méréshatár: %2"))
                .arg(range, valueText(p.level, p.applied));
        return pick(language, QStringLiteral("%1 range, %2 % of full scale: %3"),
                    QStringLiteral("%1 méréshatár, a végérték %2 %-a: %3"))
            .arg(range, percentText(p.percent), valueText(p.level, p.applied));
    }
    case PointKind::ConfiguredOutput:
        return QStringLiteral("%1 %2, %3 %: %4")
            .arg(outputName(p.output.quantity, language), scaleText(p.output), numberText(p.percent),
                 valueText(p.expected, p.output.quantity));
    case PointKind::OtherOutput:
        return pick(language, QStringLiteral("%1 at its calibration points %2, %3 %: %4"),
                    QStringLiteral("%1 a kalibrációs pontjain %2, %3 %: %4"))
            .arg(outputName(p.output.quantity, language), scaleText(p.output), numberText(p.percent),
                 valueText(p.expected, p.output.quantity));
    case PointKind::EndToEnd:
        break;
    }
    return pick(language, QStringLiteral("end to end, input %1 at %2 %: %3, output %4: %5"),
                QStringLiteral("teljes átvitel, bemenet %1, %2 %: %3, kimenet %4: %5"))
        .arg(scaleText(p.input), numberText(p.percent), valueText(p.level, p.applied), scaleText(p.output),
             valueText(p.expected, p.output.quantity));
}

QString omissionText(const PlanPoint &p, Language language)
{
    const QString level = valueText(p.level, p.applied);
    const QString expected = valueText(p.expected, p.output.quantity);
    switch (p.omission) {
    case Omission::None:
        return QString();
    case Omission::HighVoltageNotAllowed:
        return pick(language, QStringLiteral("not measured: %1 is above %2 and high voltage is not allowed for this run"),
                    QStringLiteral("nincs mérve: %1 nagyobb, mint %2, és ehhez a futáshoz a nagyfeszültség nincs engedélyezve"))
            .arg(level, valueText(p.omissionLimit, Quantity::Voltage));
    case Omission::BeyondCalibrator:
        return pick(language, QStringLiteral("not measured: %1 lies beyond the calibrator's largest specified range (%2)"),
                    QStringLiteral("nincs mérve: %1 a kalibrátor legnagyobb specifikált méréshatárán (%2) kívül esik"))
            .arg(level, valueText(p.omissionLimit, p.applied));
    case Omission::BeyondMeter:
        return pick(language, QStringLiteral("not measured: %1 lies beyond the meter's largest specified range (%2)"),
                    QStringLiteral("nincs mérve: %1 a mérőműszer legnagyobb specifikált méréshatárán (%2) kívül esik"))
            .arg(expected, valueText(p.omissionLimit, p.output.quantity));
    case Omission::BeyondOutput:
        return pick(language, QStringLiteral("not measured: %1 lies beyond what the output can drive (0 ... %2)"),
                    QStringLiteral("nincs mérve: %1 kívül esik azon, amit a kimenet adni tud (0 ... %2)"))
            .arg(expected, valueText(p.omissionLimit, p.output.quantity));
    case Omission::BeyondInput:
        return pick(language, QStringLiteral("not measured: %1 lies beyond what the input takes (\u00B1%2)"),
                    QStringLiteral("nincs mérve: %1 kívül esik a bemenet tartományán (\u00B1%2)"))
            .arg(level, valueText(p.omissionLimit, p.applied));
    case Omission::NoAnalogOutput:
        return pick(language, QStringLiteral("not measured: the VQ3580 M has no analog output (its value goes out over MODBUS)"),
                    QStringLiteral("nincs mérve: a VQ3580 M-nek nincs analóg kimenete (értékét MODBUS-on adja ki)"));
    case Omission::OtherOutputNotKnown:
        return pick(language,
                    QStringLiteral("not measured as found: the unit's stored values for this output cannot be read back, and "
                                   "switching its output over would change the unit before it was found"),
                    QStringLiteral("beérkezéskor nincs mérve: a készülékben tárolt értékei a vonalon nem olvashatók ki, a "
                                   "kimenet átállítása pedig megváltoztatná a készüléket, mielőtt az állapotát rögzítettük "
                                   "volna"));
    case Omission::NoSpan:
        break;
    }
    const Scale &scale = p.kind == PointKind::EndToEnd && noSpan(p.input) ? p.input : p.output;
    return pick(language, QStringLiteral("not measured: the scale %1 has no span"),
                QStringLiteral("nincs mérve: a skálának (%1) nincs tartománya"))
        .arg(scaleText(scale));
}

} // namespace metrology
