#include "Meter.h"

#include <QTimer>

namespace bench {

Meter::Meter(const InstrumentProfile &profile, QObject *parent) : BenchInstrument(profile, parent) {}

void Meter::readVoltage(Done done) { read(QStringLiteral("read-voltage"), std::move(done)); }

void Meter::readCurrent(Done done) { read(QStringLiteral("read-current"), std::move(done)); }

void Meter::read(const QString &key, Done done)
{
    const auto measure = [this, key, done] {
        const Quantity q = key == QLatin1String("read-current") ? Quantity::Current : Quantity::Voltage;
        send(key, 0.0, [this, done, q](const QString &raw) {
            const QString answer = scpi::printable(raw);
            QString error;
            const auto value = scpi::parseReading(raw, q, &error);
            if (!value) {
                fail(done, QStringLiteral("the reading %1").arg(error));
                return;
            }
            if (scpi::isOverload(*value)) {
                fail(done, QStringLiteral("overload (it reads '%1')").arg(answer));
                return;
            }
            const double v = *value;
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
    };
    const bool changed = !lastKey_.isEmpty() && lastKey_ != key;
    lastKey_ = key;
    if (changed && profile_.settleMs() > 0) {
        const quint64 epoch = this->epoch();
        QTimer::singleShot(profile_.settleMs(), Qt::PreciseTimer, this, [this, epoch, measure, done] {
            if (epoch != this->epoch())
                stopped(done, QStringLiteral("stopped while settling"));
            else
                measure();
        });
    } else {
        measure();
    }
}

} // namespace bench
