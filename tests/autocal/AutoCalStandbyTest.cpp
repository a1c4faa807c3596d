// The unattended run never assumes the calibrator is off: it resets both instruments and
// confirms the standby at its start, confirms every standby between steps and at its end, stops
// at once when one cannot be confirmed and says in its result whether the calibrator was left
// confirmed off, and if not why and at which level it may still be.

#include "AutoCalRig.h"

using autocal::Outcome;
using autocaltest::Rig;

namespace {

struct StandbyCase {
    const char *name;
    bool input;          // an input run (else output only)
    const char *trigger; // the log line (its start) at which the fault comes; empty: before the run
    const char *fault;   // a console line of the simulated bench
    Outcome outcome;
    bool confirmedOff;
    const char *reasonHas; // in the abort reason (empty: none)
};

class AutoCalStandby : public testing::TestWithParam<StandbyCase>
{
};

} // namespace

TEST_P(AutoCalStandby, TheEndStandbyIsConfirmedOrReported)
{
    const StandbyCase &c = GetParam();
    Rig rig;
    ASSERT_TRUE(rig.start());
    QByteArray calSent;
    bool injected = !*c.trigger;
    QObject listening; // goes before what its connections write to
    QObject::connect(rig.calibrator->session(), &bench::ScpiSession::traffic, &listening, [&](bool out, const QByteArray &b) {
        if (out)
            calSent += b;
    });
    autocal::RunOptions o = Rig::fastOptions();
    o.input = c.input;
    o.output = !c.input;
    if (!*c.trigger) {
        ASSERT_TRUE(rig.simBench->consoleLine(QString::fromUtf8(c.fault)));
    }
    rig.begin(o);
    QObject::connect(rig.run.get(), &autocal::AutoCalRun::message, &listening, [&](const QString &m) {
        if (!injected && m.startsWith(QLatin1String(c.trigger))) {
            injected = true;
            rig.simBench->consoleLine(QString::fromUtf8(c.fault));
        }
    });
    ASSERT_TRUE(rig.waitFinished(120000)) << "the run hung";
    ASSERT_TRUE(injected);
    const autocal::RunResult &r = *rig.result;
    EXPECT_EQ(r.outcome, c.outcome) << r.abortReason.toStdString() << "\n" << rig.messages.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(r.abortReason.contains(QLatin1String(c.reasonHas))) << r.abortReason.toStdString();
    EXPECT_EQ(*c.reasonHas == 0, r.abortReason.isEmpty()) << r.abortReason.toStdString();
    EXPECT_EQ(r.calibratorConfirmedOff, c.confirmedOff) << r.calibratorStandbyProblem.toStdString();
    EXPECT_FALSE(rig.run->finishing());
    // The run began with both instruments reset and its standby confirmed.
    EXPECT_TRUE(calSent.contains("*RST\n*CLS\nSYSTem:ERRor?\nOUTPut:STATe OFF\nOUTPut:STATe?\n")) << calSent.toStdString();
    if (c.confirmedOff) {
        EXPECT_TRUE(r.calibratorStandbyProblem.isEmpty());
        EXPECT_TRUE(r.calibratorWarning.isEmpty());
        EXPECT_FALSE(rig.calibrator->outputMayBeOn());
        EXPECT_FALSE(rig.simBench->calibrator().outputOn());
    } else {
        EXPECT_FALSE(r.calibratorStandbyProblem.isEmpty());
        EXPECT_EQ(r.calibratorWarning, bench::Calibrator::mayBeOnText(rig.calibrator->lastLevel()));
        EXPECT_TRUE(r.calibratorWarning.startsWith(QStringLiteral("THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level ")));
        EXPECT_EQ(r.calibratorLastLevel.isEmpty(), !rig.calibrator->lastLevel().has_value());
        EXPECT_TRUE(rig.messages.contains(r.calibratorWarning));
        EXPECT_TRUE(rig.calibrator->outputMayBeOn());
    }
    // Whatever was stored stays reported as stored.
    const sim::CalibrationArea &stored = rig.model().activeCalibration();
    EXPECT_EQ(r.inputStored, stored.inputCalibrated);
    EXPECT_EQ(r.outputStored, stored.outputCalibrated);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AutoCalStandby,
    testing::Values(
        // What an earlier program left on the error queue is cleared at the start, not a failure.
        StandbyCase{"AStaleErrorOnTheCalibratorsQueue", false, "", "calibrator error -222 Data out of range", Outcome::StoredVerified, true, ""},
        // A server that rejects every OUTPut command: the run stops at its first standby, before
        // anything is stored (it used to end "stored and verified").
        StandbyCase{"OutputCommandsRejectedFromTheStart", false, "", "calibrator reject-output on", Outcome::AbortedNothingStored, false,
                    "standby not confirmed"},
        // The output stuck on between two input steps: the run stops there.
        StandbyCase{"OutputStuckOnBetweenInputSteps", true, "Low2", "calibrator stuck-on on", Outcome::AbortedNothingStored, false,
                    "still reports its output on"},
        // The end standby cannot be confirmed: the calibration stays stored and verified, and the
        // result says the calibrator may still be on.
        StandbyCase{"EndStandbyUnconfirmedAfterTheStore", false, "output calibration written", "calibrator reject-output on",
                    Outcome::StoredVerified, false, ""}),
    [](const testing::TestParamInfo<StandbyCase> &i) { return std::string(i.param.name); });

// The meter's stale error too: cleared at the start, so the first reading is not failed by it.
TEST(AutoCalRun, AStaleMeterErrorDoesNotFailTheFirstReading)
{
    Rig rig;
    ASSERT_TRUE(rig.start());
    rig.simBench->consoleLine(QStringLiteral("meter error -230 Data stale"));
    autocal::RunOptions o = Rig::fastOptions();
    o.input = false;
    rig.begin(o);
    ASSERT_TRUE(rig.waitFinished(120000));
    EXPECT_EQ(rig.result->outcome, Outcome::StoredVerified) << rig.result->abortReason.toStdString();
    EXPECT_TRUE(rig.result->calibratorConfirmedOff);
}
