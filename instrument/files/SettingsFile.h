#pragma once

// A converter's settings as a text file a technician can read, keep and edit: the variant and
// firmware it was saved from, the input type and scale, then the analog output type and scale
// ("VQ3580 V") or the MODBUS output parameters ("VQ3580 M"), when it was saved and a free
// comment.
//
//     ; VQ3580 settings. Lines starting with ; are comments; numbers take a point as decimal separator.
//     [VQ3580 settings]
//     Format = 1
//     Variant = VQ3580 V
//     Firmware = V2016-11-11
//     Saved = 2016-11-21T14:05:33+01:00
//     Comment = pump 3, replacement unit
//     InputType = current
//     InputLow = 4 mA
//     InputHigh = 20 mA
//     OutputType = voltage
//     OutputLow = 0 V
//     OutputHigh = 10 V
//
// A "VQ3580 M" file holds ModbusProtocol (RTU, ASCII), ModbusParity (none, even, odd),
// ModbusBaudRate (2400 ... 38400) and ModbusAddress (0 ... 247) in place of the output lines.
//
// Reading is all or nothing: a file is either taken whole, every value checked against what
// the instrument can take, or refused with one problem that names the line and the value.
// Numbers use a point as decimal separator whatever the locale, so a file travels between
// machines; the unit after a scale value may be left out, and must match the type when given.

#include "ExchangeBlock.h"
#include "SafeFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace settingsfile {

inline constexpr int kFormat = 1;
inline const QString kSection = QStringLiteral("VQ3580 settings");
// A settings file is a few hundred bytes; anything far larger is not one.
inline constexpr qint64 kMaxFileBytes = 64 * 1024;

// What the instrument can take (the request carries these; the instrument stores them). The
// input limits are the settings editors' own (settingsrules).
inline constexpr double kOutputMaxMilliamps = 22.0;
inline constexpr double kOutputMaxVolts = 10.5;

struct Settings {
    uint8_t variant = vq::kVariantAnalog;       // uTypeOfInstrument
    quint32 firmware = 0;                       // year x 10000 + month x 100 + day
    QDateTime saved;
    QString comment;                            // one line
    uint8_t inputType = vq::kSignalCurrent;
    double inputLow = 4.0;
    double inputHigh = 20.0;
    // "VQ3580 V" only.
    uint8_t outputType = vq::kSignalCurrent;
    double outputLow = 4.0;
    double outputHigh = 20.0;
    // "VQ3580 M" only.
    uint8_t modbusProtocol = 0;
    uint8_t modbusParity = 1;
    uint8_t modbusBaudIndex = 2;
    uint8_t modbusAddress = 0;

    bool analogOutput() const { return variant == vq::kVariantAnalog; }
};

// A reason to refuse a file or a value; line 0 when it concerns the file as a whole.
struct Problem {
    int line = 0;
    QString message;
    // "line 7: ..." or the message alone.
    QString text() const;
};

// The settings an instrument reports in a reply (its stored settings, carried by every reply).
Settings fromReply(const vq::ReplyBlock &reply);
// The settings fields of a request set to these settings: the input always, then the output or
// the MODBUS fields by the variant; the fields the variant does not hold stay as they are.
void applyToRequest(const Settings &settings, vq::RequestBlock &request);

// "VQ3580 V" / "VQ3580 M"; "type N" for a code the tool does not know.
QString variantName(uint8_t variant);
// "mA" for a current, "V" for a voltage.
QString unitOf(uint8_t signalType);
// The shortest decimal text that reads back as the same single-precision value (what the
// instrument keeps), with a point: 4, 0.2, 12.345.
QString numberText(double value);

// Values the instrument cannot take, or a variant or type the file cannot hold: the first such
// problem (with line 0), or nothing.
std::optional<Problem> checkValues(const Settings &settings);

// The file's text.
QByteArray format(const Settings &settings);

struct ParseResult {
    std::optional<Settings> settings;
    Problem problem;                            // when settings is empty
    QHash<QString, int> lines;                  // key -> line it was read from
};
ParseResult parse(const QByteArray &text);

// Files: checked before anything is written (a value the instrument cannot take is never
// saved), written through the safe routine; read whole, refusing what is not a regular file.
safefile::Status save(const QString &path, const Settings &settings);
ParseResult load(const QString &path);

// A file meant for the instrument at hand: the same variant, or a problem naming the file's
// Variant line.
std::optional<Problem> checkForInstrument(const ParseResult &file, uint8_t instrumentVariant);

// One setting that differs between the instrument and a file; values as the file writes them.
struct Difference {
    QString key;
    QString instrument;
    QString file;
};
// The settings of the file's variant that differ (compared as the instrument keeps them, in
// single precision). Empty when writing the file would change nothing.
QList<Difference> differences(const Settings &instrument, const Settings &file);

} // namespace settingsfile
