#include "SimInstrumentState.h"

#include "SafeFile.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace sim {

namespace {

constexpr int kFormatVersion = 1;

QJsonObject toJson(const CalibrationArea &c)
{
    const InstrumentSettings &s = c.settings;
    QJsonObject settings{
        {"InputType", s.InputType},         {"OutputType", s.OutputType},
        {"InputLow", s.InputLow},           {"InputHigh", s.InputHigh},
        {"OutputLow", s.OutputLow},         {"OutputHigh", s.OutputHigh},
        {"ModbusProtocol", s.ModbusProtocol}, {"ModbusParity", s.ModbusParity},
        {"ModbusBaudIndex", s.ModbusBaudIndex}, {"ModbusAddress", s.ModbusAddress},
    };
    QJsonArray low, high;
    for (std::size_t k = 0; k < c.inCalLow.size(); ++k) {
        low.append(c.inCalLow[k]);
        high.append(c.inCalHigh[k]);
    }
    return QJsonObject{
        {"settings", settings},
        {"inputCalibrated", c.inputCalibrated},
        {"InCalLow", low},
        {"InCalHigh", high},
        {"outputCalibrated", c.outputCalibrated},
        {"OutCal4mA", c.outCal4mA},
        {"OutCal20mA", c.outCal20mA},
        {"OutCal2V", c.outCal2V},
        {"OutCal10V", c.outCal10V},
        {"CalibrationYear", c.calibrationYear},
        {"CalibrationMonth", c.calibrationMonth},
        {"CalibrationDay", c.calibrationDay},
    };
}

// Integer fields are range-checked: a value that does not fit its field makes the file invalid
// rather than wrapping around into something the instrument never stored.
struct Reader {
    bool ok = true;
    QString problem;

    void fail(const QString &what)
    {
        if (ok)
            problem = what;
        ok = false;
    }
    template <class T>
    T integer(const QJsonObject &o, const char *key, long long lo, long long hi)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || !std::isfinite(d) || d != std::floor(d) || d < double(lo) || d > double(hi)) {
            fail(QStringLiteral("bad or missing \"%1\"").arg(QLatin1String(key)));
            return T{};
        }
        return T(static_cast<long long>(d));
    }
    double real(const QJsonObject &o, const char *key, double lo = -1e30, double hi = 1e30)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < lo || v.toDouble() > hi) {
            fail(QStringLiteral("bad or missing \"%1\"").arg(QLatin1String(key)));
            return 0.0;
        }
        return v.toDouble();
    }
    bool boolean(const QJsonObject &o, const char *key)
    {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isBool())
            fail(QStringLiteral("bad or missing \"%1\"").arg(QLatin1String(key)));
        return v.toBool();
    }
};

CalibrationArea calibrationFromJson(const QJsonObject &o, Reader &r)
{
    CalibrationArea c;
    const QJsonObject s = o.value(QLatin1String("settings")).toObject();
    // Codes the instrument never stores make the file invalid too: the simulator would otherwise
    // report an input type or baud rate index that no tool can show.
    c.settings.InputType = r.integer<uint8_t>(s, "InputType", vq::kSignalCurrent, vq::kSignalVoltage);
    c.settings.OutputType = r.integer<uint8_t>(s, "OutputType", vq::kSignalCurrent, vq::kSignalVoltage);
    // Scale ends no input or output can carry (the widest: 125 V in, 22 mA out) are refused too.
    c.settings.InputLow = r.real(s, "InputLow", -125.0, 125.0);
    c.settings.InputHigh = r.real(s, "InputHigh", -125.0, 125.0);
    c.settings.OutputLow = r.real(s, "OutputLow", 0.0, 22.0);
    c.settings.OutputHigh = r.real(s, "OutputHigh", 0.0, 22.0);
    c.settings.ModbusProtocol = r.integer<uint8_t>(s, "ModbusProtocol", 0, vq::kModbusProtocolCount - 1);
    c.settings.ModbusParity = r.integer<uint8_t>(s, "ModbusParity", 0, vq::kModbusParityCount - 1);
    c.settings.ModbusBaudIndex = r.integer<uint8_t>(s, "ModbusBaudIndex", 0, long(vq::kModbusBaudRates.size()) - 1);
    c.settings.ModbusAddress = r.integer<uint8_t>(s, "ModbusAddress", 0, vq::kModbusMaxAddress);
    c.inputCalibrated = r.boolean(o, "inputCalibrated");
    const QJsonArray low = o.value(QLatin1String("InCalLow")).toArray();
    const QJsonArray high = o.value(QLatin1String("InCalHigh")).toArray();
    if (low.size() != qsizetype(c.inCalLow.size()) || high.size() != qsizetype(c.inCalHigh.size()))
        r.fail(QStringLiteral("InCalLow and InCalHigh need seven values each"));
    for (qsizetype k = 0; k < low.size() && k < qsizetype(c.inCalLow.size()); ++k) {
        QJsonObject one{{"low", low.at(k)}, {"high", high.at(k)}};
        c.inCalLow[std::size_t(k)] = r.integer<int32_t>(one, "low", INT32_MIN, INT32_MAX);
        c.inCalHigh[std::size_t(k)] = r.integer<int32_t>(one, "high", INT32_MIN, INT32_MAX);
    }
    c.outputCalibrated = r.boolean(o, "outputCalibrated");
    c.outCal4mA = r.integer<uint16_t>(o, "OutCal4mA", 0, 65535);
    c.outCal20mA = r.integer<uint16_t>(o, "OutCal20mA", 0, 65535);
    c.outCal2V = r.integer<uint16_t>(o, "OutCal2V", 0, 65535);
    c.outCal10V = r.integer<uint16_t>(o, "OutCal10V", 0, 65535);
    c.calibrationYear = r.integer<uint16_t>(o, "CalibrationYear", 0, 65535);
    c.calibrationMonth = r.integer<uint8_t>(o, "CalibrationMonth", 0, 255);
    c.calibrationDay = r.integer<uint8_t>(o, "CalibrationDay", 0, 255);
    return c;
}

} // namespace

bool saveStoredMemory(const QString &path, const StoredMemory &memory, QString *error)
{
    QJsonObject root{{"format", kFormatVersion}};
    if (memory.calibration)
        root.insert(QLatin1String("ram1"), toJson(*memory.calibration));
    if (memory.running) {
        root.insert(QLatin1String("ram2"), QJsonObject{
                                              {"WorkingMinutes", qint64(memory.running->workingMinutes)},
                                              {"TemperatureMin", memory.running->temperatureMin},
                                              {"TemperatureMax", memory.running->temperatureMax},
                                          });
    }
    const safefile::Status saved = safefile::writeFile(path, QJsonDocument(root).toJson(QJsonDocument::Indented));
    if (!saved && error)
        *error = saved.error;
    return bool(saved);
}

bool loadStoredMemory(const QString &path, StoredMemory *out, QString *error)
{
    *out = StoredMemory{};
    if (!QFileInfo::exists(path))
        return true;
    // The whole file or a refusal: never a FIFO waited on, never a valid file cut short into an
    // "unterminated object".
    QByteArray bytes;
    if (const safefile::Status read = safefile::readFile(path, bytes); !read) {
        if (error)
            *error = read.error;
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (!doc.isObject()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                  : QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject root = doc.object();
    Reader r;
    if (r.integer<int>(root, "format", 0, 1000) != kFormatVersion)
        r.fail(QStringLiteral("unknown format"));
    StoredMemory m;
    if (root.contains(QLatin1String("ram1")))
        m.calibration = calibrationFromJson(root.value(QLatin1String("ram1")).toObject(), r);
    if (root.contains(QLatin1String("ram2"))) {
        const QJsonObject o = root.value(QLatin1String("ram2")).toObject();
        RunningArea a;
        a.workingMinutes = r.integer<uint32_t>(o, "WorkingMinutes", 0, UINT32_MAX);
        a.temperatureMin = r.real(o, "TemperatureMin");
        a.temperatureMax = r.real(o, "TemperatureMax");
        m.running = a;
    }
    if (!r.ok) {
        if (error)
            *error = r.problem;
        return false;
    }
    *out = m;
    return true;
}

} // namespace sim
