#include "SimBench.h"

#include "SimInstrumentModel.h"
#include "VirtualCable.h"

#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QPointer>
#include <QSerialPort>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cmath>
#include <deque>

namespace sim {

namespace {

QString scpiNumber(double v) { return QString::asprintf("%+.8E", v); }

QString plain(double v) { return QString::number(v, 'g', 10); }

// The largest gain error the meter is given (10 %), and the largest ambient figure (a number a
// sensor's display could still show).
constexpr double kLargestGainPpm = 100000.0;
constexpr double kLargestAmbient = 100000.0;

uint32_t serialNumber(uint32_t seed, uint32_t salt)
{
    std::mt19937 rng(seed * 2654435761u + salt);
    return 100000u + rng() % 900000u;
}

} // namespace

// --- calibrator ---------------------------------------------------------------------------------

SimCalibrator::SimCalibrator(uint32_t seed) : serial_(QString::number(serialNumber(seed, 17)))
{
    ScpiParser &p = parser_;
    p.add(QStringLiteral("*IDN"), true, [this](const QStringList &) { return identity(); });
    p.add(QStringLiteral("*RST"), false, [this](const QStringList &params) {
        if (parser_.none(params))
            reset();
        return QString();
    });
    p.add(QStringLiteral("*CLS"), false, [this](const QStringList &params) {
        if (parser_.none(params))
            parser_.clearErrors();
        return QString();
    });
    p.add(QStringLiteral("*OPC"), true, [](const QStringList &) { return QStringLiteral("1"); });
    p.add(QStringLiteral("SYSTem:ERRor[:NEXT]"), true, [this](const QStringList &) { return parser_.popError(); });
    p.add(QStringLiteral("SOURce:VOLTage[:LEVel]"), false, [this](const QStringList &params) {
        const auto v = parser_.number(params, QStringLiteral("V"));
        if (!v)
            return QString();
        if (std::fabs(*v) > kLimitVolts) {
            parser_.pushError(scpierr::DataOutOfRange, params.first());
            return QString();
        }
        function_ = Function::Voltage;
        volts_ = *v;
        apply();
        return QString();
    });
    p.add(QStringLiteral("SOURce:VOLTage[:LEVel]"), true, [this](const QStringList &) { return scpiNumber(volts_ + levelOffset); });
    p.add(QStringLiteral("SOURce:CURRent[:LEVel]"), false, [this](const QStringList &params) {
        const auto a = parser_.number(params, QStringLiteral("A"));
        if (!a)
            return QString();
        if (std::fabs(*a) > kLimitAmperes) {
            parser_.pushError(scpierr::DataOutOfRange, params.first());
            return QString();
        }
        function_ = Function::Current;
        amperes_ = *a;
        apply();
        return QString();
    });
    p.add(QStringLiteral("SOURce:CURRent[:LEVel]"), true, [this](const QStringList &) { return scpiNumber(amperes_ + levelOffset); });
    p.add(QStringLiteral("OUTPut[:STATe]"), false, [this](const QStringList &params) {
        if (rejectOutput) {
            parser_.pushError(scpierr::UndefinedHeader, QStringLiteral("OUTPut"));
            return QString();
        }
        const auto on = parser_.boolean(params);
        if (on && !*on && dropOnOff) {
            // The link goes as the command arrives: it is never carried out.
            if (onDropLink)
                onDropLink();
            return QString();
        }
        if (on && !(stuckOn && on_ && !*on)) {
            on_ = *on;
            apply();
        }
        return QString();
    });
    p.add(QStringLiteral("OUTPut[:STATe]"), true, [this](const QStringList &) {
        if (rejectOutput) {
            parser_.pushError(scpierr::UndefinedHeader, QStringLiteral("OUTPut?"));
            return QString();
        }
        return on_ ? QStringLiteral("1") : QStringLiteral("0");
    });
}

QString SimCalibrator::identity() const
{
    return QStringLiteral("VQ-SIM,Simulated Calibrator SC-100,%1,1.0").arg(serial_);
}

void SimCalibrator::reset()
{
    on_ = on_ && stuckOn;
    function_ = Function::Voltage;
    volts_ = 0.0;
    amperes_ = 0.0;
    apply();
}

void SimCalibrator::apply()
{
    if (on_) {
        const bool voltage = function_ == Function::Voltage;
        if (voltage ? std::fabs(volts_) > complianceVolts : std::fabs(amperes_) > complianceAmperes) {
            on_ = false;
            parser_.pushError(scpierr::OutputOverload, QStringLiteral("level beyond compliance, output off"));
        }
    }
    std::optional<std::pair<double, double>> drive;
    if (on_)
        drive = function_ == Function::Voltage ? std::make_pair(volts_, 0.0) : std::make_pair(0.0, amperes_ * 1000.0);
    if (onOutput)
        onOutput(drive);
    if (onEvent)
        onEvent(describe());
}

QString SimCalibrator::describe() const
{
    const QString level = function_ == Function::Voltage ? plain(volts_) + QStringLiteral(" V")
                                                         : plain(amperes_ * 1000.0) + QStringLiteral(" mA");
    QString text = on_ ? QStringLiteral("calibrator: output on, %1 on the %2 input")
                             .arg(level, function_ == Function::Voltage ? QStringLiteral("voltage") : QStringLiteral("current"))
                       : QStringLiteral("calibrator: standby (set to %1)").arg(level);
    if (rejectOutput)
        text += QStringLiteral("; rejects OUTPut");
    if (stuckOn)
        text += QStringLiteral("; output stuck on");
    if (dropOnOff)
        text += QStringLiteral("; drops its link on output off");
    if (levelOffset != 0.0)
        text += QStringLiteral("; level read back off by %1").arg(plain(levelOffset));
    return text;
}

// --- meter --------------------------------------------------------------------------------------

SimMeter::SimMeter(uint32_t seed) : serial_(QString::number(serialNumber(seed, 29))), rng_(seed * 7919u + 3u)
{
    // This meter's own small errors, fixed by the seed: tens of ppm and a few microvolts.
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    gain_[0] = 30e-6 * unit(rng_);
    gain_[1] = 80e-6 * unit(rng_);
    offset_[0] = 5e-6 * unit(rng_);
    offset_[1] = 0.2e-6 * unit(rng_);

    ScpiParser &p = parser_;
    p.add(QStringLiteral("*IDN"), true, [this](const QStringList &) { return identity(); });
    p.add(QStringLiteral("*RST"), false, [this](const QStringList &params) {
        parser_.none(params);
        return QString();
    });
    p.add(QStringLiteral("*CLS"), false, [this](const QStringList &params) {
        if (parser_.none(params))
            parser_.clearErrors();
        return QString();
    });
    p.add(QStringLiteral("*OPC"), true, [](const QStringList &) { return QStringLiteral("1"); });
    p.add(QStringLiteral("SYSTem:ERRor[:NEXT]"), true, [this](const QStringList &) { return parser_.popError(); });
    p.add(QStringLiteral("MEASure:VOLTage[:DC]"), true, [this](const QStringList &params) {
        return parser_.none(params) ? measure(false) : scpiNumber(9.91e37);
    });
    p.add(QStringLiteral("MEASure:CURRent[:DC]"), true, [this](const QStringList &params) {
        return parser_.none(params) ? measure(true) : scpiNumber(9.91e37);
    });
}

QString SimMeter::identity() const { return QStringLiteral("VQ-SIM,Simulated Meter SM-6500,%1,1.0").arg(serial_); }

void SimMeter::setGainError(double relative)
{
    if (std::isfinite(relative))
        gain_[0] = gain_[1] = relative;
}

double SimMeter::resolution(double value, bool current)
{
    static constexpr double voltRanges[] = {0.1, 1.0, 10.0, 100.0, 1000.0};
    static constexpr double ampRanges[] = {1e-4, 1e-3, 1e-2, 0.1, 1.0, 3.0};
    const double a = std::fabs(value);
    const auto pick = [a](const auto &ranges) {
        for (double r : ranges)
            if (a <= 1.2 * r)
                return r;
        return std::numeric_limits<double>::infinity();
    };
    // 6½ digits: a million counts on each range.
    return (current ? pick(ampRanges) : pick(voltRanges)) * 1e-6;
}

std::optional<double> SimMeter::reading(double value, bool current)
{
    const int k = current ? 1 : 0;
    const double seen = value * (1.0 + gain_[k]) + offset_[k];
    const double res = resolution(seen, current);
    if (!std::isfinite(res) || (!current && std::fabs(seen) > 1050.0))
        return std::nullopt;
    std::uniform_int_distribution<int> lastDigit(-1, 1);
    return (std::round(seen / res) + lastDigit(rng_)) * res;
}

QString SimMeter::measure(bool current)
{
    const double value = current ? (terminalMilliamps ? terminalMilliamps() / 1000.0 : 0.0)
                                 : (terminalVolts ? terminalVolts() : 0.0);
    const auto r = reading(value, current);
    if (!r)
        return scpiNumber(9.9e37);
    if (!units)
        return scpiNumber(*r);
    // As a display shows it: the multiplier that keeps the number between 1 and 1000.
    const QString unit = current ? QStringLiteral("A") : QStringLiteral("V");
    const double a = std::fabs(*r);
    const auto [factor, prefix] = a >= 1.0 || a == 0.0 ? std::pair{1.0, ""}
                                  : a >= 1e-3           ? std::pair{1e3, "m"}
                                                        : std::pair{1e6, "u"};
    return QString::number(*r * factor, 'g', 9) + QLatin1Char(' ') + QLatin1String(prefix) + unit;
}

QString SimMeter::describe() const
{
    return QStringLiteral("meter: gain error %1 ppm (V) / %2 ppm (A), offset %3 uV / %4 uA")
               .arg(gain_[0] * 1e6, 0, 'f', 1)
               .arg(gain_[1] * 1e6, 0, 'f', 1)
               .arg(offset_[0] * 1e6, 0, 'f', 2)
               .arg(offset_[1] * 1e6, 0, 'f', 3)
           + (units ? QStringLiteral("; answers with units") : QString());
}

// --- sensor -------------------------------------------------------------------------------------

SimSensor::SimSensor(uint32_t seed) : serial_(QString::number(serialNumber(seed, 41)))
{
    ScpiParser &p = parser_;
    p.add(QStringLiteral("*IDN"), true, [this](const QStringList &) { return identity(); });
    p.add(QStringLiteral("*RST"), false, [this](const QStringList &params) {
        parser_.none(params);
        return QString();
    });
    p.add(QStringLiteral("*CLS"), false, [this](const QStringList &params) {
        if (parser_.none(params))
            parser_.clearErrors();
        return QString();
    });
    p.add(QStringLiteral("*OPC"), true, [](const QStringList &) { return QStringLiteral("1"); });
    p.add(QStringLiteral("SYSTem:ERRor[:NEXT]"), true, [this](const QStringList &) { return parser_.popError(); });
    p.add(QStringLiteral("MEASure:TEMPerature"), true, [this](const QStringList &params) {
        return parser_.none(params) ? temperatureAnswer() : scpiNumber(9.91e37);
    });
    p.add(QStringLiteral("MEASure:HUMidity"), true, [this](const QStringList &params) {
        return parser_.none(params) ? humidityAnswer() : scpiNumber(9.91e37);
    });
}

QString SimSensor::identity() const { return QStringLiteral("VQ-SIM,Simulated Sensor SH-20,%1,1.0").arg(serial_); }

QString SimSensor::unitsName(Units units)
{
    switch (units) {
    case Units::Plain: return QStringLiteral("off");
    case Units::C: return QStringLiteral("C");
    case Units::Cel: return QStringLiteral("CEL");
    case Units::Fahrenheit: return QStringLiteral("F");
    case Units::Kelvin: return QStringLiteral("K");
    }
    return QString();
}

std::optional<SimSensor::Units> SimSensor::unitsNamed(const QString &name)
{
    for (const Units u : {Units::Plain, Units::C, Units::Cel, Units::Fahrenheit, Units::Kelvin})
        if (name.compare(unitsName(u), Qt::CaseInsensitive) == 0)
            return u;
    return std::nullopt;
}

QString SimSensor::temperatureAnswer() const
{
    switch (units) {
    case Units::Plain: return QString::number(celsius, 'f', 2);
    case Units::C: return QString::number(celsius, 'f', 2) + QStringLiteral(" C");
    case Units::Cel: return QString::number(celsius, 'f', 2) + QStringLiteral(" CEL");
    case Units::Fahrenheit: return QString::number(celsius * 9.0 / 5.0 + 32.0, 'f', 2) + QStringLiteral(" F");
    case Units::Kelvin: return QString::number(celsius + 273.15, 'f', 2) + QStringLiteral(" K");
    }
    return QString();
}

QString SimSensor::humidityAnswer() const
{
    const QString number = QString::number(humidityPercent, 'f', 1);
    switch (units) {
    case Units::Plain: return number;
    case Units::Cel: return number + QStringLiteral(" PCT");
    default: return number + QStringLiteral(" %");
    }
}

QString SimSensor::describe() const
{
    QString text = QStringLiteral("sensor: %1 \u00b0C, %2 %RH").arg(plain(celsius), plain(humidityPercent));
    if (units != Units::Plain)
        text += QStringLiteral("; answers with the unit %1").arg(unitsName(units));
    return text;
}

// --- server -------------------------------------------------------------------------------------

struct SimScpiServer::Connection {
    QIODevice *io = nullptr;
    QByteArray pending;
    qint64 lastDueMs = 0; // when the last answer leaves (server clock)
    // Answers waiting to leave, in order: (due, bytes).
    std::shared_ptr<std::deque<std::pair<qint64, QByteArray>>> outbox = std::make_shared<std::deque<std::pair<qint64, QByteArray>>>();
};

SimScpiServer::SimScpiServer(SimScpiDevice *device, QObject *parent) : QObject(parent), device_(device) {}

SimScpiServer::~SimScpiServer()
{
    for (auto &c : connections_)
        if (c->io)
            c->io->disconnect(this);
    connections_.clear();
    if (cable_)
        cable_->close();
}

bool SimScpiServer::serveCable(const QString &linkPath, QString *error)
{
    cable_ = std::make_unique<VirtualCable>();
    if (!cable_->open(error))
        return false;
    auto *port = new QSerialPort(this);
    port->setPortName(cable_->path(VirtualCable::A));
    if (!port->open(QIODevice::ReadWrite)) {
        if (error)
            *error = QStringLiteral("cannot open %1: %2").arg(port->portName(), port->errorString());
        delete port;
        return false;
    }
    if (!linkPath.isEmpty()) {
        QDir().mkpath(QFileInfo(linkPath).absolutePath());
        if (!cable_->createLink(VirtualCable::B, linkPath, error))
            return false;
    }
    auto c = std::make_unique<Connection>();
    c->io = port;
    Connection *raw = c.get();
    connect(port, &QSerialPort::readyRead, this, [this, raw] { take(raw, raw->io->readAll()); });
    connections_.push_back(std::move(c));
    return true;
}

QString SimScpiServer::cablePath() const { return cable_ ? cable_->path(VirtualCable::B) : QString(); }

bool SimScpiServer::serveTcp(quint16 port, QString *error)
{
    tcp_ = new QTcpServer(this);
    if (!tcp_->listen(QHostAddress::LocalHost, port)) {
        if (error)
            *error = QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(tcp_->errorString());
        return false;
    }
    connect(tcp_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *s = tcp_->nextPendingConnection()) {
            s->setParent(this);
            s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            auto c = std::make_unique<Connection>();
            c->io = s;
            Connection *raw = c.get();
            connect(s, &QTcpSocket::readyRead, this, [this, raw] { take(raw, raw->io->readAll()); });
            connect(s, &QTcpSocket::disconnected, this, [this, raw, s] {
                s->disconnect(this);
                s->deleteLater();
                // The connection goes from the event loop: this may run inside take().
                QTimer::singleShot(0, this, [this, raw] {
                    std::erase_if(connections_, [raw](const auto &p) { return p.get() == raw; });
                });
                raw->io = nullptr;
            });
            connections_.push_back(std::move(c));
        }
    });
    return true;
}

void SimScpiServer::dropLink()
{
    dropping_ = true;
    dropTcpClients();
}

void SimScpiServer::dropTcpClients()
{
    for (auto &c : connections_)
        if (auto *s = qobject_cast<QTcpSocket *>(c->io))
            s->abort();
}

quint16 SimScpiServer::tcpPort() const { return tcp_ ? tcp_->serverPort() : 0; }

void SimScpiServer::take(Connection *c, const QByteArray &bytes)
{
    // A silent instrument takes nothing in: what it is sent while silent is lost.
    if (device_->misbehaviour.silent)
        return;
    c->pending.append(bytes);
    qsizetype eol;
    while ((eol = c->pending.indexOf('\n')) >= 0) {
        QByteArray line = c->pending.left(eol);
        c->pending.remove(0, eol + 1);
        if (line.endsWith('\r'))
            line.chop(1);
        ++lines_;
        const auto answer = device_->execute(QString::fromUtf8(line));
        if (dropping_) {
            // The link went with that line: what came after it is lost, nothing goes back.
            dropping_ = false;
            c->pending.clear();
            return;
        }
        if (answer)
            this->answer(c, *answer);
    }
    if (c->pending.size() > 64 * 1024)
        c->pending.clear(); // a line without end: nothing an instrument would keep
}

void SimScpiServer::answer(Connection *c, const QString &text)
{
    const QByteArray bytes = text.toUtf8() + '\n';
    if (!clock_.isValid())
        clock_.start();
    // Late or not, answers leave in the order of their queries, as an instrument's do: one asked
    // after a late one waits for it.
    const qint64 now = clock_.elapsed();
    const qint64 due = std::max(now + std::max(0, device_->misbehaviour.answerDelayMs), c->lastDueMs);
    c->lastDueMs = due;
    if (due <= now && c->outbox->empty()) {
        if (c->io)
            c->io->write(bytes);
        return;
    }
    c->outbox->push_back({due, bytes});
    QPointer<QIODevice> io(c->io);
    QTimer::singleShot(int(std::max<qint64>(0, due - now)), Qt::PreciseTimer, this, [this, io, outbox = c->outbox] {
        // Whichever timer comes first sends everything due, oldest first.
        const qint64 t = clock_.elapsed();
        while (!outbox->empty() && outbox->front().first <= t) {
            if (io && io->isOpen())
                io->write(outbox->front().second);
            outbox->pop_front();
        }
    });
}

// --- bench --------------------------------------------------------------------------------------

const char *const SimBench::kConsoleHelp[] = {
    "calibrator|meter                   the bench instrument's state",
    "calibrator|meter silent on|off     stop (or resume) answering",
    "calibrator|meter delay MS          answer MS milliseconds late (0: at once)",
    "calibrator|meter error CODE [TEXT] put an error on its queue",
    "calibrator compliance V [A]|off    trip to standby above V volts (A amperes)",
    "calibrator reject-output on|off    refuse every OUTPut command and query (-113)",
    "calibrator stuck-on on|off         keep the output on whatever it is told",
    "calibrator drop-on-off on|off      drop the link on an output-off command (never carried out)",
    "calibrator level-offset X          read back the level off by X (V or A; 0: exact)",
    "meter units on|off                 answer readings with a unit (4.00012 mA)",
    "meter gain-ppm N                   the meter's gain error: N ppm on both functions",
    "sensor                             the ambient sensor's state (silent, delay, error as above)",
    "sensor units off|C|CEL|F|K         answer with a unit (F and K: a sensor set to another unit)",
    "ambient [T H]                      the room the sensor reads: T degrees C, H %RH (23 45)",
    nullptr,
};

SimBench::SimBench(uint32_t seed, QObject *parent)
    : QObject(parent), calibrator_(seed), meter_(seed), sensor_(seed),
      calibratorServer_(std::make_unique<SimScpiServer>(&calibrator_)),
      meterServer_(std::make_unique<SimScpiServer>(&meter_)),
      sensorServer_(std::make_unique<SimScpiServer>(&sensor_))
{
    calibrator_.onEvent = [this](const QString &text) { emit event(text); };
    calibrator_.onDropLink = [this] { calibratorServer_->dropLink(); };
}

SimBench::~SimBench()
{
    calibratorServer_.reset();
    meterServer_.reset();
    sensorServer_.reset();
}

void SimBench::setAmbient(double celsius, double humidityPercent)
{
    sensor_.celsius = celsius;
    sensor_.humidityPercent = humidityPercent;
}

void SimBench::attach(SimInstrumentModel *model, std::function<int64_t()> clock)
{
    model_ = model;
    clock_ = std::move(clock);
    calibrator_.onOutput = [this](std::optional<std::pair<double, double>> drive) {
        if (!model_)
            return;
        if (drive)
            model_->setInputOverride(SimInstrumentModel::AppliedInput{drive->first, drive->second});
        else
            model_->setInputOverride(std::nullopt);
    };
    meter_.terminalVolts = [this] {
        return !model_ ? 0.0 : clock_ ? model_->outputVoltsAt(clock_()) : model_->outputVolts();
    };
    meter_.terminalMilliamps = [this] {
        return !model_ ? 0.0 : clock_ ? model_->outputMilliampsAt(clock_()) : model_->outputMilliamps();
    };
    // What the calibrator gives now applies at once.
    if (model_ && calibrator_.outputOn()) {
        const bool v = calibrator_.function() == SimCalibrator::Function::Voltage;
        model_->setInputOverride(SimInstrumentModel::AppliedInput{v ? calibrator_.volts() : 0.0,
                                                                  v ? 0.0 : calibrator_.amperes() * 1000.0});
    }
}

std::optional<QString> SimBench::consoleLine(const QString &line, bool *understood)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return std::nullopt;
    const QString who = words.at(0).toLower();
    SimScpiDevice *device = nullptr;
    if (who == QLatin1String("calibrator"))
        device = &calibrator_;
    else if (who == QLatin1String("meter"))
        device = &meter_;
    else if (who == QLatin1String("sensor"))
        device = &sensor_;
    else if (who == QLatin1String("ambient")) {
        const std::optional<QString> reply = ambientLine(words);
        if (understood)
            *understood = reply.has_value();
        if (reply)
            return reply;
        return QStringLiteral("ambient T H: the temperature (degrees C) and relative humidity (%) the sensor reads");
    } else
        return std::nullopt;
    const QString usage = QStringLiteral("%1: silent on|off, delay MS, error CODE [TEXT]%2")
                              .arg(device->name(), device == &calibrator_
                                                       ? QStringLiteral(", compliance V [A] | off, reject-output on|off, "
                                                                        "stuck-on on|off, drop-on-off on|off, level-offset X")
                                                   : device == &meter_ ? QStringLiteral(", units on|off, gain-ppm N")
                                                                       : QStringLiteral(", units off|C|CEL|F|K"));
    const std::optional<QString> reply = runConsoleLine(line, usage, device);
    if (understood)
        *understood = reply && *reply != usage;
    return reply;
}

std::optional<QString> SimBench::runConsoleLine(const QString &line, const QString &usage, SimScpiDevice *device)
{
    const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.size() > 1 ? words.at(1).toLower() : QString();
    if (words.size() == 1) {
        QString state = device->describe();
        // What the converter adds to what these two see: the lag of its output (the meter's
        // readings) and the asymmetry of its input (the calibrator's negative levels).
        if (device == &meter_ && model_ && model_->outputTauSeconds() > 0.0)
            state += QStringLiteral("; the output it reads follows a change with a time constant of %1 s")
                         .arg(plain(model_->outputTauSeconds()));
        if (device == &calibrator_ && model_ && model_->asymmetryPpm() != 0.0)
            state += QStringLiteral("; the input it drives reads %1 ppm off on its negative half")
                         .arg(plain(model_->asymmetryPpm()));
        if (device->misbehaviour.silent)
            state += QStringLiteral("; silent");
        if (device->misbehaviour.answerDelayMs > 0)
            state += QStringLiteral("; answers %1 ms late").arg(device->misbehaviour.answerDelayMs);
        return state;
    }
    if (verb == QLatin1String("silent") && words.size() == 3) {
        const QString v = words.at(2).toLower();
        if (v != QLatin1String("on") && v != QLatin1String("off"))
            return usage;
        device->misbehaviour.silent = v == QLatin1String("on");
        return QStringLiteral("%1: %2").arg(device->name(), device->misbehaviour.silent ? QStringLiteral("silent")
                                                                                        : QStringLiteral("answering again"));
    }
    if (verb == QLatin1String("delay") && words.size() == 3) {
        bool ok = false;
        const int ms = words.at(2).toInt(&ok);
        if (!ok || ms < 0 || ms > 600000)
            return usage;
        device->misbehaviour.answerDelayMs = ms;
        return QStringLiteral("%1: answers %2 ms late").arg(device->name()).arg(ms);
    }
    if (verb == QLatin1String("error") && words.size() >= 3) {
        bool ok = false;
        const int code = words.at(2).toInt(&ok);
        if (!ok || code == 0)
            return usage;
        const QString text = words.mid(3).join(QLatin1Char(' '));
        if (text.isEmpty())
            device->parser().pushError(code);
        else
            device->parser().pushErrorText(code, text);
        return QStringLiteral("%1: error %2 queued").arg(device->name()).arg(code);
    }
    const auto onOff = [&](bool *flag, const QString &on, const QString &off) -> std::optional<QString> {
        const QString v = words.at(2).toLower();
        if (v != QLatin1String("on") && v != QLatin1String("off"))
            return usage;
        *flag = v == QLatin1String("on");
        return QStringLiteral("%1: %2").arg(device->name(), *flag ? on : off);
    };
    if (device == &calibrator_ && words.size() == 3) {
        if (verb == QLatin1String("reject-output"))
            return onOff(&calibrator_.rejectOutput, QStringLiteral("rejects every OUTPut command"),
                         QStringLiteral("takes OUTPut commands again"));
        if (verb == QLatin1String("stuck-on"))
            return onOff(&calibrator_.stuckOn, QStringLiteral("output stuck on"), QStringLiteral("output follows its commands again"));
        if (verb == QLatin1String("drop-on-off"))
            return onOff(&calibrator_.dropOnOff, QStringLiteral("drops its link on output off"),
                         QStringLiteral("keeps its link on output off"));
        if (verb == QLatin1String("level-offset")) {
            bool ok = false;
            const double x = words.at(2).toDouble(&ok);
            if (!ok || !std::isfinite(x))
                return usage;
            calibrator_.levelOffset = x;
            return QStringLiteral("calibrator: level read back off by %1").arg(plain(x));
        }
    }
    if (device == &meter_ && verb == QLatin1String("units") && words.size() == 3)
        return onOff(&meter_.units, QStringLiteral("answers with units"), QStringLiteral("answers plain numbers"));
    if (device == &meter_ && verb == QLatin1String("gain-ppm") && words.size() == 3) {
        bool ok = false;
        const double ppm = words.at(2).toDouble(&ok);
        if (!ok || !(std::fabs(ppm) <= kLargestGainPpm))
            return usage;
        meter_.setGainError(ppm * 1e-6);
        return QStringLiteral("meter: gain error %1 ppm on both functions").arg(plain(ppm));
    }
    if (device == &sensor_ && verb == QLatin1String("units") && words.size() == 3) {
        const std::optional<SimSensor::Units> units = SimSensor::unitsNamed(words.at(2));
        if (!units)
            return usage;
        sensor_.units = *units;
        return *units == SimSensor::Units::Plain ? QStringLiteral("sensor: answers plain numbers")
                                                 : QStringLiteral("sensor: answers with the unit %1").arg(SimSensor::unitsName(*units));
    }
    if (verb == QLatin1String("compliance") && device == &calibrator_ && words.size() >= 3) {
        if (words.at(2).toLower() == QLatin1String("off")) {
            calibrator_.complianceVolts = calibrator_.complianceAmperes = std::numeric_limits<double>::infinity();
            return QStringLiteral("calibrator: no compliance limit");
        }
        bool ok = false, okA = true;
        const double v = words.at(2).toDouble(&ok);
        const double a = words.size() > 3 ? words.at(3).toDouble(&okA) : std::numeric_limits<double>::infinity();
        if (!ok || !okA || !(v >= 0) || !(a >= 0))
            return usage;
        calibrator_.complianceVolts = v;
        calibrator_.complianceAmperes = a;
        return QStringLiteral("calibrator: compliance %1 V, %2 A").arg(plain(v), plain(a));
    }
    return usage;
}

std::optional<QString> SimBench::ambientLine(const QStringList &words)
{
    const auto said = [this] {
        return QStringLiteral("ambient: %1 \u00b0C, %2 %RH (what the sensor reads)")
            .arg(plain(sensor_.celsius), plain(sensor_.humidityPercent));
    };
    if (words.size() == 1)
        return said();
    if (words.size() != 3)
        return std::nullopt;
    bool okT = false, okH = false;
    const double celsius = words.at(1).toDouble(&okT);
    const double humidity = words.at(2).toDouble(&okH);
    // Figures no room has are taken on purpose: a client must refuse them.
    if (!okT || !okH || !(std::fabs(celsius) <= kLargestAmbient) || !(std::fabs(humidity) <= kLargestAmbient))
        return std::nullopt;
    setAmbient(celsius, humidity);
    return said();
}

} // namespace sim
