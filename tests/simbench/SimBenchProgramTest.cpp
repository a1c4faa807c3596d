// vq3580-sim with its simulated bench, as a lab would use it: the calibrator on a linked virtual
// cable, the meter on a socket, misbehaviour typed at its prompt, a clean end on SIGTERM.

#include "Calibrator.h"
#include "CalibratorStandby.h"
#include "Meter.h"
#include "Sensor.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>

using namespace bench;

namespace {

BenchResult await(const std::function<void(BenchInstrument::Done)> &op, int timeoutMs = 15000)
{
    std::optional<BenchResult> result;
    op([&](const BenchResult &r) { result = r; });
    EXPECT_TRUE(testutil::waitUntil([&] { return result.has_value(); }, timeoutMs));
    return result.value_or(BenchResult::failure(QStringLiteral("did not end")));
}

InstrumentProfile shipped(const char *name, InstrumentProfile::Kind kind)
{
    QString error;
    auto p = InstrumentProfile::locate(QStringLiteral(VQ_PROFILE_DIR "/") + QString::fromLatin1(name), kind, &error);
    EXPECT_TRUE(p) << error.toStdString();
    return p.value_or(InstrumentProfile{});
}

} // namespace

TEST(SimBenchProgram, ServesTheBenchTakesMisbehaviourAndEndsCleanly)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("bench/calibrator"));
    QProcess sim;
    const auto cleanup = testutil::killAtScopeEnd(sim);
    QByteArray log;
    QObject::connect(&sim, &QProcess::readyReadStandardError, [&] { log += sim.readAllStandardError(); });
    sim.start(QStringLiteral(VQ3580_SIM_PROGRAM),
              {QStringLiteral("--no-state"), QStringLiteral("--calibrator-link"), link, QStringLiteral("--meter-tcp"),
               QStringLiteral("0"), QStringLiteral("--input"), QStringLiteral("12")});
    ASSERT_TRUE(sim.waitForStarted(10000));
    const QRegularExpression meterPort(QStringLiteral("meter on tcp:127\\.0\\.0\\.1:(\\d+), SCPI"));
    ASSERT_TRUE(testutil::waitUntil([&] { return meterPort.match(QString::fromUtf8(log)).hasMatch(); }, 30000))
        << log.toStdString();
    EXPECT_TRUE(log.contains("calibrator on /dev/pts/")) << log.toStdString();
    EXPECT_TRUE(QFileInfo(link).isSymLink());

    Calibrator cal(shipped("generic-scpi-calibrator.profile", InstrumentProfile::Kind::Calibrator));
    Meter meter(shipped("generic-scpi-meter.profile", InstrumentProfile::Kind::Meter));
    BenchResult r = await([&](auto done) { cal.connectTo(*BenchAddress::parse(QStringLiteral("serial:") + link), done); });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_TRUE(r.text.startsWith(QStringLiteral("VQ-SIM,"))) << r.text.toStdString();
    const QString port = meterPort.match(QString::fromUtf8(log)).captured(1);
    r = await([&](auto done) { meter.connectTo(*BenchAddress::parse(QStringLiteral("tcp:127.0.0.1:") + port), done); });
    ASSERT_TRUE(r.ok) << r.error.toStdString();

    cal.setLimits({Quantity::Voltage, 0.0, 10.0});
    ASSERT_TRUE(await([&](auto done) { cal.setVoltage(5.0, done); }).ok);
    ASSERT_TRUE(await([&](auto done) { cal.outputOn(done); }).ok);
    ASSERT_TRUE(testutil::waitUntil([&] { return log.contains("calibrator: output on, 5 V on the voltage input"); }))
        << log.toStdString();
    r = await([&](auto done) { meter.readVoltage(done); });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_GE(r.value, -0.001); // the terminals of an instrument nobody drives yet

    // Told at the prompt to stop answering, it does.
    sim.write("calibrator silent on\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return log.contains("calibrator: silent"); })) << log.toStdString();
    r = await([&](auto done) { cal.identify(done); });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains(QStringLiteral("no answer to '*IDN?'"))) << r.error.toStdString();
    sim.write("calibrator silent off\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return log.contains("calibrator: answering again"); }));
    // The failure put it in standby, which it missed while silent: it is told again.
    EXPECT_TRUE(log.contains("calibrator: output on, 5 V"));
    const auto standbys = log.count("calibrator: standby (set to 5 V)");
    ASSERT_TRUE(await([&](auto done) { cal.standby(done); }).ok);
    ASSERT_TRUE(testutil::waitUntil([&] { return log.count("calibrator: standby (set to 5 V)") > standbys; }))
        << log.toStdString();

    ::kill(pid_t(sim.processId()), SIGTERM);
    ASSERT_TRUE(sim.waitForFinished(15000));
    EXPECT_EQ(sim.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sim.exitCode(), 0) << log.toStdString();
    EXPECT_FALSE(QFileInfo::exists(link));
}

TEST(SimBenchProgram, HelpNamesTheBenchOptions)
{
    QProcess sim;
    sim.start(QStringLiteral(VQ3580_SIM_PROGRAM), {QStringLiteral("--help")});
    ASSERT_TRUE(sim.waitForFinished(15000));
    const QString help = QString::fromUtf8(sim.readAllStandardOutput());
    for (const char *option : {"--calibrator-link", "--meter-link", "--calibrator-tcp", "--meter-tcp"})
        EXPECT_TRUE(help.contains(QString::fromLatin1(option))) << option;
    EXPECT_TRUE(help.contains(QStringLiteral("calibrator|meter silent on|off")));
    for (const char *line : {"--bench", "reject-output on|off", "stuck-on on|off", "drop-on-off on|off", "level-offset X", "meter units on|off"})
        EXPECT_TRUE(help.contains(QString::fromLatin1(line))) << line;
    for (const char *line : {"--sensor-link", "--sensor-tcp", "--meter-gain-ppm", "--output-tau", "--asymmetry-ppm", "gain-ppm N",
                             "ambient T H", "sensor units off|C|CEL|F|K", "output-tau [S]", "asymmetry-ppm [N]"})
        EXPECT_TRUE(help.contains(QString::fromLatin1(line))) << line;
}

// The figures of the simulated bench from the command line, at the prompt and on the state
// lines: the meter's gain, the output's lag, the input's asymmetry, the sensor and its room.
TEST(SimBenchProgram, TheBenchFiguresFromTheCommandLineAndThePrompt)
{
    QProcess sim;
    const auto cleanup = testutil::killAtScopeEnd(sim);
    QByteArray log;
    QObject::connect(&sim, &QProcess::readyReadStandardError, [&] { log += sim.readAllStandardError(); });
    sim.start(QStringLiteral(VQ3580_SIM_PROGRAM),
              {QStringLiteral("--no-state"), QStringLiteral("--meter-tcp"), QStringLiteral("0"), QStringLiteral("--sensor-tcp"),
               QStringLiteral("0"), QStringLiteral("--meter-gain-ppm"), QStringLiteral("-120"), QStringLiteral("--output-tau"),
               QStringLiteral("0.5"), QStringLiteral("--asymmetry-ppm"), QStringLiteral("300"), QStringLiteral("--calibrator-tcp"),
               QStringLiteral("0"), QStringLiteral("--bench"), QStringLiteral("ambient 26.5 52")});
    ASSERT_TRUE(sim.waitForStarted(10000));
    const QRegularExpression sensorPort(QStringLiteral("sensor on tcp:127\\.0\\.0\\.1:(\\d+), SCPI"));
    ASSERT_TRUE(testutil::waitUntil([&] { return sensorPort.match(QString::fromUtf8(log)).hasMatch() && log.contains("ambient: 26.5"); }, 30000))
        << log.toStdString();
    for (const char *said : {"the output answers a change with a time constant of 0.5 s",
                             "the input reads 300 ppm off on the negative half of every range",
                             "meter: gain error -120.0 ppm (V) / -120.0 ppm (A)"})
        EXPECT_TRUE(log.contains(said)) << said << "\n" << log.toStdString();

    Sensor sensor(shipped("generic-scpi-sensor.profile", InstrumentProfile::Kind::Sensor));
    const QString port = sensorPort.match(QString::fromUtf8(log)).captured(1);
    BenchResult r = await([&](auto done) { sensor.connectTo(*BenchAddress::parse(QStringLiteral("tcp:127.0.0.1:") + port), done); });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    r = await([&](auto done) { sensor.readTemperature(done); });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_DOUBLE_EQ(r.value, 26.5);

    // Typed at the prompt: the room, the lag and the asymmetry, and the state lines show them.
    sim.write("ambient 19 33\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return log.contains("ambient: 19 \u00b0C, 33 %RH"); })) << log.toStdString();
    r = await([&](auto done) { sensor.readHumidity(done); });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_DOUBLE_EQ(r.value, 33.0);
    sim.write("output-tau 2\nasymmetry-ppm -40\nmeter\ncalibrator\noutput-tau\noutput-tau -1\nasymmetry-ppm\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return log.contains("asymmetry-ppm -40: the input reads -40 ppm off")
                                                 && log.count("output-tau 2: the output answers a change with a time constant of 2 s") == 2
                                                 && log.contains("output-tau S: a time constant from 0 to 3600 seconds")
                                                 && log.count("asymmetry-ppm -40:") == 2; }))
        << log.toStdString();
    EXPECT_TRUE(log.contains("; the output it reads follows a change with a time constant of 2 s")) << log.toStdString();
    EXPECT_TRUE(log.contains("; the input it drives reads -40 ppm off on its negative half")) << log.toStdString();
    sim.write("output-tau 0\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return log.contains("output-tau 0: the output answers a change at once"); })) << log.toStdString();

    ::kill(pid_t(sim.processId()), SIGTERM);
    ASSERT_TRUE(sim.waitForFinished(15000));
    EXPECT_EQ(sim.exitCode(), 0) << log.toStdString();

    // Figures out of their limits, a meter's gain without a meter, a sensor without a path.
    const QStringList bad[] = {{"--meter-gain-ppm", "50"},
                               {"--meter-tcp", "0", "--meter-gain-ppm", "lots"},
                               {"--meter-tcp", "0", "--meter-gain-ppm", "200000"},
                               {"--output-tau", "-1"},
                               {"--output-tau", "4000"},
                               {"--asymmetry-ppm", "1e6"},
                               {"--asymmetry-ppm", "x"},
                               {"--sensor-link", ""},
                               {"--sensor-tcp", "70000"},
                               {"--sensor-tcp", "0", "--bench", "ambient hot"}};
    for (const QStringList &args : bad) {
        SCOPED_TRACE(args.join(' ').toStdString());
        QProcess p;
        p.start(QStringLiteral(VQ3580_SIM_PROGRAM), QStringList{QStringLiteral("--no-state")} + args);
        ASSERT_TRUE(p.waitForFinished(15000));
        EXPECT_EQ(p.exitCode(), 2) << p.readAllStandardError().toStdString();
    }
}

// A calibrator that rejects every OUTPut command, set from the command line: a standby cannot be
// confirmed against it; once the fault is taken back at the prompt, a new connection confirms it.
TEST(SimBenchProgram, AFaultFromTheCommandLineAndItsEndAtThePrompt)
{
    QProcess sim;
    const auto cleanup = testutil::killAtScopeEnd(sim);
    QByteArray log;
    QObject::connect(&sim, &QProcess::readyReadStandardError, [&] { log += sim.readAllStandardError(); });
    sim.start(QStringLiteral(VQ3580_SIM_PROGRAM), {QStringLiteral("--no-state"), QStringLiteral("--calibrator-tcp"), QStringLiteral("0"),
                                                    QStringLiteral("--bench"), QStringLiteral("calibrator reject-output on")});
    ASSERT_TRUE(sim.waitForStarted(10000));
    const QRegularExpression calPort(QStringLiteral("calibrator on tcp:127\\.0\\.0\\.1:(\\d+), SCPI"));
    ASSERT_TRUE(testutil::waitUntil([&] { return calPort.match(QString::fromUtf8(log)).hasMatch() && log.contains("rejects every OUTPut"); }, 30000))
        << log.toStdString();
    const BenchAddress address = *BenchAddress::parse(QStringLiteral("tcp:127.0.0.1:") + calPort.match(QString::fromUtf8(log)).captured(1));
    const InstrumentProfile p = shipped("generic-scpi-calibrator.profile", InstrumentProfile::Kind::Calibrator);

    const auto standbyNow = [&] {
        CalibratorStandby oneShot;
        std::optional<StandbyReport> report;
        QObject::connect(&oneShot, &CalibratorStandby::finished, [&](const StandbyReport &r) { report = r; });
        oneShot.start(address, p);
        EXPECT_TRUE(testutil::waitUntil([&] { return report.has_value(); }, 30000));
        return report.value_or(StandbyReport{});
    };
    StandbyReport r = standbyNow();
    EXPECT_TRUE(r.reached);
    EXPECT_FALSE(r.confirmedOff);
    EXPECT_EQ(r.warning, QStringLiteral("THE CALIBRATOR'S OUTPUT MAY STILL BE ON (last level unknown)"));
    EXPECT_TRUE(r.problem.contains(QStringLiteral("OUTPut:STATe?"))) << r.problem.toStdString();

    sim.write("calibrator reject-output off\n");
    ASSERT_TRUE(testutil::waitUntil([&] { return log.contains("takes OUTPut commands again"); })) << log.toStdString();
    r = standbyNow();
    EXPECT_TRUE(r.confirmedOff) << r.problem.toStdString();

    ::kill(pid_t(sim.processId()), SIGTERM);
    ASSERT_TRUE(sim.waitForFinished(15000));
    EXPECT_EQ(sim.exitCode(), 0) << log.toStdString();

    // A line the bench does not know is refused at the start.
    QProcess bad;
    bad.start(QStringLiteral(VQ3580_SIM_PROGRAM), {QStringLiteral("--no-state"), QStringLiteral("--calibrator-tcp"), QStringLiteral("0"),
                                                    QStringLiteral("--bench"), QStringLiteral("calibrator explode")});
    ASSERT_TRUE(bad.waitForFinished(15000));
    EXPECT_NE(bad.exitCode(), 0);
}
