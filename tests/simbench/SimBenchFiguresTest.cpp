// The figures a test bench sets on the simulated bench, seen as the bench library sees them over
// real links: the meter's gain error, the lag of the converter's output under a time scale, and
// the ambient sensor with the room it reads.

#include "BenchRig.h"
#include "MBEngine.h"
#include "Sensor.h"
#include "SimInstrument.h"
#include "VirtualCable.h"

#include <QElapsedTimer>
#include <QSignalSpy>

#include <cmath>

using namespace benchtest;

namespace {

vq::RequestBlock forcing(uint16_t pwm)
{
    vq::RequestBlock r;
    r.DateYear = 2016;
    r.DateMonth = 11;
    r.DateDay = 21;
    r.PwmForce = pwm;
    return r;
}

// The tool's side of the converter's line, headless: one exchange at a time.
struct ConverterMaster {
    MBEngine engine;

    bool open(const QString &path)
    {
        engine.setMBMode(modeMaster);
        QString error;
        const bool ok = engine.open(path, baud115200, &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }
    bool exchange(const vq::RequestBlock &r)
    {
        QSignalSpy done(&engine, &MBEngine::OnMBMasterEndOfEvent);
        engine.setMBMasterCommandToSlave(vq::kExchangeCommand);
        engine.MBClearTXBuffer();
        vq::packRequest(engine, r);
        engine.MBSendAfterDelay(0);
        return testutil::waitUntil([&] { return done.count() > 0; }, 15000) && done.first().at(0).value<TMBStatus>() == stOK;
    }
};

} // namespace

// The meter's gain error, given: a reading of a known output is off by the ppm given on both
// functions, within the meter's offset and its last digit. Without it the meter keeps the small
// error of its own the seed gives it.
TEST(SimBenchFigures, TheMeterGainIsTheOneGiven)
{
    Rig rig;
    ASSERT_NO_FATAL_FAILURE(rig.connect(Link::Tcp));
    const double ownVolts = rig.sim.meter().gainErrorVolts();
    const double ownAmperes = rig.sim.meter().gainErrorAmperes();
    EXPECT_NE(ownVolts, 0.0);
    EXPECT_LT(std::fabs(ownVolts), 30e-6);
    EXPECT_LT(std::fabs(ownAmperes), 80e-6);
    ASSERT_TRUE(rig.model.exchange(forcing(50000), vq::kRequestSize, 100));
    const double volts = rig.model.outputVolts();
    const double amperes = rig.model.outputMilliamps() / 1000.0;
    ASSERT_GT(volts, 7.0);
    ASSERT_GT(amperes, 0.015);

    for (const double ppm : {0.0, 250.0, -1000.0, 40000.0}) {
        SCOPED_TRACE(ppm);
        rig.sim.meter().setGainError(ppm * 1e-6);
        EXPECT_DOUBLE_EQ(rig.sim.meter().gainErrorVolts(), ppm * 1e-6);
        EXPECT_DOUBLE_EQ(rig.sim.meter().gainErrorAmperes(), ppm * 1e-6);
        for (const bool current : {false, true}) {
            const double truth = current ? amperes : volts;
            const double offset = current ? rig.sim.meter().offsetAmperes() : rig.sim.meter().offsetVolts();
            const BenchResult r = await([&](auto done) { current ? rig.meter->readCurrent(done) : rig.meter->readVoltage(done); });
            ASSERT_TRUE(r.ok) << r.error.toStdString();
            // The last digit's noise and its rounding: a count and a half of the range in use.
            const double digit = sim::SimMeter::resolution(truth * (1.0 + ppm * 1e-6), current);
            const double seenPpm = (r.value - offset - truth) / truth * 1e6;
            EXPECT_NEAR(seenPpm, ppm, 1.5 * digit / truth * 1e6) << (current ? "current" : "voltage");
        }
    }
    // Typed at the prompt, and shown on the meter's line.
    const auto said = rig.sim.consoleLine(QStringLiteral("meter gain-ppm -75"));
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, QStringLiteral("meter: gain error -75 ppm on both functions"));
    EXPECT_DOUBLE_EQ(rig.sim.meter().gainErrorAmperes(), -75e-6);
    EXPECT_TRUE(rig.sim.consoleLine(QStringLiteral("meter"))->startsWith(QStringLiteral("meter: gain error -75.0 ppm (V) / -75.0 ppm (A)")))
        << rig.sim.consoleLine(QStringLiteral("meter"))->toStdString();
    bool understood = true;
    for (const char *bad : {"meter gain-ppm", "meter gain-ppm lots", "meter gain-ppm 200000", "meter gain-ppm nan"}) {
        SCOPED_TRACE(bad);
        rig.sim.consoleLine(QString::fromLatin1(bad), &understood);
        EXPECT_FALSE(understood);
    }
    EXPECT_DOUBLE_EQ(rig.sim.meter().gainErrorVolts(), -75e-6);
}

// The converter's output answers a change as a first-order lag on the instrument's clock: a
// reading taken right after a change is off from the settled one by what the lag leaves at the
// moment of the reading, which lies between the bounds the wall clock and the time scale give;
// a time constant later it has come 63 % of the way, and it settles.
TEST(SimBenchFigures, AnOutputReadTooEarlyReadsWhatTheLagLeaves)
{
    constexpr double kScale = 20.0;
    constexpr double kTauSeconds = 4.0; // 200 ms of the wall clock
    VirtualCable cable;
    ASSERT_TRUE(cable.open());
    sim::SimInstrumentOptions o;
    o.timeScale = kScale;
    o.model.outputTauSeconds = kTauSeconds;
    o.fixedInput = 12.0;
    sim::SimInstrument instrument(o);
    QString error;
    ASSERT_TRUE(instrument.start(cable.path(VirtualCable::A), &error)) << error.toStdString();
    ConverterMaster master;
    ASSERT_TRUE(master.open(cable.path(VirtualCable::B)));

    SimBench bench(3);
    bench.attach(instrument.model(), [&instrument] { return instrument.now(); });
    bench.meter().setGainError(0.0);
    Meter meter(profile("generic-scpi-meter.profile", 3000, 0));
    ASSERT_TRUE(await([&](auto done) { meter.connectTo(Rig::serve(bench.meterServer(), Link::Serial), done); }).ok);
    const auto read = [&] {
        const BenchResult r = await([&](auto done) { meter.readVoltage(done); });
        EXPECT_TRUE(r.ok) << r.error.toStdString();
        return r.value;
    };
    // A count and a half of the 10 V range, and the meter's own offset.
    const double slack = 15e-6 + std::fabs(bench.meter().offsetVolts());

    // Settled: the lag leaves a millionth of a step after fourteen time constants.
    const int settleMs = int(14 * kTauSeconds * 1000 / kScale);
    ASSERT_TRUE(master.exchange(forcing(10000)));
    testutil::spin(settleMs);
    const double from = read();
    EXPECT_NEAR(from, instrument.model()->settledOutputVolts(), slack);

    // The change, and a reading at once. The instrument's time between the two lies between 0 and
    // the wall clock's time from the request to the answer, times the scale.
    QElapsedTimer wall;
    wall.start();
    ASSERT_TRUE(master.exchange(forcing(50000)));
    const qint64 changed = wall.elapsed();
    const double early = read();
    const qint64 earlyRead = wall.elapsed();
    // A time constant later (on the instrument's clock: a twentieth of it on the wall's).
    testutil::spin(int(kTauSeconds * 1000 / kScale));
    const qint64 before = wall.elapsed();
    const double later = read();
    const qint64 after = wall.elapsed();
    testutil::spin(settleMs);
    const double to = read();
    EXPECT_NEAR(to, instrument.model()->settledOutputVolts(), slack);

    const double step = to - from;
    ASSERT_GT(step, 5.0);
    const auto remaining = [&](double wallMs) { return std::exp(-wallMs * kScale / 1000.0 / kTauSeconds); };
    EXPECT_LE(early, to - step * remaining(double(earlyRead)) + slack) << "moved further than the lag lets it";
    EXPECT_GE(early, from - slack);
    EXPECT_GT(to - early, 0.5 * step) << "a reading at once is far from the settled one";
    EXPECT_LE(later, to - step * remaining(double(after)) + slack);
    EXPECT_GE(later, to - step * remaining(double(before - changed)) - slack);
    EXPECT_GT(later, early);
    bench.attach(nullptr);
}

class SensorLink : public testing::TestWithParam<Link>
{
};

// The bench's sensor class against the simulated sensor: its identity, the room it reads (23.0 °C,
// 45 %RH until the prompt says otherwise), readings with the units it may give, and the units,
// figures and errors it must refuse with the sensor's words.
TEST_P(SensorLink, ReadsTheRoomTheConsoleSets)
{
    SimBench bench(5);
    Sensor sensor(profile("generic-scpi-sensor.profile", 1500, 0));
    QStringList failures;
    QObject::connect(&sensor, &BenchInstrument::failed, [&](const QString &m) { failures << m; });
    BenchResult r = await([&](auto done) { sensor.connectTo(Rig::serve(bench.sensorServer(), GetParam()), done); });
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_TRUE(sensor.identity());
    EXPECT_EQ(sensor.identity()->maker, QStringLiteral("VQ-SIM"));
    EXPECT_EQ(sensor.identity()->model, QStringLiteral("Simulated Sensor SH-20"));
    EXPECT_EQ(sensor.role(), QStringLiteral("sensor"));
    ASSERT_TRUE(await([&](auto done) { sensor.reset(done); }).ok);

    const auto ambient = [&] {
        std::optional<AmbientResult> result;
        sensor.readAmbient([&](const AmbientResult &a) { result = a; });
        EXPECT_TRUE(testutil::waitUntil([&] { return result.has_value(); }, 15000));
        return result.value_or(AmbientResult{});
    };
    AmbientResult a = ambient();
    ASSERT_TRUE(a.ok) << a.error.toStdString();
    EXPECT_DOUBLE_EQ(a.celsius, 23.0);
    EXPECT_DOUBLE_EQ(a.humidityPercent, 45.0);

    ASSERT_TRUE(bench.consoleLine(QStringLiteral("ambient 27 55")));
    EXPECT_EQ(*bench.consoleLine(QStringLiteral("sensor")), QStringLiteral("sensor: 27 \u00b0C, 55 %RH"));
    a = ambient();
    ASSERT_TRUE(a.ok) << a.error.toStdString();
    EXPECT_DOUBLE_EQ(a.celsius, 27.0);
    EXPECT_DOUBLE_EQ(a.humidityPercent, 55.0);

    // Units it may give: the same figures.
    for (const char *units : {"C", "CEL", "off"}) {
        SCOPED_TRACE(units);
        bench.setAmbient(21.35, 38.5);
        ASSERT_TRUE(bench.consoleLine(QStringLiteral("sensor units ") + QLatin1String(units)));
        const BenchResult t = await([&](auto done) { sensor.readTemperature(done); });
        ASSERT_TRUE(t.ok) << t.error.toStdString();
        EXPECT_DOUBLE_EQ(t.value, 21.35);
        const BenchResult h = await([&](auto done) { sensor.readHumidity(done); });
        ASSERT_TRUE(h.ok) << h.error.toStdString();
        EXPECT_DOUBLE_EQ(h.value, 38.5);
        if (QLatin1String(units) == QLatin1String("CEL")) {
            EXPECT_EQ(t.text, QStringLiteral("21.35 CEL"));
            EXPECT_EQ(h.text, QStringLiteral("38.5 PCT"));
        }
    }

    // What it must refuse, in the sensor's own words; the sensor stays usable after each.
    struct Refusal {
        const char *line;
        bool temperature;
        const char *says;
    };
    const Refusal refusals[] = {
        {"sensor units F", true, "sensor: the temperature '70.43 F' is not a temperature (its unit 'F' is not C or CEL)"},
        {"sensor units K", true, "sensor: the temperature '294.50 K' is not a temperature"},
        {"ambient 150 40", true, "sensor: the temperature '150.00' is no temperature a room has"},
        {"ambient 21.35 120", false, "sensor: the humidity '120.0' is no relative humidity a room has"},
        {"sensor error -230 Data stale", true, "sensor: the instrument reports an error: -230,\"Data stale\""},
    };
    for (const Refusal &f : refusals) {
        SCOPED_TRACE(f.line);
        bench.setAmbient(21.35, 38.5);
        ASSERT_TRUE(bench.consoleLine(QStringLiteral("sensor units off")));
        ASSERT_TRUE(bench.consoleLine(QString::fromLatin1(f.line)));
        failures.clear();
        const BenchResult bad = await([&](auto done) { f.temperature ? sensor.readTemperature(done) : sensor.readHumidity(done); });
        EXPECT_FALSE(bad.ok);
        EXPECT_TRUE(bad.error.contains(QString::fromUtf8(f.says))) << bad.error.toStdString();
        EXPECT_EQ(failures, QStringList{bad.error});
        a = ambient();
        EXPECT_EQ(a.ok, !QByteArray(f.line).startsWith("sensor units") && !QByteArray(f.line).startsWith("ambient")) << a.error.toStdString();
    }
    bench.setAmbient(20.0, 50.0);
    ASSERT_TRUE(bench.consoleLine(QStringLiteral("sensor units off")));
    a = ambient();
    EXPECT_TRUE(a.ok) << a.error.toStdString();
    EXPECT_DOUBLE_EQ(a.celsius, 20.0);

    // A silent sensor: its time-out, then its answers again.
    ASSERT_TRUE(bench.consoleLine(QStringLiteral("sensor silent on")));
    r = await([&](auto done) { sensor.readTemperature(done); });
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains(QStringLiteral("no answer to 'MEASure:TEMPerature?'"))) << r.error.toStdString();
    ASSERT_TRUE(bench.consoleLine(QStringLiteral("sensor silent off")));
    r = await([&](auto done) { sensor.readTemperature(done); });
    EXPECT_TRUE(r.ok) << r.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Links, SensorLink, testing::Values(Link::Serial, Link::Tcp), linkName);

// The console's sensor and ambient lines: what they say, and what they refuse.
TEST(SimBenchFigures, TheSensorAndAmbientLines)
{
    SimBench bench(1);
    bool understood = false;
    EXPECT_EQ(bench.consoleLine(QStringLiteral("ambient"), &understood), QStringLiteral("ambient: 23 \u00b0C, 45 %RH (what the sensor reads)"));
    EXPECT_TRUE(understood);
    EXPECT_EQ(bench.consoleLine(QStringLiteral("ambient 24.5 61"), &understood),
              QStringLiteral("ambient: 24.5 \u00b0C, 61 %RH (what the sensor reads)"));
    EXPECT_TRUE(understood);
    EXPECT_DOUBLE_EQ(bench.sensor().celsius, 24.5);
    EXPECT_EQ(bench.consoleLine(QStringLiteral("sensor units CEL"), &understood), QStringLiteral("sensor: answers with the unit CEL"));
    EXPECT_EQ(*bench.consoleLine(QStringLiteral("sensor")), QStringLiteral("sensor: 24.5 \u00b0C, 61 %RH; answers with the unit CEL"));
    for (const char *bad : {"ambient 24", "ambient warm humid", "ambient 24 61 3", "ambient nan 40", "sensor units R", "sensor units",
                            "sensor explode"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(bench.consoleLine(QString::fromLatin1(bad), &understood));
        EXPECT_FALSE(understood);
    }
    EXPECT_DOUBLE_EQ(bench.sensor().celsius, 24.5);
    EXPECT_DOUBLE_EQ(bench.sensor().humidityPercent, 61.0);
    // Every line is on the console's help.
    QStringList help;
    for (const char *const *line = SimBench::kConsoleHelp; *line; ++line)
        help << QString::fromLatin1(*line);
    for (const char *line : {"meter gain-ppm N", "sensor units off|C|CEL|F|K", "ambient [T H]"})
        EXPECT_TRUE(help.join(QLatin1Char('\n')).contains(QLatin1String(line))) << line;
}
