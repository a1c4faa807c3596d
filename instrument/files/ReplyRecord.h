#pragma once

// The main values of one decoded reply, as the recorder, the trend and the command-line tool
// keep them: when it arrived, the input value and its unit, the output value and its unit, the
// measuring range, the status flags and the temperature. One CSV row per reply:
//
//   time,input,input_unit,output,output_unit,range,status,flags,temperature_C
//   2016-11-21T14:05:33.120+01:00,12.3456,mA,12.3456,mA,-25 mA ... +25 mA,0x00,,31.25
//
// Numbers are written with a point and as many digits as the instrument's single-precision
// value holds; an empty field is a value the reply does not carry (no analog output on a
// "VQ3580 M", no temperature sensor). The flags are the status display's own words.

#include "ExchangeBlock.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace replyrecord {

struct Reading {
    QDateTime time;
    double input = 0.0;
    QString inputUnit;                  // "V" on the voltage ranges, "mA" on the current range
    std::optional<double> output;       // analog output variant with a known output type
    QString outputUnit;
    int range = 0;                      // RangeIndex
    QString rangeText;                  // "-10 V ... +10 V"; empty for an unknown index
    quint8 status = 0;
    std::optional<double> temperature;  // none at -200 or below (no sensor) or not finite
    quint32 firmware = 0;
    quint8 variant = 0;
    quint32 workingMinutes = 0;
    double temperatureMin = 0.0;
    double temperatureMax = 0.0;

    bool inputCalibrated() const { return !(status & vq::status::InputNotCalibrated); }
    bool outputCalibrated() const { return !(status & vq::status::OutputNotCalibrated); }
};

Reading fromReply(const vq::ReplyBlock &reply, const QDateTime &time);

// The status bits that are set, in the status display's words ("Uncalibrated input", ...),
// from the highest bit down.
QStringList flagNames(quint8 status);

// "2016-11-21T14:05:33.120+01:00": local time with milliseconds and its offset from UTC, which
// is written out also when it is zero ("+00:00", never "Z").
QString timeText(const QDateTime &time);

QByteArray csvHeader();                 // with its line end
QByteArray csvRow(const Reading &r);    // with its line end

} // namespace replyrecord
