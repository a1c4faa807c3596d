// The unattended calibration run against the simulated converter and bench over real virtual
// cables: an uncalibrated unit ends calibrated through the wizards' own step machines, and every
// fault ends with the calibrator in standby and nothing stored (or, after a store, the
// verification reported as not done), without a hang.

#include "AutoCalRig.h"
#include "AutoCalRecord.h"

#include <QElapsedTimer>

#include <cmath>

using autocal::Outcome;
using autocaltest::Rig;

namespace {

// The largest input error a calibrated range may show, in parts of its full scale.
constexpr double kInputToleranceOfFullScale = 2e-4;
constexpr double kOutputToleranceMilliamps = 0.002;
constexpr double kOutputToleranceVolts = 0.001;

// The as-found and as-left tables hold the same points in the same order, so that they line up
// row for row in the record.
void expectSamePoints(const autocal::RunResult &r)
{
    ASSERT_EQ(r.inputAsFound.size(), r.inputAsLeft.size());
    for (qsizetype i = 0; i < r.inputAsFound.size(); ++i) {
        EXPECT_EQ(r.inputAsFound[i].range, r.inputAsLeft[i].range) << "input row " << i;
        EXPECT_EQ(r.inputAsFound[i].reference, r.inputAsLeft[i].reference) << "input row " << i;
    }
    ASSERT_EQ(r.outputAsFound.size(), r.outputAsLeft.size());
    for (qsizetype i = 0; i < r.outputAsFound.size(); ++i) {
        EXPECT_EQ(r.outputAsFound[i].scale, r.outputAsLeft[i].scale) << "output row " << i;
        EXPECT_EQ(r.outputAsFound[i].percent, r.outputAsLeft[i].percent) << "output row " << i;
    }
}

} // namespace

// One whole run, as found included: the converter starts uncalibrated and ends calibrated, every
// range reads the calibrator within 2e-4 of its full scale, the outputs read on the meter within
// 2 uA / 1 mV, the captures are the unit's own (near what a perfect calibration stores), the
// calibrator ends in standby and the record names the equipment by serial number and the unit.
TEST(AutoCalRun, AnUncalibratedUnitEndsCalibratedAndVerified)
{
    Rig rig;
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.converter->latestReply().Status & vq::status::InputNotCalibrated);
    ASSERT_TRUE(rig.converter->latestReply().Status & vq::status::OutputNotCalibrated);
    autocal::RunOptions o = Rig::fastOptions();
    o.asFound = true;
    // What the unit holds, as a caller that knows it passes it on.
    const sim::CalibrationArea before = rig.model().activeCalibration();
    o.storedOutput = calibration::OutputCalibrationValues{before.outCal4mA, before.outCal20mA, before.outCal2V, before.outCal10V};
    o.calibratorDue = QDate(2027, 3, 1);
    rig.begin(o);
    ASSERT_TRUE(rig.waitFinished(280000)) << rig.messages.join(QLatin1Char('\n')).toStdString();
    const autocal::RunResult &r = *rig.result;
    ASSERT_EQ(r.outcome, Outcome::StoredVerified) << r.abortReason.toStdString() << "\n"
                                                  << rig.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(r.inputStored);
    EXPECT_TRUE(r.outputStored);

    const sim::CalibrationArea &stored = rig.model().activeCalibration();
    EXPECT_TRUE(stored.inputCalibrated);
    EXPECT_TRUE(stored.outputCalibrated);
    const sim::CalibrationArea exact = rig.model().exactCalibration();
    for (int k = 0; k < int(vq::kRangeCount); ++k) {
        const double span = exact.inCalHigh[std::size_t(k)] - exact.inCalLow[std::size_t(k)];
        EXPECT_NEAR(stored.inCalLow[std::size_t(k)], exact.inCalLow[std::size_t(k)], kInputToleranceOfFullScale * span) << k;
        EXPECT_NEAR(stored.inCalHigh[std::size_t(k)], exact.inCalHigh[std::size_t(k)], kInputToleranceOfFullScale * span) << k;
        EXPECT_EQ(stored.inCalLow[std::size_t(k)], r.captures.low[std::size_t(k)]);
        EXPECT_EQ(stored.inCalHigh[std::size_t(k)], r.captures.high[std::size_t(k)]);
    }
    EXPECT_EQ(stored.outCal4mA, r.pwm.outCal4mA);
    EXPECT_EQ(stored.outCal10V, r.pwm.outCal10V);

    // As left: three points of every range, each within 2e-4 of the range's full scale.
    ASSERT_EQ(r.inputAsLeft.size(), 21);
    for (const calrecord::InputCheck &row : r.inputAsLeft) {
        ASSERT_TRUE(row.reading) << row.range;
        EXPECT_NEAR(*row.reading, row.reference, kInputToleranceOfFullScale * vq::kRanges[std::size_t(row.range)].fullScale)
            << "range " << row.range << " at " << row.reference;
    }
    ASSERT_EQ(r.outputAsLeft.size(), 6);
    for (const calrecord::OutputCheck &row : r.outputAsLeft) {
        ASSERT_TRUE(row.meter);
        EXPECT_NEAR(*row.meter, calrecord::outputExpected(row.scale, row.percent),
                    row.scale.volts ? kOutputToleranceVolts : kOutputToleranceMilliamps)
            << calrecord::scaleText(row.scale).toStdString() << " " << row.percent;
    }
    EXPECT_EQ(r.inputVerdict, calrecord::Overall::Pass);
    EXPECT_EQ(r.outputVerdict, calrecord::Overall::Pass);
    // As found: the uncalibrated unit read at the same points, before anything was adjusted.
    ASSERT_EQ(r.inputAsFound.size(), 21);
    EXPECT_TRUE(std::all_of(r.inputAsFound.begin(), r.inputAsFound.end(), [](const auto &row) { return row.reading.has_value(); }));
    ASSERT_EQ(r.outputAsFound.size(), 6);
    for (const calrecord::OutputCheck &row : r.outputAsFound)
        EXPECT_TRUE(row.meter) << calrecord::scaleText(row.scale).toStdString() << " " << row.percent;
    expectSamePoints(r);

    EXPECT_TRUE(rig.calibratorOffSoon());
    EXPECT_FALSE(rig.calibrator->outputMayBeOn());
    EXPECT_EQ(rig.converter->request().PwmForce, 0);
    EXPECT_EQ(rig.converter->request().RangeForce, 0);

    // The records: the equipment as the *IDN? answers give it, and the unit.
    autocal::RecordContext ctx;
    ctx.unitSerial = QStringLiteral("U-4711");
    ctx.technician = QStringLiteral("Kovács Anna");
    const auto in = autocal::inputRecord(r, ctx, o.tolerancePercent);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->instrument.serial, QStringLiteral("U-4711"));
    const QString calSerial = rig.calibrator->identity()->serial;
    const QString meterSerial = rig.meter->identity()->serial;
    ASSERT_FALSE(calSerial.isEmpty());
    EXPECT_TRUE(in->equipment.contains(calSerial));
    EXPECT_TRUE(in->equipment.contains(meterSerial));
    EXPECT_TRUE(in->equipment.contains(QStringLiteral("2027-03-01")));
    const QByteArray csv = autocal::csvWithRun(*in, r);
    EXPECT_TRUE(csv.contains(calSerial.toUtf8()));
    EXPECT_TRUE(csv.contains("as_found_range"));
    EXPECT_TRUE(csv.contains("U-4711"));
    // The run's own block, which the PDF draws: the bench by identity with its due dates, the
    // unit as found on the as-left's points, and how the run ended.
    ASSERT_TRUE(in->automatic);
    ASSERT_EQ(in->automatic->equipment.size(), 2);
    EXPECT_EQ(in->automatic->equipment[0].role, calrecord::ReferenceInstrument::Role::Calibrator);
    EXPECT_EQ(in->automatic->equipment[0].serial, calSerial);
    EXPECT_EQ(in->automatic->equipment[0].due, QDate(2027, 3, 1));
    EXPECT_EQ(in->automatic->equipment[1].serial, meterSerial);
    EXPECT_EQ(in->automatic->outcome, calrecord::AutomaticOutcome::StoredVerified);
    ASSERT_EQ(in->automatic->inputAsFound.size(), in->inputChecks.size());
    for (qsizetype k = 0; k < in->inputChecks.size(); ++k) {
        EXPECT_EQ(in->automatic->inputAsFound[k].range, in->inputChecks[k].range) << k;
        EXPECT_EQ(in->automatic->inputAsFound[k].reference, in->inputChecks[k].reference) << k;
        EXPECT_TRUE(in->automatic->inputAsFound[k].reading) << k;
    }
    const auto out = autocal::outputRecord(r, ctx, o.tolerancePercent);
    ASSERT_TRUE(out && out->automatic);
    EXPECT_EQ(out->automatic->outputAsFound, r.outputAsFound);
    EXPECT_TRUE(out->automatic->inputAsFound.isEmpty());
    // The records survive their JSON form (what the PDF program draws from).
    EXPECT_EQ(autocal::recordFromJson(autocal::recordJson(*in)), in);
    EXPECT_EQ(autocal::recordFromJson(autocal::recordJson(*out)), out);
    const history::Entry e = autocal::historyEntry(*in, r, ctx);
    EXPECT_EQ(e.unit.serial, QStringLiteral("U-4711"));
    EXPECT_EQ(e.calibration.asLeft.verdict, history::Verdict::Pass);
    EXPECT_EQ(e.calibration.asFound.rows.size(), 21);
    ASSERT_EQ(e.calibration.equipment.size(), 2);
    EXPECT_EQ(e.calibration.equipment[0].due, QDate(2027, 3, 1));
}

// The faults a bench meets, each injected at a moment of the run. Every one stops the run with
// the words that explain it, leaves the calibrator in standby and stores nothing (or, once the
// store was acknowledged, reports the verification as not done); none hangs.
struct FaultCase {
    const char *name;
    bool input;            // the run: input calibration (else output only)
    const char *trigger;   // the log line (its start) after which the fault comes
    std::function<void(Rig &)> inject;
    Outcome outcome;
    const char *reasonHas; // in the abort reason
};

class AutoCalFault : public testing::TestWithParam<FaultCase>
{
};

TEST_P(AutoCalFault, StopsSafelyWithNothingStoredOrVerificationNotDone)
{
    const FaultCase &c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.start());
    autocal::RunOptions o = Rig::fastOptions();
    o.input = c.input;
    o.output = !c.input;
    rig.begin(o);
    bool injected = false;
    QObject::connect(rig.run.get(), &autocal::AutoCalRun::message, [&](const QString &m) {
        if (!injected && m.startsWith(QLatin1String(c.trigger))) {
            injected = true;
            c.inject(rig);
        }
    });
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(rig.waitFinished(120000)) << "the run hung";
    const autocal::RunResult &r = *rig.result;
    ASSERT_TRUE(injected) << rig.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(r.outcome, c.outcome) << r.abortReason.toStdString();
    EXPECT_TRUE(r.abortReason.contains(QLatin1String(c.reasonHas), Qt::CaseInsensitive)) << r.abortReason.toStdString();
    EXPECT_TRUE(rig.calibratorOffSoon());
    EXPECT_FALSE(rig.calibrator->outputMayBeOn() && rig.calibrator->isConnected());
    const sim::CalibrationArea &stored = rig.model().activeCalibration();
    if (c.outcome == Outcome::AbortedNothingStored) {
        EXPECT_FALSE(stored.inputCalibrated);
        EXPECT_FALSE(stored.outputCalibrated);
        EXPECT_FALSE(r.inputStored || r.outputStored);
    } else {
        EXPECT_EQ(r.inputVerdict, calrecord::Overall::NotVerified);
        EXPECT_EQ(r.outputVerdict, calrecord::Overall::NotVerified);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AutoCalFault,
    testing::Values(
        FaultCase{"AbortInTheMiddleOfTheInput", true, "High1",
                  [](Rig &rig) { QMetaObject::invokeMethod(rig.run.get(), [&rig] { rig.run->abort(QStringLiteral("stopped by the technician")); }, Qt::QueuedConnection); },
                  Outcome::AbortedNothingStored, "stopped by the technician"},
        FaultCase{"CalibratorReportsAnOverload", true, "Low2",
                  [](Rig &rig) { rig.simBench->calibrator().complianceVolts = 0.3; }, Outcome::AbortedNothingStored,
                  "overload"},
        FaultCase{"MeterStopsAnswering", false, "20 mA",
                  [](Rig &rig) { rig.simBench->meter().misbehaviour.silent = true; }, Outcome::AbortedNothingStored,
                  "meter"},
        FaultCase{"ConverterLinkDropsBeforeTheStore", true, "Low3",
                  [](Rig &rig) { rig.sim.instrument->stop(); }, Outcome::AbortedNothingStored, "link"},
        FaultCase{"ConverterLinkDropsAfterTheStore", true, "input calibration stored",
                  [](Rig &rig) { QMetaObject::invokeMethod(rig.sim.instrument.get(), [&rig] { rig.sim.instrument->stop(); }, Qt::QueuedConnection); },
                  Outcome::StoredNotVerified, "link"},
        FaultCase{"MeterStopsAnsweringDuringTheVerification", false, "output calibration written",
                  [](Rig &rig) { rig.simBench->meter().misbehaviour.silent = true; }, Outcome::StoredNotVerified,
                  "meter"}),
    [](const testing::TestParamInfo<FaultCase> &i) { return std::string(i.param.name); });

// Steps above 30 V are never applied without the permission: the run refuses before the
// calibrator gets a level.
TEST(AutoCalRun, InputWithoutHighVoltagePermissionIsRefusedBeforeAnyLevel)
{
    Rig rig;
    ASSERT_TRUE(rig.start());
    autocal::RunOptions o = Rig::fastOptions();
    o.allowHighVoltage = false;
    o.output = false;
    rig.begin(o);
    ASSERT_TRUE(rig.waitFinished(5000));
    EXPECT_EQ(rig.result->outcome, Outcome::AbortedNothingStored);
    EXPECT_TRUE(rig.result->abortReason.contains(QLatin1String("30 V")));
    EXPECT_FALSE(rig.simBench->calibrator().outputOn());
    EXPECT_FALSE(rig.model().activeCalibration().inputCalibrated);
}

// Without a switching fixture the run stops where the leads move, with the calibrator off, and
// goes on only when told; an output run moves the meter from the current to the voltage output.
TEST(AutoCalRun, WiringPausesWaitWithTheCalibratorOff)
{
    Rig rig;
    ASSERT_TRUE(rig.start());
    autocal::RunOptions o = Rig::fastOptions();
    o.assumeWired = false;
    o.input = false;
    rig.begin(o);
    QObject::connect(rig.run.get(), &autocal::AutoCalRun::wiringNeeded, [&](const autocal::WiringPause &) {
        // A person takes a moment: the run must wait, not go on.
        QTimer::singleShot(300, rig.run.get(), [&rig] {
            EXPECT_TRUE(rig.run->waitingForWiring());
            rig.run->continueAfterWiring();
        });
    });
    ASSERT_TRUE(rig.waitFinished(120000));
    EXPECT_EQ(rig.result->outcome, Outcome::StoredVerified) << rig.result->abortReason.toStdString();
    ASSERT_GE(rig.pauses.size(), 2);
    EXPECT_EQ(rig.pauses[0].output, autocal::OutputWiring::Current);
    EXPECT_EQ(rig.pauses[1].output, autocal::OutputWiring::Voltage);
    EXPECT_FALSE(rig.calibratorEverOnDuringPause);
}

// Without the unit's stored PWM values the as-found table still holds the as-left's points, but
// the output the converter is not configured for stays unread rather than read at guessed values.
TEST(AutoCalRun, AsFoundWithoutTheStoredValuesLeavesTheOtherOutputUnread)
{
    Rig rig;
    ASSERT_TRUE(rig.start());
    autocal::RunOptions o = Rig::fastOptions();
    o.input = false;
    o.asFound = true;
    rig.begin(o);
    ASSERT_TRUE(rig.waitFinished(120000));
    const autocal::RunResult &r = *rig.result;
    ASSERT_EQ(r.outcome, Outcome::StoredVerified) << r.abortReason.toStdString();
    ASSERT_EQ(r.outputAsFound.size(), 6);
    expectSamePoints(r);
    int read = 0;
    for (const calrecord::OutputCheck &row : r.outputAsFound) {
        const bool configured = row.scale == r.outputScale;
        EXPECT_EQ(row.meter.has_value(), configured) << calrecord::scaleText(row.scale).toStdString() << " " << row.percent;
        read += row.meter ? 1 : 0;
    }
    EXPECT_EQ(read, 3);
    for (const calrecord::OutputCheck &row : r.outputAsLeft)
        EXPECT_TRUE(row.meter);
}

// A verification row outside the tolerance is a verdict, not an abort: the values are stored and
// the outcome says the verification failed (the meter's own noise exceeds a tolerance this tight).
TEST(AutoCalRun, ARowOutOfToleranceIsStoredButFailsTheVerification)
{
    Rig rig;
    ASSERT_TRUE(rig.start());
    autocal::RunOptions o = Rig::fastOptions();
    o.input = false;
    o.tolerancePercent = 1e-6;
    rig.begin(o);
    // The remaining time the run publishes never rises within a step.
    int risesWithinAStep = 0, estimates = 0;
    std::optional<autocal::Progress> last;
    QObject::connect(rig.run.get(), &autocal::AutoCalRun::progressChanged, [&](const autocal::Progress &p) {
        if (last && p.stepIndex == last->stepIndex && p.phase != autocal::Phase::Finished && p.remainingMs && last->remainingMs) {
            ++estimates;
            risesWithinAStep += *p.remainingMs > *last->remainingMs;
        }
        last = p;
    });
    ASSERT_TRUE(rig.waitFinished(60000));
    EXPECT_GT(estimates, 10);
    EXPECT_EQ(risesWithinAStep, 0);
    const autocal::RunResult &r = *rig.result;
    EXPECT_EQ(r.outcome, Outcome::StoredVerificationFailed) << r.abortReason.toStdString();
    EXPECT_TRUE(r.abortReason.isEmpty());
    EXPECT_TRUE(r.outputStored);
    EXPECT_EQ(r.outputVerdict, calrecord::Overall::Fail);
    EXPECT_TRUE(rig.model().activeCalibration().outputCalibrated);
    EXPECT_TRUE(rig.calibratorOffSoon());
}

// The run speaks the window's language: its pauses and its own reasons come in Hungarian when
// asked, while an instrument's words stay the instrument's.
TEST(AutoCalRun, SpeaksHungarianWhenAsked)
{
    Rig rig;
    ASSERT_TRUE(rig.start());
    autocal::RunOptions o = Rig::fastOptions();
    o.language = language::Language::Magyar;
    o.allowHighVoltage = false;
    o.output = false;
    rig.begin(o);
    ASSERT_TRUE(rig.waitFinished(5000));
    EXPECT_TRUE(rig.result->abortReason.contains(QStringLiteral("kifejezett engedély"))) << rig.result->abortReason.toStdString();
    EXPECT_EQ(autocal::outcomeName(rig.result->outcome, language::Language::Magyar),
              QStringLiteral("megszakítva, semmi sem lett tárolva"));
    EXPECT_TRUE(autocal::wiringText(autocal::InputWiring::Iin, language::Language::Magyar).contains(QStringLiteral("Iin")));
    EXPECT_NE(autocal::wiringText(autocal::InputWiring::Iin, language::Language::Magyar),
              autocal::wiringText(autocal::InputWiring::Iin, language::Language::English));
}

// The input steps' titles in the run's language: the wizard's own in Hungarian, English words
// (and a decimal point) in English, for every capture step.
TEST(AutoCalRun, StepTitlesInTheRunsLanguage)
{
    const QStringList hungarianWords{QStringLiteral("kalibrálás"), QStringLiteral("offszet"), QStringLiteral("végérték")};
    int checked = 0;
    for (const calibration::InputCalibrationStep &s : calibration::inputCalibrationSteps()) {
        if (s.source == calibration::AdcSource::None)
            continue;
        ++checked;
        const QString english = autocal::inputStepTitle(s, language::Language::English);
        EXPECT_EQ(autocal::inputStepTitle(s, language::Language::Magyar), calibration::inputCalibrationTitle(s));
        for (const QString &w : hungarianWords)
            EXPECT_FALSE(english.contains(w)) << english.toStdString();
        EXPECT_FALSE(english.contains(QLatin1Char(','))) << english.toStdString();
        EXPECT_TRUE(english.endsWith(s.high ? QString::fromUtf8(s.reference).replace(QLatin1Char(','), QLatin1Char('.'))
                                            : QStringLiteral("offset calibration")))
            << english.toStdString();
    }
    EXPECT_EQ(checked, 14);
    const auto title = [](int setupStep) { return autocal::inputStepTitle(*calibration::inputCalibrationStep(setupStep)); };
    EXPECT_EQ(title(10), QStringLiteral("Uin1 1/3 offset calibration"));
    EXPECT_EQ(title(40), QStringLiteral("Uin1 1/3 full-scale calibration: 0.2 V"));
    EXPECT_EQ(title(120), QStringLiteral("Uin2 3/3 full-scale calibration: 125 V"));
    EXPECT_EQ(title(130), QStringLiteral("Iin offset calibration"));
    EXPECT_EQ(title(140), QStringLiteral("Iin full-scale calibration: 20 mA"));
}
