#pragma once

// The simulated bench: a DC calibrator whose output drives the simulated instrument's input, a
// 6½-digit meter that reads its output terminals and an ambient sensor (temperature and relative
// humidity of the room). All speak standard SCPI over a virtual serial cable or a raw socket on
// 127.0.0.1, so the tool and any SCPI client can drive them.
//
// Calibrator: *IDN?, *RST, *CLS, *OPC?, SYSTem:ERRor[:NEXT]?, SOURce:VOLTage[:LEVel] <volts>
// (and ?), SOURce:CURRent[:LEVel] <amperes> (and ?), OUTPut[:STATe] ON|OFF|1|0, OUTPut[:STATe]?.
// Setting a voltage or current also selects that function. While the output is on the
// instrument's input sees the level (a voltage on the voltage input, a current into the current
// input); in standby it sees its own stimulus again (the sweep, or what the console set).
// Meter: *IDN?, *RST, *CLS, SYSTem:ERRor[:NEXT]?, MEASure:VOLTage[:DC]?, MEASure:CURRent[:DC]?.
// It reads the output terminals with a small gain and offset error of its own (fixed by the
// seed; the gain may be set instead, the same on both functions) and noise at its last digit, on
// the smallest range that holds the value. With a lag of the instrument's output it reads the
// terminals as they are at the moment of the query, on the instrument's clock.
// Sensor: *IDN?, *RST, *CLS, *OPC?, SYSTem:ERRor[:NEXT]?, MEASure:TEMPerature? (°C),
// MEASure:HUMidity? (%RH): the ambient the console sets (23.0 °C, 45 %RH unless told), as plain
// numbers or with a unit (C, CEL, or F and K, which a client must refuse).
//
// Misbehaviour for tests, per instrument: stop answering altogether (silent), answer late by a
// number of milliseconds, put an error on the queue; the calibrator also trips to standby with
// an overload error when its level is beyond a set compliance, and can reject every OUTPut
// command and query with -113 (as a server that does not know them), keep its output on whatever
// it is told (stuck-on), drop its link when it is told to switch the output off (the command is
// lost: a TCP connection is closed, on a serial cable the line is lost) and read back a level
// that differs from the one set by an offset; the meter can answer with a unit suffix
// ("4.00012 mA", "2.00000 mV").

#include "SimScpi.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <random>

class QTcpServer;
class VirtualCable;

namespace sim {

class SimInstrumentModel;

// What makes a simulated bench instrument misbehave.
struct Misbehaviour {
    bool silent = false; // takes nothing in, answers nothing
    int answerDelayMs = 0;
};

// One SCPI instrument: lines in, answers out.
class SimScpiDevice
{
public:
    virtual ~SimScpiDevice() = default;
    // Runs one line; the answer to send back (without termination), if it asked anything.
    std::optional<QString> execute(const QString &line) { return parser_.execute(line); }
    ScpiParser &parser() { return parser_; }
    Misbehaviour misbehaviour;
    virtual QString name() const = 0;
    // The state in a few words, for the console.
    virtual QString describe() const = 0;

protected:
    ScpiParser parser_;
};

class SimCalibrator : public SimScpiDevice
{
public:
    enum class Function { Voltage, Current };
    static constexpr double kLimitVolts = 1050.0;
    static constexpr double kLimitAmperes = 0.11;

    explicit SimCalibrator(uint32_t seed = 1);

    // Told the input it now drives (nullopt: standby, the instrument's own stimulus applies).
    std::function<void(std::optional<std::pair<double, double>> voltsAndMilliamps)> onOutput;
    // Told about every change of output or level, in plain words.
    std::function<void(const QString &)> onEvent;

    bool outputOn() const { return on_; }
    Function function() const { return function_; }
    double volts() const { return volts_; }
    double amperes() const { return amperes_; }
    // Beyond these the output trips to standby with an overload error (infinite: never).
    double complianceVolts = std::numeric_limits<double>::infinity();
    double complianceAmperes = std::numeric_limits<double>::infinity();
    // Faults: OUTPut[:STATe] (and its query) refused with -113; the output stays on once on;
    // the link dropped on an output-off command (which is lost); the level read back off by this
    // much (V for a voltage, A for a current).
    bool rejectOutput = false;
    bool stuckOn = false;
    bool dropOnOff = false;
    double levelOffset = 0.0;
    // Told to drop the link (dropOnOff).
    std::function<void()> onDropLink;

    QString name() const override { return QStringLiteral("calibrator"); }
    QString describe() const override;
    QString identity() const;

private:
    void reset();
    void apply();

    QString serial_;
    Function function_ = Function::Voltage;
    double volts_ = 0.0;
    double amperes_ = 0.0;
    bool on_ = false;
};

class SimMeter : public SimScpiDevice
{
public:
    explicit SimMeter(uint32_t seed = 1);

    // Sets the gain error (relative: 100e-6 is 100 ppm) of both functions instead of the seed's.
    void setGainError(double relative);

    // The output terminals it is connected to: volts, and milliamps.
    std::function<double()> terminalVolts;
    std::function<double()> terminalMilliamps;

    // The reading for a true value (V or A) on the smallest range that holds it; nullopt for an
    // overload. Exposed so tests can see the meter's own error.
    std::optional<double> reading(double value, bool current);
    // The meter's resolution at a value: one count of its 6½-digit display.
    static double resolution(double value, bool current);

    double gainErrorVolts() const { return gain_[0]; }
    double gainErrorAmperes() const { return gain_[1]; }
    double offsetVolts() const { return offset_[0]; }
    double offsetAmperes() const { return offset_[1]; }
    // Readings with a unit suffix ("4.00012 mA") instead of plain numbers.
    bool units = false;

    QString name() const override { return QStringLiteral("meter"); }
    QString describe() const override;
    QString identity() const;

private:
    QString measure(bool current);

    QString serial_;
    std::mt19937 rng_;
    double gain_[2] = {};   // relative, volts / amperes
    double offset_[2] = {}; // V / A
};

class SimSensor : public SimScpiDevice
{
public:
    explicit SimSensor(uint32_t seed = 1);

    // What it reads; any finite figures (a client must refuse those no room has).
    double celsius = 23.0;
    double humidityPercent = 45.0;
    // How its answers carry a unit: none ("23.00"), C and % ("23.00 C", "45.0 %"), SCPI's CEL and
    // PCT, or a sensor set to another unit: Fahrenheit ("73.40 F") or kelvin ("296.15 K").
    enum class Units { Plain, C, Cel, Fahrenheit, Kelvin };
    Units units = Units::Plain;
    static QString unitsName(Units units);
    static std::optional<Units> unitsNamed(const QString &name);

    QString name() const override { return QStringLiteral("sensor"); }
    QString describe() const override;
    QString identity() const;

private:
    QString temperatureAnswer() const;
    QString humidityAnswer() const;

    QString serial_;
};

// Serves one device over the far end of a virtual cable and/or a TCP port on 127.0.0.1.
// Lines end with '\n' (a '\r' before it is ignored); answers go back with "\n".
class SimScpiServer : public QObject
{
    Q_OBJECT
public:
    explicit SimScpiServer(SimScpiDevice *device, QObject *parent = nullptr);
    ~SimScpiServer() override;

    // A virtual cable whose end B the client opens; false with *error on failure. The device's
    // end is opened as a serial port. linkPath (optional) gets a symbolic link to end B.
    bool serveCable(const QString &linkPath, QString *error = nullptr);
    QString cablePath() const;
    VirtualCable *cable() { return cable_.get(); }
    // Listens on 127.0.0.1:port (0: any free port); false with *error on failure.
    bool serveTcp(quint16 port, QString *error = nullptr);
    quint16 tcpPort() const;

    quint64 linesReceived() const { return lines_; }
    // Drops every client: TCP connections are closed; on the cable whatever is still pending
    // from this moment's input is lost (a serial line cannot hang up).
    void dropLink();
    // Drops every client connected over TCP at once (an instrument switched off, a cable pulled).
    void dropTcpClients();

private:
    struct Connection;
    void take(Connection *c, const QByteArray &bytes);
    void answer(Connection *c, const QString &text);

    SimScpiDevice *device_;
    std::unique_ptr<VirtualCable> cable_;
    QTcpServer *tcp_ = nullptr;
    std::vector<std::unique_ptr<Connection>> connections_;
    quint64 lines_ = 0;
    bool dropping_ = false; // the rest of the input that came with a drop is lost
    QElapsedTimer clock_;   // when answers are due
};

// The calibrator and the meter wired to an instrument model, with their servers.
class SimBench : public QObject
{
    Q_OBJECT
public:
    explicit SimBench(uint32_t seed = 1, QObject *parent = nullptr);
    ~SimBench() override;

    // The calibrator's output drives this model's input, the meter reads its output terminals.
    // The model must outlive the bench or be detached (nullptr) first. clock: the instrument's
    // clock (SimInstrument::now), when the meter is to see the output at the moment it is
    // queried (an output lag); without it, at the last moment the model was told of.
    void attach(SimInstrumentModel *model, std::function<int64_t()> clock = {});

    SimCalibrator &calibrator() { return calibrator_; }
    SimMeter &meter() { return meter_; }
    SimSensor &sensor() { return sensor_; }
    SimScpiServer &calibratorServer() { return *calibratorServer_; }
    SimScpiServer &meterServer() { return *meterServer_; }
    SimScpiServer &sensorServer() { return *sensorServer_; }

    // The room the sensor reads.
    void setAmbient(double celsius, double humidityPercent);

    // A console line for the bench ("calibrator silent on", "meter delay 3000", "ambient 27 55",
    // ...): the reply
    // to print, or nullopt when the line is not one of the bench's.
    // understood (optional): false when the reply is the usage (a line of the bench's it did not
    // take).
    std::optional<QString> consoleLine(const QString &line, bool *understood = nullptr);
    static const char *const kConsoleHelp[];

signals:
    void event(const QString &text);

private:
    std::optional<QString> runConsoleLine(const QString &line, const QString &usage, SimScpiDevice *device);

    std::optional<QString> ambientLine(const QStringList &words);

    SimInstrumentModel *model_ = nullptr;
    std::function<int64_t()> clock_;
    SimCalibrator calibrator_;
    SimMeter meter_;
    SimSensor sensor_;
    std::unique_ptr<SimScpiServer> calibratorServer_;
    std::unique_ptr<SimScpiServer> meterServer_;
    std::unique_ptr<SimScpiServer> sensorServer_;
};

} // namespace sim
