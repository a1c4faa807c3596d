// The bench library against the simulated bench, over real links: a serial port on a virtual
// cable, a raw SCPI socket, and a character device standing in for USB-TMC (the cable's pty).
// What the calibrator is told reaches the simulated instrument's input; what it is refused never
// leaves; every error path ends with the calibrator in standby.

#include "BenchRig.h"
#include "VirtualCable.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>

#include <cmath>
#include <csignal>

#include <sys/resource.h>

using namespace benchtest;

namespace {

qint64 cpuMs()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return qint64(u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

class BenchRoundTrip : public testing::TestWithParam<Link>
{
};

} // namespace

TEST_P(BenchRoundTrip, IdentifiesDrivesTheInputAndReadsTheOutput)
{
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.connect(GetParam()));
    ASSERT_TRUE(rig.cal->identity());
    EXPECT_EQ(rig.cal->identity()->maker, QStringLiteral("VQ-SIM"));
    EXPECT_EQ(rig.cal->identity()->model, QStringLiteral("Simulated Calibrator SC-100"));
    EXPECT_FALSE(rig.cal->identity()->serial.isEmpty());
    EXPECT_EQ(rig.cal->identity()->firmware, QStringLiteral("1.0"));
    EXPECT_EQ(rig.meter->identity()->model, QStringLiteral("Simulated Meter SM-6500"));

    EXPECT_TRUE(await([&](auto done) { rig.cal->reset(done); }).ok);
    EXPECT_TRUE(await([&](auto done) { rig.meter->reset(done); }).ok);

    // Set in standby: the instrument's input still sees its own stimulus.
    rig.cal->setLimits({Quantity::Voltage, 0.0, 10.0});
    ASSERT_TRUE(await([&](auto done) { rig.cal->setVoltage(5.0, done); }).ok);
    EXPECT_DOUBLE_EQ(rig.sim.calibrator().volts(), 5.0);
    EXPECT_FALSE(rig.model.inputOverride());
    ASSERT_TRUE(await([&](auto done) { rig.cal->outputOn(done); }).ok);
    ASSERT_TRUE(rig.model.inputOverride());
    EXPECT_DOUBLE_EQ(rig.model.inputOverride()->volts, 5.0);
    ASSERT_TRUE(await([&](auto done) { rig.cal->standby(done); }).ok);
    EXPECT_FALSE(rig.sim.calibrator().outputOn());
    EXPECT_FALSE(rig.model.inputOverride());
    EXPECT_FALSE(rig.cal->outputMayBeOn());

    // Current: 20 mA into the current input.
    rig.cal->setLimits({Quantity::Current, 0.0, 0.0205});
    ASSERT_TRUE(await([&](auto done) { rig.cal->setCurrent(0.02, done); }).ok);
    ASSERT_TRUE(await([&](auto done) { rig.cal->outputOn(done); }).ok);
    ASSERT_TRUE(rig.model.inputOverride());
    EXPECT_DOUBLE_EQ(rig.model.inputOverride()->milliamps, 20.0);
    const BenchResult state = await([&](auto done) { rig.cal->queryOutput(done); });
    EXPECT_TRUE(state.ok);
    EXPECT_EQ(state.value, 1.0);

    // The meter reads the output terminals.
    vq::RequestBlock r;
    r.DateYear = 2016;
    r.DateMonth = 11;
    r.DateDay = 21;
    r.PwmForce = 40000;
    ASSERT_TRUE(rig.model.exchange(r, vq::kRequestSize, 100));
    const BenchResult v = await([&](auto done) { rig.meter->readVoltage(done); });
    ASSERT_TRUE(v.ok) << v.error.toStdString();
    EXPECT_NEAR(v.value, rig.model.outputVolts(), 1e-4);
    const BenchResult a = await([&](auto done) { rig.meter->readCurrent(done); });
    ASSERT_TRUE(a.ok) << a.error.toStdString();
    EXPECT_NEAR(a.value, rig.model.outputMilliamps() / 1000.0, 1e-6);
    EXPECT_TRUE(rig.failures.isEmpty()) << rig.failures.join(QLatin1Char('\n')).toStdString();

    // Disconnecting puts the calibrator in standby first.
    rig.cal->disconnectFrom();
    ASSERT_TRUE(testutil::waitUntil([&] { return !rig.sim.calibrator().outputOn() && !rig.cal->isConnected(); }));
    EXPECT_FALSE(rig.model.inputOverride());
}

TEST_P(BenchRoundTrip, ASilentInstrumentEndsInAnErrorAfterItsTimeout)
{
    Rig rig(400);
    ASSERT_NO_FATAL_FAILURE(rig.connect(GetParam()));
    rig.sim.meter().misbehaviour.silent = true;
    QElapsedTimer clock;
    clock.start();
    const BenchResult r = await([&](auto done) { rig.meter->readVoltage(done); });
    const qint64 elapsed = clock.elapsed();
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.error, QStringLiteral("meter: no answer to 'MEASure:VOLTage:DC?' within 400 ms"));
    EXPECT_GE(elapsed, 400);
    EXPECT_LT(elapsed, 400 + 2500);
    ASSERT_EQ(rig.failures.size(), 1);
    EXPECT_EQ(rig.failures.first(), r.error);

    // Answering again, the next reading works.
    rig.sim.meter().misbehaviour.silent = false;
    EXPECT_TRUE(await([&](auto done) { rig.meter->readVoltage(done); }).ok);
}

TEST_P(BenchRoundTrip, AVanishedLinkEndsPendingWorkAtOnceWithoutSpinning)
{
    Rig rig(20000);
    ASSERT_NO_FATAL_FAILURE(rig.connect(GetParam()));
    rig.sim.calibrator().misbehaviour.silent = true;
    QSignalSpy changed(rig.cal.get(), &BenchInstrument::connectionChanged);
    std::optional<BenchResult> result;
    rig.cal->identify([&](const BenchResult &r) { result = r; });
    testutil::spin(100);
    QElapsedTimer clock;
    clock.start();
    if (GetParam() == Link::Tcp)
        rig.sim.calibratorServer().dropTcpClients();
    else
        rig.sim.calibratorServer().cable()->unplug(VirtualCable::B);
    ASSERT_TRUE(testutil::waitUntil([&] { return result.has_value(); }, 5000));
    EXPECT_LT(clock.elapsed(), 3000); // the link's loss, not the 20 s time-out
    EXPECT_FALSE(result->ok);
    EXPECT_FALSE(rig.cal->isConnected());
    ASSERT_FALSE(rig.failures.isEmpty());
    const QString failures = rig.failures.join(QLatin1Char('\n'));
    EXPECT_TRUE(failures.contains(GetParam() == Link::Tcp ? QStringLiteral("closed the connection") : QStringLiteral("went away")))
        << failures.toStdString();
    EXPECT_EQ(changed.count(), 1);
    // Nothing keeps the event loop busy afterwards.
    const qint64 before = cpuMs();
    testutil::spin(600);
    EXPECT_LT(cpuMs() - before, 300);
}

INSTANTIATE_TEST_SUITE_P(Links, BenchRoundTrip, testing::Values(Link::Serial, Link::Tcp, Link::UsbTmcStandIn), linkName);

TEST(BenchCalibrator, AnswersTooLateFailButJustInTimeDoNot)
{
    Rig rig(500);
    ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Tcp));
    rig.sim.calibrator().misbehaviour.answerDelayMs = 150;
    BenchResult r = await([&](auto done) { rig.cal->identify(done); });
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    rig.sim.calibrator().misbehaviour.answerDelayMs = 1200;
    QElapsedTimer clock;
    clock.start();
    r = await([&](auto done) { rig.cal->identify(done); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("calibrator: no answer to '*IDN?' within 500 ms"));
    EXPECT_GE(clock.elapsed(), 500);
    EXPECT_LT(clock.elapsed(), 500 + 2500);
}

TEST(BenchCalibrator, AnErrorOnItsQueueSurfacesInItsOwnWordsAndMeansStandby)
{
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Tcp));
    ASSERT_NO_FATAL_FAILURE(rig.outputOnAt5V());
    rig.sim.consoleLine(QStringLiteral("calibrator error -222 Data out of range"));
    const BenchResult r = await([&](auto done) { rig.cal->setVoltage(6.0, done); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("calibrator: the instrument reports an error: -222,\"Data out of range\""));
    ASSERT_EQ(rig.failures.size(), 1);
    EXPECT_EQ(rig.failures.first(), r.error);
    ASSERT_TRUE(testutil::waitUntil([&] { return !rig.sim.calibrator().outputOn(); }));
    EXPECT_FALSE(rig.model.inputOverride());
    // The standby, and its confirmation: the output state, then the error queue to its end.
    ASSERT_TRUE(testutil::waitUntil([&] { return !rig.cal->outputMayBeOn(); }));
    EXPECT_TRUE(rig.calSent.endsWith("OUTPut:STATe OFF\nOUTPut:STATe?\nSYSTem:ERRor?\n")) << rig.calSent.toStdString();

    // An overload: the level beyond the calibrator's compliance trips it, and the run hears why.
    rig.failures.clear();
    rig.sim.consoleLine(QStringLiteral("calibrator compliance 3"));
    ASSERT_TRUE(await([&](auto done) { rig.cal->setVoltage(5.0, done); }).ok);
    const BenchResult on = await([&](auto done) { rig.cal->outputOn(done); });
    EXPECT_FALSE(on.ok);
    EXPECT_TRUE(on.error.contains(QStringLiteral("501,\"Output overload"))) << on.error.toStdString();
    EXPECT_FALSE(rig.sim.calibrator().outputOn());
    ASSERT_TRUE(testutil::waitUntil([&] { return !rig.cal->outputMayBeOn(); }));

    // The meter's errors surface the same way.
    rig.sim.consoleLine(QStringLiteral("meter error -230 Data corrupt or stale"));
    const BenchResult m = await([&](auto done) { rig.meter->readVoltage(done); });
    EXPECT_FALSE(m.ok);
    EXPECT_EQ(m.error, QStringLiteral("meter: the instrument reports an error: -230,\"Data corrupt or stale\""));
}

TEST(BenchCalibrator, LevelsOutsideTheStepAreRefusedWithoutAByteSent)
{
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Tcp));
    struct Case {
        const char *name;
        std::optional<LevelLimits> limits;
        bool allowHigh;
        Quantity quantity;
        double value;
        const char *says;
    };
    const Case cases[] = {
        {"no step", std::nullopt, false, Quantity::Voltage, 1.0, "refused 1 V: no step has set the levels it may use"},
        {"above", LevelLimits{Quantity::Voltage, 0.0, 10.0}, false, Quantity::Voltage, 10.5, "refused 10.5 V: outside this step's limits 0 .. 10 V"},
        {"below", LevelLimits{Quantity::Voltage, 0.0, 10.0}, false, Quantity::Voltage, -0.1, "outside this step's limits"},
        {"other quantity", LevelLimits{Quantity::Voltage, 0.0, 10.0}, false, Quantity::Current, 0.004, "refused 0.004 A: this step uses a voltage, not a current"},
        {"current above", LevelLimits{Quantity::Current, 0.0, 0.0205}, false, Quantity::Current, 0.021, "outside this step's limits 0 .. 0.0205 A"},
        {"not a number", LevelLimits{Quantity::Voltage, 0.0, 10.0}, false, Quantity::Voltage, std::nan(""), "not a number"},
        {"high voltage", LevelLimits{Quantity::Voltage, 0.0, 130.0}, false, Quantity::Voltage, 50.0, "refused 50 V: above 30 V, and high voltage has not been allowed"},
        {"high voltage, negative", LevelLimits{Quantity::Voltage, -130.0, 0.0}, false, Quantity::Voltage, -30.5, "above 30 V"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.limits)
            rig.cal->setLimits(*c.limits);
        else
            rig.cal->clearLimits();
        rig.cal->setAllowHighVoltage(c.allowHigh);
        const quint64 before = rig.cal->session()->bytesWritten();
        const BenchResult r = await([&](auto done) {
            c.quantity == Quantity::Voltage ? rig.cal->setVoltage(c.value, done) : rig.cal->setCurrent(c.value, done);
        });
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.says))) << r.error.toStdString();
        testutil::spin(20);
        EXPECT_EQ(rig.cal->session()->bytesWritten(), before) << "the output was off: nothing to send";
        EXPECT_EQ(rig.sim.calibrator().volts(), 0.0);
        EXPECT_EQ(rig.sim.calibrator().amperes(), 0.0);
    }
    // The output goes on only for a level that was taken.
    rig.cal->setLimits({Quantity::Voltage, 0.0, 10.0});
    const BenchResult on = await([&](auto done) { rig.cal->outputOn(done); });
    EXPECT_FALSE(on.ok);
    EXPECT_TRUE(on.error.contains(QStringLiteral("no level has been set"))) << on.error.toStdString();
    EXPECT_FALSE(rig.sim.calibrator().outputOn());

    // With the output on, a refused level sends only the standby: never the level.
    ASSERT_NO_FATAL_FAILURE(rig.outputOnAt5V());
    rig.calSent.clear();
    const BenchResult r = await([&](auto done) { rig.cal->setVoltage(12.0, done); });
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(testutil::waitUntil([&] { return !rig.sim.calibrator().outputOn() && !rig.cal->outputMayBeOn(); }));
    // The standby and its confirmation only: never the level.
    EXPECT_EQ(rig.calSent, QByteArray("OUTPut:STATe OFF\nOUTPut:STATe?\nSYSTem:ERRor?\n"));
    EXPECT_EQ(rig.sim.calibrator().volts(), 5.0);
    // Limits narrowed after the level was set: the output may not go on again for it.
    rig.cal->setLimits({Quantity::Voltage, 0.0, 2.0});
    EXPECT_FALSE(await([&](auto done) { rig.cal->outputOn(done); }).ok);
    EXPECT_FALSE(rig.sim.calibrator().outputOn());

    // A new step whose limits leave out the level that is on puts the calibrator in standby; one
    // that still holds it does not; the end of every step does.
    ASSERT_NO_FATAL_FAILURE(rig.outputOnAt5V());
    rig.cal->setLimits({Quantity::Voltage, 4.0, 6.0});
    testutil::spin(100);
    EXPECT_TRUE(rig.sim.calibrator().outputOn());
    rig.cal->setLimits({Quantity::Current, 0.0, 0.0205});
    ASSERT_TRUE(testutil::waitUntil([&] { return !rig.sim.calibrator().outputOn(); }));
    ASSERT_NO_FATAL_FAILURE(rig.outputOnAt5V());
    rig.cal->clearLimits();
    ASSERT_TRUE(testutil::waitUntil([&] { return !rig.sim.calibrator().outputOn(); }));
    EXPECT_EQ(rig.sim.calibrator().volts(), 5.0);
}

TEST(BenchCalibrator, HighVoltageNeedsTheFlag)
{
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Tcp));
    rig.cal->setLimits({Quantity::Voltage, 0.0, 130.0});
    // 30 V itself is not high voltage.
    EXPECT_TRUE(await([&](auto done) { rig.cal->setVoltage(30.0, done); }).ok);
    const quint64 before = rig.cal->session()->bytesWritten();
    EXPECT_FALSE(await([&](auto done) { rig.cal->setVoltage(125.0, done); }).ok);
    testutil::spin(20);
    EXPECT_EQ(rig.cal->session()->bytesWritten(), before);
    EXPECT_EQ(rig.sim.calibrator().volts(), 30.0);

    rig.cal->setAllowHighVoltage(true);
    const BenchResult r = await([&](auto done) { rig.cal->setVoltage(125.0, done); });
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(rig.sim.calibrator().volts(), 125.0);
    ASSERT_TRUE(await([&](auto done) { rig.cal->outputOn(done); }).ok);
    EXPECT_DOUBLE_EQ(rig.model.inputOverride()->volts, 125.0);
    // Taking the flag back stops the output going on again at that level.
    ASSERT_TRUE(await([&](auto done) { rig.cal->standby(done); }).ok);
    rig.cal->setAllowHighVoltage(false);
    EXPECT_FALSE(await([&](auto done) { rig.cal->outputOn(done); }).ok);
    EXPECT_FALSE(rig.sim.calibrator().outputOn());
}

TEST(BenchCalibrator, EveryErrorPathEndsInStandby)
{
    struct Case {
        const char *name;
        std::function<void(Rig &)> trigger;
        bool confirmable = true; // the standby can be confirmed (else it is reported as not)
    };
    const Case cases[] = {
        {"an error on its queue",
         [](Rig &rig) {
             rig.sim.consoleLine(QStringLiteral("calibrator error -350"));
             rig.cal->checkErrors({});
         }},
        {"an answer too late",
         [](Rig &rig) {
             rig.sim.calibrator().misbehaviour.answerDelayMs = 1500;
             rig.cal->identify({});
         },
         false}, // the command goes out, but its confirmation is answered too late as well
        {"a refused level", [](Rig &rig) { rig.cal->setVoltage(11.0, {}); }},
        {"the meter failing", [](Rig &rig) {
             rig.sim.meter().misbehaviour.silent = true;
             rig.meter->readVoltage({});
         }},
        {"the converter's link failing", [](Rig &) {}},
        {"disconnecting", [](Rig &rig) { rig.cal->disconnectFrom(); }},
        {"its owner going away", [](Rig &rig) { rig.cal.reset(); }},
        {"SIGTERM", [](Rig &) { std::raise(SIGTERM); }},
        {"SIGHUP", [](Rig &) { std::raise(SIGHUP); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(500);
        ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Tcp));
        ASSERT_NO_FATAL_FAILURE(rig.outputOnAt5V());
        BenchGuard guard(rig.cal.get(), rig.meter.get());
        ASSERT_TRUE(guard.catchTerminationSignals());
        QSignalSpy tripped(&guard, &BenchGuard::tripped);
        QSignalSpy terminate(&guard, &BenchGuard::terminationRequested);
        QSignalSpy unconfirmed(&guard, &BenchGuard::standbyUnconfirmed);
        c.trigger(rig);
        if (std::string(c.name) == "the converter's link failing")
            guard.trip(QStringLiteral("the converter does not answer"));
        ASSERT_TRUE(testutil::waitUntil([&] { return !rig.sim.calibrator().outputOn(); }, 5000));
        EXPECT_FALSE(rig.model.inputOverride());
        EXPECT_EQ(rig.sim.calibrator().volts(), 5.0); // never another level on the way
        if (std::string(c.name).starts_with("SIG")) {
            ASSERT_TRUE(testutil::waitUntil([&] { return terminate.count() == 1; }));
            EXPECT_TRUE(tripped.first().first().toString().startsWith(QStringLiteral("stopped by signal")));
        }
        if (rig.cal && std::string(c.name) != "disconnecting" && c.confirmable) {
            ASSERT_TRUE(testutil::waitUntil([&] { return !rig.cal->outputMayBeOn(); }));
            EXPECT_TRUE(rig.cal->isConnected());
            EXPECT_EQ(unconfirmed.count(), 0);
        }
        if (!c.confirmable) {
            ASSERT_TRUE(testutil::waitUntil([&] { return unconfirmed.count() >= 1; }, 5000));
            EXPECT_TRUE(rig.cal->outputMayBeOn());
            EXPECT_EQ(rig.cal->outputWarning(), QStringLiteral("THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level 5 V)"));
        }
    }
}

TEST(BenchCalibrator, ALostLinkIsReportedAndTheOutputMayStillBeOn)
{
    Rig rig(20000);
    ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Serial));
    ASSERT_NO_FATAL_FAILURE(rig.outputOnAt5V());
    rig.sim.calibratorServer().cable()->unplug(VirtualCable::B);
    ASSERT_TRUE(testutil::waitUntil([&] { return !rig.failures.isEmpty(); }));
    EXPECT_TRUE(rig.failures.first().startsWith(QStringLiteral("calibrator: the link was lost: the serial port")))
        << rig.failures.first().toStdString();
    // No standby could reach it: whoever runs the bench must be told it may still be on.
    EXPECT_TRUE(rig.cal->outputMayBeOn());
    const BenchResult s = await([&](auto done) { rig.cal->standby(done); });
    EXPECT_FALSE(s.ok);
    EXPECT_TRUE(rig.cal->outputMayBeOn());
}
