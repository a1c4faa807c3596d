#include "CalibrationChecks.h"

#include "ExchangeBlock.h"
#include "NumberFormat.h"

#include <cstdlib>

namespace calibration {

namespace {

bool english(Language language) { return language == Language::English; }

QString countText(qint64 counts) { return QString::fromStdString(mbcore::formatPattern(double(counts), "# ### ##0")); }

bool atConverterLimit(qint32 value) { return std::abs(qint64(value)) >= qint64(kAdcLimit) - kAdcLimitMargin; }

bool atPwmEnd(quint16 value) { return value <= 1 || value >= kPwmMax; }

// The capture's name as the log shows it: "Low1" .. "High7".
QString captureName(int range, bool high)
{
    return QStringLiteral("%1%2").arg(high ? QStringLiteral("High") : QStringLiteral("Low")).arg(range + 1);
}

QString pointName(OutputPoint point, Language language)
{
    const bool en = english(language);
    switch (point) {
    case OutputPoint::Current4mA:
        return en ? QStringLiteral("4 mA point") : QStringLiteral("4 mA-es pont");
    case OutputPoint::Current20mA:
        return en ? QStringLiteral("20 mA point") : QStringLiteral("20 mA-es pont");
    case OutputPoint::Voltage2V:
        return en ? QStringLiteral("2 V point") : QStringLiteral("2 V-os pont");
    case OutputPoint::Voltage10V:
        return en ? QStringLiteral("10 V point") : QStringLiteral("10 V-os pont");
    }
    return QString();
}

// The lower point of the pair an upper point belongs to.
OutputPoint lowerPoint(OutputPoint upper)
{
    return upper == OutputPoint::Current20mA ? OutputPoint::Current4mA : OutputPoint::Voltage2V;
}

quint16 pointValue(const OutputCalibrationValues &v, OutputPoint point)
{
    switch (point) {
    case OutputPoint::Current4mA:
        return v.outCal4mA;
    case OutputPoint::Current20mA:
        return v.outCal20mA;
    case OutputPoint::Voltage2V:
        return v.outCal2V;
    case OutputPoint::Voltage10V:
        return v.outCal10V;
    }
    return 0;
}

QString bulletList(const QStringList &lines)
{
    QStringList bulleted;
    for (const QString &line : lines)
        bulleted << QStringLiteral("- ") + line;
    return bulleted.join(QLatin1Char('\n'));
}

} // namespace

QList<InputProblem> checkInputCaptures(const InputCalibrationValues &values, const CaptureLiveness &live)
{
    QList<InputProblem> problems;
    for (int k = 0; k < kInputRangeCount; ++k) {
        const size_t i = size_t(k);
        for (const bool high : {false, true})
            if (!(high ? live.high : live.low)[i])
                problems.append({k, InputProblemKind::NotMeasured, high});
        for (const bool high : {false, true})
            if (atConverterLimit((high ? values.high : values.low)[i]))
                problems.append({k, InputProblemKind::AtConverterLimit, high});
        const qint64 span = qint64(values.high[i]) - values.low[i];
        if (span <= 0)
            problems.append({k, InputProblemKind::SpanNotPositive});
        else if (span < kMinInputSpan)
            problems.append({k, InputProblemKind::SpanTooSmall});
    }
    return problems;
}

QList<OutputProblem> checkOutputValues(const OutputCalibrationValues &values)
{
    QList<OutputProblem> problems;
    for (const OutputPoint upper : {OutputPoint::Current20mA, OutputPoint::Voltage10V}) {
        const OutputPoint lower = lowerPoint(upper);
        for (const OutputPoint point : {lower, upper})
            if (atPwmEnd(pointValue(values, point)))
                problems.append({point, OutputProblemKind::AtPwmEnd});
        const qint32 span = qint32(pointValue(values, upper)) - pointValue(values, lower);
        if (span <= 0)
            problems.append({upper, OutputProblemKind::NotAbove});
        else if (span < kMinOutputSpan)
            problems.append({upper, OutputProblemKind::SpanTooSmall});
    }
    return problems;
}

QString inputRangeName(int range)
{
    static const char *const kInputs[kInputRangeCount] = {"Uin1 1/3", "Uin1 2/3", "Uin1 3/3", "Uin2 1/3",
                                                          "Uin2 2/3", "Uin2 3/3", "Iin"};
    const vq::RangeInfo *info = vq::rangeInfo(range);
    if (!info)
        return QString();
    return QStringLiteral("%1 (%2)")
        .arg(QString::fromLatin1(kInputs[range]), QString::fromLatin1(info->text.data(), qsizetype(info->text.size())));
}

QString describeInputProblem(const InputProblem &p, const InputCalibrationValues &values, Language language)
{
    const bool en = english(language);
    const QString range = inputRangeName(p.range);
    const size_t i = size_t(p.range < 0 || p.range >= kInputRangeCount ? 0 : p.range);
    const qint32 low = values.low[i];
    const qint32 high = values.high[i];
    switch (p.kind) {
    case InputProblemKind::NotMeasured:
        return (en ? QStringLiteral("%1: %2 was not measured from a live reading")
                   : QStringLiteral("%1: a %2 érték nem élő mérésből származik"))
            .arg(range, captureName(p.range, p.high));
    case InputProblemKind::AtConverterLimit:
        return (en ? QStringLiteral("%1: %2 = %3 lies at the converter's limit (clipped)")
                   : QStringLiteral("%1: a %2 = %3 érték az ADC határán van (telítésben)"))
            .arg(range, captureName(p.range, p.high), inputCaptureText(p.high ? high : low));
    case InputProblemKind::SpanNotPositive:
        return (en ? QStringLiteral("%1: the full-scale reading (High = %2) is not above the offset (Low = %3)")
                   : QStringLiteral("%1: a végérték (High = %2) nem nagyobb az offszetnél (Low = %3)"))
            .arg(range, inputCaptureText(high), inputCaptureText(low));
    case InputProblemKind::SpanTooSmall:
        return (en ? QStringLiteral("%1: the full-scale reading is only %2 counts above the offset (at least %3 expected)")
                   : QStringLiteral("%1: a végérték csak %2 digittel nagyobb az offszetnél (legalább %3 kellene)"))
            .arg(range, countText(qint64(high) - low), countText(kMinInputSpan));
    }
    return QString();
}

QString describeOutputProblem(const OutputProblem &p, const OutputCalibrationValues &values, Language language)
{
    const bool en = english(language);
    const QString point = pointName(p.point, language);
    const QString value = outputValueText(pointValue(values, p.point));
    switch (p.kind) {
    case OutputProblemKind::AtPwmEnd:
        return (en ? QStringLiteral("The %1 (PWM %2) lies at an end of the PWM range: was it adjusted?")
                   : QStringLiteral("A %1 (PWM %2) a PWM-tartomány szélén van: be lett állítva?"))
            .arg(point, value);
    case OutputProblemKind::NotAbove:
    case OutputProblemKind::SpanTooSmall:
        break;
    }
    const OutputPoint lower = lowerPoint(p.point);
    const QString lowerName = pointName(lower, language);
    const QString lowerValue = outputValueText(pointValue(values, lower));
    if (p.kind == OutputProblemKind::NotAbove)
        return (en ? QStringLiteral("The %1 (PWM %2) is not above the %3 (PWM %4)")
                   : QStringLiteral("A %1 (PWM %2) nem nagyobb a %3nál (PWM %4)"))
            .arg(point, value, lowerName, lowerValue);
    return (en ? QStringLiteral("The %1 is only %2 above the %3 (at least %4 expected)")
               : QStringLiteral("A %1 és a %3 különbsége csak %2 (legalább %4 kellene)"))
        .arg(point, outputValueText(qint32(pointValue(values, p.point)) - pointValue(values, lower)), lowerName,
             outputValueText(kMinOutputSpan));
}

StoreVerdict inputStoreVerdict(const InputCalibrationValues &values, const CaptureLiveness &live, Language language)
{
    StoreVerdict v;
    const QList<InputProblem> problems = checkInputCaptures(values, live);
    if (problems.isEmpty())
        return v;
    const bool en = english(language);
    QStringList lines;
    bool refuse = false;
    for (const InputProblem &p : problems) {
        lines << describeInputProblem(p, values, language);
        refuse = refuse || p.kind == InputProblemKind::NotMeasured;
    }
    if (refuse) {
        // A value never measured is not a calibration, whatever the technician says.
        v.kind = StoreVerdict::Kind::Refuse;
        v.title = en ? QStringLiteral("Input calibration not stored") : QStringLiteral("A bemeneti kalibrálás nincs tárolva");
        v.text = (en ? QStringLiteral("The input calibration cannot be stored:\n\n%1\n\n"
                                      "Go through the wizard again from its first step.")
                     : QStringLiteral("A bemeneti kalibrálás nem tárolható:\n\n%1\n\n"
                                      "Végezze el újra a kalibrálást az első lépéstől."))
                     .arg(bulletList(lines));
        v.noButton = QStringLiteral("OK");
        return v;
    }
    v.kind = StoreVerdict::Kind::Ask;
    v.title = en ? QStringLiteral("Implausible input calibration") : QStringLiteral("Valószínűtlen bemeneti kalibrálás");
    v.text = (en ? QStringLiteral("These captures do not look like a calibration:\n\n%1\n\nStore them in the instrument anyway?")
                 : QStringLiteral("Ezek a mért értékek nem tűnnek kalibrálásnak:\n\n%1\n\nMégis tárolja őket a készülékben?"))
                 .arg(bulletList(lines));
    v.anywayButton = en ? QStringLiteral("Store anyway") : QStringLiteral("Mégis tárolja");
    v.noButton = en ? QStringLiteral("No") : QStringLiteral("Nem");
    return v;
}

StoreVerdict outputStoreVerdict(const OutputCalibrationValues &values, Language language)
{
    StoreVerdict v;
    const QList<OutputProblem> problems = checkOutputValues(values);
    if (problems.isEmpty())
        return v;
    const bool en = english(language);
    QStringList lines;
    for (const OutputProblem &p : problems)
        lines << describeOutputProblem(p, values, language);
    v.kind = StoreVerdict::Kind::Ask;
    v.title = en ? QStringLiteral("Implausible output calibration") : QStringLiteral("Valószínűtlen kimeneti kalibrálás");
    v.text = (en ? QStringLiteral("These output calibration values do not look right:\n\n%1\n\n"
                                  "Write them to the instrument anyway?")
                 : QStringLiteral("Ezek a kimeneti kalibrálási értékek nem tűnnek helyesnek:\n\n%1\n\n"
                                  "Mégis beírja őket a készülékbe?"))
                 .arg(bulletList(lines));
    v.anywayButton = en ? QStringLiteral("Write anyway") : QStringLiteral("Mégis beírja");
    v.noButton = en ? QStringLiteral("No") : QStringLiteral("Nem");
    return v;
}

QString noLiveReadingText(Language language)
{
    return language::pick(language, QStringLiteral("No live reading from the instrument: Next took nothing."),
                          QStringLiteral("Nincs élő mérés a készüléktől: a Next nem rögzített értéket."));
}

} // namespace calibration
