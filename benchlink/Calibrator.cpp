#include "Calibrator.h"

#include <QTimer>

#include <cmath>

namespace bench {

namespace {

QString unitOf(Quantity q) { return q == Quantity::Voltage ? QStringLiteral("V") : QStringLiteral("A"); }
QString nameOf(Quantity q) { return q == Quantity::Voltage ? QStringLiteral("voltage") : QStringLiteral("current"); }
QString show(double v, Quantity q) { return InstrumentProfile::formatNumber(v) + QLatin1Char(' ') + unitOf(q); }

} // namespace

Calibrator::Calibrator(const InstrumentProfile &profile, QObject *parent)
    : BenchInstrument(profile, parent), level_(std::numeric_limits<double>::quiet_NaN())
{
}

Calibrator::~Calibrator()
{
    // Nothing can be waited for any more: the standby command is handed to the system now.
    if (session_->isOpen()) {
        session_->commandNow(profile_.command(QStringLiteral("output-off")), QString());
        session_->close();
    }
}

void Calibrator::setLimits(const LevelLimits &limits)
{
    limits_ = limits;
    if (limits.minimum > limits.maximum)
        std::swap(limits_->minimum, limits_->maximum);
    // An output left on at a level the new step does not allow goes off now.
    if (outputMayBeOn_ && (!function_ || !refusal(*function_, level_).isEmpty()))
        standby();
}

void Calibrator::clearLimits()
{
    limits_.reset();
    if (outputMayBeOn_)
        standby();
}

QString Calibrator::refusal(Quantity q, double value) const
{
    if (!std::isfinite(value))
        return QStringLiteral("refused a level that is not a number");
    if (!limits_)
        return QStringLiteral("refused %1: no step has set the levels it may use").arg(show(value, q));
    if (limits_->quantity != q)
        return QStringLiteral("refused %1: this step uses a %2, not a %3")
            .arg(show(value, q), nameOf(limits_->quantity), nameOf(q));
    if (value < limits_->minimum || value > limits_->maximum)
        return QStringLiteral("refused %1: outside this step's limits %2 .. %3")
            .arg(show(value, q), InstrumentProfile::formatNumber(limits_->minimum), show(limits_->maximum, q));
    if (q == Quantity::Voltage && std::fabs(value) > kHighVoltageVolts && !allowHighVoltage_)
        return QStringLiteral("refused %1: above %2 V, and high voltage has not been allowed")
            .arg(show(value, q)).arg(kHighVoltageVolts);
    return QString();
}

void Calibrator::setVoltage(double volts, Done done) { setLevel(Quantity::Voltage, volts, std::move(done)); }

void Calibrator::setCurrent(double amperes, Done done) { setLevel(Quantity::Current, amperes, std::move(done)); }

void Calibrator::setLevel(Quantity q, double value, Done done)
{
    const QString why = refusal(q, value);
    if (!why.isEmpty()) {
        refuse(done, why);
        return;
    }
    if (function_ && *function_ != q && outputMayBeOn_)
        standby();
    levelAccepted_ = false;
    function_ = q;
    level_ = value;
    const bool live = outputMayBeOn_;
    const QString key = q == Quantity::Voltage ? QStringLiteral("set-voltage") : QStringLiteral("set-current");
    sendChecked(key, value, [this, done, live](const BenchResult &r) {
        if (!r.ok) {
            if (done)
                done(r);
            return;
        }
        levelAccepted_ = true;
        if (live)
            settleThen(done);
        else
            succeed(done, r);
    });
}

void Calibrator::outputOn(Done done)
{
    QString why;
    if (!function_ || !std::isfinite(level_))
        why = QStringLiteral("refused to switch the output on: no level has been set");
    else if (!levelAccepted_)
        why = QStringLiteral("refused to switch the output on: the calibrator has not taken the level");
    else
        why = refusal(*function_, level_);
    if (!why.isEmpty()) {
        refuse(done, why);
        return;
    }
    markOutput(true);
    sendChecked(QStringLiteral("output-on"), 0.0, [this, done](const BenchResult &r) {
        if (!r.ok) {
            if (done)
                done(r);
            return;
        }
        if (!profile_.has(QStringLiteral("output-query"))) {
            settleThen(done);
            return;
        }
        queryOutput([this, done](const BenchResult &state) {
            if (!state.ok) {
                if (done)
                    done(state);
            } else if (state.value != 1.0) {
                fail(done, QStringLiteral("the output did not go on (it reports '%1')").arg(state.text));
            } else {
                settleThen(done);
            }
        });
    });
}

void Calibrator::queryOutput(Done done)
{
    send(QStringLiteral("output-query"), 0.0, [this, done](const QString &answer) {
        const QString a = answer.trimmed().toUpper();
        BenchResult r;
        r.text = answer;
        if (a == QLatin1String("1") || a == QLatin1String("ON") || a == QLatin1String("+1"))
            r.value = 1.0;
        else if (a == QLatin1String("0") || a == QLatin1String("OFF") || a == QLatin1String("+0"))
            r.value = 0.0;
        else {
            fail(done, QStringLiteral("the output state '%1' is neither 1 nor 0").arg(answer));
            return;
        }
        succeed(done, r);
    }, done);
}

void Calibrator::settleThen(Done done)
{
    const quint64 epoch = this->epoch();
    QTimer::singleShot(std::max(0, profile_.settleMs()), Qt::PreciseTimer, this, [this, epoch, done] {
        if (epoch != this->epoch()) {
            stopped(done, QStringLiteral("stopped while settling"));
            return;
        }
        succeed(done);
    });
}

void Calibrator::refuse(const Done &done, const QString &why)
{
    if (outputMayBeOn_)
        standby();
    report(done, why);
}

void Calibrator::markOutput(bool mayBeOn)
{
    if (outputMayBeOn_ == mayBeOn)
        return;
    outputMayBeOn_ = mayBeOn;
    emit outputChanged(mayBeOn);
}

void Calibrator::standby(Done done)
{
    // Everything in flight or settling ends as stopped: no later step of it may follow.
    interrupt();
    if (!session_->isOpen()) {
        if (done)
            stopped(done, QStringLiteral("standby: not connected"));
        return;
    }
    const QString command = profile_.command(QStringLiteral("output-off"));
    session_->commandNow(command, QStringLiteral("dropped by standby"), [this, done](bool ok, const QString &text) {
        if (ok)
            markOutput(false);
        if (!done)
            return;
        if (ok)
            succeed(done);
        else
            done(BenchResult::failure(qualify(QStringLiteral("standby could not be sent: ") + text)));
    });
}

void Calibrator::onFailure()
{
    // A standby that fails must not ask for another one.
    if (inFailure_)
        return;
    inFailure_ = true;
    standby();
    inFailure_ = false;
}

void Calibrator::disconnectFrom()
{
    if (!session_->isOpen()) {
        BenchInstrument::disconnectFrom();
        return;
    }
    auto closed = std::make_shared<bool>(false);
    auto finish = [this, closed] {
        if (*closed)
            return;
        *closed = true;
        BenchInstrument::disconnectFrom();
    };
    standby([finish](const BenchResult &) { finish(); });
    QTimer::singleShot(profile_.timeoutMs(), this, finish);
}

} // namespace bench
