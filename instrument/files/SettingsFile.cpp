#include "SettingsFile.h"

#include "FirmwareCheck.h"
#include "SettingsRules.h"
#include "StatusTexts.h"
#include "TimeStamps.h"
#include "TypedNumber.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace settingsfile {

namespace {

// Keys in the order a file holds them.
const QString kFormatKey = QStringLiteral("Format");
const QString kVariantKey = QStringLiteral("Variant");
const QString kFirmwareKey = QStringLiteral("Firmware");
const QString kSavedKey = QStringLiteral("Saved");
const QString kCommentKey = QStringLiteral("Comment");
const QString kInputTypeKey = QStringLiteral("InputType");
const QString kInputLowKey = QStringLiteral("InputLow");
const QString kInputHighKey = QStringLiteral("InputHigh");
const QString kOutputTypeKey = QStringLiteral("OutputType");
const QString kOutputLowKey = QStringLiteral("OutputLow");
const QString kOutputHighKey = QStringLiteral("OutputHigh");
const QString kProtocolKey = QStringLiteral("ModbusProtocol");
const QString kParityKey = QStringLiteral("ModbusParity");
const QString kBaudKey = QStringLiteral("ModbusBaudRate");
const QString kAddressKey = QStringLiteral("ModbusAddress");

const QStringList &allKeys()
{
    static const QStringList keys{kFormatKey,     kVariantKey,    kFirmwareKey,  kSavedKey,    kCommentKey,
                                  kInputTypeKey,  kInputLowKey,   kInputHighKey, kOutputTypeKey, kOutputLowKey,
                                  kOutputHighKey, kProtocolKey,   kParityKey,    kBaudKey,     kAddressKey};
    return keys;
}
const QStringList kAnalogOutputKeys{kOutputTypeKey, kOutputLowKey, kOutputHighKey};
const QStringList kModbusKeys{kProtocolKey, kParityKey, kBaudKey, kAddressKey};

const std::array<QString, 2> kTypeNames{QStringLiteral("current"), QStringLiteral("voltage")};
const std::array<QString, vq::kModbusProtocolCount> kProtocolNames{QStringLiteral("RTU"), QStringLiteral("ASCII")};
const std::array<QString, vq::kModbusParityCount> kParityNames{QStringLiteral("none"), QStringLiteral("even"),
                                                               QStringLiteral("odd")};

bool knownType(uint8_t type) { return type == vq::kSignalCurrent || type == vq::kSignalVoltage; }
QString typeName(uint8_t type)
{
    return knownType(type) ? kTypeNames[type - vq::kSignalCurrent] : QStringLiteral("code %1").arg(type);
}
bool sameSingle(double a, double b) { return float(a) == float(b); }

// year x 10000 + month x 100 + day of a real date.
bool isFirmwareDate(quint32 version)
{
    return QDate(int(version / 10000), int(version % 10000 / 100), int(version % 100)).isValid();
}

// Where each value came from, so that a problem found after reading names the line and the
// value as the file wrote them.
struct Source {
    QHash<QString, int> lines;
    QHash<QString, QString> raw;

    Problem at(const QString &key, const QString &shown, const QString &why) const
    {
        const QString value = raw.contains(key) ? raw.value(key) : shown;
        return {lines.value(key, 0), QStringLiteral("%1 = %2: %3").arg(key, value, why)};
    }
};

QString withUnit(double value, uint8_t type) { return numberText(value) + QLatin1Char(' ') + unitOf(type); }

std::optional<Problem> checkScaleEnd(const Source &src, const QString &key, double value, uint8_t type, double lo,
                                     double hi, const QString &what)
{
    if (std::isfinite(value) && value >= lo && value <= hi)
        return std::nullopt;
    return src.at(key, withUnit(value, type),
                  QStringLiteral("%1 takes %2 ... %3 %4").arg(what, numberText(lo), numberText(hi), unitOf(type)));
}

std::optional<Problem> firstProblem(const Settings &s, const Source &src)
{
    if (s.variant != vq::kVariantAnalog && s.variant != vq::kVariantModbus)
        return src.at(kVariantKey, variantName(s.variant), QStringLiteral("expected VQ3580 V or VQ3580 M"));
    if (!knownType(s.inputType))
        return src.at(kInputTypeKey, typeName(s.inputType), QStringLiteral("expected current or voltage"));
    const bool voltageIn = s.inputType == vq::kSignalVoltage;
    const double inLimit = voltageIn ? settingsrules::kVoltageInputLimit : settingsrules::kCurrentInputLimit;
    const QString inWhat = voltageIn ? QStringLiteral("a voltage input") : QStringLiteral("a current input");
    if (auto p = checkScaleEnd(src, kInputLowKey, s.inputLow, s.inputType, -inLimit, inLimit, inWhat))
        return p;
    if (auto p = checkScaleEnd(src, kInputHighKey, s.inputHigh, s.inputType, -inLimit, inLimit, inWhat))
        return p;
    // The instrument divides by the span to place the input on its scale: a span it cannot
    // measure leaves its output at an end with an output range error for as long as it is held.
    if (!settingsrules::inputSpanMeasurable(s.inputLow, s.inputHigh, voltageIn)) {
        const double full = settingsrules::measuringRangeFullScale(s.inputLow, s.inputHigh, voltageIn);
        return src.at(kInputHighKey, withUnit(s.inputHigh, s.inputType),
                      QStringLiteral("too close to InputLow; the input scale needs a span of at least %1 (%2 % of "
                                     "the %3 range it is measured on)")
                          .arg(withUnit(settingsrules::minimumInputSpan(s.inputLow, s.inputHigh, voltageIn), s.inputType),
                               numberText(settingsrules::kMinimumSpanOfRange * 100.0), withUnit(full, s.inputType)));
    }
    if (s.analogOutput()) {
        if (!knownType(s.outputType))
            return src.at(kOutputTypeKey, typeName(s.outputType), QStringLiteral("expected current or voltage"));
        const bool voltageOut = s.outputType == vq::kSignalVoltage;
        const double outMax = voltageOut ? kOutputMaxVolts : kOutputMaxMilliamps;
        const QString outWhat = voltageOut ? QStringLiteral("the voltage output") : QStringLiteral("the current output");
        if (auto p = checkScaleEnd(src, kOutputLowKey, s.outputLow, s.outputType, 0.0, outMax, outWhat))
            return p;
        if (auto p = checkScaleEnd(src, kOutputHighKey, s.outputHigh, s.outputType, 0.0, outMax, outWhat))
            return p;
    } else {
        if (s.modbusProtocol >= vq::kModbusProtocolCount)
            return src.at(kProtocolKey, QString::number(s.modbusProtocol), QStringLiteral("expected RTU or ASCII"));
        if (s.modbusParity >= vq::kModbusParityCount)
            return src.at(kParityKey, QString::number(s.modbusParity), QStringLiteral("expected none, even or odd"));
        if (s.modbusBaudIndex >= vq::kModbusBaudRates.size())
            return src.at(kBaudKey, QString::number(s.modbusBaudIndex),
                          QStringLiteral("expected 2400, 4800, 9600, 14400, 19200 or 38400"));
        if (s.modbusAddress > vq::kModbusMaxAddress)
            return src.at(kAddressKey, QString::number(s.modbusAddress), QStringLiteral("the address is 0 ... 247"));
    }
    return std::nullopt;
}

// --- reading ----------------------------------------------------------------------------------

ParseResult refuse(int line, const QString &message, QHash<QString, int> lines = {})
{
    ParseResult r;
    r.problem = {line, message};
    r.lines = std::move(lines);
    return r;
}

std::optional<int> indexOfName(const auto &names, const QString &value)
{
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].compare(value, Qt::CaseInsensitive) == 0)
            return int(i);
    return std::nullopt;
}

// A number with a point ("4", "-0.25", "1e-3"): a file reads the same on every computer.
std::optional<double> parseNumber(const QString &text) { return typednumber::value(text, {u"."}); }

} // namespace

QString Problem::text() const
{
    return line > 0 ? QStringLiteral("line %1: %2").arg(line).arg(message) : message;
}

Settings fromReply(const vq::ReplyBlock &r)
{
    Settings s;
    s.variant = r.uTypeOfInstrument;
    s.firmware = r.firmwareVersion();
    s.inputType = r.InputType;
    s.inputLow = r.InputLow;
    s.inputHigh = r.InputHigh;
    s.outputType = r.OutputType;
    s.outputLow = r.OutputLow;
    s.outputHigh = r.OutputHigh;
    s.modbusProtocol = r.ModbusProtocol;
    s.modbusParity = r.ModbusParity;
    s.modbusBaudIndex = r.ModbusBaudIndex;
    s.modbusAddress = r.ModbusAddress;
    return s;
}

void applyToRequest(const Settings &s, vq::RequestBlock &q)
{
    q.InputType = s.inputType;
    q.InputLow = s.inputLow;
    q.InputHigh = s.inputHigh;
    if (s.analogOutput()) {
        q.OutputType = s.outputType;
        q.OutputLow = s.outputLow;
        q.OutputHigh = s.outputHigh;
    } else {
        q.ModbusProtocol = s.modbusProtocol;
        q.ModbusParity = s.modbusParity;
        q.ModbusBaudIndex = s.modbusBaudIndex;
        q.ModbusAddress = s.modbusAddress;
    }
}

QString variantName(uint8_t variant)
{
    switch (variant) {
    case vq::kVariantAnalog:
        return statustexts::kVariantV;
    case vq::kVariantModbus:
        return statustexts::kVariantM;
    default:
        return QStringLiteral("type %1").arg(variant);
    }
}

QString unitOf(uint8_t signalType)
{
    return signalType == vq::kSignalVoltage ? QStringLiteral("V") : QStringLiteral("mA");
}

QString numberText(double value)
{
    if (!std::isfinite(value))
        return QString::number(value);
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, float(value), std::chars_format::fixed);
    if (ec != std::errc())
        return QString::number(value, 'g', 9);
    return QString::fromLatin1(buf, int(end - buf));
}

std::optional<Problem> checkValues(const Settings &settings) { return firstProblem(settings, Source{}); }

QByteArray format(const Settings &s)
{
    QString t;
    auto line = [&t](const QString &key, const QString &value) {
        t += key + QStringLiteral(" = ") + value + QLatin1Char('\n');
    };
    t += QStringLiteral("; VQ3580 settings. Lines starting with ; are comments; numbers take a point as decimal "
                        "separator.\n");
    t += QLatin1Char('[') + kSection + QStringLiteral("]\n");
    line(kFormatKey, QString::number(kFormat));
    line(kVariantKey, variantName(s.variant));
    // Only a version that is a date is written, as only such a line is read back; an
    // instrument that reports another (a damaged reply) is saved without it.
    if (isFirmwareDate(s.firmware))
        line(kFirmwareKey, firmwarecheck::formatVersion(s.firmware));
    if (s.saved.isValid())
        line(kSavedKey, timestamps::isoWithOffset(s.saved, timestamps::Precision::Seconds));
    QString comment = s.comment;
    comment.replace(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]+")), QStringLiteral(" "));
    line(kCommentKey, comment.trimmed());
    line(kInputTypeKey, typeName(s.inputType));
    line(kInputLowKey, withUnit(s.inputLow, s.inputType));
    line(kInputHighKey, withUnit(s.inputHigh, s.inputType));
    if (s.analogOutput()) {
        line(kOutputTypeKey, typeName(s.outputType));
        line(kOutputLowKey, withUnit(s.outputLow, s.outputType));
        line(kOutputHighKey, withUnit(s.outputHigh, s.outputType));
    } else {
        line(kProtocolKey, s.modbusProtocol < kProtocolNames.size() ? kProtocolNames[s.modbusProtocol]
                                                                     : QString::number(s.modbusProtocol));
        line(kParityKey, s.modbusParity < kParityNames.size() ? kParityNames[s.modbusParity]
                                                               : QString::number(s.modbusParity));
        line(kBaudKey, s.modbusBaudIndex < vq::kModbusBaudRates.size()
                           ? QString::number(vq::kModbusBaudRates[s.modbusBaudIndex])
                           : QString::number(s.modbusBaudIndex));
        line(kAddressKey, QString::number(s.modbusAddress));
    }
    return t.toUtf8();
}

ParseResult parse(const QByteArray &bytes)
{
    QByteArray text = bytes;
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    if (text.trimmed().isEmpty())
        return refuse(0, QStringLiteral("the file is empty"));

    const QList<QByteArray> rawLines = text.split('\n');
    Source src; // by key as spelled in allKeys()
    const QHash<QString, int> &lines = src.lines;
    bool inSection = false;
    for (int i = 0; i < rawLines.size(); ++i) {
        const int number = i + 1;
        QByteArray raw = rawLines[i];
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (raw.contains('\0'))
            return refuse(number, QStringLiteral("not a text file (a zero byte)"), lines);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = decoder(raw);
        if (decoder.hasError())
            return refuse(number, QStringLiteral("not UTF-8 text"), lines);
        const QString l = decoded.trimmed();
        if (l.isEmpty() || l.startsWith(QLatin1Char(';')) || l.startsWith(QLatin1Char('#')))
            continue;

        if (l.startsWith(QLatin1Char('[')) && l.endsWith(QLatin1Char(']'))) {
            const QString name = l.mid(1, l.size() - 2).trimmed();
            if (inSection)
                return refuse(number, QStringLiteral("a second section [%1]; a settings file has one").arg(name), lines);
            if (name.compare(kSection, Qt::CaseInsensitive) != 0)
                return refuse(number, QStringLiteral("[%1]: not a VQ3580 settings file (expected [%2])").arg(name, kSection),
                              lines);
            inSection = true;
            continue;
        }
        if (!inSection)
            return refuse(number, QStringLiteral("not a VQ3580 settings file (expected [%1] first)").arg(kSection), lines);
        const int eq = l.indexOf(QLatin1Char('='));
        if (eq <= 0)
            return refuse(number, QStringLiteral("\"%1\" is not a \"key = value\" line").arg(l.left(60)), lines);
        const QString keyText = l.left(eq).trimmed();
        const QString value = l.mid(eq + 1).trimmed();
        QString key;
        for (const QString &k : allKeys())
            if (k.compare(keyText, Qt::CaseInsensitive) == 0)
                key = k;
        if (key.isEmpty())
            return refuse(number, QStringLiteral("unknown key \"%1\"").arg(keyText.left(60)), lines);
        if (src.lines.contains(key))
            return refuse(number, QStringLiteral("%1 is given twice (also on line %2)").arg(key).arg(src.lines[key]),
                          lines);
        src.raw.insert(key, value);
        src.lines.insert(key, number);
    }
    if (!inSection)
        return refuse(0, QStringLiteral("not a VQ3580 settings file (no [%1] section)").arg(kSection));

    const QHash<QString, QString> &entries = src.raw;
    auto fail = [&](const QString &key, const QString &why) {
        const Problem p = src.at(key, QString(), why);
        return refuse(p.line, p.message, lines);
    };
    auto missing = [&](const QString &key) {
        return refuse(0, QStringLiteral("%1 is missing: the file is incomplete").arg(key), lines);
    };

    Settings s;
    // Format and variant first: they decide what the rest must hold.
    if (!entries.contains(kFormatKey))
        return missing(kFormatKey);
    {
        bool ok = false;
        const int format = entries[kFormatKey].toInt(&ok);
        if (!ok || format < 1)
            return fail(kFormatKey, QStringLiteral("expected %1").arg(kFormat));
        if (format > kFormat)
            return fail(kFormatKey,
                        QStringLiteral("written by a newer program; this one reads format %1").arg(kFormat));
    }
    if (!entries.contains(kVariantKey))
        return missing(kVariantKey);
    if (const QString v = entries[kVariantKey]; v.compare(variantName(vq::kVariantAnalog), Qt::CaseInsensitive) == 0)
        s.variant = vq::kVariantAnalog;
    else if (v.compare(variantName(vq::kVariantModbus), Qt::CaseInsensitive) == 0)
        s.variant = vq::kVariantModbus;
    else
        return fail(kVariantKey, QStringLiteral("expected VQ3580 V or VQ3580 M"));

    const QStringList &foreign = s.analogOutput() ? kModbusKeys : kAnalogOutputKeys;
    for (const QString &k : foreign)
        if (entries.contains(k))
            return fail(k, QStringLiteral("a %1 file holds no %2 settings")
                               .arg(variantName(s.variant),
                                    s.analogOutput() ? QStringLiteral("MODBUS") : QStringLiteral("analog output")));
    QStringList required{kInputTypeKey, kInputLowKey, kInputHighKey};
    required += s.analogOutput() ? kAnalogOutputKeys : kModbusKeys;
    for (const QString &k : required)
        if (!entries.contains(k))
            return missing(k);

    if (entries.contains(kFirmwareKey)) {
        static const QRegularExpression re(QStringLiteral("^[Vv]?(\\d{4})-(\\d{2})-(\\d{2})$"));
        const QRegularExpressionMatch m = re.match(entries[kFirmwareKey]);
        if (!m.hasMatch())
            return fail(kFirmwareKey, QStringLiteral("expected a version such as V2016-11-11"));
        const int year = m.captured(1).toInt();
        const int month = m.captured(2).toInt();
        const int day = m.captured(3).toInt();
        // A firmware version is the date it was built on: the 30th of February is no version.
        if (!QDate(year, month, day).isValid())
            return fail(kFirmwareKey, QStringLiteral("not a date; expected a version such as V2016-11-11"));
        s.firmware = firmwarecheck::firmwareVersion(quint16(year), quint8(month), quint8(day));
    }
    if (entries.contains(kSavedKey)) {
        s.saved = QDateTime::fromString(entries[kSavedKey], Qt::ISODate);
        if (!s.saved.isValid())
            return fail(kSavedKey, QStringLiteral("expected a date and time such as 2016-11-21T14:05:33+01:00"));
    }
    s.comment = entries.value(kCommentKey);

    // A number, then optionally its unit, which must be the unit of the type.
    auto readScale = [&](const QString &key, uint8_t type, double &into) -> std::optional<QString> {
        static const QRegularExpression re(QStringLiteral("^(\\S+?)\\s*([A-Za-z]*)$"));
        const QString value = entries[key];
        const QRegularExpressionMatch m = re.match(value);
        const std::optional<double> v = m.hasMatch() ? parseNumber(m.captured(1)) : std::nullopt;
        if (!v)
            return value.contains(QLatin1Char(','))
                ? QStringLiteral("not a number (write a point as decimal separator)")
                : QStringLiteral("not a number");
        const QString unit = m.captured(2);
        if (!unit.isEmpty() && unit.compare(unitOf(type), Qt::CaseInsensitive) != 0)
            return QStringLiteral("the unit %1 does not fit a %2 (%3)").arg(unit, typeName(type), unitOf(type));
        into = *v;
        return std::nullopt;
    };
    // A signal's type, then both ends of its scale; the refusal of the first bad line, or nothing.
    auto readSignal = [&](const QString &typeKey, const QString &lowKey, const QString &highKey, uint8_t &type,
                          double &low, double &high) -> std::optional<ParseResult> {
        const std::optional<int> i = indexOfName(kTypeNames, entries[typeKey]);
        if (!i)
            return fail(typeKey, QStringLiteral("expected current or voltage"));
        type = uint8_t(vq::kSignalCurrent + *i);
        if (auto why = readScale(lowKey, type, low))
            return fail(lowKey, *why);
        if (auto why = readScale(highKey, type, high))
            return fail(highKey, *why);
        return std::nullopt;
    };

    if (auto bad = readSignal(kInputTypeKey, kInputLowKey, kInputHighKey, s.inputType, s.inputLow, s.inputHigh))
        return *bad;
    if (s.analogOutput()) {
        if (auto bad = readSignal(kOutputTypeKey, kOutputLowKey, kOutputHighKey, s.outputType, s.outputLow,
                                  s.outputHigh))
            return *bad;
    } else {
        if (const auto i = indexOfName(kProtocolNames, entries[kProtocolKey]))
            s.modbusProtocol = uint8_t(*i);
        else
            return fail(kProtocolKey, QStringLiteral("expected RTU or ASCII"));
        if (const auto i = indexOfName(kParityNames, entries[kParityKey]))
            s.modbusParity = uint8_t(*i);
        else
            return fail(kParityKey, QStringLiteral("expected none, even or odd"));
        bool ok = false;
        const uint rate = entries[kBaudKey].toUInt(&ok);
        const auto *found = std::find(vq::kModbusBaudRates.begin(), vq::kModbusBaudRates.end(), rate);
        if (!ok || found == vq::kModbusBaudRates.end())
            return fail(kBaudKey, QStringLiteral("expected 2400, 4800, 9600, 14400, 19200 or 38400"));
        s.modbusBaudIndex = uint8_t(found - vq::kModbusBaudRates.begin());
        const uint address = entries[kAddressKey].toUInt(&ok);
        if (!ok || address > vq::kModbusMaxAddress)
            return fail(kAddressKey, QStringLiteral("the address is 0 ... 247"));
        s.modbusAddress = uint8_t(address);
    }

    if (const std::optional<Problem> p = firstProblem(s, src))
        return refuse(p->line, p->message, lines);
    ParseResult r;
    r.settings = s;
    r.lines = lines;
    return r;
}

safefile::Status save(const QString &path, const Settings &settings)
{
    if (const std::optional<Problem> p = checkValues(settings))
        return safefile::Status::failure(
            QStringLiteral("The instrument's settings cannot be saved: %1").arg(p->message));
    return safefile::writeFile(path, format(settings));
}

ParseResult load(const QString &path)
{
    QByteArray bytes;
    if (const safefile::Status st = safefile::readFile(path, bytes, kMaxFileBytes); !st)
        return refuse(0, st.error);
    return parse(bytes);
}

std::optional<Problem> checkForInstrument(const ParseResult &file, uint8_t instrumentVariant)
{
    if (!file.settings || file.settings->variant == instrumentVariant)
        return std::nullopt;
    return Problem{file.lines.value(kVariantKey, 0),
                   QStringLiteral("Variant = %1: the file is for a %1, the instrument is a %2")
                       .arg(variantName(file.settings->variant), variantName(instrumentVariant))};
}

QList<Difference> differences(const Settings &inst, const Settings &file)
{
    QList<Difference> out;
    auto type = [&](const QString &key, uint8_t a, uint8_t b) {
        if (a != b)
            out.append({key, typeName(a), typeName(b)});
    };
    auto scale = [&](const QString &key, double a, uint8_t aType, double b, uint8_t bType) {
        if (!sameSingle(a, b) || aType != bType)
            out.append({key, withUnit(a, aType), withUnit(b, bType)});
    };
    auto named = [&](const QString &key, uint8_t a, uint8_t b, const auto &names) {
        auto name = [&](uint8_t v) { return v < names.size() ? names[v] : QStringLiteral("code %1").arg(v); };
        if (a != b)
            out.append({key, name(a), name(b)});
    };
    type(kInputTypeKey, inst.inputType, file.inputType);
    scale(kInputLowKey, inst.inputLow, inst.inputType, file.inputLow, file.inputType);
    scale(kInputHighKey, inst.inputHigh, inst.inputType, file.inputHigh, file.inputType);
    if (file.analogOutput()) {
        type(kOutputTypeKey, inst.outputType, file.outputType);
        scale(kOutputLowKey, inst.outputLow, inst.outputType, file.outputLow, file.outputType);
        scale(kOutputHighKey, inst.outputHigh, inst.outputType, file.outputHigh, file.outputType);
    } else {
        named(kProtocolKey, inst.modbusProtocol, file.modbusProtocol, kProtocolNames);
        named(kParityKey, inst.modbusParity, file.modbusParity, kParityNames);
        std::array<QString, vq::kModbusBaudRates.size()> rates;
        for (std::size_t i = 0; i < rates.size(); ++i)
            rates[i] = QString::number(vq::kModbusBaudRates[i]);
        named(kBaudKey, inst.modbusBaudIndex, file.modbusBaudIndex, rates);
        if (inst.modbusAddress != file.modbusAddress)
            out.append({kAddressKey, QString::number(inst.modbusAddress), QString::number(file.modbusAddress)});
    }
    return out;
}

} // namespace settingsfile
