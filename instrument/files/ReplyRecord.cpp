#include "ReplyRecord.h"

#include "CsvWriter.h"
#include "SettingsFile.h"
#include "TimeStamps.h"

#include <array>
#include <cmath>
#include <utility>

namespace replyrecord {

namespace {

constexpr double kNoTemperature = -200.0;

const std::array<std::pair<quint8, const char *>, 6> kFlags{{
    {vq::status::InputNotCalibrated, "Uncalibrated input"},
    {vq::status::FramError, "FRAM error"},
    {vq::status::OutputNotCalibrated, "Uncalibrated output"},
    {vq::status::OutputRangeError, "Output range error"},
    {vq::status::InputRangeError, "Input range error"},
    {vq::status::AdcError, "ADC error"},
}};

// The recorder's rows are a stream, also on a program's standard output: one line each.
constexpr csv::LineEnd kLineEnd = csv::LineEnd::Lf;

QString number(std::optional<double> v)
{
    return v && std::isfinite(*v) ? settingsfile::numberText(*v) : QString();
}

} // namespace

Reading fromReply(const vq::ReplyBlock &r, const QDateTime &time)
{
    Reading x;
    x.time = time;
    x.input = r.InputValue;
    x.range = r.RangeIndex;
    if (const vq::RangeInfo *info = vq::rangeInfo(r.RangeIndex)) {
        x.rangeText = QString::fromLatin1(info->text.data(), qsizetype(info->text.size()));
        x.inputUnit = info->milliamps ? QStringLiteral("mA") : QStringLiteral("V");
    }
    const bool knownOutput = r.OutputType == vq::kSignalCurrent || r.OutputType == vq::kSignalVoltage;
    if (r.uTypeOfInstrument == vq::kVariantAnalog && knownOutput) {
        x.output = r.OutputLow + (r.OutputHigh - r.OutputLow) * r.OutputFraction;
        x.outputUnit = settingsfile::unitOf(r.OutputType);
    }
    x.status = r.Status;
    if (std::isfinite(r.Temperature) && r.Temperature > kNoTemperature)
        x.temperature = r.Temperature;
    x.firmware = r.firmwareVersion();
    x.variant = r.uTypeOfInstrument;
    x.workingMinutes = r.WorkingMinutes;
    x.temperatureMin = r.TemperatureMin;
    x.temperatureMax = r.TemperatureMax;
    return x;
}

QStringList flagNames(quint8 status)
{
    QStringList names;
    for (const auto &[bit, name] : kFlags)
        if (status & bit)
            names << QString::fromLatin1(name);
    return names;
}

QString timeText(const QDateTime &time) { return timestamps::isoWithOffset(time); }

QByteArray csvHeader()
{
    return csv::Writer(kLineEnd)
        .line({"time", "input", "input_unit", "output", "output_unit", "range", "status", "flags", "temperature_C"})
        .take();
}

QByteArray csvRow(const Reading &r)
{
    return csv::Writer(kLineEnd)
        .line({timeText(r.time), number(r.input), r.inputUnit, number(r.output), r.outputUnit, r.rangeText,
               QStringLiteral("0x") + QString::number(r.status, 16).rightJustified(2, QLatin1Char('0')).toUpper(),
               flagNames(r.status).join(QLatin1Char('|')), number(r.temperature)})
        .take();
}

} // namespace replyrecord
