#include "Calibrator.h"

#include <QTimer>

#include <cmath>

namespace bench {

namespace {

QString unitOf(Quantity q) { return q == Quantity::Voltage ? QStringLiteral("V") : QStringLiteral("A"); }
QString nameOf(Quantity q) { return q == Quantity::Voltage ? QStringLiteral("voltage") : QStringLiteral("current"); }
QString show(double v, Quantity q) { return InstrumentProfile::formatNumber(v) + QLatin1Char(' ') + unitOf(q); }

// 1 or ON, 0 or OFF (as an output state is answered); nullopt for anything else.
std::optional<bool> outputStateOf(const QString &answer)
{
    const QString a = answer.trimmed().toUpper();
    if (a == QLatin1String("1") || a == QLatin1String("ON") || a == QLatin1String("+1"))
        return true;
    if (a == QLatin1String("0") || a == QLatin1String("OFF") || a == QLatin1String("+0"))
        return false;
    return std::nullopt;
}

} // namespace

Calibrator::Calibrator(const InstrumentProfile &profile, QObject *parent)
    : BenchInstrument(profile, parent), level_(std::numeric_limits<double>::quiet_NaN())
{
}

Calibrator::~Calibrator()
{
    // Nothing can be waited for any more: the standby command is handed to the system now.
    const bool open = session_->isOpen();
    if (open) {
        session_->commandNow(profile_.command(QStringLiteral("output-off")), QString());
        session_->close();
    }
    if (outputState_ == OutputState::MayBeOn) {
        // Nobody can be told through a Done any more; whoever listens hears it now.
        standbyProblem_ = open ? QStringLiteral("the standby command went out as the calibrator was let go; it could not be confirmed")
                               : QStringLiteral("the calibrator was let go without a link to it");
        emit standbyUnconfirmed(qualify(QStringLiteral("standby not confirmed: ") + standbyProblem_));
    }
}

QString Calibrator::levelText(const Level &level)
{
    if (level.quantity == Quantity::Current && std::fabs(level.value) < 1.0)
        return InstrumentProfile::formatNumber(level.value * 1000.0) + QStringLiteral(" mA");
    return show(level.value, level.quantity);
}

QString Calibrator::mayBeOnText(const std::optional<Level> &last)
{
    return QStringLiteral("THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level %1)")
        .arg(last ? levelText(*last) : QStringLiteral("unknown"));
}

QString Calibrator::outputWarning() const { return outputMayBeOn() ? mayBeOnText(lastLevel_) : QString(); }

bool Calibrator::levelsMatch(double sent, double readBack)
{
    if (!std::isfinite(sent) || !std::isfinite(readBack))
        return false;
    return std::fabs(readBack - sent) <= kLevelPpm * 1e-6 * std::fabs(sent) + kLevelFloor;
}

void Calibrator::setLimits(const LevelLimits &limits)
{
    limits_ = limits;
    if (limits.minimum > limits.maximum)
        std::swap(limits_->minimum, limits_->maximum);
    // An output left on at a level the new step does not allow goes off now.
    if (outputMayBeOn() && !standbyRunning_ && (!function_ || !refusal(*function_, level_).isEmpty()))
        standby();
}

void Calibrator::clearLimits()
{
    limits_.reset();
    if (outputMayBeOn() && !standbyRunning_)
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
            .arg(show(value, q), QString::number(kHighVoltageVolts));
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
    if (function_ && *function_ != q && outputMayBeOn())
        standby();
    levelAccepted_ = false;
    function_ = q;
    level_ = value;
    const bool live = outputMayBeOn();
    if (live)
        lastLevel_ = Level{q, value}; // the output may be at the new level from now on
    const QString key = q == Quantity::Voltage ? QStringLiteral("set-voltage") : QStringLiteral("set-current");
    sendChecked(key, value, [this, done, live](const BenchResult &r) {
        if (!r.ok) {
            if (done)
                done(r);
            return;
        }
        if (!live) {
            levelAccepted_ = true;
            succeed(done, r);
            return;
        }
        // A level changed under a live output is read back as well before anything relies on it.
        verifyLevel([this, done] {
            levelAccepted_ = true;
            settleThen(done);
        }, done);
    });
}

void Calibrator::queryLevel(Done done)
{
    if (!function_) {
        report(done, QStringLiteral("no level has been set: nothing to read back"));
        return;
    }
    const Quantity q = *function_;
    sendText(profile_.levelQuery(q), true, [this, q, done](const QString &answer) {
        QString error;
        const auto v = scpi::parseReading(answer, q, &error);
        if (!v) {
            fail(done, QStringLiteral("the level read back %1").arg(error));
            return;
        }
        BenchResult r;
        r.value = *v;
        r.text = scpi::printable(answer);
        succeed(done, r);
    }, done);
}

void Calibrator::verifyLevel(std::function<void()> next, Done done)
{
    queryLevel([this, next = std::move(next), done](const BenchResult &r) {
        if (!r.ok) {
            if (done)
                done(r);
            return;
        }
        // Compared with the level as it went on the wire (the text sent), not with the double.
        const double sent = InstrumentProfile::formatNumber(level_).toDouble();
        if (!levelsMatch(sent, r.value)) {
            fail(done, QStringLiteral("the level read back is %1 ('%2'), not the %3 sent: the output stays off")
                           .arg(levelText({*function_, r.value}), r.text, levelText({*function_, sent})));
            return;
        }
        next();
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
    if (why.isEmpty() && interlock_)
        why = interlock_();
    if (!why.isEmpty()) {
        refuse(done, why);
        return;
    }
    verifyLevel([this, done] {
        // The limits (or the interlock) may have changed while the level was read back.
        QString late = refusal(*function_, level_);
        if (late.isEmpty() && interlock_)
            late = interlock_();
        if (!late.isEmpty()) {
            refuse(done, late);
            return;
        }
        lastLevel_ = Level{*function_, level_};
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
    }, done);
}

void Calibrator::queryOutput(Done done)
{
    send(QStringLiteral("output-query"), 0.0, [this, done](const QString &answer) {
        BenchResult r;
        r.text = scpi::printable(answer);
        const auto on = outputStateOf(answer);
        if (!on) {
            fail(done, QStringLiteral("the output state '%1' is neither 1 nor 0").arg(r.text));
            return;
        }
        r.value = *on ? 1.0 : 0.0;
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
    if (outputMayBeOn())
        standby();
    report(done, why);
}

void Calibrator::markOutput(bool mayBeOn)
{
    const OutputState next = mayBeOn ? OutputState::MayBeOn : OutputState::ConfirmedOff;
    const bool wasOn = outputMayBeOn();
    outputState_ = next;
    if (wasOn != mayBeOn)
        emit outputChanged(mayBeOn);
}

// --- standby --------------------------------------------------------------------------------

void Calibrator::standby(Done done)
{
    // Everything in flight or settling ends as stopped: no later step of it may follow.
    interrupt();
    if (done)
        standbyWaiters_.push_back(std::move(done));
    const quint64 generation = ++standbyGeneration_;
    standbyRunning_ = true;
    if (!session_->isOpen()) {
        // Nothing can be sent. An output known to be off stays known off; one this object never
        // switched on stays unknown (a failure for whoever asked, but no alarm); one that may be
        // on is not confirmed off.
        QTimer::singleShot(0, this, [this, generation] {
            if (outputState_ == OutputState::Unknown && generation == standbyGeneration_) {
                standbyRunning_ = false;
                std::vector<Done> waiters;
                waiters.swap(standbyWaiters_);
                for (Done &d : waiters)
                    d(BenchResult::failure(qualify(QStringLiteral("standby: not connected"))));
                return;
            }
            endStandby(generation, outputState_ == OutputState::ConfirmedOff,
                       lastLinkLoss().isEmpty() ? QStringLiteral("not connected")
                                                : QStringLiteral("not connected (the link was lost: %1)").arg(lastLinkLoss()));
        });
        return;
    }
    const QString command = profile_.command(QStringLiteral("output-off"));
    session_->commandNow(command, QStringLiteral("dropped by standby"), [this, generation](bool ok, const QString &text) {
        if (generation != standbyGeneration_)
            return;
        if (!ok) {
            endStandby(generation, false, QStringLiteral("the standby command could not be sent: ") + text);
            return;
        }
        confirmOutputState(generation);
    });
}

void Calibrator::confirmOutputState(quint64 generation)
{
    if (!profile_.has(QStringLiteral("output-query"))) {
        confirmErrors(generation, {}, false);
        return;
    }
    const QString query = profile_.command(QStringLiteral("output-query"));
    session_->query(query, profile_.timeoutMs(), [this, generation](bool ok, const QString &answer) {
        if (generation != standbyGeneration_)
            return;
        if (!ok) {
            endStandby(generation, false, QStringLiteral("the output state could not be read after the standby command: ") + answer);
            return;
        }
        const auto on = outputStateOf(answer);
        if (!on) {
            endStandby(generation, false, QStringLiteral("the output state after the standby command, '%1', is neither 1 nor 0")
                                              .arg(scpi::printable(answer)));
        } else if (*on) {
            endStandby(generation, false, QStringLiteral("the calibrator still reports its output on ('%1') after the standby command")
                                              .arg(scpi::printable(answer)));
        } else {
            confirmErrors(generation, {}, true);
        }
    });
}

void Calibrator::confirmErrors(quint64 generation, QStringList found, bool stateConfirmed)
{
    // Read to the end either way, so that nothing the standby left fails the next step.
    const QString query = profile_.command(QStringLiteral("error-query"));
    session_->query(query, profile_.timeoutMs(), [this, generation, found, stateConfirmed](bool ok, const QString &answer) mutable {
        if (generation != standbyGeneration_)
            return;
        if (!ok) {
            if (stateConfirmed)
                endStandby(generation, true, QString(), QStringLiteral("its error queue could not be read: ") + answer);
            else
                endStandby(generation, false, QStringLiteral("its error queue could not be read after the standby command: ") + answer);
            return;
        }
        const scpi::ErrorAnswer e = scpi::parseErrorAnswer(answer);
        if (e.error) {
            found.append(scpi::printable(answer));
            if (found.size() < kMaxErrorReads) {
                confirmErrors(generation, found, stateConfirmed);
                return;
            }
        }
        const QString errors = found.join(QStringLiteral("; "));
        if (found.isEmpty())
            endStandby(generation, true, QString());
        else if (stateConfirmed) // the output itself says off: that is what counts
            endStandby(generation, true, QString(), QStringLiteral("it also reported ") + errors);
        else
            endStandby(generation, false, QStringLiteral("the calibrator reports %1 after the standby command (it may not have "
                                                         "taken it)").arg(errors));
    });
}

void Calibrator::endStandby(quint64 generation, bool confirmed, const QString &why, const QString &note)
{
    if (generation != standbyGeneration_)
        return; // a newer standby answers everyone
    standbyRunning_ = false;
    std::vector<Done> waiters;
    waiters.swap(standbyWaiters_);
    if (confirmed) {
        standbyProblem_.clear();
        markOutput(false);
        lastLevel_.reset();
        emit standbyConfirmed();
        BenchResult r;
        r.ok = true;
        r.text = note;
        for (Done &d : waiters)
            d(r);
        return;
    }
    // An output of unknown state is no safer than one that was on: it may be on now.
    standbyProblem_ = why;
    markOutput(true);
    const QString message = qualify(QStringLiteral("standby not confirmed: ") + why);
    emit standbyUnconfirmed(message);
    for (Done &d : waiters)
        d(BenchResult::failure(message));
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
    // An output confirmed off needs no second standby on the way out.
    if (!session_->isOpen() || (outputState_ == OutputState::ConfirmedOff && !standbyRunning_)) {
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
    // Every step of the confirmation has its own time limit; this is only a last resort.
    QTimer::singleShot(6 * profile_.timeoutMs() + 1000, this, finish);
}

} // namespace bench
