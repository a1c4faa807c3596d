#include "Sensor.h"

namespace bench {

Sensor::Sensor(const InstrumentProfile &profile, QObject *parent) : BenchInstrument(profile, parent) {}

void Sensor::readTemperature(Done done) { read(QStringLiteral("read-temperature"), std::move(done)); }

void Sensor::readHumidity(Done done) { read(QStringLiteral("read-humidity"), std::move(done)); }

void Sensor::readAmbient(AmbientDone done)
{
    readTemperature([this, done](const BenchResult &t) {
        if (!t.ok) {
            if (done)
                done(AmbientResult{false, t.stopped, t.error, 0.0, 0.0});
            return;
        }
        readHumidity([done, celsius = t.value](const BenchResult &h) {
            if (done)
                done(h.ok ? AmbientResult{true, false, QString(), celsius, h.value}
                          : AmbientResult{false, h.stopped, h.error, 0.0, 0.0});
        });
    });
}

void Sensor::read(const QString &key, Done done)
{
    const bool temperature = key == QLatin1String("read-temperature");
    send(key, 0.0, [this, done, temperature](const QString &raw) {
        QString error;
        const auto value = temperature ? scpi::parseTemperature(raw, &error) : scpi::parseHumidity(raw, &error);
        if (!value) {
            fail(done, QStringLiteral("the %1 %2").arg(temperature ? QStringLiteral("temperature") : QStringLiteral("humidity"),
                                                        error));
            return;
        }
        const double v = *value;
        const QString answer = scpi::printable(raw);
        checkErrors([this, done, v, answer](const BenchResult &r) {
            if (!r.ok) {
                if (done)
                    done(r);
                return;
            }
            BenchResult reading;
            reading.value = v;
            reading.text = answer;
            succeed(done, reading);
        });
    }, done);
}

} // namespace bench
