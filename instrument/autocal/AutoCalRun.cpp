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
    if (running_ || finishing_) {
        // A run torn down in its middle leaves the calibrator safe all the same (the calibrator
        // reports a standby it cannot confirm by its own signal).
        running_ = false;
        finishing_ = false;
        if (calibrator_) {
            disconnect(calibrator_, nullptr, this, nullptr);
            calibrator_->standby();
        }
    }
}

QString AutoCalRun::say(const char *english, const char *magyar) const
{
    return QString::fromUtf8(options_.language == language::Language::Magyar ? magyar : english);
}

bool AutoCalRun::needsHighVoltage(const RunOptions &options)
{
    // The 50 V and 125 V ranges are calibrated (and verified) at their full scale.
    return options.input;
}

void AutoCalRun::start()
{
    if (running_ || finishing_)
        return;
    running_ = true;
    clock_.start();
    result_ = RunResult{};
    if (!port_ || !calibrator_ || !meter_) {
        fail(say("the converter, the calibrator and the meter are needed", "a készülék, a kalibrátor és a mérőműszer is szükséges"));
        return;
    }
    connect(port_, &ConverterPort::replyDecoded, this, &AutoCalRun::onReply);
    connect(port_, &ConverterPort::linkLost, this, &AutoCalRun::onLinkLost);
    connect(port_, &ConverterPort::commandAcknowledged, this, &AutoCalRun::onAcknowledged);
    connect(calibrator_, &bench::BenchInstrument::failed, this, [this](const QString &m) { fail(m); });
    // Whoever asked for it: a standby that cannot be confirmed stops the run.
    connect(calibrator_, &bench::Calibrator::standbyUnconfirmed, this, [this](const QString &m) { fail(m); });
    connect(meter_, &bench::BenchInstrument::failed, this, [this](const QString &m) { fail(m); });

    if (calibrator_->identity())
        result_.calibrator.identity = *calibrator_->identity();
    if (meter_->identity())
        result_.meter.identity = *meter_->identity();
    result_.calibrator.due = options_.calibratorDue;
    result_.meter.due = options_.meterDue;

    if (!port_->isOpen()) {
        fail(say("the converter's link is not open", "a készülékkel nincs kapcsolat"));
        return;
    }
    if (!calibrator_->isConnected() || !meter_->isConnected()) {
        fail(say("the calibrator and the meter must be connected first", "előbb a kalibrátort és a mérőműszert kell csatlakoztatni"));
        return;
    }
    if (needsHighVoltage(options_) && !options_.allowHighVoltage) {
        fail(say("the input calibration applies 50 V and 125 V: it needs the explicit permission for steps above 30 V", "a bemeneti kalibráció 50 V-ot és 125 V-ot kapcsol: a 30 V feletti lépésekhez kifejezett engedély kell"));
        return;
    }
    if (!options_.input && !options_.output) {
        fail(say("neither the input nor the output was chosen", "sem a bemenet, sem a kimenet nincs kiválasztva"));
        return;
    }
    calibrator_->setAllowHighVoltage(options_.allowHighVoltage);
    // Nothing on the calibrator's output until a step says so.
    calibrator_->clearLimits();
    plan();
    setPriors();
    std::vector<StepKind> kinds;
    for (const PlannedTask &t : tasks_)
        if (t.counts)
            kinds.push_back(t.kind);
    remaining_.plan(std::move(kinds));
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

void AutoCalRun::addStep(StepKind kind, const QString &name, Task task)
{
    tasks_.push_back({name, std::move(task), true, kind});
    ++stepCount_;
}

void AutoCalRun::setPriors()
{
    // Rough and only relative: the first measured step scales them all (RemainingTime.h).
    const qint64 calibratorSettle = calibrator_ ? calibrator_->profile().settleMs() : 1000;
    const qint64 meterRead = (meter_ ? meter_->profile().settleMs() : 200) + 300;
    const qint64 replies = 300; // a couple of exchanges of the converter
    const qint64 level = 600 + calibratorSettle + replies + options_.settleWindowMs + 500;
    remaining_.setPrior(StepKind::InputLevel, level);
    remaining_.setPrior(StepKind::InputRow, level);
    remaining_.setPrior(StepKind::Store, 2000);
    remaining_.setPrior(StepKind::OutputSearch, 4 * (replies + meterRead));
    remaining_.setPrior(StepKind::OutputCheck, 3 * (replies + meterRead));
    remaining_.setPrior(StepKind::OutputRow, replies + meterRead);
}

void AutoCalRun::plan()
{
    tasks_.clear();
    stepCount_ = 0;
    // Both instruments from a known state: reset and cleared (nothing an earlier program left on
    // their error queues fails a step), and the calibrator's standby confirmed before anything.
    add(say("preparing the bench instruments", "a mérőeszközök előkészítése"), [this] {
        const quint64 e = epoch_;
        auto ok = [this, e](const bench::BenchResult &r) {
            if (e != epoch_ || !running_)
                return false;
            if (!r.ok) {
                fail(r.error);
                return false;
            }
            return true;
        };
        calibrator_->reset([this, ok](const bench::BenchResult &r) {
            if (!ok(r))
                return;
            meter_->reset([this, ok](const bench::BenchResult &r2) {
                if (ok(r2))
                    standbyThen([this] { next(); });
            });
        });
    }, false);
    // Two replies first, so that every check below sees a decoded reply to a request of ours.
    add(say("waiting for the converter", "várakozás a készülékre"), [this] {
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
    add(say("input calibration", "bemeneti kalibráció"), [this] {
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
            add(wiringText(w, options_.language), [this, w] { wire(w, OutputWiring::None); }, false);
            wired = w;
        }
        addStep(StepKind::InputLevel, inputStepTitle(s, options_.language), [this] { inputStep(); });
    }
    addStep(StepKind::Store, say("store the input calibration", "a bemeneti kalibráció tárolása"), [this] { storeInput(); });
    // The as-left check starts where the leads are (the current input).
    planInputVerification(&result_.inputAsLeft, Phase::Verification);
}

void AutoCalRun::planOutput()
{
    add(say("output calibration", "kimeneti kalibráció"), [this] {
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
    add(wiringText(OutputWiring::Current, options_.language), [this] { wire(InputWiring::None, OutputWiring::Current); }, false);
    addStep(StepKind::OutputSearch, QStringLiteral("4 mA"), [this] { outputPoint(OutputPoint::Current4mA); });
    addStep(StepKind::OutputSearch, QStringLiteral("20 mA"), [this] { outputPoint(OutputPoint::Current20mA); });
    addStep(StepKind::OutputCheck, say("check 4 / 12 / 20 mA", "ellenőrzés 4 / 12 / 20 mA"), [this] { outputCheckStep(TestGroup::Current); });
    add(wiringText(OutputWiring::Voltage, options_.language), [this] { wire(InputWiring::None, OutputWiring::Voltage); }, false);
    addStep(StepKind::OutputSearch, QStringLiteral("2 V"), [this] { outputPoint(OutputPoint::Voltage2V); });
    addStep(StepKind::OutputSearch, QStringLiteral("10 V"), [this] { outputPoint(OutputPoint::Voltage10V); });
    addStep(StepKind::OutputCheck, say("check 2 / 6 / 10 V", "ellenőrzés 2 / 6 / 10 V"), [this] { outputCheckStep(TestGroup::Voltage); });
    addStep(StepKind::Store, say("write the output calibration", "a kimeneti kalibráció beírása"), [this] { writeOutput(); });
    planOutputVerification(&result_.outputAsLeft, Phase::Verification, true);
}

void AutoCalRun::planInputVerification(QList<calrecord::InputCheck> *rows, Phase phase)
{
    // Terminal by terminal, the current input first (where the calibration leaves the leads; an
    // as-found pass then ends where the calibration begins); within one terminal point by point,
    // so each reading starts on a new range.
    const bool asFound = phase == Phase::AsFound;
    add(asFound ? say("as found: input", "beérkezéskor: bemenet") : say("as left: input", "kiadáskor: bemenet"), [this, rows, phase] {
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
        add(wiringText(w, options_.language), [this, w] { wire(w, OutputWiring::None); }, false);
        for (int percent : {0, 50, 100}) {
            for (int k : rangesOf(w)) {
                const QString name = QStringLiteral("%1 %2 %3 %")
                                         .arg(asFound ? say("as found", "beérkezéskor") : say("as left", "kiadáskor"), calrecord::rangeText(k))
                                         .arg(percent);
                addStep(StepKind::InputRow, name, [this, rows, index] { inputRow(rows, index); });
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
    // Both passes read the same six points in the same order, so that the as-found and as-left
    // tables line up row for row: the configured output at 0, 50 and 100 % of its scale, driven by
    // the converter's own calibration, and the other output at its calibration points and their
    // middle (the unit's stored values forced). The voltage rows come first: that is where the
    // output calibration leaves the meter for the as-left pass.
    add(asLeft ? say("as left: output", "kiadáskor: kimenet") : say("as found: output", "beérkezéskor: kimenet"), [this, rows, phase, asLeft] {
        progress_.phase = phase;
        QList<calrecord::OutputCheck> all = calrecord::outputCheckRows(result_.outputScale);
        std::stable_sort(all.begin(), all.end(), [](const auto &a, const auto &b) { return a.scale.volts > b.scale.volts; });
        *rows = all;
        // Before anything is adjusted the wizard holds what the unit holds, where that is known;
        // the output calibration starts from its own reset.
        if (!asLeft && options_.storedOutput)
            outputWizard_.setValues(*options_.storedOutput);
        next();
    }, false);
    for (int i = 0; i < 6; ++i)
        addStep(StepKind::OutputRow, QStringLiteral("%1 %2").arg(asLeft ? say("as left: output", "kiadáskor: kimenet") : say("as found: output", "beérkezéskor: kimenet"), QString::number(i + 1)),
            [this, rows, i, asLeft] {
                const calrecord::OutputCheck &row = rows->at(i);
                if (!asLeft && !options_.storedOutput && !sameScale(row.scale, result_.outputScale)) {
                    // Forcing guessed PWM values would record a reading that says nothing about
                    // the unit.
                    emit message(say("output %1 at %2 %: not read (the unit's stored values of this output are not known)", "kimenet %1, %2 %: nincs mérve (a kimenet tárolt értékei nem ismertek)")
                                     .arg(calrecord::scaleText(row.scale))
                                     .arg(row.percent));
                    next();
                    return;
                }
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
    add(QString(), [this, rows, phase, asLeft] {
        if (phase == Phase::Verification) {
            calrecord::Record r;
            r.kind = calrecord::Kind::Output;
            r.tolerancePercent = options_.tolerancePercent;
            r.outputChecks = *rows;
            result_.outputVerdict = calrecord::overall(r);
        }
        if (!asLeft)
            outputWizard_.reset();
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
        remaining_.stepStarted(stepsDone_ - 1, clock_.elapsed());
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
    remaining_.stepEnded(clock_.elapsed());
    timing_.totalMs = clock_.elapsed() - timing_.totalMs;
    result_.timings.append(timing_);
}

void AutoCalRun::publish()
{
    progress_.stepCount = stepCount_;
    progress_.elapsedMs = clock_.isValid() ? clock_.elapsed() : 0;
    const int done = std::max(0, stepsDone_ - 1);
    progress_.fraction = stepCount_ > 0 ? double(done) / stepCount_ : 0.0;
    // Steady: fixed per step from what each kind of step took so far (RemainingTime.h).
    progress_.remainingMs = remaining_.remainingMs(progress_.elapsedMs);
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
    result_.abortReason = why.isEmpty() ? say("aborted", "megszakítva") : why;
    // Safety first: finish() puts the calibrator's output off before anything else and confirms it.
    finish();
    emit message(say("aborted: %1", "megszakítva: %1").arg(result_.abortReason));
}

void AutoCalRun::abort(const QString &why) { fail(why.isEmpty() ? say("aborted by the user", "a felhasználó megszakította") : why); }

void AutoCalRun::finish()
{
    endTiming();
    running_ = false;
    finishing_ = true;
    timeout_.stop();
    onReply_ = {};
    onAck_ = {};
    // The end standby (it answers a standby still being confirmed too): finished() follows once
    // it is confirmed or known not to be.
    if (calibrator_ && calibrator_->isConnected()) {
        QPointer<AutoCalRun> self(this);
        calibrator_->standby([self](const bench::BenchResult &r) {
            if (self && self->finishing_)
                self->endStandby(r.ok, r.error);
        });
        calibrator_->clearLimits();
    } else {
        QMetaObject::invokeMethod(this, [this] {
            if (finishing_)
                endStandby(false, say("the calibrator is not connected", "a kalibrátor nincs csatlakoztatva"));
        }, Qt::QueuedConnection);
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
    if (calibrator_) {
        disconnect(calibrator_, nullptr, this, nullptr);
        // A calibrator let go before its end standby is known leaves it unknown, not the run
        // waiting for ever.
        if (finishing_)
            connect(calibrator_, &QObject::destroyed, this, [this] {
                if (finishing_)
                    endStandby(false, say("the calibrator was let go before its standby was confirmed",
                                          "a kalibrátort a készenlét igazolása előtt elengedték"), true);
            });
    }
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
}

void AutoCalRun::endStandby(bool confirmed, const QString &problem, bool mayBeOn)
{
    finishing_ = false;
    result_.calibratorConfirmedOff = confirmed;
    if (!confirmed) {
        result_.calibratorStandbyProblem =
            calibrator_ && !calibrator_->standbyProblem().isEmpty() ? calibrator_->standbyProblem() : problem;
        const std::optional<bench::Level> last = calibrator_ ? calibrator_->lastLevel() : std::nullopt;
        result_.calibratorLastLevel = last ? bench::Calibrator::levelText(*last) : QString();
        // Only where the output may be on: a calibrator never reached was never switched on here.
        if (mayBeOn || (calibrator_ && calibrator_->outputMayBeOn())) {
            result_.calibratorWarning = bench::Calibrator::mayBeOnText(last);
            emit message(result_.calibratorWarning);
        }
    }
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
            lines << wiringText(input, options_.language);
        }
        if (moveOutput) {
            pause.output = output;
            lines << wiringText(output, options_.language);
        }
        pause.text = lines.join(QLatin1Char('\n'));
        waitingForWiring_ = true;
        pendingInput_ = moveInput ? input : inputWiring_;
        pendingOutput_ = moveOutput ? output : outputWiring_;
        emit message(say("waiting for the leads: %1", "várakozás a bekötésre: %1").arg(pause.text));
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
    armTimeout(kReplyWaitMs, say("the converter does not answer", "a készülék nem válaszol"));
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
               say("%1: the converter's reading did not settle within %2 s", "%1: a készülék mért értéke %2 s alatt nem nyugodott meg").arg(step, QString::number(options_.stepTimeoutMs / 1000.0)));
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
    QPointer<AutoCalRun> self(this);
    calibrator_->standby([self, e, then](const bench::BenchResult &r) {
        if (!self || e != self->epoch_ || !self->running_)
            return;
        if (!r.ok) {
            self->fail(r.error.isEmpty() ? self->say("calibrator: standby not confirmed", "kalibrátor: a készenlét nem igazolt") : r.error);
            return;
        }
        then();
    });
    // The standby under way already covers an output the cleared limits would switch off.
    calibrator_->clearLimits();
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

void AutoCalRun::onLinkLost(const QString &why) { fail(say("the converter's link was lost: %1", "megszakadt a kapcsolat a készülékkel: %1").arg(why)); }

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
        fail(say("the input wizard is not at a capture step", "a bemeneti varázsló nem mérési lépésnél tart"));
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
            const QString title = inputStepTitle(step, options_.language);
            // The status's range error belongs to the range the converter would choose itself, not
            // to the chain the step forces: the readings alone tell a clipped converter.
            if (calrecord::saturated(avg, raw, 0)) {
                fail(say("%1: the reading %2 is at the converter's limit; nothing was stored", "%1: a(z) %2 érték az A/D átalakító határán van; semmi sem lett tárolva").arg(title, QString::number(avg)));
                return;
            }
            if (!step.high && std::abs(qint64(avg)) > kOffsetLimitCounts) {
                fail(say("%1: the offset reading %2 is far from zero (is a reference still applied?); nothing was stored", "%1: a(z) %2 offszet érték messze van a nullától (rajta maradt a referencia?); semmi sem lett tárolva")
                         .arg(title, QString::number(avg)));
                return;
            }
            if (step.high) {
                const qint64 span = qint64(avg) - inputWizard_.low(step.range);
                if (span < calibration::kMinInputSpan) {
                    fail(say("%1: the reading %2 has not moved up from the offset %3 by a sensible span (is the reference connected?); nothing was stored", "%1: a(z) %2 érték nem emelkedett kellően a(z) %3 offszet fölé (csatlakoztatva van a referencia?); semmi sem lett tárolva")
                             .arg(title, QString::number(avg), QString::number(inputWizard_.low(step.range))));
                    return;
                }
            }
            const int before = inputWizard_.step();
            inputWizard_.requestNext();
            tickWizard();
            if (inputWizard_.step() == before) {
                fail(say("%1: no live reading to capture", "%1: nincs élő mérési érték a rögzítéshez").arg(title));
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
        calibration::inputStoreVerdict(inputWizard_.values(), inputWizard_.liveness(), options_.language);
    if (!v.plausible()) {
        fail(say("the input captures are not plausible: %1; nothing was stored", "a bemeneti mérések nem hihetők: %1; semmi sem lett tárolva").arg(v.text));
        return;
    }
    port_->setInputCaptures(inputWizard_.values());
    port_->requestCommand(vq::command::StoreInputCalibration);
    storedSomething_ = true;
    const quint64 until = port_->replyCount() + quint64(options_.acknowledgeReplies);
    armTimeout(kReplyWaitMs, say("the converter does not answer the store command", "a készülék nem válaszol a tárolási parancsra"));
    onReply_ = [this, until] {
        if (port_->replyCount() >= until)
            fail(say("the converter did not acknowledge the store of the input calibration", "a készülék nem nyugtázta a bemeneti kalibráció tárolását"));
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
        emit message(say("input calibration stored", "a bemeneti kalibráció tárolva"));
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
                    emit message(say("%1: PWM %2 gives %3 (%4 readings)", "%1: a(z) %2 PWM értéknél %3 (%4 leolvasás)")
                                     .arg(progress_.step, QString::number(p), levelText(v, !volts), QString::number(searchReads_)));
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
                        emit message(say("%1: PWM %2 gives %3 (closest reachable)", "%1: a(z) %2 PWM értéknél %3 (a legközelebbi elérhető)").arg(progress_.step, QString::number(bp), levelText(best->second, !volts)));
                        next();
                        return;
                    }
                    fail(say("%1: the meter does not reach %2 (last reading %3 at PWM %4); check the meter's leads", "%1: a mérőműszer nem éri el a(z) %2 értéket (utolsó leolvasás %3, PWM %4); ellenőrizze a mérőzsinórokat")
                             .arg(progress_.step, levelText(target, !volts), levelText(v, !volts), QString::number(p)));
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
                emit message(say("check: PWM %1 gives %2", "ellenőrzés: a(z) %1 PWM értéknél %2").arg(QString::number(outputWizard_.pwmForce()), levelText(v, !volts)));
                checkStep_();
            });
        });
    };
    checkStep_();
}

void AutoCalRun::writeOutput()
{
    if (outputWizard_.step() != calibration::OutputCalibrationWizard::kStepCount) {
        fail(say("the output wizard is not at its write step", "a kimeneti varázsló nem a beírási lépésnél tart"));
        return;
    }
    const calibration::StoreVerdict v = calibration::outputStoreVerdict(outputWizard_.values(), options_.language);
    if (!v.plausible()) {
        fail(say("the output values are not plausible: %1; nothing was written", "a kimeneti értékek nem hihetők: %1; semmi sem lett beírva").arg(v.text));
        return;
    }
    port_->setOutputValues(outputWizard_.values());
    port_->requestCommand(vq::command::StoreOutputCalibration);
    storedSomething_ = true;
    const quint64 until = port_->replyCount() + quint64(options_.acknowledgeReplies);
    armTimeout(kReplyWaitMs, say("the converter does not answer the write command", "a készülék nem válaszol a beírási parancsra"));
    onReply_ = [this, until] {
        if (port_->replyCount() >= until)
            fail(say("the converter did not acknowledge the write of the output calibration", "a készülék nem nyugtázta a kimeneti kalibráció beírását"));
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
        emit message(say("output calibration written", "a kimeneti kalibráció beírva"));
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
                fail(say("the converter measures on range %1, not on the forced range %2", "a készülék a(z) %1 méréshatárban mér, nem a kényszerített %2 méréshatárban").arg(r.RangeIndex).arg(row.range));
                return;
            }
            double sum = 0.0;
            for (const auto &s : samples_)
                sum += s.second;
            const double reading = samples_.empty() ? r.InputValue : sum / double(samples_.size());
            (*rows)[index].reading = reading;
            const auto v = calrecord::verdict(rows->at(index), options_.tolerancePercent);
            emit message(say("%1 %2: reads %3 %4 (%5 %6)", "%1 %2: mért érték %3 %4 (%5 %6)")
                             .arg(calrecord::rangeText(row.range), levelText(row.reference, current))
                             .arg(calrecord::readingText(row.range, reading), calrecord::inputUnit(row.range))
                             .arg(v ? calrecord::errorText(v->errorPercent) + QStringLiteral(" %") : QString())
                             .arg(v ? (v->pass ? say("pass", "megfelelő") : say("FAIL", "HIBÁS")) : QString()));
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
            emit message(say("output %1 at %2 %: meter %3 (%4 %5)", "kimenet %1, %2 %: mérőműszer %3 (%4 %5)")
                             .arg(calrecord::scaleText(row.scale))
                             .arg(row.percent)
                             .arg(levelText(v, !row.scale.volts))
                             .arg(verdict ? calrecord::errorText(verdict->errorPercent) + QStringLiteral(" %") : QString())
                             .arg(verdict ? (verdict->pass ? say("pass", "megfelelő") : say("FAIL", "HIBÁS")) : QString()));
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
