#pragma once

// An ambient sensor (temperature and relative humidity) driven through its profile, for the
// conditions a calibration states. A reading counts only when the sensor's error queue is empty
// right after it. A reading may carry its unit ("23.1 C", "23.1 CEL", "45 %", "45 PCT"); any
// other unit, an overload, an answer that is not a number or a figure no room has is a failure
// that quotes the sensor's answer (scpi::parseTemperature / parseHumidity have the rules), never
// a converted or dropped figure.

#include "BenchInstrument.h"

#include <functional>

namespace bench {

struct AmbientResult {
    bool ok = false;
    bool stopped = false;
    QString error;           // the first failure, with the sensor's words
    double celsius = 0.0;
    double humidityPercent = 0.0;
};

class Sensor : public BenchInstrument
{
    Q_OBJECT
public:
    // The profile must be a sensor's (InstrumentProfile::locate checks that).
    explicit Sensor(const InstrumentProfile &profile, QObject *parent = nullptr);

    // done.value in °C / in %RH.
    void readTemperature(Done done);
    void readHumidity(Done done);
    // Both, temperature first.
    using AmbientDone = std::function<void(const AmbientResult &)>;
    void readAmbient(AmbientDone done);

private:
    void read(const QString &key, Done done);
};

} // namespace bench
