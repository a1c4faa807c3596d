// What the bench library must never assume, against the simulated bench and its faults: a
// standby is confirmed or reported as not (and a later one clears that), the level is read back
// before the output goes on, readings keep their units, the error queue is read to its end, and a
// late answer is never taken for the next query's.

#include "BenchRig.h"
#include "CalibratorStandby.h"

#include <gtest/gtest.h>

#include <QSerialPort>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cmath>

using namespace benchtest;

namespace {

const QString kMayBeOn10V = QStringLiteral("THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level 10 V)");

InstrumentProfile calibratorProfile(int timeoutMs, bool outputQuery = true)
{
    InstrumentProfile p = profile("generic-scpi-calibrator.profile", timeoutMs, 30);
    if (outputQuery)
        return p;
    // The same without its output query, as some calibrators have none.
    QFile f(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-calibrator.profile"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    text.replace(QStringLiteral("output-query = OUTPut:STATe?"), QString());
    text.replace(QRegularExpression(QStringLiteral("timeout-ms = \\d+")), QStringLiteral("timeout-ms = %1").arg(timeoutMs));
    QString error;
    const auto parsed = InstrumentProfile::parse(text, QStringLiteral("no-output-query.profile"), &error);
    EXPECT_TRUE(parsed) << error.toStdString();
    return parsed.value_or(p);
}

// A one-shot standby on a new connection, as a later "bench standby" makes it.
StandbyReport standbyNow(const BenchAddress &address, const InstrumentProfile &p)
{
    CalibratorStandby oneShot;
    std::optional<StandbyReport> report;
    QObject::connect(&oneShot, &CalibratorStandby::finished, [&](const StandbyReport &r) { report = r; });
    EXPECT_TRUE(oneShot.start(address, p));
    EXPECT_TRUE(testutil::waitUntil([&] { return report.has_value(); }, 20000));
    return report.value_or(StandbyReport{});
}

BenchAddress tcpAddress(SimScpiServer &server)
{
    return *BenchAddress::parse(QStringLiteral("tcp:127.0.0.1:%1").arg(server.tcpPort()));
}

} // namespace

// Every way a standby can fail to take: the output is reported as possibly on, at its last level,
// by the result, the state and the signal; once the fault is gone a new standby confirms it off.
TEST(BenchSafety, AStandbyThatCannotBeConfirmedSaysSoUntilOneIs)
{
    struct Case {
        const char *name;
        const char *fault;   // console line that injects it ("... off" clears it)
        bool outputQuery;    // the profile has one
        const char *why;     // in the failure
    };
    const Case cases[] = {
        {"a silent calibrator", "calibrator silent", true, "no answer to"},
        {"the link reset as the command goes", "calibrator drop-on-off", true, "closed the connection"},
        {"the command rejected with an error", "calibrator reject-output", true, "the output state could not be read"},
        {"rejected, and no output query in the profile", "calibrator reject-output", false, "-113,\"Undefined header; OUTPut\""},
        {"a calibrator that keeps its output on", "calibrator stuck-on", true, "still reports its output on ('1')"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(500);
        rig.cal = std::make_unique<Calibrator>(calibratorProfile(500, c.outputQuery));
        ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Tcp));
        rig.cal->setLimits({Quantity::Voltage, 0.0, 10.0});
        ASSERT_TRUE(await([&](auto done) { rig.cal->setVoltage(10.0, done); }).ok);
        ASSERT_TRUE(await([&](auto done) { rig.cal->outputOn(done); }).ok);
        ASSERT_TRUE(rig.sim.calibrator().outputOn());
        EXPECT_EQ(rig.cal->outputState(), Calibrator::OutputState::MayBeOn);

        QSignalSpy unconfirmed(rig.cal.get(), &Calibrator::standbyUnconfirmed);
        ASSERT_TRUE(rig.sim.consoleLine(QString::fromUtf8(c.fault) + QStringLiteral(" on")));
        const BenchResult r = await([&](auto done) { rig.cal->standby(done); });
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.error.startsWith(QStringLiteral("calibrator: standby not confirmed: "))) << r.error.toStdString();
        EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.why))) << r.error.toStdString();
        EXPECT_TRUE(rig.sim.calibrator().outputOn()); // the fault kept it on: nobody may say otherwise
        EXPECT_TRUE(rig.cal->outputMayBeOn());
        EXPECT_EQ(rig.cal->lastLevel(), (Level{Quantity::Voltage, 10.0}));
        EXPECT_EQ(rig.cal->outputWarning(), kMayBeOn10V);
        EXPECT_FALSE(rig.cal->standbyProblem().isEmpty());
        ASSERT_GE(unconfirmed.count(), 1);
        EXPECT_EQ(unconfirmed.first().first().toString(), r.error);

        // The fault cleared, a new connection's standby confirms the output off.
        ASSERT_TRUE(rig.sim.consoleLine(QString::fromUtf8(c.fault) + QStringLiteral(" off")));
        const StandbyReport report = standbyNow(tcpAddress(rig.sim.calibratorServer()), calibratorProfile(500, c.outputQuery));
        EXPECT_TRUE(report.confirmedOff) << report.problem.toStdString();
        EXPECT_TRUE(report.warning.isEmpty());
        EXPECT_TRUE(report.identity.contains(QStringLiteral("Simulated Calibrator SC-100"))) << report.identity.toStdString();
        EXPECT_FALSE(rig.sim.calibrator().outputOn());
        // And the calibrator that could not confirm it learns so from its own next standby.
        if (rig.cal->isConnected()) {
            const BenchResult again = await([&](auto done) { rig.cal->standby(done); });
            EXPECT_TRUE(again.ok) << again.error.toStdString();
            EXPECT_EQ(rig.cal->outputState(), Calibrator::OutputState::ConfirmedOff);
            EXPECT_TRUE(rig.cal->outputWarning().isEmpty());
            EXPECT_TRUE(rig.cal->standbyProblem().isEmpty());
        }
    }
}

// Standbys nobody waits for (a failure's, the guard's, the owner's going away) report an
// unconfirmed standby all the same.
TEST(BenchSafety, StandbysNobodyWaitsForAreReportedToo)
{
    struct Case {
        const char *name;
        std::function<void(Rig &, BenchGuard &)> trigger;
    };
    const Case cases[] = {
        {"its own failure", [](Rig &rig, BenchGuard &) {
             rig.sim.consoleLine(QStringLiteral("calibrator error -222"));
             rig.cal->checkErrors({});
         }},
        {"the guard tripping", [](Rig &, BenchGuard &guard) { guard.trip(QStringLiteral("the converter does not answer")); }},
        {"a refused level", [](Rig &rig, BenchGuard &) { rig.cal->setVoltage(11.0, {}); }},
        {"its owner letting it go", [](Rig &rig, BenchGuard &) { rig.cal.reset(); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(500);
        ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Tcp));
        rig.cal->setLimits({Quantity::Voltage, 0.0, 10.0});
        ASSERT_TRUE(await([&](auto done) { rig.cal->setVoltage(10.0, done); }).ok);
        ASSERT_TRUE(await([&](auto done) { rig.cal->outputOn(done); }).ok);
        BenchGuard guard(rig.cal.get(), rig.meter.get());
        QStringList heard;
        QObject::connect(rig.cal.get(), &Calibrator::standbyUnconfirmed, &guard, [&](const QString &m) { heard << m; });
        QSignalSpy passedOn(&guard, &BenchGuard::standbyUnconfirmed);
        rig.sim.consoleLine(QStringLiteral("calibrator stuck-on on"));
        c.trigger(rig, guard);
        ASSERT_TRUE(testutil::waitUntil([&] { return !heard.isEmpty(); }, 5000));
        EXPECT_TRUE(heard.first().startsWith(QStringLiteral("calibrator: standby not confirmed: "))) << heard.first().toStdString();
        if (rig.cal) {
            EXPECT_EQ(passedOn.count(), heard.size());
            EXPECT_EQ(rig.cal->outputWarning(), kMayBeOn10V);
        }
        EXPECT_TRUE(rig.sim.calibrator().outputOn());
    }
}

// The level is read back before the output goes on: a calibrator that holds another level than
// the one sent never has its output switched on.
TEST(BenchSafety, TheOutputGoesOnOnlyForTheLevelReadBack)
{
    struct Case {
        const char *name;
        Quantity quantity;
        double level;  // V or A
        double offset; // what the calibrator reads back beside it
        bool on;
        const char *says = "";
    };
    const Case cases[] = {
        {"exact", Quantity::Voltage, 10.0, 0.0, true},
        {"rounded within a few ppm", Quantity::Voltage, 10.0, 2e-5, true},
        {"zero within a nanovolt", Quantity::Voltage, 0.0, 5e-10, true},
        {"a hundred times the level", Quantity::Voltage, 0.2, 19.8,
         false, "calibrator: the level read back is 20 V ('+2.00000000E+01'), not the 0.2 V sent: the output stays off"},
        {"10 mV off at 10 V", Quantity::Voltage, 10.0, 0.01, false, "not the 10 V sent"},
        {"50 ppm off at 20 mA", Quantity::Current, 0.02, 1e-6, false, "the level read back is 20.001 mA"},
        {"off at zero", Quantity::Voltage, 0.0, 1e-6, false, "not the 0 V sent"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(1000);
        ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Tcp));
        bool everOn = false;
        QObject::connect(&rig.sim, &SimBench::event, [&](const QString &t) { everOn |= t.contains(QStringLiteral("output on")); });
        rig.sim.calibrator().levelOffset = c.offset;
        rig.cal->setLimits({c.quantity, 0.0, c.level});
        ASSERT_TRUE(await([&](auto done) {
            c.quantity == Quantity::Voltage ? rig.cal->setVoltage(c.level, done) : rig.cal->setCurrent(c.level, done);
        }).ok);
        const BenchResult r = await([&](auto done) { rig.cal->outputOn(done); });
        EXPECT_EQ(r.ok, c.on) << r.error.toStdString();
        EXPECT_EQ(rig.sim.calibrator().outputOn(), c.on);
        EXPECT_EQ(everOn, c.on);
        if (!c.on) {
            EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.says))) << r.error.toStdString();
            ASSERT_EQ(rig.failures.size(), 1);
            // Not on, and confirmed so.
            ASSERT_TRUE(testutil::waitUntil([&] { return rig.cal->outputState() == Calibrator::OutputState::ConfirmedOff; }));
            EXPECT_FALSE(rig.calSent.contains("OUTPut:STATe ON")) << rig.calSent.toStdString();
        }
    }
}

// A meter that answers with units is read right; one whose answer is another quantity is refused
// with its words.
TEST(BenchSafety, ReadingsWithUnitsAreScaledOrRefused)
{
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Serial));
    vq::RequestBlock request;
    request.DateYear = 2016;
    request.DateMonth = 11;
    request.DateDay = 21;
    request.PwmForce = 12000;
    ASSERT_TRUE(rig.model.exchange(request, vq::kRequestSize, 100));
    ASSERT_TRUE(rig.sim.consoleLine(QStringLiteral("meter units on")));
    EXPECT_TRUE(rig.sim.consoleLine(QStringLiteral("meter"))->contains(QStringLiteral("answers with units")));
    const BenchResult v = await([&](auto done) { rig.meter->readVoltage(done); });
    ASSERT_TRUE(v.ok) << v.error.toStdString();
    EXPECT_TRUE(v.text.endsWith(QStringLiteral(" V"))) << v.text.toStdString();
    EXPECT_NEAR(v.value, rig.model.outputVolts(), 1e-4);
    const BenchResult a = await([&](auto done) { rig.meter->readCurrent(done); });
    ASSERT_TRUE(a.ok) << a.error.toStdString();
    EXPECT_TRUE(a.text.endsWith(QStringLiteral(" mA"))) << a.text.toStdString();
    EXPECT_NEAR(a.value, rig.model.outputMilliamps() / 1000.0, 1e-6);
    EXPECT_GT(a.value, 1e-3); // milliamperes, not amperes
    EXPECT_LT(a.value, 0.03);

    // A profile that reads a current where a voltage is asked for: refused, never taken as volts.
    QFile f(QStringLiteral(VQ_PROFILE_DIR "/generic-scpi-meter.profile"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll()).replace(QStringLiteral("read-voltage = MEASure:VOLTage:DC?"),
                                                         QStringLiteral("read-voltage = MEASure:CURRent:DC?"));
    const auto wrong = InstrumentProfile::parse(text, QStringLiteral("wrong.profile"));
    ASSERT_TRUE(wrong);
    rig.meter = std::make_unique<Meter>(*wrong);
    ASSERT_TRUE(await([&](auto done) { rig.meter->connectTo(*BenchAddress::parse(QStringLiteral("serial:") + rig.sim.meterServer().cablePath()), done); }).ok);
    const BenchResult refused = await([&](auto done) { rig.meter->readVoltage(done); });
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.error.startsWith(QStringLiteral("meter: the reading '"))) << refused.error.toStdString();
    EXPECT_TRUE(refused.error.contains(QStringLiteral(" mA' is not a voltage"))) << refused.error.toStdString();
}

// Every error on the queue is read and told; none is left to fail the next, unrelated step.
TEST(BenchSafety, TheErrorQueueIsReadToItsEnd)
{
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Tcp));
    for (const char *line : {"calibrator error -222 Data out of range", "calibrator error -113", "calibrator error 501 Vendor"})
        rig.sim.consoleLine(QString::fromUtf8(line));
    rig.cal->setLimits({Quantity::Voltage, 0.0, 10.0});
    const BenchResult r = await([&](auto done) { rig.cal->setVoltage(1.0, done); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.toStdString(), QStringLiteral("calibrator: the instrument reports 3 errors: -222,\"Data out of range\"; "
                                      "-113,\"Undefined header\"; 501,\"Vendor\"").toStdString());
    EXPECT_EQ(rig.sim.calibrator().parser().errorCount(), 0u);
    // The next step is not failed by what the last one left.
    const BenchResult next = await([&](auto done) { rig.cal->setVoltage(2.0, done); });
    EXPECT_TRUE(next.ok) << next.error.toStdString();
}

// An error queue that never says "no error" is a failure, not an endless loop.
TEST(BenchSafety, AnErrorQueueThatNeverEmptiesIsAFailure)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
    QList<QTcpSocket *> clients;
    int errorReads = 0;
    QObject::connect(&server, &QTcpServer::newConnection, [&] {
        QTcpSocket *s = server.nextPendingConnection();
        clients << s;
        QObject::connect(s, &QTcpSocket::readyRead, [&, s] {
            while (s->canReadLine()) {
                const QByteArray line = s->readLine().trimmed();
                if (line == "*IDN?")
                    s->write("Stuck,Meter,1,1\n");
                else if (line == "*OPC?")
                    s->write("1\n");
                else if (line == "SYSTem:ERRor?" && ++errorReads > 1) // the first read (at connect) is clean
                    s->write("-350,\"Queue overflow\"\n");
                else if (line == "SYSTem:ERRor?")
                    s->write("0,\"No error\"\n");
            }
        });
    });
    Meter meter(profile("generic-scpi-meter.profile", 500, 0));
    ASSERT_TRUE(await([&](auto done) {
        meter.connectTo(*BenchAddress::parse(QStringLiteral("tcp:127.0.0.1:%1").arg(server.serverPort())), done);
    }).ok);
    const BenchResult r = await([&](auto done) { meter.checkErrors(done); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("meter: the error queue does not empty: 32 entries read, the last -350,\"Queue overflow\""));
    EXPECT_EQ(errorReads, 1 + BenchInstrument::kMaxErrorReads);
}

// Every connection starts clear: what an earlier program left on the error queue fails neither
// the connection nor the first step, the first or the second time.
TEST(BenchSafety, InstrumentsAreClearedAtConnect)
{
    Rig rig;
    rig.sim.consoleLine(QStringLiteral("calibrator error -350 Queue overflow"));
    rig.sim.consoleLine(QStringLiteral("meter error -230 Data stale"));
    ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Tcp));
    EXPECT_TRUE(rig.calSent.startsWith("\n*CLS\n*OPC?\n*IDN?\nSYSTem:ERRor?\n")) << rig.calSent.toStdString();
    EXPECT_TRUE(await([&](auto done) { rig.cal->checkErrors(done); }).ok);
    EXPECT_TRUE(await([&](auto done) { rig.meter->checkErrors(done); }).ok);

    // A second connection (a second "Test connection") after another stale entry.
    rig.sim.consoleLine(QStringLiteral("calibrator error -222"));
    Calibrator second(calibratorProfile(1500));
    ASSERT_TRUE(await([&](auto done) { second.connectTo(tcpAddress(rig.sim.calibratorServer()), done); }).ok);
    EXPECT_TRUE(await([&](auto done) { second.checkErrors(done); }).ok);
    EXPECT_TRUE(rig.failures.isEmpty()) << rig.failures.join(QLatin1Char('\n')).toStdString();
}

// After a time-out the late answer arrives; it is read away, never taken for the next query's.
TEST(BenchSafety, ALateAnswerIsNeverTakenForTheNextQuerys)
{
    for (const Link link : {Link::Tcp, Link::Serial, Link::UsbTmcStandIn}) {
        SCOPED_TRACE(linkName(testing::TestParamInfo<Link>(link, 0)));
        Rig rig(500);
        ASSERT_NO_FATAL_FAILURE(rig.connect(link));
        vq::RequestBlock request;
        request.DateYear = 2016;
        request.DateMonth = 11;
        request.DateDay = 21;
        request.PwmForce = 30000; // several volts, some milliamperes: one is never the other
        ASSERT_TRUE(rig.model.exchange(request, vq::kRequestSize, 100));
        rig.sim.meter().misbehaviour.answerDelayMs = 800;
        const BenchResult late = await([&](auto done) { rig.meter->readVoltage(done); });
        EXPECT_FALSE(late.ok);
        rig.sim.meter().misbehaviour.answerDelayMs = 0;
        // The voltage comes now, while the current is being asked for.
        const BenchResult a = await([&](auto done) { rig.meter->readCurrent(done); });
        ASSERT_TRUE(a.ok) << a.error.toStdString();
        EXPECT_NEAR(a.value, rig.model.outputMilliamps() / 1000.0, 1e-6);
        const BenchResult v = await([&](auto done) { rig.meter->readVoltage(done); });
        ASSERT_TRUE(v.ok) << v.error.toStdString();
        EXPECT_NEAR(v.value, rig.model.outputVolts(), 1e-4);
    }
}

// A program killed in the middle left the calibrator with its output on, an answer unread and
// half a command in its input; a one-shot standby still gets it off and confirms it.
TEST(BenchSafety, AOneShotStandbyWorksAfterAKilledProgram)
{
    Rig rig;
    QTemporaryDir dir;
    QString error;
    ASSERT_TRUE(rig.sim.calibratorServer().serveCable(dir.filePath(QStringLiteral("cal")), &error)) << error.toStdString();
    {
        QSerialPort killed;
        killed.setPortName(dir.filePath(QStringLiteral("cal")));
        ASSERT_TRUE(killed.open(QIODevice::ReadWrite));
        killed.write("SOURce:VOLTage 10\nOUTPut:STATe ON\n*IDN?\nSYSTem:ERRor?\nSOURce:VOL");
        ASSERT_TRUE(killed.waitForBytesWritten(1000));
        ASSERT_TRUE(testutil::waitUntil([&] { return rig.sim.calibrator().outputOn(); }));
        testutil::spin(100);
    } // gone without reading a byte
    const StandbyReport report = standbyNow(*BenchAddress::parse(QStringLiteral("serial:") + dir.filePath(QStringLiteral("cal"))),
                                            calibratorProfile(1000));
    EXPECT_TRUE(report.reached);
    EXPECT_TRUE(report.confirmedOff) << report.problem.toStdString();
    EXPECT_TRUE(report.identity.startsWith(QStringLiteral("VQ-SIM Simulated Calibrator SC-100"))) << report.identity.toStdString();
    EXPECT_FALSE(rig.sim.calibrator().outputOn());

    // Nobody at the address: not confirmed, and said so.
    const StandbyReport nobody = standbyNow(*BenchAddress::parse(QStringLiteral("serial:") + dir.filePath(QStringLiteral("none"))),
                                            calibratorProfile(1000));
    EXPECT_FALSE(nobody.reached);
    EXPECT_FALSE(nobody.confirmedOff);
    EXPECT_TRUE(nobody.problem.contains(QStringLiteral("cannot open"))) << nobody.problem.toStdString();
    EXPECT_EQ(nobody.warning, QStringLiteral("THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level unknown)"));
}

// A link that fails while the calibrator is asked for its identity is reported with its cause.
TEST(BenchSafety, ALinkLostDuringTheIdentityIsReportedWithItsCause)
{
    Rig rig(20000);
    QString error;
    ASSERT_TRUE(rig.sim.calibratorServer().serveTcp(0, &error)) << error.toStdString();
    rig.sim.calibrator().misbehaviour.answerDelayMs = 3000;
    std::optional<BenchResult> result;
    rig.cal->connectTo(tcpAddress(rig.sim.calibratorServer()), [&](const BenchResult &r) { result = r; });
    ASSERT_TRUE(testutil::waitUntil([&] { return rig.calSent.contains("*OPC?"); }));
    rig.sim.calibratorServer().dropTcpClients();
    ASSERT_TRUE(testutil::waitUntil([&] { return result.has_value(); }, 5000));
    EXPECT_FALSE(result->ok);
    EXPECT_FALSE(result->stopped);
    EXPECT_TRUE(result->error.contains(QStringLiteral("closed the connection"))) << result->error.toStdString();
    EXPECT_FALSE(result->error.contains(QStringLiteral("stopped before it was done"))) << result->error.toStdString();
}
