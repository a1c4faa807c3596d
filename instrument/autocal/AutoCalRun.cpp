#include "AutoCalRun.h"

#include "Calibrator.h"
#include "CalibrationChecks.h"
#include "Meter.h"
#include "SettlingAdvice.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

namespace autocal {

using calibration::AdcSource;
using calibration::InputCalibrationStep;
using calibration::OutputPoint;
using calibration::TestGroup;
using calibration::TestPoint;

namespace {

// A wait for replies that gets none in this long: the converter has stopped answering even if
// the link has not said so yet.
constexpr qint64 kReplyWaitMs = 10000;
// The limits of the analog output, for the first guess of a search.
constexpr double kOutputLimitMilliamps = 22.0;
constexpr double kOutputLimitVolts = 10.5;
// An offset capture lies near zero: a reference still applied reads millions of counts.
constexpr qint32 kOffsetLimitCounts = calrecord::kReferenceMinimumCounts;

const vq::RangeInfo &range(int k) { return vq::kRanges[std::size_t(k)]; }

InputWiring wiringOf(int rangeIndex)
{
    switch (range(rangeIndex).input) {
    case vq::InputTerminal::Uin1: return InputWiring::Uin1;
    case vq::InputTerminal::Uin2: return InputWiring::Uin2;
    case vq::InputTerminal::Iin: return InputWiring::Iin;
    }
    return InputWiring::None;
}

QString levelText(double value, bool current)
{
    return QStringLiteral("%1 %2").arg(calrecord::valueText(value), current ? QStringLiteral("mA") : QStringLiteral("V"));
}

// The ranges of one input terminal, in range order.
QList<int> rangesOf(InputWiring w)
{
    QList<int> out;
    for (int k = 0; k < int(vq::kRangeCount); ++k)
        if (wiringOf(k) == w)
            out << k;
    return out;
}

bool sameScale(const calrecord::OutputScale &a, const calrecord::OutputScale &b) { return a == b; }

} // namespace

AutoCalRun::AutoCalRun(ConverterPort *port, bench::Calibrator *calibrator, bench::Meter *meter,
                       const RunOptions &options, QObject *parent)
    : QObject(parent), port_(port), calibrator_(calibrator), meter_(meter), options_(options)
{
    timeout_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] { fail(timeoutWhy_); });
}

AutoCalRun::~AutoCalRun()
{
    if (running_) {
        // A run torn down in its middle leaves the calibrator safe all the same.
        running_ = false;
        if (calibrator_)
            calibrator_->standby();
    }
}

bool AutoCalRun::needsHighVoltage(const RunOptions &options)
{
    // The 50 V and 125 V ranges are calibrated (and verified) at their full scale.
    return options.input;
}

void AutoCalRun::start()
{
    if (running_)
        return;
    running_ = true;
    clock_.start();
    result_ = RunResult{};
    if (!port_ || !calibrator_ || !meter_) {
        fail(tr("the converter, the calibrator and the meter are needed"));
        return;
    }
    connect(port_, &ConverterPort::replyDecoded, this, &AutoCalRun::onReply);
    connect(port_, &ConverterPort::linkLost, this, &AutoCalRun::onLinkLost);
    connect(port_, &ConverterPort::commandAcknowledged, this, &AutoCalRun::onAcknowledged);
    connect(calibrator_, &bench::BenchInstrument::failed, this, [this](const QString &m) { fail(m); });
    connect(meter_, &bench::BenchInstrument::failed, this, [this](const QString &m) { fail(m); });

    if (calibrator_->identity())
        result_.calibrator.identity = *calibrator_->identity();
    if (meter_->identity())
        result_.meter.identity = *meter_->identity();
    result_.calibrator.due = options_.calibratorDue;
    result_.meter.due = options_.meterDue;

    if (!port_->isOpen()) {
        fail(tr("the converter's link is not open"));
        return;
    }
    if (!calibrator_->isConnected() || !meter_->isConnected()) {
        fail(tr("the calibrator and the meter must be connected first"));
        return;
    }
    if (needsHighVoltage(options_) && !options_.allowHighVoltage) {
        fail(tr("the input calibration applies 50 V and 125 V: it needs the explicit permission for steps above "
                "30 V"));
        return;
    }
    if (!options_.input && !options_.output) {
        fail(tr("neither the input nor the output was chosen"));
        return;
    }
    calibrator_->setAllowHighVoltage(options_.allowHighVoltage);
    // Nothing on the calibrator's output until a step says so.
    calibrator_->clearLimits();
    calibrator_->standby();
    plan();
    progress_ = Progress{};
    progress_.stepCount = stepCount_;
    publish();
    next();
}

void AutoCalRun::add(const QString &name, Task task, bool counts)
{
    tasks_.push_back({name, std::move(task), counts});
    if (counts)
        ++stepCount_;
}

void AutoCalRun::plan()
{
    tasks_.clear();
    stepCount_ = 0;
    // Two replies first, so that every check below sees a decoded reply to a request of ours.
    add(tr("waiting for the converter"), [this] {
        waitReplies(2, [this] {
            const vq::ReplyBlock &r = port_->latestReply();
            result_.outputScale.volts = r.OutputType == vq::kSignalVoltage;
            result_.outputScale.low = r.OutputLow;
            result_.outputScale.high = r.OutputHigh;
            next();
        });
    }, false);
    if (options_.asFound)
        planAsFound();
    if (options_.input)
        planInput();
    if (options_.output)
        planOutput();
}

void AutoCalRun::planAsFound()
{
    if (options_.input)
        planInputVerification(&result_.inputAsFound, Phase::AsFound);
    if (options_.output)
        planOutputVerification(&result_.outputAsFound, Phase::AsFound, false);
}

void AutoCalRun::planInput()
{
    add(tr("input calibration"), [this] {
        progress_.phase = Phase::Input;
        inputWizard_.restart();
        // As the page-change rule does on entering the input page.
        outputWizard_.forceSetting();
        port_->setPwmForce(quint16(outputWizard_.pwmForce()));
        port_->setOutputCheck(false, 0);
        rangeForce_ = 0;
        next();
    }, false);
    InputWiring wired = InputWiring::None;
    for (const InputCalibrationStep &s : calibration::inputCalibrationSteps()) {
        if (s.source == AdcSource::None)
            continue;
        const InputWiring w = wiringOf(s.range);
        if (w != wired) {
            add(wiringText(w), [this, w] { wire(w, OutputWiring::None); }, false);
            wired = w;
        }
        add(calibration::inputCalibrationTitle(s), [this] { inputStep(); });
    }
    add(tr("store the input calibration"), [this] { storeInput(); });
    // The as-left check starts where the leads are (the current input).
    planInputVerification(&result_.inputAsLeft, Phase::Verification);
}

void AutoCalRun::planOutput()
{
    add(tr("output calibration"), [this] {
        progress_.phase = Phase::Output;
        rangeForce_ = 0;
        forces_ = {};
        port_->setForces(forces_, rangeForce_);
        port_->setOutputCheck(false, 0);
        outputWizard_.reset();
        outputWizard_.forceSetting();
        port_->setPwmForce(quint16(outputWizard_.pwmForce()));
        next();
    }, false);
    add(wiringText(OutputWiring::Current), [this] { wire(InputWiring::None, OutputWiring::Current); }, false);
    add(QStringLiteral("4 mA"), [this] { outputPoint(OutputPoint::Current4mA); });
    add(QStringLiteral("20 mA"), [this] { outputPoint(OutputPoint::Current20mA); });
    add(tr("check 4 / 12 / 20 mA"), [this] { outputCheckStep(TestGroup::Current); });
    add(wiringText(OutputWiring::Voltage), [this] { wire(InputWiring::None, OutputWiring::Voltage); }, false);
    add(QStringLiteral("2 V"), [this] { outputPoint(OutputPoint::Voltage2V); });
    add(QStringLiteral("10 V"), [this] { outputPoint(OutputPoint::Voltage10V); });
    add(tr("check 2 / 6 / 10 V"), [this] { outputCheckStep(TestGroup::Voltage); });
    add(tr("write the output calibration"), [this] { writeOutput(); });
    planOutputVerification(&result_.outputAsLeft, Phase::Verification, true);
}

void AutoCalRun::planInputVerification(QList<calrecord::InputCheck> *rows, Phase phase)
{
    // Terminal by terminal, the current input first (where the calibration leaves the leads; an
    // as-found pass then ends where the calibration begins); within one terminal point by point,
    // so each reading starts on a new range.
    const bool asFound = phase == Phase::AsFound;
    add(asFound ? tr("as found: input") : tr("as left: input"), [this, rows, phase] {
        progress_.phase = phase;
        rows->clear();
        for (InputWiring w : {InputWiring::Iin, InputWiring::Uin2, InputWiring::Uin1})
            for (int percent : {0, 50, 100})
                for (int k : rangesOf(w)) {
                    calrecord::InputCheck row;
                    row.range = k;
                    row.reference = range(k).calibrationReference * percent / 100.0;
                    rows->append(row);
                }
        next();
    }, false);
    int index = 0;
    for (InputWiring w : {InputWiring::Iin, InputWiring::Uin2, InputWiring::Uin1}) {
        add(wiringText(w), [this, w] { wire(w, OutputWiring::None); }, false);
        for (int percent : {0, 50, 100}) {
            for (int k : rangesOf(w)) {
                const QString name = QStringLiteral("%1 %2 %3 %")
                                         .arg(asFound ? tr("as found") : tr("as left"), calrecord::rangeText(k))
                                         .arg(percent);
                add(name, [this, rows, index] { inputRow(rows, index); });
                ++index;
            }
        }
    }
    add(QString(), [this, rows, phase] {
        if (phase == Phase::Verification) {
            calrecord::Record r;
            r.kind = calrecord::Kind::Input;
            r.tolerancePercent = options_.tolerancePercent;
            r.inputChecks = *rows;
            result_.inputVerdict = calrecord::overall(r);
        }
        next();
    }, false);
}

void AutoCalRun::planOutputVerification(QList<calrecord::OutputCheck> *rows, Phase phase, bool asLeft)
{
    // As found: the configured output at 0, 50 and 100 % of its scale, driven by the converter's
    // own calibration. As left also the other output at its calibration points and their middle
    // (the stored values forced). The rows on the output the meter is on come first.
    add(asLeft ? tr("as left: output") : tr("as found: output"), [this, rows, phase, asLeft] {
        progress_.phase = phase;
        QList<calrecord::OutputCheck> all = calrecord::outputCheckRows(result_.outputScale);
        if (!asLeft)
            all = all.mid(0, 3);
        const bool meterOnVolts = outputWiring_ == OutputWiring::Voltage;
        std::stable_sort(all.begin(), all.end(), [meterOnVolts](const auto &a, const auto &b) {
            return (a.scale.volts == meterOnVolts) > (b.scale.volts == meterOnVolts);
        });
        *rows = all;
        next();
    }, false);
    const int count = asLeft ? 6 : 3;
    for (int i = 0; i < count; ++i)
        add(QStringLiteral("%1 %2").arg(asLeft ? tr("as left: output") : tr("as found: output")).arg(i + 1),
            [this, rows, i] {
                const calrecord::OutputCheck &row = rows->at(i);
                const OutputWiring w = row.scale.volts ? OutputWiring::Voltage : OutputWiring::Current;
                if (w != outputWiring_ && !options_.assumeWired) {
                    // The leads move first; this row runs again once they have.
                    tasks_.push_front({QString(), [this, rows, i] { outputRow(rows, i); }, false});
                    wire(InputWiring::None, w);
                    return;
                }
                outputWiring_ = w;
                outputRow(rows, i);
            });
    add(QString(), [this, rows, phase] {
        if (phase == Phase::Verification) {
            calrecord::Record r;
            r.kind = calrecord::Kind::Output;
            r.tolerancePercent = options_.tolerancePercent;
            r.outputChecks = *rows;
            result_.outputVerdict = calrecord::overall(r);
        }
        next();
    }, false);
}

void AutoCalRun::next()
{
    // From the event loop: the step that asks for the next one has returned by then, so no
    // handler runs inside another and none is replaced while it runs.
    const quint64 e = epoch_;
    QMetaObject::invokeMethod(this, [this, e] {
        if (e == epoch_)
            runNext();
    }, Qt::QueuedConnection);
}

void AutoCalRun::runNext()
{
    if (!running_)
        return;
    endTiming();
    if (tasks_.empty()) {
        finish();
        return;
    }
    PlannedTask t = std::move(tasks_.front());
    tasks_.pop_front();
    if (t.counts) {
        ++stepsDone_;
        progress_.step = t.name;
        progress_.stepIndex = stepsDone_;
        progress_.applied.reset();
        progress_.adcAverage.reset();
        progress_.inputValue.reset();
        progress_.settling = Settling::None;
        progress_.pwm.reset();
        beginTiming(t.name);
        publish();
        emit message(t.name);
    }
    t.run();
}

void AutoCalRun::beginTiming(const QString &step)
{
    timing_ = StepTiming{};
    timing_.step = step;
    timing_.totalMs = clock_.elapsed();
    timing = true;
}

void AutoCalRun::endTiming()
{
    if (!timing)
        return;
    timing = false;
    timing_.totalMs = clock_.elapsed() - timing_.totalMs;
    result_.timings.append(timing_);
}

void AutoCalRun::publish()
{
    progress_.stepCount = stepCount_;
    progress_.elapsedMs = clock_.isValid() ? clock_.elapsed() : 0;
    const int done = std::max(0, stepsDone_ - 1);
    progress_.fraction = stepCount_ > 0 ? double(done) / stepCount_ : 0.0;
    if (done > 0 && stepCount_ > 0)
        progress_.remainingMs = progress_.elapsedMs * (stepCount_ - done) / done;
    else
        progress_.remainingMs.reset();
    emit progressChanged(progress_);
}

void AutoCalRun::armTimeout(qint64 ms, const QString &why)
{
    timeoutWhy_ = why;
    timeout_.start(int(ms));
}

void AutoCalRun::fail(const QString &why)
{
    if (!running_)
        return;
    running_ = false;
    ++epoch_;
    timeout_.stop();
    onReply_ = {};
    onAck_ = {};
    tasks_.clear();
    waitingForWiring_ = false;
    // Safety first: the calibrator's output off before anything else.
    if (calibrator_) {
        calibrator_->standby();
        calibrator_->clearLimits();
    }
    result_.abortReason = why.isEmpty() ? tr("aborted") : why;
    emit message(tr("aborted: %1").arg(result_.abortReason));
    finish();
}

void AutoCalRun::abort(const QString &why) { fail(why.isEmpty() ? tr("aborted by the user") : why); }

void AutoCalRun::finish()
{
    endTiming();
    running_ = false;
    timeout_.stop();
    onReply_ = {};
    onAck_ = {};
    if (calibrator_) {
        calibrator_->standby();
        calibrator_->clearLimits();
    }
    if (port_) {
        // The converter runs on its own again: no forcing, no command left pending.
        port_->withdrawCommand(vq::command::StoreInputCalibration);
        port_->withdrawCommand(vq::command::StoreOutputCalibration);
        port_->setForces({}, 0);
        port_->setOutputCheck(false, 0);
        port_->setPwmForce(0);
        if (port_->replyCount() > 0)
            result_.lastReply = port_->latestReply();
        disconnect(port_, nullptr, this, nullptr);
    }
    if (calibrator_)
        disconnect(calibrator_, nullptr, this, nullptr);
    if (meter_)
        disconnect(meter_, nullptr, this, nullptr);
    result_.captures = inputWizard_.values();
    result_.pwm = outputWizard_.values();
    result_.elapsedMs = clock_.isValid() ? clock_.elapsed() : 0;
    if (!result_.abortReason.isEmpty()) {
        result_.outcome = storedSomething_ ? Outcome::StoredNotVerified : Outcome::AbortedNothingStored;
    } else {
        const bool failed = result_.inputVerdict == calrecord::Overall::Fail
                            || result_.outputVerdict == calrecord::Overall::Fail;
        result_.outcome = failed ? Outcome::StoredVerificationFailed : Outcome::StoredVerified;
    }
    progress_.phase = Phase::Finished;
    progress_.fraction = result_.abortReason.isEmpty() ? 1.0 : progress_.fraction;
    progress_.elapsedMs = result_.elapsedMs;
    progress_.remainingMs = 0;
    emit progressChanged(progress_);
    emit finished(result_);
}

// --- building blocks ------------------------------------------------------------------------

void AutoCalRun::wire(InputWiring input, OutputWiring output)
{
    const bool moveInput = input != InputWiring::None && input != inputWiring_;
    const bool moveOutput = output != OutputWiring::None && output != outputWiring_;
    if (!moveInput && !moveOutput) {
        next();
        return;
    }
    if (options_.assumeWired) {
        if (moveInput)
            inputWiring_ = input;
        if (moveOutput)
            outputWiring_ = output;
        next();
        return;
    }
    // Hands on the leads: the calibrator's output off first.
    standbyThen([this, input, output, moveInput, moveOutput] {
        WiringPause pause;
        QStringList lines;
        if (moveInput) {
            pause.input = input;
            lines << wiringText(input);
        }
        if (moveOutput) {
            pause.output = output;
            lines << wiringText(output);
        }
        pause.text = lines.join(QLatin1Char('\n'));
        waitingForWiring_ = true;
        pendingInput_ = moveInput ? input : inputWiring_;
        pendingOutput_ = moveOutput ? output : outputWiring_;
        emit message(tr("waiting for the leads: %1").arg(pause.text));
        emit wiringNeeded(pause);
    });
}

void AutoCalRun::continueAfterWiring()
{
    if (!running_ || !waitingForWiring_)
        return;
    waitingForWiring_ = false;
    inputWiring_ = pendingInput_;
    outputWiring_ = pendingOutput_;
    next();
}

void AutoCalRun::applyLevel(bool current, double value, std::function<void()> then)
{
    // Standby, the step's own level as the only one allowed, the level, the output on (the
    // calibrator waits its settling time).
    const quint64 e = epoch_;
    const qint64 started = clock_.elapsed();
    progress_.applied = value;
    progress_.appliedUnit = current ? QStringLiteral("mA") : QStringLiteral("V");
    publish();
    const double sent = current ? value / 1000.0 : value;
    auto ok = [this, e](const bench::BenchResult &r) {
        if (e != epoch_ || !running_)
            return false;
        if (!r.ok) {
            if (!r.stopped)
                fail(r.error);
            return false;
        }
        return true;
    };
    standbyThen([=, this] {
        calibrator_->setLimits({current ? bench::Quantity::Current : bench::Quantity::Voltage, sent, sent});
        auto on = [=, this](const bench::BenchResult &r) {
            if (!ok(r))
                return;
            calibrator_->outputOn([=, this](const bench::BenchResult &r2) {
                if (!ok(r2))
                    return;
                timing_.calibratorMs += clock_.elapsed() - started;
                then();
            });
        };
        if (current)
            calibrator_->setCurrent(sent, on);
        else
            calibrator_->setVoltage(sent, on);
    });
}

void AutoCalRun::waitReplies(int count, std::function<void()> then)
{
    const quint64 until = port_->replyCount() + quint64(count);
    armTimeout(kReplyWaitMs, tr("the converter does not answer"));
    onReply_ = [this, until, then] {
        if (port_->replyCount() < until)
            return;
        timeout_.stop();
        onReply_ = {};
        then();
    };
}

void AutoCalRun::waitSettled(bool currentChannel, std::function<void()> then)
{
    settling_ = calrecord::SettlingDetector(options_.settleWindowMs, options_.settleThresholdCounts);
    samples_.clear();
    // The first reply that answers a request carrying what was just set is the second one.
    const quint64 from = port_->replyCount() + calibration::kFirstReplyOfAStep;
    const qint64 started = clock_.elapsed();
    const QString step = progress_.step;
    armTimeout(options_.stepTimeoutMs,
               tr("%1: the converter's reading did not settle within %2 s").arg(step).arg(options_.stepTimeoutMs / 1000.0));
    onReply_ = [this, from, currentChannel, then, started] {
        if (port_->replyCount() < from)
            return;
        const vq::ReplyBlock &r = port_->latestReply();
        const qint64 now = port_->latestReplyAtMs();
        const qint32 avg = currentChannel ? r.CurrentAdcAverage : r.VoltageAdcAverage;
        settling_.add(now, avg);
        samples_.push_back({now, r.InputValue});
        while (!samples_.empty() && samples_.front().first < now - options_.settleWindowMs)
            samples_.pop_front();
        const auto state = settling_.state(now);
        progress_.adcAverage = avg;
        progress_.inputValue = r.InputValue;
        progress_.spreadCounts = settling_.spread(now);
        progress_.settling = state == calrecord::SettlingDetector::State::Settled     ? Settling::Settled
                             : state == calrecord::SettlingDetector::State::Unsettled ? Settling::Unsettled
                                                                                       : Settling::Watching;
        publish();
        if (state != calrecord::SettlingDetector::State::Settled)
            return;
        timeout_.stop();
        onReply_ = {};
        timing_.settleMs += clock_.elapsed() - started;
        then();
    };
}

void AutoCalRun::readMeter(bool current, std::function<void(double)> then)
{
    const quint64 e = epoch_;
    const qint64 started = clock_.elapsed();
    auto done = [=, this](const bench::BenchResult &r) {
        if (e != epoch_ || !running_)
            return;
        if (!r.ok) {
            if (!r.stopped)
                fail(r.error);
            return;
        }
        timing_.meterMs += clock_.elapsed() - started;
        const double v = current ? r.value * 1000.0 : r.value;
        progress_.meter = v;
        progress_.meterUnit = current ? QStringLiteral("mA") : QStringLiteral("V");
        publish();
        then(v);
    };
    if (current)
        meter_->readCurrent(done);
    else
        meter_->readVoltage(done);
}

void AutoCalRun::standbyThen(std::function<void()> then)
{
    const quint64 e = epoch_;
    calibrator_->clearLimits();
    calibrator_->standby([this, e, then](const bench::BenchResult &r) {
        if (e != epoch_ || !running_)
            return;
        if (!r.ok) {
            fail(r.error.isEmpty() ? tr("calibrator: standby could not be sent") : r.error);
            return;
        }
        then();
    });
}

void AutoCalRun::onReply()
{
    if (!running_)
        return;
    if (onReply_) {
        // The handler may replace itself (or end the run); keep it alive while it runs.
        const std::function<void()> f = onReply_;
        f();
    }
}

void AutoCalRun::onLinkLost(const QString &why) { fail(tr("the converter's link was lost: %1").arg(why)); }

void AutoCalRun::onAcknowledged(quint8 bit)
{
    if (running_ && onAck_) {
        const std::function<void(quint8)> f = onAck_;
        f(bit);
    }
}

void AutoCalRun::tickWizard()
{
    calibration::LiveReading latest;
    latest.portOpen = port_->isOpen();
    latest.replyCount = port_->replyCount();
    latest.decodedAtMs = port_->latestReplyAtMs();
    if (latest.replyCount > 0) {
        latest.averages.current = port_->latestReply().CurrentAdcAverage;
        latest.averages.voltage = port_->latestReply().VoltageAdcAverage;
    }
    const calibration::InputCalibrationUpdate u = inputWizard_.tick(latest, port_->nowMs());
    if (u.forces) {
        forces_ = *u.forces;
        port_->setForces(forces_, rangeForce_);
    }
}

// --- input ----------------------------------------------------------------------------------

void AutoCalRun::inputStep()
{
    const InputCalibrationStep *s = calibration::inputCalibrationStep(inputWizard_.step());
    if (!s || s->source == AdcSource::None) {
        fail(tr("the input wizard is not at a capture step"));
        return;
    }
    const bool current = s->source == AdcSource::Current;
    const double level = s->high ? range(s->range).calibrationReference : 0.0;
    const InputCalibrationStep step = *s;
    applyLevel(current, level, [this, step, current] {
        // The measuring chain is switched once the level is on: its filter starts from it.
        tickWizard();
        waitSettled(current, [this, step, current] {
            const vq::ReplyBlock &r = port_->latestReply();
            const qint32 avg = current ? r.CurrentAdcAverage : r.VoltageAdcAverage;
            const qint32 raw = current ? r.CurrentAdcRaw : r.VoltageAdcRaw;
            const QString title = calibration::inputCalibrationTitle(step);
            // The status's range error belongs to the range the converter would choose itself, not
            // to the chain the step forces: the readings alone tell a clipped converter.
            if (calrecord::saturated(avg, raw, 0)) {
                fail(tr("%1: the reading %2 is at the converter's limit; nothing was stored").arg(title).arg(avg));
                return;
            }
            if (!step.high && std::abs(qint64(avg)) > kOffsetLimitCounts) {
                fail(tr("%1: the offset reading %2 is far from zero (is a reference still applied?); nothing was "
                        "stored")
                         .arg(title)
                         .arg(avg));
                return;
            }
            if (step.high) {
                const qint64 span = qint64(avg) - inputWizard_.low(step.range);
                if (span < calibration::kMinInputSpan) {
                    fail(tr("%1: the reading %2 has not moved up from the offset %3 by a sensible span (is the "
                            "reference connected?); nothing was stored")
                             .arg(title)
                             .arg(avg)
                             .arg(inputWizard_.low(step.range)));
                    return;
                }
            }
            const int before = inputWizard_.step();
            inputWizard_.requestNext();
            tickWizard();
            if (inputWizard_.step() == before) {
                fail(tr("%1: no live reading to capture").arg(title));
                return;
            }
            const qint32 v = step.high ? inputWizard_.high(step.range) : inputWizard_.low(step.range);
            emit message(QStringLiteral("%1%2").arg(QString::fromUtf8(step.listLabel), calibration::inputCaptureText(v)));
            port_->setInputCaptures(inputWizard_.values());
            standbyThen([this] { next(); });
        });
    });
}

void AutoCalRun::storeInput()
{
    tickWizard(); // the save step: every force off
    const calibration::StoreVerdict v =
        calibration::inputStoreVerdict(inputWizard_.values(), inputWizard_.liveness(), language::Language::English);
    if (!v.plausible()) {
        fail(tr("the input captures are not plausible: %1; nothing was stored").arg(v.text));
        return;
    }
    port_->setInputCaptures(inputWizard_.values());
    port_->requestCommand(vq::command::StoreInputCalibration);
    storedSomething_ = true;
    const quint64 until = port_->replyCount() + quint64(options_.acknowledgeReplies);
    armTimeout(kReplyWaitMs, tr("the converter does not answer the store command"));
    onReply_ = [this, until] {
        if (port_->replyCount() >= until)
            fail(tr("the converter did not acknowledge the store of the input calibration"));
    };
    onAck_ = [this](quint8 bit) {
        if (!(bit & vq::command::StoreInputCalibration))
            return;
        timeout_.stop();
        onAck_ = {};
        onReply_ = {};
        inputWizard_.storeAcknowledged();
        result_.inputStored = true;
        result_.inputStoredAt = QDateTime::currentDateTime();
        emit message(tr("input calibration stored"));
        // One more exchange without the command before anything is checked.
        waitReplies(2, [this] { next(); });
    };
}

// --- output ---------------------------------------------------------------------------------

void AutoCalRun::outputPoint(OutputPoint point)
{
    const bool volts = point == OutputPoint::Voltage2V || point == OutputPoint::Voltage10V;
    const double target = point == OutputPoint::Current4mA    ? 4.0
                          : point == OutputPoint::Current20mA ? 20.0
                          : point == OutputPoint::Voltage2V   ? 2.0
                                                              : 10.0;
    const double span = volts ? 8.0 : 16.0;
    const double decade = std::pow(10.0, std::floor(std::log10(target)) + 1.0);
    const double tolerance = std::max(options_.meterResolutionFraction * decade, options_.searchTolerancePercent / 100.0 * span);
    const double limit = volts ? kOutputLimitVolts : kOutputLimitMilliamps;
    auto &tried = volts ? voltageTried_ : currentTried_;
    // The nominal slope until two readings give the unit's own.
    const double nominalSlope = double(calibration::kPwmMax) / limit;

    searchReads_ = 0;
    searchStep_ = [=, this, &tried](int pwm) {
        outputWizard_.setPwmSetting(pwm);
        port_->setPwmForce(quint16(outputWizard_.pwmForce()));
        progress_.pwm = outputWizard_.pwmForce();
        publish();
        waitReplies(2, [=, this, &tried] {
            readMeter(!volts, [=, this, &tried](double v) {
                ++searchReads_;
                ++timing_.searchReads;
                const int p = outputWizard_.pwmForce();
                tried.erase(std::remove_if(tried.begin(), tried.end(), [p](const auto &t) { return t.first == p; }),
                            tried.end());
                tried.push_back({p, v});
                if (std::abs(v - target) <= tolerance) {
                    const calibration::OutputStepMove m = outputWizard_.next();
                    port_->setOutputValues(outputWizard_.values());
                    emit message(tr("%1: PWM %2 gives %3 (%4 readings)")
                                     .arg(progress_.step)
                                     .arg(p)
                                     .arg(levelText(v, !volts))
                                     .arg(searchReads_));
                    (void)m;
                    next();
                    return;
                }
                // The secant through the last two readings (or the nominal slope).
                double slope = nominalSlope;
                if (tried.size() >= 2) {
                    const auto &a = tried[tried.size() - 2];
                    const auto &b = tried.back();
                    if (b.second != a.second && a.first != b.first) {
                        const double s = double(b.first - a.first) / (b.second - a.second);
                        if (s > 0 && std::isfinite(s))
                            slope = s;
                    }
                }
                const int nextPwm = int(std::clamp<double>(std::lround(p + (target - v) * slope), 1, calibration::kPwmMax));
                const bool seen = std::any_of(tried.begin(), tried.end(), [nextPwm](const auto &t) { return t.first == nextPwm; });
                if (seen || searchReads_ >= options_.maxSearchReads) {
                    // The PWM step is coarser than the tolerance here, or the output does not
                    // follow: the best value tried counts only within one PWM step of the target.
                    auto best = std::min_element(tried.begin(), tried.end(), [target](const auto &x, const auto &y) {
                        return std::abs(x.second - target) < std::abs(y.second - target);
                    });
                    const double pwmStep = 1.0 / slope;
                    if (best != tried.end() && std::abs(best->second - target) <= std::max(tolerance, pwmStep)) {
                        const int bp = best->first;
                        tried.push_back(*best);
                        outputWizard_.setPwmSetting(bp);
                        port_->setPwmForce(quint16(outputWizard_.pwmForce()));
                        outputWizard_.next();
                        port_->setOutputValues(outputWizard_.values());
                        emit message(tr("%1: PWM %2 gives %3 (closest reachable)").arg(progress_.step).arg(bp).arg(levelText(best->second, !volts)));
                        next();
                        return;
                    }
                    fail(tr("%1: the meter does not reach %2 (last reading %3 at PWM %4); check the meter's leads")
                             .arg(progress_.step, levelText(target, !volts), levelText(v, !volts))
                             .arg(p));
                    return;
                }
                searchStep_(nextPwm);
            });
        });
    };
    int first;
    if (tried.size() >= 2) {
        // The line through the last two readings of this output.
        const auto &a = tried[tried.size() - 2];
        const auto &b = tried.back();
        const double s = b.second != a.second ? double(b.first - a.first) / (b.second - a.second) : nominalSlope;
        first = int(std::lround(b.first + (target - b.second) * (s > 0 && std::isfinite(s) ? s : nominalSlope)));
    } else {
        first = int(std::lround(target * nominalSlope));
    }
    searchStep_(std::clamp(first, 1, int(calibration::kPwmMax)));
}

void AutoCalRun::outputCheckStep(TestGroup group)
{
    // The wizard's check step at its three points, read on the meter (for the log; the as-left
    // verification after the write is what the record keeps).
    const bool volts = group == TestGroup::Voltage;
    checkPoints_ = {TestPoint::Low, TestPoint::Middle, TestPoint::High};
    checkStep_ = [=, this] {
        if (checkPoints_.isEmpty()) {
            outputWizard_.next();
            next();
            return;
        }
        const TestPoint p = checkPoints_.takeFirst();
        outputWizard_.selectTestPoint(group, p);
        port_->setPwmForce(quint16(outputWizard_.pwmForce()));
        waitReplies(2, [=, this] {
            readMeter(!volts, [=, this](double v) {
                emit message(tr("check: PWM %1 gives %2").arg(outputWizard_.pwmForce()).arg(levelText(v, !volts)));
                checkStep_();
            });
        });
    };
    checkStep_();
}

void AutoCalRun::writeOutput()
{
    if (outputWizard_.step() != calibration::OutputCalibrationWizard::kStepCount) {
        fail(tr("the output wizard is not at its write step"));
        return;
    }
    const calibration::StoreVerdict v = calibration::outputStoreVerdict(outputWizard_.values(), language::Language::English);
    if (!v.plausible()) {
        fail(tr("the output values are not plausible: %1; nothing was written").arg(v.text));
        return;
    }
    port_->setOutputValues(outputWizard_.values());
    port_->requestCommand(vq::command::StoreOutputCalibration);
    storedSomething_ = true;
    const quint64 until = port_->replyCount() + quint64(options_.acknowledgeReplies);
    armTimeout(kReplyWaitMs, tr("the converter does not answer the write command"));
    onReply_ = [this, until] {
        if (port_->replyCount() >= until)
            fail(tr("the converter did not acknowledge the write of the output calibration"));
    };
    onAck_ = [this](quint8 bit) {
        if (!(bit & vq::command::StoreOutputCalibration))
            return;
        timeout_.stop();
        onAck_ = {};
        onReply_ = {};
        outputWizard_.storeAcknowledged();
        result_.outputStored = true;
        result_.outputStoredAt = QDateTime::currentDateTime();
        emit message(tr("output calibration written"));
        port_->setPwmForce(0);
        waitReplies(2, [this] { next(); });
    };
}

// --- verification rows ----------------------------------------------------------------------

void AutoCalRun::inputRow(QList<calrecord::InputCheck> *rows, int index)
{
    const calrecord::InputCheck row = rows->at(index);
    const bool current = row.range == vq::kCurrentRange;
    applyLevel(current, row.reference, [this, rows, index, row, current] {
        // The range forced once the level is on, and nothing else forced.
        rangeForce_ = vq::force::rangeCode(row.range + 1);
        forces_ = {};
        port_->setForces(forces_, rangeForce_);
        port_->setPwmForce(0);
        port_->setOutputCheck(false, 0);
        waitSettled(current, [this, rows, index, row, current] {
            const vq::ReplyBlock &r = port_->latestReply();
            if (r.RangeIndex != row.range) {
                fail(tr("the converter measures on range %1, not on the forced range %2").arg(r.RangeIndex).arg(row.range));
                return;
            }
            double sum = 0.0;
            for (const auto &s : samples_)
                sum += s.second;
            const double reading = samples_.empty() ? r.InputValue : sum / double(samples_.size());
            (*rows)[index].reading = reading;
            const auto v = calrecord::verdict(rows->at(index), options_.tolerancePercent);
            emit message(tr("%1 %2: reads %3 %4 (%5 %6)")
                             .arg(calrecord::rangeText(row.range), levelText(row.reference, current))
                             .arg(calrecord::readingText(row.range, reading), calrecord::inputUnit(row.range))
                             .arg(v ? calrecord::errorText(v->errorPercent) + QStringLiteral(" %") : QString())
                             .arg(v ? (v->pass ? tr("pass") : tr("FAIL")) : QString()));
            standbyThen([this] {
                rangeForce_ = 0;
                port_->setForces({}, 0);
                next();
            });
        });
    });
}

void AutoCalRun::outputRow(QList<calrecord::OutputCheck> *rows, int index)
{
    const calrecord::OutputCheck row = rows->at(index);
    driveOutput(row);
    waitReplies(2, [this, rows, index, row] {
        readMeter(!row.scale.volts, [this, rows, index, row](double v) {
            (*rows)[index].meter = v;
            const auto verdict = calrecord::verdict(rows->at(index), options_.tolerancePercent);
            emit message(tr("output %1 at %2 %: meter %3 (%4 %5)")
                             .arg(calrecord::scaleText(row.scale))
                             .arg(row.percent)
                             .arg(levelText(v, !row.scale.volts))
                             .arg(verdict ? calrecord::errorText(verdict->errorPercent) + QStringLiteral(" %") : QString())
                             .arg(verdict ? (verdict->pass ? tr("pass") : tr("FAIL")) : QString()));
            port_->setOutputCheck(false, 0);
            port_->setPwmForce(0);
            next();
        });
    });
}

void AutoCalRun::driveOutput(const calrecord::OutputCheck &row)
{
    port_->setForces({}, 0);
    if (sameScale(row.scale, result_.outputScale)) {
        // The configured output through the converter's own calibration.
        port_->setPwmForce(0);
        port_->setOutputCheck(true, quint8(row.percent));
        progress_.pwm.reset();
    } else {
        // The other output at the stored points, as the wizard's check step forces them.
        const TestGroup g = row.scale.volts ? TestGroup::Voltage : TestGroup::Current;
        const TestPoint p = row.percent == 0 ? TestPoint::Low : row.percent == 100 ? TestPoint::High : TestPoint::Middle;
        const quint16 pwm = outputWizard_.testPointValue(g, p);
        port_->setOutputCheck(false, 0);
        port_->setPwmForce(std::max<quint16>(pwm, 1));
        progress_.pwm = pwm;
    }
    publish();
}

} // namespace autocal
